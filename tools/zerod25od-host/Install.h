// Registration of the native-messaging host with a browser: the host manifest where Chromium
// or Firefox looks for it, allowing only this product's extension.
#pragma once

#include <string>

extern const char* const kHostName;
extern const char* const kChromiumExtensionId;
extern const char* const kFirefoxExtensionId;

// The manifest's file for a browser ("chromium" or "firefox"); profile: a Chromium user data
// directory, or for Firefox the folder that holds native-messaging-hosts (default ~/.mozilla).
// Empty with *pError set when the browser is unknown or no home folder is known.
std::string ManifestPath(const std::string& browser, const std::string& profile,
                         std::string* pError);
// The manifest's text for a browser and the host's absolute path.
std::string ManifestText(const std::string& browser, const std::string& hostPath);
// Writes (atomically) or removes the manifest; false with *pError on failure.
bool InstallManifest(const std::string& browser, const std::string& profile,
                     const std::string& hostPath, std::string* pWritten, std::string* pError);
bool UninstallManifest(const std::string& browser, const std::string& profile,
                       std::string* pRemoved, std::string* pError);
// Whether the caller a browser named on the command line is this product's extension:
// Chromium passes the origin "chrome-extension://ID/", Firefox the manifest path and the id.
bool CallerAllowed(int argc, char** argv, std::string* pCaller);
