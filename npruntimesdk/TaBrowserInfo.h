// Which browser the plug-in runs in, classified from its user-agent string. Some browsers let
// the plug-in touch the page only from their main thread.
#pragma once

#include <windows.h>

#include "foundation/KesString.h"

enum ETaBrowserType {
  eBrowserUnknown = 0,
  eBrowserFirefox1 = 1,
  eBrowserFirefox2 = 2,
  eBrowserFirefox3 = 3,   // Firefox 3.0 to 3.5
  eBrowserFirefox36 = 4,  // Firefox 3.6 and later 3.x
  eBrowserFirefox4 = 5,   // Firefox 4 and later
  eBrowserChrome = 6,
  eBrowserSafari = 7,
  eBrowserOpera = 8,
};

class CTaBrowserInfo {
 public:
  CTaBrowserInfo();
  virtual ~CTaBrowserInfo();

  // Takes the string (an empty one is reported and still taken) and classifies it.
  BOOL SetUserAgent(const CString& strAgent);

  // Each reports an unclassified browser and answers anyway. Safe to call from any thread.
  ETaBrowserType GetBrowserType();
  int GetMajorVersion();
  int GetMinorVersion();

  // The version of product strBrowserName in strAgent: "Firefox" in "... Firefox/3.6.3 ..."
  // gives "3" and "6". Empty when the product or its "/" is missing.
  static CString GetMajorVersionString(const CString& strAgent, const CString& strBrowserName);
  static CString GetMinorVersionString(const CString& strAgent, const CString& strBrowserName);

 private:
  ETaBrowserType ClassifyFirefox();
  ETaBrowserType ClassifyOpera();
  ETaBrowserType ClassifySafari();
  ETaBrowserType ClassifyChrome();
  void StoreVersion(const CString& strBrowserName);

  // Written on the main thread while an instance is created, read from any thread.
  ETaBrowserType m_eBrowserType;
  CString m_strAgent;
  int m_nMajorVersion;
  int m_nMinorVersion;
};

CTaBrowserInfo& GetBrowserInfo();
