// The log on Windows: the user's %TEMP%\Tessor by default, same file name
// and line format; a configured folder named after its user; a folder that
// is no folder, or another user's, drops the line and says so.
#include "common/Log.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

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

std::string UserName() {
  wchar_t name[257];
  DWORD n = 257;
  if (!::GetUserNameW(name, &n)) return std::string();
  char out[800];
  const int w = ::WideCharToMultiByte(CP_UTF8, 0, name, -1, out, sizeof(out), nullptr, nullptr);
  return w > 0 ? std::string(out) : std::string();
}

// One log_dir for every agent of a terminal server: "%u" gives each their
// own folder, which passes the owner check as theirs.
TEST_F(LogWinTest, AConfiguredFolderNamesTheUserAndIsTheirs) {
  const std::string user = UserName();
  ASSERT_FALSE(user.empty());
  const fs::path shared = fs::path(m_log.Parent()) / "Logs";
  fs::create_directories(shared);
  platform::SetEnvVar("TESSOR_LOG_DIR", (shared.string() + "\\Tessor-%u").c_str());
  ReloadLogFolderForTest();
  platform::SetClockForTest([] { return platform::SLocalTime{2024, 3, 5, 1, 2, 3, 4}; });
  g_hookLines.clear();
  SetLogHook(KeepLine, nullptr);
  WriteLog("mine");
  SetLogHook(nullptr, nullptr);
  const fs::path expected = shared / ("Tessor-" + user) / "RECClient-0305.log";
  EXPECT_EQ(fs::path(CurrentLogPath()), expected);
  EXPECT_EQ(ReadAll(expected), "[03/05-01:02:03.004] mine\r\n");
  EXPECT_EQ(g_hookLines.size(), 1u) << g_hookLines[0];

  // Above the folder's own name it would be a folder for every user.
  const std::string above = shared.string() + "\\%u\\Tessor";
  platform::SetEnvVar("TESSOR_LOG_DIR", above.c_str());
  ReloadLogFolderForTest();
  g_hookLines.clear();
  SetLogHook(KeepLine, nullptr);
  WriteLog("lost");
  SetLogHook(nullptr, nullptr);
  ASSERT_EQ(g_hookLines.size(), 2u);
  EXPECT_EQ(g_hookLines[0], "tessor: log lines are dropped: " + above +
                                ": the user placeholder %u belongs in the folder's own name, not in a folder above it");
}

// A folder whose owner is another account gets no line. Windows lets only
// a privileged account give a folder away; under Wine, a folder of another
// Linux user (made at configure time, as root) has another owner.
TEST_F(LogWinTest, AnotherUsersFolderIsRefused) {
  fs::path dir = fs::path(m_log.Parent()) / "Theirs";
  fs::create_directories(dir);
  PSID other = nullptr;
  ASSERT_TRUE(::ConvertStringSidToSidW(L"S-1-5-21-1-2-3-1002", &other));  // some other user of the PC
  const DWORD rc = ::SetNamedSecurityInfoW(const_cast<wchar_t*>(dir.wstring().c_str()), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION, other, nullptr, nullptr, nullptr);
  PSID now = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const bool given = rc == ERROR_SUCCESS &&
                     ::GetNamedSecurityInfoW(dir.wstring().c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &now,
                                             nullptr, nullptr, nullptr, &sd) == ERROR_SUCCESS &&
                     now != nullptr && ::EqualSid(now, other);
  if (sd != nullptr) ::LocalFree(sd);
  ::LocalFree(other);
  if (!given) {
#ifdef TESSOR_OTHERS_FOLDER
    dir = TESSOR_OTHERS_FOLDER;
#endif
    if (!given && (dir.filename() == "Theirs" || !fs::is_directory(dir)))
      GTEST_SKIP() << "this account cannot give a folder to another owner, and no other user's folder was made";
  }
  // What the folder holds, by name and size: no line may be added.
  auto contents = [&dir] {
    std::string all;
    for (const auto& e : fs::directory_iterator(dir))
      all += e.path().filename().string() + ":" + std::to_string(e.file_size()) + ";";
    return all;
  };
  const std::string before = contents();
  platform::SetEnvVar("TESSOR_LOG_DIR", dir.string().c_str());
  ReloadLogFolderForTest();
  g_hookLines.clear();
  SetLogHook(KeepLine, nullptr);
  WriteLog("first");
  SetLogHook(nullptr, nullptr);
  ASSERT_EQ(g_hookLines.size(), 2u);
  EXPECT_EQ(g_hookLines[0], "tessor: log lines are dropped: " + dir.string() + ": it belongs to another user");
  EXPECT_EQ(contents(), before);
}

}  // namespace
}  // namespace tessor
