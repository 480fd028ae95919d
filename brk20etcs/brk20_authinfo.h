// The reader of the policy file: finds the install directory, loads "vrtinfo.ui" and takes the
// policy values. Short-lived: CBrk20Ctx::Init makes one on the stack and copies its values.
#pragma once

#include <windows.h>

#include "foundation/KesString.h"

class CIniDocument;

// Where InitAuthInfo looks for the install directory.
enum {
  eBrk20PathRegistry = 0,  // "InstallPath" of the product's registry key
  eBrk20PathTray = 1,      // the directory of the running tray program
};

class CBrk20AuthInfo {
 public:
  CBrk20AuthInfo();

  // Install directory, policy path, GetAuthInfo; 1 on success, 0 on failure (reported).
  int InitAuthInfo(int nMode);
  // The policy file in the install directory; empty when there is no directory (reported).
  CString GetAuthFilePath(int nMode);
  // Loads the policy file and takes its values; 1 on success, 0 on failure (reported).
  int GetAuthInfo(LPCSTR lpszAuthFile);
  // Takes the values from a document, with the defaults for missing keys; reports nothing.
  void TakeValues(CIniDocument& doc);

  WORD m_wLangId;
  CString m_strNotiSkinUrl;
  CString m_strFaqUrl;
  CString m_strAllowed;
  int m_nAntiDebug;
  int m_nAllowVm;
  int m_nAllowRemote;
  int m_nAllowNotSupportOs;
  int m_nAllowNotSupportBoard;
  int m_nAllowStop;

 private:
  CString GetInstallDir(int nMode);
};
