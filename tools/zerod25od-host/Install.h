// Registration of the native-messaging host with a browser: the host manifest where Chromium
// or Firefox looks for it, allowing only this product's extension. On Windows the manifest
// lies in the user's local app-data and the browser finds it through a registry key below
// HKEY_CURRENT_USER whose default value is the manifest's path.
#pragma once

#include <string>
#include <vector>

extern const char* const kHostName;
extern const char* const kChromiumExtensionId;
extern const char* const kFirefoxExtensionId;

// The manifest's file for a browser ("chromium" or "firefox"). profile: POSIX, a Chromium
// user data directory, or for Firefox the folder that holds native-messaging-hosts (default
// ~/.mozilla); Windows, the folder for the manifests (default %LOCALAPPDATA%\Kestor\zerod25od).
// Paths are UTF-8. Empty with *pError set when the browser is unknown or no home is known.
std::string ManifestPath(const std::string& browser, const std::string& profile,
                         std::string* pError);
// The manifest's text for a browser and the host's absolute path.
std::string ManifestText(const std::string& browser, const std::string& hostPath);
// The keys below HKEY_CURRENT_USER that name the manifest on Windows: Chrome's and Chromium's
// for "chromium", Firefox's for "firefox".
std::vector<std::string> RegistryKeys(const std::string& browser);
// Writes the manifest (atomically) and, on Windows, its registry keys; *pDone gets a line for
// each thing done. False with *pError on failure.
bool InstallManifest(const std::string& browser, const std::string& profile,
                     const std::string& hostPath, std::vector<std::string>* pDone,
                     std::string* pError);
// Removes what InstallManifest wrote; *pDone stays empty when nothing was there.
bool UninstallManifest(const std::string& browser, const std::string& profile,
                       std::vector<std::string>* pDone, std::string* pError);
// Who started the host, from the operands of its command line: none (a person or a test),
// Chromium's origin "chrome-extension://ID/", or Firefox's manifest path and extension id;
// *pCaller gets the origin or id. eCallerUnknown for operands of no browser's form.
enum ECaller { eCallerNone, eCallerOurs, eCallerOther, eCallerUnknown };
ECaller CheckCaller(const std::vector<std::string>& operands, std::string* pCaller);
