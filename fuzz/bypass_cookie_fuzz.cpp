// Bypass detection on arbitrary cookie text: an answer of 0 or 1, and the pair VUZO=ON as a
// whole cookie entry, first or last, always gives bypass mode whatever the other entries are.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "zerod25od/zerod25odMainCtrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string cookie = std::string(reinterpret_cast<const char*>(data), size).c_str();
  const int nBypass = CMainCtrl::IsBypassCookie(cookie.c_str());
  FUZZ_CHECK(nBypass == 0 || nBypass == 1);
  FUZZ_CHECK(CMainCtrl::IsBypassCookie((cookie + ";VUZO=ON").c_str()) == 1);
  FUZZ_CHECK(CMainCtrl::IsBypassCookie(("vuzo = on;" + cookie).c_str()) == 1);
  return 0;
}
