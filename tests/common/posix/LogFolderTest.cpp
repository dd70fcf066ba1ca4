// The log folder's POSIX rules: modes, symbolic links, ownership, a folder
// moved or replaced under a running writer, the default per-user folder.
#include "common/Log.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "common/LogHook.h"
#include "platform/Clock.h"
#include "tests/support/LogDir.h"

namespace tessor {
namespace {

class LogFolderTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetClockForTest({}); }
  static void FixClock(int month, int day, int h, int m, int s, int ms) {
    platform::SetClockForTest([=] { return platform::SLocalTime{2024, month, day, h, m, s, ms}; });
  }
  CLogDir m_log;
};

TEST_F(LogFolderTest, FolderAndFileArePrivate) {
  WriteLog("x");
  struct stat st;
  ASSERT_EQ(::stat(m_log.Dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(CurrentLogPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFolderTest, SymbolicLinksAreNotWrittenThrough) {
  const std::string elsewhere = m_log.Parent() + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  // The folder itself a link.
  ASSERT_EQ(::symlink(elsewhere.c_str(), m_log.Dir().c_str()), 0);
  WriteLog("through a folder link");
  struct stat st;
  EXPECT_NE(::stat((elsewhere + "/RECClient-" + CurrentLogPath().substr(CurrentLogPath().size() - 8)).c_str(), &st),
            0);
  // The file a link.
  ASSERT_EQ(::unlink(m_log.Dir().c_str()), 0);
  ASSERT_EQ(::mkdir(m_log.Dir().c_str(), 0700), 0);
  const std::string target = elsewhere + "/target";
  { std::ofstream(target) << ""; }
  ASSERT_EQ(::symlink(target.c_str(), CurrentLogPath().c_str()), 0);
  WriteLog("through a file link");
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "");
}

TEST_F(LogFolderTest, AFolderRemovedOrMovedAwayIsFollowed) {
  WriteLog("one");
  // Removed and made again by someone else between two lines.
  ASSERT_EQ(::system(("rm -rf '" + m_log.Dir() + "'").c_str()), 0);
  ASSERT_EQ(::mkdir(m_log.Dir().c_str(), 0700), 0);
  WriteLog("two");
  EXPECT_EQ(m_log.Messages(), (std::vector<std::string>{"two"}));
  // Moved away: the next line makes the folder again and goes there.
  const std::string moved = m_log.Parent() + "/moved";
  ASSERT_EQ(::rename(m_log.Dir().c_str(), moved.c_str()), 0);
  WriteLog("three");
  EXPECT_EQ(m_log.Messages(), (std::vector<std::string>{"three"}));
  std::ifstream old(moved + CurrentLogPath().substr(m_log.Dir().size()), std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(old)), {});
  EXPECT_EQ(raw.substr(raw.size() > 5 ? raw.size() - 5 : 0), "two\r\n");
}

// What an archiving script does while the program runs: within the same
// second, the next line must go to the new folder, not the held old one.
TEST_F(LogFolderTest, AFolderReplacedWhileRunningGetsTheNextLine) {
  FixClock(3, 5, 9, 0, 0, 0);  // no new second that would look again anyway
  WriteLog("one");
  const std::string old = m_log.Dir() + ".old";
  ASSERT_EQ(::rename(m_log.Dir().c_str(), old.c_str()), 0);
  ASSERT_EQ(::mkdir(m_log.Dir().c_str(), 0700), 0);
  WriteLog("two");
  EXPECT_EQ(m_log.Messages(), (std::vector<std::string>{"two"}));
  std::ifstream in(old + "/RECClient-0305.log", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "[03/05-09:00:00.000] one\r\n");
  // And again: the new folder is watched as well.
  ASSERT_EQ(::system(("mv '" + m_log.Dir() + "' '" + m_log.Dir() + ".older' && mkdir -m 700 '" + m_log.Dir() + "'")
                         .c_str()),
            0);
  WriteLog("three");
  EXPECT_EQ(m_log.Messages(), (std::vector<std::string>{"three"}));
}

std::vector<std::string> g_hookLines;  // the test's thread only
void KeepLine(void*, const char* line) { g_hookLines.emplace_back(line); }

// A folder that cannot be used is said once (standard error and the log
// hook), not once per line and not never.
TEST_F(LogFolderTest, AnUnusableFolderIsReportedOnce) {
  const struct {
    const char* szWhat;
    const char* szReason;
    std::function<void(const std::string& dir)> make;
  } cases[] = {
      {"a file in its place", "symbolic link or not a folder", [](const std::string& dir) {
         std::ofstream(dir) << "x";
       }},
      {"a symbolic link", "symbolic link or not a folder", [](const std::string& dir) {
         ASSERT_EQ(::mkdir((dir + "-real").c_str(), 0700), 0);
         ASSERT_EQ(::symlink((dir + "-real").c_str(), dir.c_str()), 0);
       }},
      {"another user's", "belongs to another user", [](const std::string& dir) {
         ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
         ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);  // root only: see below
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szWhat);
    if (std::string(c.szWhat) == "another user's" && ::geteuid() != 0) continue;  // chown needs root
    CLogDir log;
    c.make(log.Dir());
    g_hookLines.clear();
    SetLogHook(KeepLine, nullptr);
    WriteLog("first");
    WriteLog("second");
    SetLogHook(nullptr, nullptr);
    ASSERT_EQ(g_hookLines.size(), 3u);
    EXPECT_EQ(g_hookLines[0].rfind("tessor: log lines are dropped: " + log.Dir() + ": ", 0), 0u) << g_hookLines[0];
    EXPECT_NE(g_hookLines[0].find(c.szReason), std::string::npos) << g_hookLines[0];
    EXPECT_EQ(g_hookLines[1].substr(21), "first");
    EXPECT_EQ(g_hookLines[2].substr(21), "second");
  }
}

TEST_F(LogFolderTest, TheDefaultFolderIsTheUsersOwn) {
  struct passwd* pw = ::getpwuid(::geteuid());
  const std::string user = pw != nullptr ? pw->pw_name : std::to_string(::geteuid());
  const char* tmp = ::getenv("TMPDIR");
  const std::string keepTmp = tmp != nullptr ? tmp : "";
  ::unsetenv("TESSOR_LOG_DIR");
  ::setenv("TMPDIR", (m_log.Parent() + "/").c_str(), 1);
  ReloadLogFolderForTest();
  FixClock(3, 5, 1, 2, 3, 4);
  WriteLog("mine");
  const std::string expected = m_log.Parent() + "/Tessor-" + user + "/RECClient-0305.log";
  EXPECT_EQ(CurrentLogPath(), expected);
  std::ifstream in(expected, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "[03/05-01:02:03.004] mine\r\n");
  ::unsetenv("TMPDIR");
  ReloadLogFolderForTest();
  EXPECT_EQ(CurrentLogPath(), "/tmp/Tessor-" + user + "/RECClient-0305.log");
  if (tmp != nullptr) ::setenv("TMPDIR", keepTmp.c_str(), 1);
  ::setenv("TESSOR_LOG_DIR", m_log.Dir().c_str(), 1);
  ReloadLogFolderForTest();
}

// One configured folder for every user of a machine: "%u" gives each their
// own; a placeholder that cannot be used drops the lines, naming the folder
// One configured folder for every user of a machine: "%u" gives each their
// own. A parent shared by the users is theirs to share, so it is never made
// (the first user would make it private); a placeholder that cannot be used
// drops the lines, naming the folder as configured and why.
TEST_F(LogFolderTest, AConfiguredFolderNamesTheUser) {
  struct passwd* pw = ::getpwuid(::geteuid());
  const std::string user = pw != nullptr ? pw->pw_name : std::to_string(::geteuid());
  const std::string shared = m_log.Parent() + "/shared";
  const struct {
    const char* szWhat;
    std::string strConfigured;
    const char* szWhy;  // nullptr: written
  } cases[] = {
      {"a parent that is missing", shared + "/%u", "No such file or directory"},
      {"in the folder's own name", m_log.Parent() + "/tessor-%u", nullptr},
      {"below a shared parent", shared + "/%u", nullptr},
      // Unusable: named as configured.
      {"in a folder above", shared + "/%u/log", "belongs in the folder's own name, not in a folder above it"},
      {"an unknown placeholder", shared + "/tessor-%n", "neither u (the user) nor %"},
  };
  auto expand = [&](std::string text) {
    const size_t at = text.find("%u");
    if (at != std::string::npos && text.find('/', at) == std::string::npos) text.replace(at, 2, user);
    return text;
  };
  FixClock(3, 5, 1, 2, 3, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szWhat);
    if (c.szWhy == nullptr) ::mkdir(shared.c_str(), 01777);  // what the operator makes for everybody
    ::setenv("TESSOR_LOG_DIR", c.strConfigured.c_str(), 1);
    ReloadLogFolderForTest();
    g_hookLines.clear();
    SetLogHook(KeepLine, nullptr);
    WriteLog("mine");
    SetLogHook(nullptr, nullptr);
    if (c.szWhy == nullptr) {
      const std::string expected = expand(c.strConfigured);
      EXPECT_EQ(CurrentLogPath(), expected + "/RECClient-0305.log");
      std::ifstream in(expected + "/RECClient-0305.log", std::ios::binary);
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "[03/05-01:02:03.004] mine\r\n");
      EXPECT_EQ(g_hookLines.size(), 1u);
    } else {
      ASSERT_EQ(g_hookLines.size(), 2u);
      EXPECT_EQ(g_hookLines[0].rfind("tessor: log lines are dropped: " + expand(c.strConfigured) + ": ", 0), 0u)
          << g_hookLines[0];
      EXPECT_NE(g_hookLines[0].find(c.szWhy), std::string::npos) << g_hookLines[0];
    }
  }
  ::setenv("TESSOR_LOG_DIR", m_log.Dir().c_str(), 1);
  ReloadLogFolderForTest();
}

}  // namespace
}  // namespace tessor
