// The registry tool with arbitrary words on its command line, over a store that is either
// fresh or holds a hive file of arbitrary bytes: every run ends with a meaningful exit status,
// and a key it added can be queried.
//
// Input: a flag byte (bit 0: a hive file follows, bit 1: it is the current user's, bit 2: it is
// the binary file of before rather than the text), for a hive its length (2 bytes,
// little-endian) and bytes, then the words, each ended by a zero. export's FILE is always a
// file in the store's folder.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "tools/zerod25od-reg/RegTool.h"

namespace {

std::string g_strStore;

void ResetStore() {
  std::error_code ignored;
  std::filesystem::remove_all(g_strStore, ignored);
  std::filesystem::create_directories(g_strStore, ignored);
}

int Run(std::vector<std::string> words) {
  words.insert(words.begin(), "zerod25od-reg");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return RegToolMain(static_cast<int>(words.size()), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_strStore = FuzzMachine() + "/registry";
  // The tool talks to a person: its questions get no answer, its output goes nowhere.
  if (!freopen("/dev/null", "r", stdin) || !freopen("/dev/null", "w", stdout)) abort();
  std::cerr.setstate(std::ios::badbit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetStore();
  if (size == 0) return 0;
  const uint8_t nFlags = data[0];
  size_t nPos = 1;
  if ((nFlags & 1) && size >= 3) {
    const size_t nHive = std::min<size_t>(data[1] | data[2] << 8, size - 3);
    const std::string path = g_strStore +
                             ((nFlags & 2) ? "/HKEY_CURRENT_USER" : "/HKEY_LOCAL_MACHINE") +
                             ((nFlags & 4) ? ".hive" : ".reg");
    FILE* f = fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr && fwrite(data + 3, 1, nHive, f) == nHive);
    fclose(f);
    nPos = 3 + nHive;
  }
  std::vector<std::string> words;
  while (nPos < size && words.size() < 16) {
    const uint8_t* pEnd = static_cast<const uint8_t*>(memchr(data + nPos, 0, size - nPos));
    const size_t nEnd = pEnd != nullptr ? pEnd - data : size;
    words.emplace_back(reinterpret_cast<const char*>(data + nPos), nEnd - nPos);
    nPos = nEnd + 1;
  }
  if (!words.empty() && strcasecmp(words[0].c_str(), "export") == 0) {
    int nPlain = 0;
    for (size_t i = 1; i < words.size(); ++i) {
      if (strcasecmp(words[i].c_str(), "/y") == 0 || strcasecmp(words[i].c_str(), "/utf16") == 0)
        continue;
      if (++nPlain == 2) words[i] = g_strStore + "/export.reg";
    }
  }
  const int nStatus = Run(words);
  FUZZ_CHECK(nStatus == 0 || nStatus == 1 || nStatus == 2);
  // (Help anywhere on the line wins over the command.)
  const bool bHelp = std::any_of(words.begin(), words.end(), [](const std::string& word) {
    return word == "--help" || word == "-h" || word == "/?";
  });
  if (nStatus == 0 && !bHelp && words.size() >= 2 && strcasecmp(words[0].c_str(), "add") == 0) {
    FUZZ_CHECK(Run({"query", words[1]}) == 0);
  }
  // What export wrote, import takes back.
  if (nStatus == 0 && !bHelp && !words.empty() && strcasecmp(words[0].c_str(), "export") == 0 &&
      std::filesystem::exists(g_strStore + "/export.reg")) {
    FUZZ_CHECK(Run({"import", g_strStore + "/export.reg"}) == 0);
  }
  return 0;
}
