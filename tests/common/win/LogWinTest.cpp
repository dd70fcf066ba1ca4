// The log on Windows: the user's %TEMP%\Tessor by default, same file name
// and line format; a folder that is no folder drops the line and says so.
#include "common/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/LogHook.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "tests/support/LogDir.h"

namespace tessor {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> g_hookLines;  // the test's thread only
void KeepLine(void*, const char* line) { g_hookLines.emplace_back(line); }

class LogWinTest : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::SetClockForTest({});
    SetLogHook(nullptr, nullptr);
    platform::SetEnvVar("TMP", m_strTmp.empty() ? nullptr : m_strTmp.c_str());
    platform::SetEnvVar("TESSOR_LOG_DIR", m_log.Dir().c_str());
    ReloadLogFolderForTest();
  }
  // The system's temporary folder made the test's own (GetTempPath reads TMP first).
  void UseTempFolder(const std::string& tmp) {
    if (const char* keep = ::getenv("TMP")) m_strTmp = keep;
    platform::SetEnvVar("TESSOR_LOG_DIR", nullptr);
    platform::SetEnvVar("TMP", tmp.c_str());
    ReloadLogFolderForTest();
  }
  CLogDir m_log;
  std::string m_strTmp;
};

TEST_F(LogWinTest, TheDefaultFolderIsTessorInTheUsersTemp) {
  const fs::path tmp = fs::path(m_log.Parent()) / "Temp";
  fs::create_directories(tmp);
  UseTempFolder(tmp.string());
  platform::SetClockForTest([] { return platform::SLocalTime{2024, 3, 5, 1, 2, 3, 4}; });
  WriteLog("mine %d", 7);
  const fs::path expected = tmp / "Tessor" / "RECClient-0305.log";
  EXPECT_EQ(fs::path(CurrentLogPath()), expected);
  EXPECT_EQ(ReadAll(expected), "[03/05-01:02:03.004] mine 7\r\n");
}

TEST_F(LogWinTest, AFileInPlaceOfTheFolderDropsLinesAndSaysSoOnce) {
  const fs::path tmp = fs::path(m_log.Parent()) / "Taken";
  fs::create_directories(tmp);
  { std::ofstream(tmp / "Tessor") << "not a folder"; }
  UseTempFolder(tmp.string());
  g_hookLines.clear();
  SetLogHook(KeepLine, nullptr);
  WriteLog("first");
  WriteLog("second");
  SetLogHook(nullptr, nullptr);
  ASSERT_EQ(g_hookLines.size(), 3u);
  EXPECT_EQ(g_hookLines[0].rfind("tessor: log lines are dropped: ", 0), 0u) << g_hookLines[0];
  EXPECT_NE(g_hookLines[0].find("not a folder"), std::string::npos) << g_hookLines[0];
  EXPECT_EQ(ReadAll(tmp / "Tessor"), "not a folder");
}

}  // namespace
}  // namespace tessor
