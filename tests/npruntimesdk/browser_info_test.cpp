// Browser identification from the user agent.
#include <gtest/gtest.h>

#include "npruntimesdk/TaBrowserInfo.h"
#include "testing/browser/ScriptedBrowser.h"
#include "testing/log/LogCapture.h"

namespace {

struct CAgentCase {
  const char* agent;
  ETaBrowserType type;
  int major;
  int minor;
};

TEST(BrowserInfoTest, AgentsAreClassifiedWithTheirVersions) {
  const CAgentCase cases[] = {
      {UserAgent::kFirefox36, eBrowserFirefox36, 3, 6},
      {"Mozilla/5.0 (X11; U; Linux i686; en-US; rv:1.9.2) Gecko/20100115 Firefox/3.6",
       eBrowserFirefox36, 3, 6},
      {UserAgent::kFirefox35, eBrowserFirefox3, 3, 5},
      {UserAgent::kFirefox30, eBrowserFirefox3, 3, 0},
      {UserAgent::kFirefox4, eBrowserFirefox4, 4, 0},
      {"Mozilla/5.0 (Windows NT 6.1; rv:12.0) Gecko/20100101 Firefox/12.0", eBrowserFirefox4, 12,
       0},
      {UserAgent::kFirefox2, eBrowserFirefox2, 2, 0},
      {"Mozilla/5.0 (Windows; U; Win98; en-US; rv:1.7.5) Gecko/20041107 Firefox/1.0",
       eBrowserFirefox1, 1, 0},
      {UserAgent::kOpera10, eBrowserOpera, 10, 53},
      {"Opera/9.64 (Windows NT 5.1; U; en) Presto/2.1.1", eBrowserOpera, 0, 0},
      {UserAgent::kSafari5, eBrowserSafari, 5, 0},
      {UserAgent::kChrome5, eBrowserChrome, 5, 0},
      {UserAgent::kSeaMonkey2, eBrowserUnknown, 0, 0},
      {"Mozilla/5.0 Firefox 3.6", eBrowserUnknown, 0, 0},  // no "/" after the name
  };
  for (const CAgentCase& c : cases) {
    SCOPED_TRACE(c.agent);
    CTaBrowserInfo info;
    EXPECT_TRUE(info.SetUserAgent(c.agent));
    CLogCapture capture;
    EXPECT_EQ(info.GetBrowserType(), c.type);
    EXPECT_EQ(info.GetMajorVersion(), c.major);
    EXPECT_EQ(info.GetMinorVersion(), c.minor);
    EXPECT_EQ(capture.HasMessage("m_eBrowserType != eBrowserUnknown"), c.type == eBrowserUnknown);
  }
}

struct CVersionStringCase {
  const char* agent;
  const char* name;
  const char* major;
  const char* minor;
};

TEST(BrowserInfoTest, VersionStringsFollowTheProductToken) {
  const CVersionStringCase cases[] = {
      {"a Firefox/3.6.3 b", "Firefox", "3", "6"},
      {"a Firefox/3.6", "Firefox", "3", "6"},
      {"Firefox/2.0.0.20", "Firefox", "2", "0"},
      {"Firefox/10", "Firefox", "10", ""},
      {"Firefox/", "Firefox", "", ""},
      {"Firefox 3.6", "Firefox", "", ""},
      {"Chrome/5.0.375.99 Safari/533.4", "Safari", "533", "4"},
      {"Chrome/5.0.375.99 Safari/533.4", "Opera", "", ""},
  };
  for (const CVersionStringCase& c : cases) {
    SCOPED_TRACE(std::string(c.agent) + " / " + c.name);
    EXPECT_STREQ(CTaBrowserInfo::GetMajorVersionString(c.agent, c.name), c.major);
    EXPECT_STREQ(CTaBrowserInfo::GetMinorVersionString(c.agent, c.name), c.minor);
  }
  CLogCapture capture;
  EXPECT_STREQ(CTaBrowserInfo::GetMajorVersionString("", ""), "");
  EXPECT_EQ(capture.Messages("ASS"),
            (std::vector<std::string>{"strAgent.IsEmpty() == FALSE",
                                      "strBrowserName.IsEmpty() == FALSE"}));
}

TEST(BrowserInfoTest, AnEmptyAgentIsReportedAndTaken) {
  CTaBrowserInfo info;
  info.SetUserAgent(UserAgent::kChrome5);
  CLogCapture capture;
  EXPECT_TRUE(info.SetUserAgent(""));
  EXPECT_TRUE(capture.HasMessage("strAgent.IsEmpty() == FALSE"));
  EXPECT_TRUE(capture.HasMessage("m_strAgent.IsEmpty() == FALSE"));
  EXPECT_EQ(info.GetBrowserType(), eBrowserUnknown);
}

TEST(BrowserInfoTest, TheProcessWideObjectIsRewrittenByEveryAgent) {
  GetBrowserInfo().SetUserAgent(UserAgent::kFirefox36);
  EXPECT_EQ(GetBrowserInfo().GetBrowserType(), eBrowserFirefox36);
  GetBrowserInfo().SetUserAgent(UserAgent::kOpera10);
  EXPECT_EQ(GetBrowserInfo().GetBrowserType(), eBrowserOpera);
}

}  // namespace
