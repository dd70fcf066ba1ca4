// The process-wide log hook: every line the daily file gets, in UTF-8,
// without its line end, passwords masked, on the writing thread; removing
// or replacing the hook, also from inside it.
#include "tessor/tessor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/module/CApiTestUtil.h"
#include "tests/module/ExitingLogHook.h"
#include "platform/CodePage.h"
#include "tests/module/ModuleTestSupport.h"
#include "tests/support/Portability.h"
#include "tests/support/Wait.h"

namespace tessor::moduletest {
namespace {

struct SLine {
  std::string text;
  std::thread::id thread;
};

struct SHookRecord {
  std::mutex lock;
  std::vector<SLine> lines;  // guarded by lock
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.text.size() >= 21 ? l.text.substr(21) : l.text);
    return out;
  }
};

void Record(void* user, const char* line) {
  auto* rec = static_cast<SHookRecord*>(user);
  std::lock_guard<std::mutex> guard(rec->lock);
  rec->lines.push_back({line, std::this_thread::get_id()});
}

// The test support's own copy of the conversion (not the library's).
std::string Cp949ToUtf8(const std::string& in) { return platform::Cp949ToUtf8(in); }

class LogHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_strLogDir = FreshLogDir();
    ASSERT_EQ(tessor_create(TESSOR_PROGID_CONTROL, &m_p), TESSOR_OK);
  }
  void TearDown() override {
    tessor_set_log_hook(nullptr, nullptr);
    if (m_p != nullptr) {
      EXPECT_EQ(tessor_destroy(m_p), TESSOR_OK);
    }
  }
  tessor_status Invoke(tessor_control* p, const char* name, std::vector<tessor_value> args) {
    tessor_value r{};
    return tessor_invoke(p, name, args.data(), args.size(), &r);
  }

  std::string m_strLogDir;
  tessor_control* m_p = nullptr;
};

TEST_F(LogHookTest, EveryFileLineReachesTheHookInUtf8WithPasswordsMasked) {
  SHookRecord rec;
  tessor_set_log_hook(&Record, &rec);
  ASSERT_EQ(Invoke(m_p, "LoginToORV", {Text("2001"), Text("A100"), Text("secret-pw"), Text("T1")}), TESSOR_OK);
  // A refusal: a Korean text from the table.
  ASSERT_EQ(Invoke(m_p, "LoginToORV", {Text("1234567890123456789012345"), Text("A"), Text("p"), Text("T")}),
            TESSOR_OK);
  ASSERT_EQ(Invoke(m_p, "SetInterval", {I2(-3)}), TESSOR_OK);
  tessor_set_log_hook(nullptr, nullptr);

  std::vector<std::string> fileLines;
  for (const auto& m : LogMessages(m_strLogDir)) fileLines.push_back(Cp949ToUtf8(m));
  EXPECT_EQ(rec.Messages(), fileLines);
  ASSERT_EQ(rec.lines.size(), 3u);
  EXPECT_EQ(rec.Messages()[0], "LoginToORV : Tenant(T1), DN(2001), ID(A100), PWD(****)");
  EXPECT_NE(rec.Messages()[1].find("내선번호"), std::string::npos) << rec.Messages()[1];
  for (const SLine& l : rec.lines) {
    EXPECT_EQ(l.text.find("secret-pw"), std::string::npos);
    EXPECT_EQ(l.text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(l.text.compare(0, 1, "["), 0);
    EXPECT_EQ(l.thread, std::this_thread::get_id());
  }
}

TEST_F(LogHookTest, LinesOfOtherThreadsArriveOnThoseThreadsAndRemovalIsFinal) {
  SHookRecord rec;
  tessor_set_log_hook(&Record, &rec);
  std::thread::id worker;
  std::thread t([&] {
    worker = std::this_thread::get_id();
    tessor_control* p = nullptr;
    ASSERT_EQ(tessor_create(TESSOR_PROGID_CONTROL, &p), TESSOR_OK);
    EXPECT_EQ(Invoke(p, "SetInterval", {I2(7)}), TESSOR_OK);
    EXPECT_EQ(tessor_destroy(p), TESSOR_OK);
  });
  t.join();
  ASSERT_EQ(rec.Messages(), std::vector<std::string>{"SetInterval - 7"});
  EXPECT_EQ(rec.lines[0].thread, worker);

  tessor_set_log_hook(nullptr, nullptr);
  ASSERT_EQ(Invoke(m_p, "SetInterval", {I2(8)}), TESSOR_OK);
  EXPECT_EQ(rec.lines.size(), 1u);
  EXPECT_TRUE(LogHas(m_strLogDir, "SetInterval - 8"));
}

// A hook that replaces itself from inside (it cannot wait for itself) and a
// hook that calls back into the library (its own line goes to the file only).
struct SReentrant {
  tessor_control* p = nullptr;
  std::vector<std::string> lines;
  SHookRecord next;
};

void Reentrant(void* user, const char* line) {
  auto* self = static_cast<SReentrant*>(user);
  self->lines.push_back(line);
  tessor_value arg{TESSOR_I2, 99, nullptr}, r{};
  tessor_invoke(self->p, "SetInterval", &arg, 1, &r);  // logs "SetInterval - 99"
  tessor_set_log_hook(&Record, &self->next);
}

TEST_F(LogHookTest, HookMayCallTheLibraryAndReplaceItself) {
  SReentrant state;
  state.p = m_p;
  tessor_set_log_hook(&Reentrant, &state);
  ASSERT_EQ(Invoke(m_p, "SetInterval", {I2(1)}), TESSOR_OK);
  ASSERT_EQ(Invoke(m_p, "SetInterval", {I2(2)}), TESSOR_OK);
  ASSERT_EQ(state.lines.size(), 1u);
  EXPECT_NE(state.lines[0].find("SetInterval - 1"), std::string::npos);
  EXPECT_EQ(state.next.Messages(), std::vector<std::string>{"SetInterval - 2"});
  EXPECT_TRUE(LogHas(m_strLogDir, "SetInterval - 99"));
}

// A C host whose hook ends a receive thread with pthread_exit (the thread
// logs as it stops): its forced unwind passes through the library (no
// abort), the thread's record is closed as it goes, and the control is torn
// down as usual.
TEST_F(LogHookTest, HookThatEndsAReceiveThreadLeavesTheProcessRunning) {
  TESSOR_POSIX_ONLY("pthread_exit's forced unwind");
  CTestPeer peer;
  ASSERT_TRUE(peer.Listen());
  const int threadsBefore = ThreadCount();
  ASSERT_EQ(tessor_activate(m_p), TESSOR_OK);
  ASSERT_EQ(Invoke(m_p, "ConnectToORV", {Text("127.0.0.1"), PortArg(peer.Port())}), TESSOR_OK);
  ASSERT_TRUE(peer.WaitAccepted(1, WAIT_MS));
  SExitingLogHook hook{};
  hook.host = ::pthread_self();
  tessor_set_log_hook(&ExitingLogHookRun, &hook);
  EXPECT_EQ(tessor_destroy(m_p), TESSOR_OK);  // the receive thread logs its end, in the hook
  m_p = nullptr;
  EXPECT_EQ(__atomic_load_n(&hook.exited, __ATOMIC_SEQ_CST), 1);
  tessor_set_log_hook(nullptr, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsBefore; }, WAIT_MS));
  peer.Stop();
}

// The same hook while the log folder cannot be used: the thread's line is
// dropped, and the once-a-minute warning goes to the hook first. Its forced
// unwind passes through the warning's call as through the line's.
TEST_F(LogHookTest, HookThatEndsAThreadOnTheDropWarningLeavesTheProcessRunning) {
  TESSOR_POSIX_ONLY("pthread_exit's forced unwind");
  CTestPeer peer;
  ASSERT_TRUE(peer.Listen());
  const int threadsBefore = ThreadCount();
  ASSERT_EQ(tessor_activate(m_p), TESSOR_OK);
  ASSERT_EQ(Invoke(m_p, "ConnectToORV", {Text("127.0.0.1"), PortArg(peer.Port())}), TESSOR_OK);
  ASSERT_TRUE(peer.WaitAccepted(1, WAIT_MS));
  // A file where the folder was: not a folder (root ignores modes).
  std::error_code ec;
  std::filesystem::remove_all(m_strLogDir, ec);
  { std::ofstream(m_strLogDir) << "not a folder\n"; }
  SExitingLogHook hook{};
  hook.host = ::pthread_self();
  tessor_set_log_hook(&ExitingLogHookRun, &hook);
  peer.Close();  // the receive thread logs the close: the first dropped line
  EXPECT_TRUE(WaitUntil([&] { return __atomic_load_n(&hook.exited, __ATOMIC_SEQ_CST) == 1; }, WAIT_MS));
  tessor_set_log_hook(nullptr, nullptr);
  EXPECT_EQ(tessor_destroy(m_p), TESSOR_OK);
  m_p = nullptr;
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsBefore; }, WAIT_MS));
  peer.Stop();
}

}  // namespace
}  // namespace tessor::moduletest
