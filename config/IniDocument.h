// An INI text in memory: sections of key=value lines, parsed lazily into a two-level map,
// with string and integer lookups, changes, and the protected policy file forms on disk.
#pragma once

#include <windows.h>

#include "foundation/KesArray.h"
#include "foundation/KesMap.h"
#include "foundation/KesString.h"

// Stored forms of the policy file; the document keeps the form its last load recognised.
enum : DWORD {
  ePolicyFormText = 0xAAA00000,
  ePolicyFormBinary = 0xAAA00001,  // also the magic number at the start of such a file
  ePolicyFormNone = 0xAAA00002,    // as a save argument: the form of the last load
};

// Why a policy file was refused (the check that failed), or ePolicyCheckOk.
enum EPolicyCheck {
  ePolicyCheckOk = 0,
  ePolicyCheckOpen,          // the file cannot be opened or read
  ePolicyCheckForm,          // neither form
  ePolicyCheckHexDigits,     // text form: odd length or not an upper-case hexadecimal digit
  ePolicyCheckBlockLength,   // text form: length not a multiple of 8
  ePolicyCheckPadding,       // text form: bad padding
  ePolicyCheckLengthFields,  // binary form: length fields beyond the file or digest below 20
  ePolicyCheckDigest,        // binary form: digest mismatch
  ePolicyCheckDecryption,    // binary form: decryption failure
};

// A short text naming the check, for people.
LPCSTR GetPolicyCheckText(EPolicyCheck eCheck);

class CIniDocument {
 public:
  CIniDocument();
  virtual ~CIniDocument();
  CIniDocument(const CIniDocument&) = delete;
  CIniDocument& operator=(const CIniDocument&) = delete;

  // Lookups: names are matched after lower-casing; an empty document answers the default
  // without parsing. A null default gives an empty string.
  CString GetString(LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszDefault);
  int GetInt(LPCSTR lpszSection, LPCSTR lpszKey, int nDefault);
  // TRUE and the value when the key exists (also with an empty value).
  BOOL Lookup(LPCSTR lpszSection, LPCSTR lpszKey, CString& strValue);

  // Store a value (creating the section) and rewrite the text; 0 if an argument is null.
  BOOL SetString(LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszValue);
  BOOL SetInt(LPCSTR lpszSection, LPCSTR lpszKey, int nValue);

  // Replace the whole text and parse it.
  void SetText(LPCSTR lpszText);
  const CString& GetText() const { return m_strText; }

  // The policy file (IniPolicyFile.cpp). Load and LoadFresh report nothing; they return 0
  // on failure and leave the text and maps as they were.
  int Load(LPCSTR lpszPath, BOOL bDeleteAfterRead);
  int Save(LPCSTR lpszPath, DWORD dwForm);
  int SaveStamped(LPCSTR lpszPath, BOOL bStamp, DWORD dwForm);
  // 1 loaded and stamped at most nMaxAgeSeconds ago, -1 loaded but older or unreadable stamp,
  // 0 not loaded or no stamp.
  int LoadFresh(LPCSTR lpszPath, BOOL bDeleteAfterRead, int nMaxAgeSeconds);

  // The policy key for Load and Save; without one the document uses the setting.
  void SetKey(LPCSTR lpszKey) { m_strKey = lpszKey; }
  DWORD GetForm() const { return m_dwForm; }
  EPolicyCheck GetLoadCheck() const { return m_eLoadCheck; }

  // Integer rules of atoi; a value beyond the int range gives INT_MAX or INT_MIN.
  static int ToInt(LPCSTR lpszText);

 protected:
  virtual void Parse(CKesStringArray& arrLines);
  virtual void EnsureParsed();

 private:
  CKesMapStringToString* FindSection(const CString& strSection);
  CKesMapStringToString* OpenSection(const CString& strSection);
  void StartSection(CString strName);
  void AddKeyLine(const CString& strLine);
  void RemoveAllSections();
  void Write();
  CString GetKey() const;

  CString m_strText;
  CString m_strSection;
  CKesMapStringToPtr m_mapSections;
  DWORD m_dwForm;
  BOOL m_bParsed;
  CString m_strKey;
  EPolicyCheck m_eLoadCheck;
};
