// The INI document on arbitrary text: lookups never fail, a value stored with SetString is
// found again, and a document's rewritten text parses back to the same value when the names
// and the value are of the kind a rewrite keeps.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>

#include "config/IniDocument.h"
#include "fuzz/FuzzSupport.h"

namespace {

const char kWhiteSpace[] = " \t\r\n\v\f";

bool Has(const std::string& text, const char* chars) {
  return text.find_first_of(chars) != std::string::npos;
}

// Text that a rewrite and a new parse give back unchanged.
bool IsPlain(const std::string& name, const char* forbidden) {
  if (name.empty() || Has(name, forbidden)) return false;
  for (unsigned char c : name) {
    if (c >= 0x80) return false;
  }
  return !strchr(kWhiteSpace, name.front()) && !strchr(kWhiteSpace, name.back()) &&
         name.front() != '"' && name.back() != '"';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string section = in.ConsumeRandomLengthString(24).c_str();
  const std::string key = in.ConsumeRandomLengthString(24).c_str();
  const std::string value = in.ConsumeRandomLengthString(48).c_str();
  const int nDefault = in.ConsumeIntegral<int>();
  const std::string text = in.ConsumeRemainingBytesAsString();

  CIniDocument doc;
  doc.SetText(text.c_str());
  const CString strFound = doc.GetString(section.c_str(), key.c_str(), "default");
  const int nFound = doc.GetInt(section.c_str(), key.c_str(), nDefault);
  CString strLookup;
  if (!doc.Lookup(section.c_str(), key.c_str(), strLookup)) {
    FUZZ_CHECK(strcmp(strFound, "default") == 0);
    FUZZ_CHECK(nFound == nDefault);
  } else {
    FUZZ_CHECK(strFound == strLookup);
    FUZZ_CHECK(nFound == CIniDocument::ToInt(strLookup));
  }

  FUZZ_CHECK(doc.SetString(section.c_str(), key.c_str(), value.c_str()));
  FUZZ_CHECK(doc.GetString(section.c_str(), key.c_str(), NULL) == value.c_str());

  if (IsPlain(section, "[]\r\n") && IsPlain(key, "=;[\r\n") &&
      (value.empty() || IsPlain(value, "\r\n"))) {
    CIniDocument written, reread;
    FUZZ_CHECK(written.SetString(section.c_str(), key.c_str(), value.c_str()));
    reread.SetText(written.GetText());
    CString strValue;
    FUZZ_CHECK(reread.Lookup(section.c_str(), key.c_str(), strValue));
    FUZZ_CHECK(strValue == value.c_str());
  }
  return 0;
}
