/*
 * Exercises WriteLog against a per-test log folder, with the local time pinned by FixClock where
 * the exact stamp or file name matters. Each line should start with a "[MM/DD-hh:mm:ss.mmm]"
 * stamp, end in CRLF and land in a file named for month and day. The tests also check that long
 * messages are cut, that arguments are never formatted, and that concurrent writers produce only
 * whole lines. Further cases cover a folder that cannot be created and a folder that is fixed at
 * the first write.
 */
#include "common/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "common/LogHook.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "tests/support/LogDir.h"

namespace tessor {
namespace {

class LogTest : public ::testing::Test {
 protected:
  // Clears the clock that FixClock installed, so a pinned time does not carry into the next test.
  void TearDown() override { platform::SetClockForTest({}); }
  // The year is fixed at 2024 and appears in neither stamp nor file name: FixClock(3, 5, 14, 7, 9,
  // 42) gives the stamp "[03/05-14:07:09.042]" and the file RECClient-0305.log.
  static void FixClock(int month, int day, int h, int m, int s, int ms) {
    platform::SetClockForTest([=] { return platform::SLocalTime{2024, month, day, h, m, s, ms}; });
  }
  // Each test gets its own folder; Raw returns the file's bytes, and Messages returns its lines
  // without the stamp.
  CLogDir m_log;
};

TEST_F(LogTest, LineCarriesTheTimeOfOneClockReadingAndEndsInCrLf) {
  FixClock(3, 5, 14, 7, 9, 42);
  WriteLog("ConnectToORV : SERVER(%s), PORT(%d)", "10.0.0.1", 5100);
  EXPECT_EQ(m_log.Raw(), "[03/05-14:07:09.042] ConnectToORV : SERVER(10.0.0.1), PORT(5100)\r\n");
  EXPECT_EQ(std::filesystem::path(CurrentLogPath()), std::filesystem::path(m_log.Dir()) / "RECClient-0305.log");
}

TEST_F(LogTest, OneFileADayWithoutTheYear) {
  FixClock(12, 31, 23, 59, 59, 999);
  WriteLog("last");
  FixClock(1, 1, 0, 0, 0, 0);
  WriteLog("first");
  std::ifstream dec31(m_log.Dir() + "/RECClient-1231.log", std::ios::binary);
  std::ifstream jan1(m_log.Dir() + "/RECClient-0101.log", std::ios::binary);
  // Reading the two files separately shows that crossing midnight switched files rather than
  // appending to the first one.
  std::string a((std::istreambuf_iterator<char>(dec31)), {}), b((std::istreambuf_iterator<char>(jan1)), {});
  EXPECT_EQ(a, "[12/31-23:59:59.999] last\r\n");
  EXPECT_EQ(b, "[01/01-00:00:00.000] first\r\n");
}

TEST_F(LogTest, LineFeedsInsideAMessageBecomeCrLf) {
  FixClock(3, 5, 1, 2, 3, 4);
  WriteLog("%s", "a\nb\n");
  // Each "\n" becomes CRLF, and the terminating CRLF follows the argument's own trailing newline,
  // so the output ends in two CRLFs.
  EXPECT_EQ(m_log.Raw(), "[03/05-01:02:03.004] a\r\nb\r\n\r\n");
}

TEST_F(LogTest, ALongMessageIsCutNotDropped) {
  const std::string big(10000, 'x');
  WriteLog("%s", big.c_str());
  const std::string raw = m_log.Raw();
  ASSERT_FALSE(raw.empty());
  // At most 4095 bytes of stamped text plus the two bytes of CRLF, and the line still ends in
  // CRLF.
  EXPECT_LE(raw.size(), 4095u + 2);
  EXPECT_EQ(raw.substr(raw.size() - 2), "\r\n");
}

TEST_F(LogTest, PercentInAnArgumentIsNeverFormatted) {
  // The percent signs arrive as an argument, so they must appear verbatim rather than being read
  // as conversions.
  WriteLog("%s", "%s%n%d");
  EXPECT_EQ(m_log.Messages().front(), "%s%n%d");
}

TEST_F(LogTest, ThreeThreadsWriteOnlyWholeLines) {
  constexpr int kLines = 2000;
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) WriteLog("thread %d line %d payload %s", t, i, "0123456789abcdef");
    });
  for (auto& w : writers) w.join();
  const auto lines = m_log.Messages();
  ASSERT_EQ(lines.size(), 3u * kLines);
  const std::regex whole(R"(thread [0-2] line [0-9]+ payload 0123456789abcdef)");
  int next[3] = {0, 0, 0};
  for (const auto& line : lines) {
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
    // "thread " is seven characters, so index 7 holds the thread digit.
    int t = line[7] - '0';
    // The line number starts at index 14, after "thread N line "; stoi stops at the following
    // space.
    EXPECT_EQ(std::stoi(line.substr(14)), next[t]++);  // each thread's lines in order
  }
  // Every line, time stamp included, is whole.
  const std::string raw = m_log.Raw();
  const std::regex stamped(R"(\[\d\d/\d\d-\d\d:\d\d:\d\d\.\d\d\d\] thread)");
  size_t pos = 0, count = 0;
  while (pos < raw.size()) {
    size_t end = raw.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    // The stamp is 20 characters, then a space and "thread", so the first 30 characters of each
    // line cover the whole prefix.
    ASSERT_TRUE(std::regex_search(raw.substr(pos, 30), stamped));
    pos = end + 2;
    ++count;
  }
  EXPECT_EQ(count, 3u * kLines);
}

TEST_F(LogTest, UnwritableFolderDropsTheLine) {
  // A plain file where the folder should be: creation fails, nothing throws.
  { std::ofstream(m_log.Dir()) << "not a folder"; }
  WriteLog("dropped");
  std::ifstream in(m_log.Dir());
  std::string content((std::istreambuf_iterator<char>(in)), {});
  // The file left in the folder's place is unchanged, so the line was dropped without being
  // appended and without throwing.
  EXPECT_EQ(content, "not a folder");
}

TEST_F(LogTest, TheFolderIsReadFromTheEnvironmentOnceAtTheFirstLine) {
  WriteLog("first");
  const std::string elsewhere = m_log.Parent() + "/elsewhere";
  platform::SetEnvVar("TESSOR_LOG_DIR", elsewhere.c_str());  // a host changing it later
  WriteLog("second");
  EXPECT_EQ(m_log.Messages(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(std::filesystem::path(CurrentLogPath()).parent_path(), std::filesystem::path(m_log.Dir()));
  // The variable is read only at the first line; the later value is never used, so its folder is
  // never created.
  EXPECT_FALSE(std::filesystem::exists(elsewhere)) << "the changed variable was read";
}

}  // namespace
}  // namespace tessor
