// The plug-in library's version resource read by the system's version functions, and its
// registration exports writing the browsers' keys into the real registry.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/windows/WinTestPaths.h"
#include "tests/windows/WinTestRegistry.h"

namespace {

using win_test::PluginKey;
using win_test::ProductDir;
using win_test::RegString;

const std::string kPluginFile = ProductDir() + "\\zerod25od.dll";

std::string QueryString(const std::vector<BYTE>& block, const std::string& subBlock) {
  LPVOID pValue = nullptr;
  UINT nLength = 0;
  if (!VerQueryValueA(block.data(), subBlock.c_str(), &pValue, &nLength) || pValue == nullptr)
    return "(none)";
  return std::string(static_cast<const char*>(pValue));
}

TEST(Win32Version, ResourceOfThePluginLibrary) {
  DWORD dwHandle = 0;
  const DWORD dwSize = GetFileVersionInfoSizeA(kPluginFile.c_str(), &dwHandle);
  ASSERT_GT(dwSize, 0u) << GetLastError();
  std::vector<BYTE> block(dwSize);
  ASSERT_TRUE(GetFileVersionInfoA(kPluginFile.c_str(), 0, dwSize, block.data()));

  VS_FIXEDFILEINFO* pFixed = nullptr;
  UINT nLength = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&pFixed), &nLength));
  ASSERT_EQ(nLength, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(pFixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(pFixed->dwFileVersionMS, 0x00020005u);
  EXPECT_EQ(pFixed->dwFileVersionLS, 0x00000029u);
  EXPECT_EQ(pFixed->dwProductVersionMS, 0x00020005u);
  EXPECT_EQ(pFixed->dwProductVersionLS, 0x00000029u);
  EXPECT_EQ(pFixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  WORD* pTranslation = nullptr;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                             reinterpret_cast<LPVOID*>(&pTranslation), &nLength));
  ASSERT_EQ(nLength, 4u);
  EXPECT_EQ(pTranslation[0], 0x0409);
  EXPECT_EQ(pTranslation[1], 0x04E4);

  const struct {
    const char* name;
    const char* value;
  } strings[] = {
      {"CompanyName", "Kestor, Inc."},
      {"FileDescription", "Paxwell"},
      {"FileVersion", "2, 5, 0, 41"},
      {"InternalName", "Paxwell"},
      {"MIMEType", "application/kestor/vrt/zerod25od"},
      {"OriginalFilename", "zerod25od.dll"},
      {"ProductName", "Paxwell Anti-keylogger"},
      {"ProductVersion", "2, 5, 0, 41"},
      {"Comments", ""},
  };
  for (const auto& s : strings)
    EXPECT_EQ(QueryString(block, std::string("\\StringFileInfo\\040904E4\\") + s.name), s.value)
        << s.name;
}

TEST(Win32Registration, ExportsWriteAndRemoveTheBrowsersKeysInBothHives) {
  const char kBrennick[] = "SOFTWARE\\Kestor\\VRT\\Brennick 2.5";
  HKEY hProduct = NULL;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kBrennick, 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                            &hProduct, NULL),
            ERROR_SUCCESS);
  const std::string dir = ProductDir();
  RegSetValueExA(hProduct, "InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                 static_cast<DWORD>(dir.size() + 1));

  HMODULE hPlugin = LoadLibraryA(kPluginFile.c_str());
  ASSERT_NE(hPlugin, nullptr);
  using PFN_Server = HRESULT(WINAPI*)();
  auto pfnRegister = reinterpret_cast<PFN_Server>(
      reinterpret_cast<void (*)()>(GetProcAddress(hPlugin, "DllRegisterServer")));
  auto pfnUnregister = reinterpret_cast<PFN_Server>(
      reinterpret_cast<void (*)()>(GetProcAddress(hPlugin, "DllUnregisterServer")));
  ASSERT_NE(pfnRegister, nullptr);
  ASSERT_NE(pfnUnregister, nullptr);

  EXPECT_EQ(pfnRegister(), S_OK);
  EXPECT_EQ(pfnRegister(), S_OK);  // a second time opens what exists
  for (HKEY hRoot : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    const std::string id = PluginKey(hRoot);
    ASSERT_FALSE(id.empty());
    const std::string key = "Software\\MozillaPlugins\\" + id;
    EXPECT_EQ(RegString(hRoot, key, "Path"), dir + "\\zerod25od.dll");
    EXPECT_EQ(RegString(hRoot, key, "ProductName"), "Paxwell");
    EXPECT_EQ(RegString(hRoot, key, "Vendor"), "Kestor, Inc.");
    EXPECT_EQ(RegString(hRoot, key, "Version"), "");
    EXPECT_EQ(RegString(hRoot, key + "\\MimeTypes\\application/kestor/vrt/zerod25od", "Suffixes"),
              "");
    EXPECT_EQ(RegString(hRoot, key + "\\Suffixes", ""), "");
  }

  EXPECT_EQ(pfnUnregister(), S_OK);
  EXPECT_EQ(PluginKey(HKEY_CURRENT_USER), "");
  EXPECT_EQ(PluginKey(HKEY_LOCAL_MACHINE), "");
  FreeLibrary(hPlugin);
  RegDeleteValueA(hProduct, "InstallPath");
  RegCloseKey(hProduct);
}

}  // namespace
