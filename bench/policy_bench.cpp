// Time to load a 4 KB policy file in each stored form, key setting lookup included.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "config/IniDocument.h"

namespace {

// About 4 KB of policy text: the usual keys, a list of allowed pages and per-site sections.
std::string PolicyText() {
  std::string text =
      "[glxcommon]\r\nlangid=412\r\nglxnoti_skinurl=https://skin.example.org/noti\r\n"
      "faq_url=https://example.org/faq\r\nglxak_antidebug=1\r\nallow_vm=0\r\n"
      "[kesvrt]\r\nallowstop=1\r\nallowed=";
  for (int i = 0; i < 40; i++) text += "bank" + std::to_string(i) + ".example;";
  text += "\r\n";
  for (int i = 0; text.size() < 4096 - 100; i++) {
    text += "[site" + std::to_string(i) + "]\r\nurl=https://www" + std::to_string(i) +
            ".example.org/login\r\nlevel=" + std::to_string(i % 3) + "\r\n";
  }
  // A comment fills up to 4096 bytes.
  return text + ";" + std::string(4096 - text.size() - 3, '-') + "\r\n";
}

// A folder with the two files and an empty registry store, made once.
struct CBenchFiles {
  std::string strDir;
  std::string strText;
  std::string strBinary;

  CBenchFiles() {
    char pattern[] = "/tmp/policy_bench.XXXXXX";
    strDir = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    std::filesystem::create_directories(strDir + "/registry");
    setenv("ZEROD_REGISTRY_DIR", (strDir + "/registry").c_str(), 1);
    strText = strDir + "/text.ui";
    strBinary = strDir + "/binary.ui";
    CIniDocument doc;
    doc.SetText(PolicyText().c_str());
    if (!doc.Save(strText.c_str(), ePolicyFormText) ||
        !doc.Save(strBinary.c_str(), ePolicyFormBinary)) {
      abort();
    }
  }
  ~CBenchFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(strDir, ignored);
  }
};

CBenchFiles& Files() {
  static CBenchFiles files;
  return files;
}

void LoadPolicy(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    CIniDocument doc;
    if (!doc.Load(path.c_str(), FALSE)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(doc.GetInt("kesvrt", "allowstop", 0));
  }
  state.SetBytesProcessed(state.iterations() * 4096);
}

void BM_LoadPolicy4KText(benchmark::State& state) { LoadPolicy(state, Files().strText); }
void BM_LoadPolicy4KBinary(benchmark::State& state) { LoadPolicy(state, Files().strBinary); }

BENCHMARK(BM_LoadPolicy4KText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadPolicy4KBinary)->Unit(benchmark::kMicrosecond);

}  // namespace
