// Browser identification on arbitrary user-agent text: a known type, version strings that
// come from the agent text, and the stored version numbers of the product that decided.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "npruntimesdk/TaBrowserInfo.h"

namespace {

bool IsPartOf(const CString& strPart, const std::string& whole) {
  return whole.find(static_cast<LPCSTR>(strPart)) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzMachine();  // reports of empty agents go to the machine's log
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string product = in.ConsumeRandomLengthString(16).c_str();
  const std::string agent = in.ConsumeRemainingBytesAsString().c_str();

  CTaBrowserInfo info;
  FUZZ_CHECK(info.SetUserAgent(agent.c_str()));
  const ETaBrowserType eType = info.GetBrowserType();
  FUZZ_CHECK(eType >= eBrowserUnknown && eType <= eBrowserOpera);

  const char* pszVersionOf = nullptr;
  if (eType >= eBrowserFirefox1 && eType <= eBrowserFirefox4) pszVersionOf = "Firefox";
  if (eType == eBrowserChrome) pszVersionOf = "Chrome";
  if (eType == eBrowserSafari || eType == eBrowserOpera) pszVersionOf = "Version";
  if (pszVersionOf != nullptr) {
    FUZZ_CHECK(info.GetMajorVersion() ==
               atoi(CTaBrowserInfo::GetMajorVersionString(agent.c_str(), pszVersionOf)));
    FUZZ_CHECK(info.GetMinorVersion() ==
               atoi(CTaBrowserInfo::GetMinorVersionString(agent.c_str(), pszVersionOf)));
  }

  if (!product.empty() && !agent.empty()) {
    const CString strMajor = CTaBrowserInfo::GetMajorVersionString(agent.c_str(), product.c_str());
    const CString strMinor = CTaBrowserInfo::GetMinorVersionString(agent.c_str(), product.c_str());
    FUZZ_CHECK(IsPartOf(strMajor, agent) && IsPartOf(strMinor, agent));
    FUZZ_CHECK(strMajor.Find('.') < 0 && strMajor.Find(' ') < 0);
    FUZZ_CHECK(strMinor.Find('.') < 0 && strMinor.Find(' ') < 0);
    if (!IsPartOf(product.c_str(), agent)) FUZZ_CHECK(strMajor.IsEmpty() && strMinor.IsEmpty());
  }
  return 0;
}
