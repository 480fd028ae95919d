#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "brk20etcs/brk20_authinfo.h"
#include "brk20etcs/brk20_ctx.h"
#include "config/IniDocument.h"
#include "testing/log/LogCapture.h"
#include "tests/config/policy_oracle.h"

namespace {

using namespace policy_test;
using Messages = std::vector<std::string>;

const char kProductKeyPath[] = "SOFTWARE\\Kestor\\VRT\\Brennick 2.5";
const char kFailed[] = "CBrk20Ctx::Init() AuthInfo failed.";
const char kNoDir[] = "CBrk20AuthInfo::InitAuthInfo() fails.";
const char kNoFile[] = "CBrk20AuthInfo::GetAuthInfo() GetFile return 0";

const char kFullPolicy[] =
    "[glxcommon]\n"
    "langid=412\n"
    "glxnoti_skinurl=https://skin.example.org/noti\n"
    "glxak_antidebug=3\n"
    "faq_url=https://example.org/faq\n"
    "allow_vm=1\n"
    "allow_remote=2\n"
    "allow_notsupport_os=-4\n"
    "allow_notsupport_board=5\n"
    "[kesvrt]\n"
    "allowstop=1\n"
    "allowed=example.org;test.local\n";

// A fresh registry store and install directory for every test, with a distinctive language.
class PolicyContext : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string registry = m_dir.Path() + "/registry";
    std::filesystem::create_directory(registry);
    setenv("ZEROD_REGISTRY_DIR", registry.c_str(), 1);
    setenv("ZEROD_LANGID", "0407", 1);
    m_install = m_dir.Path() + "/Brennick 2.5";
    std::filesystem::create_directory(m_install);
  }

  void SetInstallPath(const std::string* value) {
    HKEY hKey = NULL;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, NULL, 0, KEY_WRITE, NULL,
                              &hKey, NULL),
              ERROR_SUCCESS);
    if (value != nullptr) {
      ASSERT_EQ(RegSetValueExA(hKey, "InstallPath", 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(value->c_str()),
                               static_cast<DWORD>(value->size() + 1)),
                ERROR_SUCCESS);
    }
    RegCloseKey(hKey);
  }
  void SetInstallPath(const std::string& value) { SetInstallPath(&value); }

  // Installs a policy file made by OpenSSL, and points the registry at it.
  void InstallPolicy(const std::string& text, bool binary = false) {
    WriteBytes(PolicyPath(),
               binary ? MakeBinaryForm(m_dir.Path(), text) : MakeTextForm(m_dir.Path(), text));
    SetInstallPath(m_install);
  }

  std::string PolicyPath() const { return m_install + "/vrtinfo.ui"; }

  static void ExpectDefaults(const CBrk20Ctx& ctx) {
    EXPECT_EQ(ctx.m_wLangId, GetUserDefaultLangID());
    EXPECT_STREQ(ctx.m_strNotiSkinUrl, "");
    EXPECT_STREQ(ctx.m_strFaqUrl, "");
    EXPECT_STREQ(ctx.m_strAllowed, "");
    EXPECT_STREQ(ctx.GetAllowed(), "");
    for (int value : {ctx.m_nAntiDebug, ctx.m_nAllowVm, ctx.m_nAllowRemote,
                      ctx.m_nAllowNotSupportOs, ctx.m_nAllowNotSupportBoard, ctx.m_nAllowStop}) {
      EXPECT_EQ(value, 0);
    }
  }

  TempDir m_dir;
  std::string m_install;
};

TEST_F(PolicyContext, NewContextHoldsTheDefaults) {
  ASSERT_EQ(GetUserDefaultLangID(), 0x0407);
  CBrk20Ctx ctx;
  ExpectDefaults(ctx);
}

TEST_F(PolicyContext, FullPolicyFillsEveryValueWithoutReports) {
  for (bool binary : {false, true}) {
    InstallPolicy(kFullPolicy, binary);
    CLogCapture log;
    CBrk20Ctx ctx;
    ctx.Init(0);
    EXPECT_EQ(log.Messages(), Messages());
    EXPECT_EQ(ctx.m_wLangId, 0x0412);
    EXPECT_STREQ(ctx.m_strNotiSkinUrl, "https://skin.example.org/noti");
    EXPECT_STREQ(ctx.m_strFaqUrl, "https://example.org/faq");
    EXPECT_STREQ(ctx.GetAllowed(), "example.org;test.local");
    EXPECT_EQ(ctx.m_nAntiDebug, 3);
    EXPECT_EQ(ctx.m_nAllowVm, 1);
    EXPECT_EQ(ctx.m_nAllowRemote, 2);
    EXPECT_EQ(ctx.m_nAllowNotSupportOs, -4);
    EXPECT_EQ(ctx.m_nAllowNotSupportBoard, 5);
    EXPECT_EQ(ctx.m_nAllowStop, 1);
  }
}

TEST_F(PolicyContext, RegistryKeyMissing) {
  CLogCapture log;
  CBrk20Ctx ctx;
  ctx.Init(0);
  ExpectDefaults(ctx);
  EXPECT_EQ(log.Messages("ASS"), Messages({"lRet == ERROR_SUCCESS"}));
  EXPECT_EQ(log.Messages("ERR"), Messages({kNoDir, kFailed}));
  EXPECT_EQ(log.Messages().size(), 3u);
}

TEST_F(PolicyContext, InstallPathMissingOrEmpty) {
  for (bool present : {false, true}) {
    const std::string empty;
    SetInstallPath(present ? &empty : nullptr);
    CLogCapture log;
    CBrk20Ctx ctx;
    ctx.Init(0);
    ExpectDefaults(ctx);
    EXPECT_EQ(log.Messages(), Messages({kNoDir, kFailed})) << present;
    EXPECT_EQ(log.Messages("ERR").size(), 2u);
  }
}

TEST_F(PolicyContext, PolicyFileMissingOrRefused) {
  SetInstallPath(m_install);
  const std::string refused[] = {"", kFullPolicy, MakeTextForm(m_dir.Path(), kFullPolicy) + "\r\n"};
  for (const std::string& content : refused) {
    if (!content.empty()) WriteBytes(PolicyPath(), content);
    CLogCapture log;
    CBrk20Ctx ctx;
    ctx.Init(0);
    ExpectDefaults(ctx);
    EXPECT_EQ(log.Messages("WAR"), Messages({kNoFile}));
    EXPECT_EQ(log.Messages("ERR"), Messages({kFailed}));
    EXPECT_EQ(log.Messages().size(), 2u);
  }
}

TEST_F(PolicyContext, ValuesFollowTheReadingRules) {
  struct {
    const char* line;  // in section glxcommon
    WORD langId;
    int allowVm;
  } cases[] = {
      {"langid=412", 0x0412, 0},
      {"langid=", 0x0407, 0},
      {"langid=zz", 0, 0},
      {"LangID=0x409", 0x0409, 0},
      {"langid=10412", 0x0412, 0},
      // Wider than 16 bits, even wider than 64: the low 16 bits, as "%x" into 32 bits gives.
      {"langid=123456789abc0412", 0x0412, 0},
      {"langid=fedcba98765432100123456789abcdef0409", 0x0409, 0},
      {"langid= -1", 0xFFFF, 0},
      {"Allow_VM=  7abc", 0x0407, 7},
      {"allow_vm=\"  7abc\"", 0x0407, 7},
      {"allow_vm=abc", 0x0407, 0},
  };
  for (const auto& c : cases) {
    InstallPolicy(std::string("[GLXCOMMON]\nglxnoti_skinurl=s\nfaq_url=f\n") + c.line + "\n");
    CLogCapture log;
    CBrk20Ctx ctx;
    ctx.Init(0);
    EXPECT_EQ(ctx.m_wLangId, c.langId) << c.line;
    EXPECT_EQ(ctx.m_nAllowVm, c.allowVm) << c.line;
    EXPECT_STREQ(ctx.m_strFaqUrl, "f") << c.line;
    EXPECT_EQ(log.Messages(), Messages()) << c.line;
  }
}

TEST_F(PolicyContext, EmptyAddressesAreReportedButRead) {
  InstallPolicy("[KesVrt]\nAllowStop=2\nALLOWED=;;test.local;\n");
  CLogCapture log;
  CBrk20Ctx ctx;
  ctx.Init(0);
  EXPECT_EQ(log.Messages("ASS"),
            Messages({"m_strNotiSkinUrl.IsEmpty() == FALSE", "m_strFaqUrl.IsEmpty() == FALSE"}));
  EXPECT_EQ(log.Messages().size(), 2u);
  EXPECT_EQ(ctx.m_nAllowStop, 2);
  EXPECT_STREQ(ctx.GetAllowed(), ";;test.local;");
  EXPECT_EQ(ctx.m_wLangId, 0x0407);
}

TEST_F(PolicyContext, SecondStartAfterTheFileWentReturnsToDefaults) {
  InstallPolicy(kFullPolicy);
  CBrk20Ctx ctx;
  ctx.Init(0);
  ASSERT_EQ(ctx.m_nAllowStop, 1);
  std::filesystem::remove(PolicyPath());
  CLogCapture log;
  ctx.Init(0);
  ExpectDefaults(ctx);
  EXPECT_EQ(log.Messages(), Messages({kNoFile, kFailed}));
}

TEST_F(PolicyContext, PolicyPathHasOneBackslashBeforeTheFile) {
  SetInstallPath("C:\\Program Files\\Kestor\\Brennick 2.5\\\\\\");
  CBrk20AuthInfo info;
  EXPECT_STREQ(info.GetAuthFilePath(eBrk20PathRegistry),
               "C:\\Program Files\\Kestor\\Brennick 2.5\\vrtinfo.ui");
  // A value that fills the whole buffer without a terminator is cut, not overrun.
  SetInstallPath(std::string(300, 'x'));
  CLogCapture log;
  EXPECT_STREQ(info.GetAuthFilePath(eBrk20PathRegistry), "");
  EXPECT_EQ(log.Messages(), Messages({kNoDir}));
}

TEST_F(PolicyContext, InstallPathWithBackslashesReachesTheFile) {
  InstallPolicy(kFullPolicy);
  SetInstallPath(m_dir.Path() + "\\Brennick 2.5\\\\\\");
  CBrk20Ctx ctx;
  ctx.Init(0);
  EXPECT_EQ(ctx.m_nAllowStop, 1);
}

TEST_F(PolicyContext, NullPathAndUnknownMode) {
  CLogCapture log;
  CBrk20AuthInfo info;
  EXPECT_EQ(info.GetAuthInfo(nullptr), 0);
  EXPECT_EQ(info.InitAuthInfo(7), 0);
  EXPECT_EQ(log.Messages(), Messages({"lpszAuthFile != NULL", kNoDir}));
}

// The engine reads the context in place: a pointer to the characters at each string offset,
// with the string header (references, length, capacity) in front of them.
TEST_F(PolicyContext, EngineReadsTheContextInPlace) {
  InstallPolicy(kFullPolicy);
  CBrk20Ctx ctx;
  ctx.Init(0);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&ctx);
  const size_t strings = (sizeof(WORD) + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*);
  const size_t ints = strings + 3 * sizeof(void*);
  EXPECT_EQ(sizeof(CBrk20Ctx), (ints + 24 + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*));

  WORD langId;
  memcpy(&langId, bytes, 2);
  EXPECT_EQ(langId, 0x0412);
  const char* expected[] = {"https://skin.example.org/noti", "https://example.org/faq",
                            "example.org;test.local"};
  for (int i = 0; i < 3; i++) {
    const char* text;
    memcpy(&text, bytes + strings + i * sizeof(void*), sizeof(text));
    EXPECT_STREQ(text, expected[i]);
    int32_t header[3];
    memcpy(header, text - sizeof(header), sizeof(header));
    EXPECT_EQ(header[1], static_cast<int32_t>(strlen(expected[i])));
    EXPECT_GE(header[2], header[1]);
  }
  const int32_t values[] = {3, 1, 2, -4, 5, 1};
  for (int i = 0; i < 6; i++) {
    int32_t value;
    memcpy(&value, bytes + ints + 4 * i, 4);
    EXPECT_EQ(value, values[i]) << i;
  }
}

}  // namespace
