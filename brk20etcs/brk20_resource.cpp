// Resource lookup in a language with fallback, and string-table strings as ANSI text.
#include "brk20etcs/brk20_resource.h"

#include <vector>

#include "diagnostics/LogReport.h"

LPVOID FindResourceLang(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage,
                        HRSRC* phResInfo) {
  const LANGID wUserLanguage = GetUserDefaultLangID();
  if (wLanguage == BRK20_LANG_USER_DEFAULT) wLanguage = wUserLanguage;

  HRSRC hrsrc = FindResourceExA(hModule, lpType, lpName, wLanguage);
  if (hrsrc == NULL && wLanguage != wUserLanguage)
    hrsrc = FindResourceExA(hModule, lpType, lpName, wUserLanguage);
  if (hrsrc == NULL) hrsrc = FindResourceA(hModule, lpName, lpType);
  LOG_ASSERT(hrsrc);
  if (hrsrc == NULL) return NULL;

  if (phResInfo != NULL) *phResInfo = hrsrc;
  HGLOBAL hglb = LoadResource(hModule, hrsrc);
  LOG_ASSERT(hglb);
  if (hglb == NULL) return NULL;
  LPVOID res = LockResource(hglb);
  LOG_ASSERT(res);
  return res;
}

int LoadStringLang(HMODULE hModule, UINT uID, WORD wLanguage, CString& strText) {
  if (static_cast<ULONGLONG>(uID) + 16 > 0xFFFFF) {  // the block number must fit in 16 bits
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  HRSRC hResInfo = NULL;
  const auto* pBlock = static_cast<const WORD*>(
      FindResourceLang(hModule, RT_STRING, MAKEINTRESOURCE(uID / 16 + 1), wLanguage, &hResInfo));
  if (pBlock == NULL) return 0;

  // The block: sixteen strings, each a length in code units and the units.
  const DWORD dwBlockSize = SizeofResource(hModule, hResInfo);
  const DWORD dwUnits = dwBlockSize / sizeof(WORD);
  DWORD dwAt = 0;
  for (UINT uSkip = uID % 16; uSkip > 0 && dwAt < dwUnits; --uSkip) dwAt += 1u + pBlock[dwAt];
  LOG_ASSERT(dwAt < dwUnits);
  if (dwAt >= dwUnits) return 0;
  const int nLength = pBlock[dwAt];
  if (nLength == 0) return 0;
  LOG_ASSERT(dwAt + 1u + static_cast<DWORD>(nLength) <= dwUnits);
  if (dwAt + 1u + static_cast<DWORD>(nLength) > dwUnits) return 0;

  std::vector<char> buffer(dwBlockSize);
  const int nBytes =
      WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(pBlock + dwAt + 1), nLength,
                          buffer.data(), static_cast<int>(dwBlockSize) - 1, NULL, NULL);
  LOG_ASSERT(nBytes > 0);
  if (nBytes <= 0) return 0;
  buffer[static_cast<size_t>(nBytes)] = '\0';
  strText = buffer.data();
  return nBytes;
}
