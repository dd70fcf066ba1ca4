// tessor-cli end to end: each test writes a script, runs the program in a
// process of its own with the embedded simulator on an ephemeral port and a
// log folder of its own, and checks the transcript on standard output.
//
// Call ids carry the date, so transcripts compare with every id of the
// simulator's form replaced by CALLID.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The result of one run of the program. Output is kept both as raw text and split into lines. If
// the pipes or the spawn fail, nExit stays -1 and the line vectors stay empty.
struct SRun {
  // The exit code, or 128 plus the signal number when a signal ended the program.
  int nExit = -1;
  // Set only when the deadline passed and the program was sent SIGKILL.
  bool bTimedOut = false;
  std::string strOut;
  std::string strErr;
  std::vector<std::string> vecAll;    // stdout, one entry per line
  // The same without the session lines, for the tests of other things
  // (SessionTest and the examples' transcripts see them all).
  std::vector<std::string> vecLines;

  // Attached to failed expectations so the whole output shows next to the mismatch.
  std::string Dump() const { return "--- stdout ---\n" + strOut + "--- stderr ---\n" + strErr; }
};

// Answers what to write to the program's standard input after a line.
using LineReply = std::function<std::string(const std::string& line)>;

// Two minutes. A healthy run ends long before this, and reaching it kills the program and marks
// the run as timed out.
constexpr int RUN_DEADLINE_MS = 120000;  // only bounds a hung program

// Splits on '\n' only, so a CR stays at the end of its line. A final newline adds no empty entry,
// but an inner blank line does: "a\n\nb" gives "a", "", "b", while "a\n" gives just "a".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Runs tessor-cli in a session of its own (no controlling terminal, so that
// --interactive falls back to standard input). stdinPath names a file for
// standard input; with a reply function it is a pipe instead.
SRun RunCli(const std::vector<std::string>& args, const std::string& logDir, const std::string& stdinPath,
            const LineReply& reply) {
  SRun run;
  // in starts as {-1, -1} so the closes after the spawn and after the loop skip it when no reply
  // function was given.
  int out[2], err[2], in[2] = {-1, -1};
  // With O_CLOEXEC, the child's inherited copies of the raw pipe ends close at exec, and only the
  // descriptors duplicated onto 0, 1 and 2 survive. The child then holds no spare write end, so
  // end of file arrives when it exits.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return run;
  if (reply && ::pipe2(in, O_CLOEXEC) != 0) return run;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The program's standard output and standard error go to the pipes the loop below reads.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (reply)
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts a new session with no controlling terminal. This is what makes --interactive
  // read its Enter from standard input.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

  // The test process's environment is passed on unchanged, except that any inherited
  // TESSOR_LOG_DIR entry is dropped. Exactly one entry, pointing at this test's folder, is then
  // appended.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("TESSOR_LOG_DIR=", 0) != 0) env.emplace_back(*e);
  env.push_back("TESSOR_LOG_DIR=" + logDir);
  std::vector<char*> envp;
  // envp and argv point into the strings of env and argStore. Both live until the function
  // returns, which is after posix_spawn has used them.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // argv[0] is the program's path, followed by the test's arguments.
  std::vector<std::string> argStore{TESSOR_CLI_PATH};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns an error number rather than setting errno. A nonzero rc means no child
  // exists, so nothing is waited for.
  const int rc = ::posix_spawn(&pid, TESSOR_CLI_PATH, &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  // The read end of the stdin pipe now belongs to the child alone.
  if (in[0] >= 0) ::close(in[0]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    if (in[1] >= 0) ::close(in[1]);
    // The only marker of a failed spawn; nExit stays -1.
    run.strErr = "posix_spawn failed";
    return run;
  }

  // A steady clock, so changes to the wall clock do not move the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RUN_DEADLINE_MS);
  bool bOutOpen = true, bErrOpen = true;
  size_t nSeen = 0;  // bytes of strOut already offered to reply
  // Both streams are drained until end of file. Reading standard error as well keeps the program
  // from blocking on a full stderr pipe while the test waits on stdout.
  while (bOutOpen || bErrOpen) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Once the time is up, the program is killed. The waitpid below then reaps it, and its status
    // reports signal 9.
    if (left.count() <= 0) {
      run.bTimedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // poll ignores an entry whose fd is negative, so a stream already at end of file is no longer
    // watched.
    pollfd fds[2] = {{bOutOpen ? out[0] : -1, POLLIN, 0}, {bErrOpen ? err[0] : -1, POLLIN, 0}};
    // A failing poll, for instance one interrupted by a signal, just retries. The remaining time
    // is recomputed each turn.
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    char buf[4096];
    for (int k = 0; k < 2; ++k) {
      // revents can be POLLIN or POLLHUP. After a hangup with nothing left, read returns 0 and the
      // stream is marked closed.
      if (fds[k].revents == 0) continue;
      const ssize_t n = ::read(fds[k].fd, buf, sizeof(buf));
      if (n <= 0) {
        (k == 0 ? bOutOpen : bErrOpen) = false;
        continue;
      }
      (k == 0 ? run.strOut : run.strErr).append(buf, static_cast<size_t>(n));
    }
    // Each complete stdout line is offered to reply exactly once. nSeen moves past its newline,
    // and a partial line waits for the next read. For example, with strOut "a\nb" and nSeen 0, "a"
    // is offered and nSeen becomes 2; "b" waits until its newline arrives.
    for (size_t eol; reply && (eol = run.strOut.find('\n', nSeen)) != std::string::npos; nSeen = eol + 1) {
      const std::string answer = reply(run.strOut.substr(nSeen, eol - nSeen));
      // An empty answer writes nothing. A failed write does not stop the run; it only fails the
      // test.
      if (!answer.empty() && ::write(in[1], answer.data(), answer.size()) < 0) ADD_FAILURE() << "stdin write";
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  // Closing the write end gives the program end of file on standard input.
  if (in[1] >= 0) ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A normal exit keeps its code, and a signal maps to 128 plus its number. SIGKILL after a
  // timeout, for example, gives 137.
  run.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.vecAll = SplitLines(run.strOut);
  // A starts-with test: only lines beginning with "session " are left out of vecLines.
  for (const std::string& l : run.vecAll)
    if (l.rfind("session ", 0) != 0) run.vecLines.push_back(l);
  return run;
}

// The simulator's call ids: date, extension, number.
std::string NormalizeCallIds(const std::string& line) {
  // Eight digits, a dash, any number of digits, a dash and four digits. For example,
  // "12345678-2001-0042 ok" becomes "CALLID ok". Built once because it is static.
  static const std::regex callId("[0-9]{8}-[0-9]+-[0-9]{4}");
  return std::regex_replace(line, callId, "CALLID");
}

// Applies the call id replacement to each line, keeping order and count.
std::vector<std::string> Normalized(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(NormalizeCallIds(l));
  return out;
}

// Keeps the lines that start with prefix, in their order.
std::vector<std::string> WithPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// Every line gets its own "\n", so an empty vector joins to "". Comparing joined strings makes
// gtest show a failure as a whole text diff.
std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// Each test gets a fresh temporary folder for its scripts, with the program's log folder inside
// it. The folder is removed afterwards.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place and creates the folder, so the array must stay
    // writable.
    char templ[] = "/tmp/tessor-cli-test-XXXXXX";
    const char* made = ::mkdtemp(templ);
    // A failed assertion in SetUp skips the test body.
    ASSERT_NE(made, nullptr);
    m_strDir = made;
    // Only the path is set here; this code does not create the folder.
    m_strLogDir = m_strDir + "/log";
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    fs::remove_all(m_strDir, ec);
  }

  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = m_strDir + "/" + name;
    // Binary mode writes the bytes as given, so the CR LF and invalid UTF-8 in some scripts reach
    // the program unchanged.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  SRun Run(const std::vector<std::string>& args, const std::string& stdinPath = "", const LineReply& reply = {}) {
    return RunCli(args, m_strLogDir, stdinPath, reply);
  }
  SRun RunScript(const std::string& text, const LineReply& reply = {}) {
    // Every call writes the same script.tessor, so a later call replaces the earlier script.
    // "--sim 0" starts the embedded simulator on an ephemeral port.
    return Run({"--script", WriteFile("script.tessor", text), "--sim", "0"}, "", reply);
  }
  SRun RunExample(const std::string& name) {
    // Runs a script from the examples folder in place, with the simulator started.
    return Run({"--script", std::string(TESSOR_EXAMPLES_DIR) + "/" + name, "--sim", "0"});
  }
  // Compares against vecLines, so expected lists here contain no session lines.
  void ExpectTranscript(const SRun& run, const std::vector<std::string>& expected) {
    EXPECT_FALSE(run.bTimedOut);
    EXPECT_EQ(run.nExit, 0) << run.Dump();
    // Call ids are normalized only on the program's side. The expected list writes CALLID
    // directly.
    EXPECT_EQ(Joined(Normalized(run.vecLines)), Joined(expected)) << run.Dump();
  }
  // With the session lines.
  void ExpectFullTranscript(const SRun& run, const std::vector<std::string>& expected) {
    EXPECT_FALSE(run.bTimedOut);
    EXPECT_EQ(run.nExit, 0) << run.Dump();
    EXPECT_EQ(Joined(Normalized(run.vecAll)), Joined(expected)) << run.Dump();
  }

  std::string m_strDir;
  std::string m_strLogDir;
};

// Runs the whole example and compares every line, session lines included, with call ids
// normalized.
TEST_F(CliTest, AgentSessionExampleShowsEveryStepAndEvent) {
  const SRun run = RunExample("agent-session.tessor");
  ExpectFullTranscript(run, {
                                "session connected",
                                "ConnectToORV -> 1",
                                "ConnectToORV2 -> 1",
                                "session logging_in",
                                "LoginToORV -> 1",
                                "event LoginSuccess 2",
                                "session degraded \"sub link not logged in\"",
                                "AStatus = 3",
                                "RType = 2",
                                "session degraded \"sub login pending\"",
                                "LoginToORV2 -> 1",
                                "event LoginSuccess 2",
                                "session logged_in",
                                "GetCallID -> void",
                                "event SetCallID",
                                "event SetCurrentCallID \"CALLID\"",
                                "CallID = \"CALLID\"",
                                "SendMarkInfo -> void",
                                "SendBasicInfo -> void",
                                "SendPostInfo -> void",
                                "SendExtendInfo -> void",
                                "SetSelectionRecord -> void",
                                "StartSelectRecord -> void",
                                "StopSelectRecord -> void",
                                "sim: ok 1 link",
                                "event RecTypeChange 1",
                                "sim: ok 1 link",
                                "event AgentStatusChange 4",
                                "RType = 1",
                                "AStatus = 4",
                                "sim: ok 1 link",
                                "event Disconnected 2",
                                "session degraded \"main link lost\"",
                                "session degraded \"main login pending\"",
                                "event LoginSuccess 2",
                                "session logged_in",
                                "session degraded \"main link not logged in\"",
                                "LogOffFromORV -> 1",
                                "event Disconnected 0",
                                "session logged_out",
                                "LogOffFromORV2 -> 1",
                                "event Disconnected 0",
                                "session unconnected",
                                "DisconnectFromORV -> TRUE",
                            });
  // The library's diagnostic log went to the folder this test gave it.
  bool bLog = false;
  std::error_code ec;
  // With the error_code overload, a missing log folder yields an empty iteration instead of
  // throwing, so bLog stays false and the expectation below fails with its message.
  for (const auto& entry : fs::directory_iterator(m_strLogDir, ec))
    if (entry.path().filename().string().rfind("RECClient-", 0) == 0) bLog = true;
  EXPECT_TRUE(bLog) << "no RECClient-MMDD.log in " << m_strLogDir;
}

// The example expects a refused login first, then a successful one that ends in a forced logout
// with the server's warning text.
TEST_F(CliTest, WrongPasswordAndAlarmExampleShowsBothBoxes) {
  const SRun run = RunExample("wrong-password-and-alarm.tessor");
  const std::string warning =
      "A100 상담원이 내선번호 2001로 로그인해서 자동 로그아웃 됩니다. 반드시 상담원 Application을 재시작 해야 합니다.";
  ExpectFullTranscript(run, {
                                "session connected",
                                "ConnectToORV -> 1",
                                "session logging_in",
                                "LoginToORV -> 1",
                                "session refused \"wrong password\"",
                                "msgbox \"Tessor\" 0x00000030 \"비밀번호가 틀렸습니다.\"",
                                "AStatus = 0",
                                "session logging_in",
                                "LoginToORV -> 1",
                                "event LoginSuccess 2",
                                "session logged_in",
                                "sim: ok 1 link",
                                "event Disconnected 9",
                                // One change, one line: the reason has the server's words.
                                "session forced_out \"logged out by the server: " + warning + "\"",
                                "msgbox \"녹취경고\" 0x00050010 \"" + warning + "\"",
                                "timeout LoginSuccess",
                                "session unconnected",
                                "DisconnectFromORV -> TRUE",
                            });
}

// Drops link 2 after login. The expected lines show a reconnection that logs in again by itself
// within the 8000 ms wait.
TEST_F(CliTest, LostSubLinkIsReconnectedAndLogsInAgain) {
  const SRun run = RunScript(
      "ConnectToORV 127.0.0.1 $SIMPORT\n"
      "ConnectToORV2 127.0.0.1 $SIMPORT\n"
      "LoginToORV 2001 A100 1234 T1\n"
      "wait LoginSuccess\n"
      "sim drop 2\n"
      "wait Disconnected\n"
      "wait LoginSuccess 8000\n"
      "sim links\n"
      "DisconnectFromORV\n");
  // Guards the slice below: head needs at least eight lines, and the test asserts nine.
  ASSERT_GE(run.vecLines.size(), 9u) << run.Dump();
  const std::vector<std::string> head(run.vecLines.begin(), run.vecLines.begin() + 8);
  EXPECT_EQ(Joined(head), Joined({"ConnectToORV -> 1", "ConnectToORV2 -> 1", "LoginToORV -> 1", "event LoginSuccess 2",
                                  "sim: ok 1 link", "event Disconnected 2", "event LoginSuccess 2", "sim: ok 2 links"}))
      << run.Dump();
  // Both links are logged in at the server again: main (1) and the new sub link (3).
  const std::regex loggedIn("sim: [13] 127\\.0\\.0\\.1:[0-9]+ AID=A100 ExtNo=2001 Tenant=T1");
  // Eight fixed lines, then the two "sim links" detail lines, then DisconnectFromORV: eleven in
  // all. The regex takes link 1 or 3 in either order.
  ASSERT_EQ(run.vecLines.size(), 11u) << run.Dump();
  EXPECT_TRUE(std::regex_match(run.vecLines[8], loggedIn)) << run.Dump();
  EXPECT_TRUE(std::regex_match(run.vecLines[9], loggedIn)) << run.Dump();
  EXPECT_EQ(run.vecLines[10], "DisconnectFromORV -> TRUE");
  EXPECT_EQ(run.nExit, 0) << run.Dump();
}

// The second "wait Disconnected 6000" is expected to time out. This shows that no further
// disconnection or reconnection follows the forced logout.
TEST_F(CliTest, ForcedLogoutOnTheMainLinkEndsBothLinksQuietly) {
  // The sub link logs in by itself when it connects after a login; the
  // alarm names another agent and goes to the main link only.
  const SRun run = RunScript(
      "ConnectToORV 127.0.0.1 $SIMPORT\n"
      "LoginToORV 2001 A100 1234 T1\n"
      "wait LoginSuccess\n"
      "ConnectToORV2 127.0.0.1 $SIMPORT\n"
      "wait LoginSuccess\n"
      "sim alarm @1 상담원7\n"
      "wait Disconnected\n"
      "wait msgbox\n"
      "# Neither link is reported lost, nothing reconnects.\n"
      "wait Disconnected 6000\n"
      "get AStatus\n"
      "DisconnectFromORV\n");
  // The expected lines show AStatus still at 3 after the forced logout.
  ExpectTranscript(run, {
                            "ConnectToORV -> 1",
                            "LoginToORV -> 1",
                            "event LoginSuccess 2",
                            "ConnectToORV2 -> 1",
                            "event LoginSuccess 2",
                            "sim: ok 1 link",
                            "event Disconnected 9",
                            "msgbox \"녹취경고\" 0x00050010 \"상담원7 상담원이 내선번호 2001로 로그인해서 자동 로그아웃 "
                            "됩니다. 반드시 상담원 Application을 재시작 해야 합니다.\"",
                            "timeout Disconnected",
                            "AStatus = 3",
                            "DisconnectFromORV -> TRUE",
                        });
}

// The session lines against sequences in which a session derived from the
// events went wrong; each script runs in a process of its own (the last
// login is the process's).
TEST_F(CliTest, SessionLinesTellWhetherCallsAreRecorded) {
  // One scenario: a label for the trace, the script to run, and the full transcript including
  // session lines.
  struct SCase {
    const char* szName;
    std::string strScript;
    std::vector<std::string> vecExpected;
  };
  const std::string warning =
      "상담원7 상담원이 내선번호 2001로 로그인해서 자동 로그아웃 됩니다. 반드시 상담원 Application을 재시작 해야 합니다.";
  // Each case is a separate process run through RunScript, so one case's login state never reaches
  // the next.
  const SCase cases[] = {
      {"logged off on both links while the sub's acceptance is on its way",
       "ConnectToORV 127.0.0.1 $SIMPORT\n"
       "ConnectToORV2 127.0.0.1 $SIMPORT\n"
       "sim stall 2\n"
       "LoginToORV 2001 A100 1234 T1\n"
       "LoginToORV2 2001 A100 1234 T1\n"
       "wait session degraded\n"
       "LogOffFromORV 2001 A100 T1\n"
       "LogOffFromORV2 2001 A100 T1\n"
       "wait Disconnected\n"
       "sim unstall 2\n"
       "wait Disconnected\n"
       "get AStatus\n"
       "DisconnectFromORV\n",
       {"session connected", "ConnectToORV -> 1", "ConnectToORV2 -> 1", "sim: ok 1 link", "session logging_in",
        "LoginToORV -> 1", "LoginToORV2 -> 1", "event LoginSuccess 2", "session degraded \"sub login pending\"",
        "session logged_out", "LogOffFromORV -> 1", "LogOffFromORV2 -> 1", "event Disconnected 0", "sim: ok 1 link",
        // The stale acceptance: the control's own AStatus believes it, the session does not.
        "event LoginSuccess 2", "event Disconnected 0", "AStatus = 3", "session unconnected",
        "DisconnectFromORV -> TRUE"}},
      {"a log-off on a lost link, then the reconnection's login",
       "ConnectToORV 127.0.0.1 $SIMPORT\n"
       "LoginToORV 2001 A100 1234 T1\n"
       "wait session logged_in\n"
       "sim drop 1\n"
       "wait session reconnecting\n"
       "LogOffFromORV 2001 A100 T1\n"
       "wait session logged_in 15000\n"
       "DisconnectFromORV\n",
       {"session connected", "ConnectToORV -> 1", "session logging_in", "LoginToORV -> 1", "event LoginSuccess 2",
        "session logged_in", "sim: ok 1 link", "event Disconnected 2", "session reconnecting \"main link lost\"",
        "session logged_out", "LogOffFromORV -> 1", "event LoginSuccess 2", "session logged_in", "session unconnected",
        "DisconnectFromORV -> TRUE"}},
      {"a forced log-out, then a login that no link carries",
       "ConnectToORV 127.0.0.1 $SIMPORT\n"
       "LoginToORV 2001 A100 1234 T1\n"
       "wait session logged_in\n"
       "sim alarm @1 상담원7\n"
       "wait Disconnected\n"
       "wait msgbox\n"
       "LoginToORV 2001 A100 1234 T1\n"
       "wait session logging_in 1000\n"
       "DisconnectFromORV\n",
       {"session connected", "ConnectToORV -> 1", "session logging_in", "LoginToORV -> 1", "event LoginSuccess 2",
        "session logged_in", "sim: ok 1 link", "event Disconnected 9",
        "session forced_out \"logged out by the server: " + warning + "\"",
        "msgbox \"녹취경고\" 0x00050010 \"" + warning + "\"", "LoginToORV -> 1", "timeout session logging_in",
        "session unconnected", "DisconnectFromORV -> TRUE"}},
  };
  // SCOPED_TRACE attaches the case's label to any failure inside this iteration.
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.szName);
    ExpectFullTranscript(RunScript(c.strScript), c.vecExpected);
  }
}

// A script line the program must refuse, together with the single error line it must print.
struct SBadLine {
  const char* szName;
  std::string strLine;
  std::string strError;  // the whole error line
};

// Byte positions in the error texts count from 1. In "set CallID \"\xc7\xd1\"", the quote is the
// twelfth byte and \xc7 the thirteenth, hence "byte 13". The same count gives 19 for the
// unterminated quote and 20 for \xff.
TEST_F(CliTest, EveryUnrunnableLineGivesOneErrorAndTheScriptGoesOn) {
  const SBadLine cases[] = {
      {"unknown command", "frobnicate 1", "error: unknown command 'frobnicate'"},
      {"command names are case-sensitive", "Get AStatus", "error: unknown method 'Get'"},
      {"unknown method", "ConnectToXYZ 127.0.0.1 1", "error: unknown method 'ConnectToXYZ'"},
      {"method names are case-sensitive", "getVersion", "error: unknown command 'getVersion'"},
      {"quoted command", "\"GetVersion\"", "error: unknown command \"GetVersion\" (a command is a bare word)"},
      {"too few arguments", "ConnectToORV 127.0.0.1",
       "error: ConnectToORV takes 2 arguments (server port), got 1"},
      {"too many arguments", "GetVersion now", "error: GetVersion takes 0 arguments, got 1"},
      {"I2 above its range", "SetInterval 32768", "error: SetInterval argument 1 (interval): 32768 is outside -32768..32767"},
      {"I2 below its range", "SendBasicInfo 2001 C1 ANI DNIS A100 T1 -32769",
       "error: SendBasicInfo argument 7 (type): -32769 is outside -32768..32767"},
      {"I2 not a number", "ConnectToORV 127.0.0.1 51OO",
       "error: ConnectToORV argument 2 (port): \"51OO\" is not a decimal integer"},
      {"I2 given null", "SetInterval null", "error: SetInterval argument 1 (interval): \"null\" is not a decimal integer"},
      {"unterminated quote", "SendMarkInfo 2001 \"C1 A100 T1", "error: unterminated quote at byte 19"},
      {"unknown escape", "SendMarkInfo 2001 \"C\\1\" A100 T1", "error: unknown escape in quotes at byte 21 (known: \\\" \\\\ \\n \\t)"},
      {"invalid UTF-8", "SendMarkInfo 2001 C\xff\xfe A100 T1", "error: invalid UTF-8 at byte 20"},
      {"CP949 instead of UTF-8", "set CallID \"\xc7\xd1\"", "error: invalid UTF-8 at byte 13"},
      {"property called as a method", "CallID", "error: 'CallID' is a property: use get CallID or set CallID VALUE"},
      {"event called as a method", "LoginSuccess", "error: 'LoginSuccess' is an event: use wait LoginSuccess [MS]"},
      {"unknown property", "get Nothing", "error: unknown property \"Nothing\""},
      {"property value out of range", "set AStatus 65536", "error: set AStatus: 65536 is outside 0..65535"},
      {"property value not a number", "set AStatus x", "error: set AStatus: \"x\" is not a decimal integer"},
      {"get without a name", "get", "error: get takes 1 argument (PROPERTY), got 0"},
      {"unknown event", "wait Nothing 10", "error: unknown event \"Nothing\""},
      {"wait session without a state", "wait session", "error: wait session takes 1 or 2 arguments (STATE [MS]), got 0"},
      {"unknown session state", "wait session recording 10", "error: unknown session state \"recording\""},
      {"session state in quotes", "wait session \"logged_in\" 10", "error: unknown session state \"logged_in\""},
      {"negative pump", "pump -1", "error: pump: \"-1\" is not a number of milliseconds (0..86400000)"},
      {"window message by an unknown name", "message WM_NOTHING 0",
       "error: message: unknown window message \"WM_NOTHING\" (WM_SET_CALLID ... WM_SET_TELNUMBER or a number)"},
      {"unknown variable", "ConnectToORV 127.0.0.1 $PORT",
       "error: unknown variable $PORT (known: $SIMPORT $CALLID; quote a text that begins with $)"},
      {"the simulator's sleep", "sim sleep 10", "error: sim sleep would stop the host loop: use pump MS"},
      {"sim without a command", "sim", "error: sim: a simulator command is missing (try sim help)"},
      {"quit with an argument", "quit now", "error: quit takes no arguments, got 1"},
  };
  // Each bad line is followed by a good one: its answer must come next.
  std::string script = "set AStatus 7\n";
  std::vector<std::string> expected = {"AStatus = 7"};
  for (const SBadLine& c : cases) {
    // A GetVersion after each bad line shows that the script goes on and that the error took
    // exactly one line.
    script += c.strLine + "\nGetVersion\n";
    expected.push_back(c.strError);
    expected.push_back("GetVersion -> \"1.0.0.28\"");
  }
  // Nothing that was refused changed the control.
  script += "get AStatus\nget CallID\n";
  // Both properties still hold the values from before the bad lines, so the refused set and the
  // bad method lines changed neither.
  expected.push_back("AStatus = 7");
  expected.push_back("CallID = \"\"");

  const SRun run = RunScript(script);
  EXPECT_EQ(run.nExit, 0) << run.Dump();
  const std::vector<std::string>& got = run.vecLines;
  // Case i sits at 1 + 2 * i. For the third case (i = 2), its error is at index 5 and the
  // GetVersion answer at 6.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].szName);
    const size_t at = 1 + 2 * i;
    // Both indexes must exist before they are read. A short transcript stops the test with the
    // output attached.
    ASSERT_GT(got.size(), at + 1) << run.Dump();
    EXPECT_EQ(got[at], expected[at]);
    EXPECT_EQ(got[at + 1], expected[at + 1]);
  }
  // The final whole-text comparison also checks the two trailing get lines and that nothing extra
  // was printed.
  EXPECT_EQ(Joined(got), Joined(expected)) << run.Dump();
}

TEST_F(CliTest, PropertiesRoundTripTextsAndNumbers) {
  const SRun run = RunScript(
      "get CallID\n"
      "get AStatus\n"
      "get RType\n"
      "get OcxVersion\n"
      "set OcxVersion \"9.9 \\\"beta\\\"\\n\\\\x\"\n"
      "GetVersion\n"
      "set CallID \"콜-001\\t끝\"\n"
      "get CallID\n"
      "set CallID \"a😀b\"\n"
      "set CallID \"\"\n"
      "set CallID null\n"
      "set RType 65535\n"
      "set AStatus 0\n"
      "DisconnectFromORV\n");
  // The expected lines show that setting OcxVersion does not change what GetVersion returns. They
  // also show that null and "" both read back as an empty CallID.
  ExpectTranscript(run, {
                            "CallID = \"\"",
                            "AStatus = 0",
                            "RType = 0",
                            "OcxVersion = \"1.0.0.28\"",
                            "OcxVersion = \"9.9 \\\"beta\\\"\\n\\\\x\"",
                            "GetVersion -> \"1.0.0.28\"",
                            "CallID = \"콜-001\\t끝\"",
                            "CallID = \"콜-001\\t끝\"",
                            // A character that code page 949 lacks becomes '?'.
                            "CallID = \"a?b\"",
                            "CallID = \"\"",
                            "CallID = \"\"",
                            "RType = 65535",
                            "AStatus = 0",
                            "DisconnectFromORV -> TRUE",
                        });
}

// Each message line is answered by the event lines it fires. The gets in between show what each
// message did to the properties.
TEST_F(CliTest, WindowMessagesFromASecondThreadFireTheirEvents) {
  const SRun run = RunScript(
      "message WM_LOGIN_SUCCESS 5\n"
      "get AStatus\n"
      "get RType\n"
      "message WM_AGENT_STATUS_CHANGE 1\n"
      "get AStatus\n"
      "get RType\n"
      "message WM_RECTYPE_CHANGE 0xFFFF\n"
      "get RType\n"
      "message 0x469 2\n"
      "message 1129 9\n"
      "message WM_SET_TELNUMBER 0\n"
      "message WM_SET_CALLID 0\n"
      "get CallID\n"
      "message 1 0\n"
      "GetVersion\n");
  // If the program exits with an error, the checks below would index an unreliable transcript, so
  // the test stops here.
  ASSERT_EQ(run.nExit, 0) << run.Dump();
  const std::vector<std::string> expected = {
      "event LoginSuccess 5",
      "AStatus = 3",
      "RType = 5",
      "event AgentStatusChange 1",
      "AStatus = 1",
      "RType = 5",
      // The event carries the low 16 bits as a signed value, the property unsigned.
      "event RecTypeChange -1",
      "RType = 65535",
      "event Disconnected 2",
      "event Disconnected 9",
      "event SetTelNumber \"\"",
      "event SetCallID",
      "event SetCurrentCallID \"\"",
      "CallID = \"\"",
  };
  // Two lines past the expected ones: the refusal of "message 1 0" and GetVersion's answer.
  ASSERT_EQ(run.vecLines.size(), expected.size() + 2) << run.Dump();
  EXPECT_EQ(Joined(std::vector<std::string>(run.vecLines.begin(), run.vecLines.begin() + expected.size())),
            Joined(expected));
  // Messages that belong to the library itself are refused, not sent.
  EXPECT_EQ(run.vecLines[expected.size()].rfind("error: message: ", 0), 0u) << run.Dump();
  // The script continues after the refused message.
  EXPECT_EQ(run.vecLines.back(), "GetVersion -> \"1.0.0.28\"");
}

// The LoginSuccess fired by the message before the wait does not satisfy "wait LoginSuccess 200",
// which times out. The later wait is satisfied by the simulator's own LoginSuccess.
TEST_F(CliTest, WaitCountsOnlyWhatHappensDuringTheWait) {
  const SRun run = RunScript(
      "message WM_LOGIN_SUCCESS 2\n"
      "wait LoginSuccess 200\n"
      "wait msgbox 100\n"
      "ConnectToORV 127.0.0.1 $SIMPORT\n"
      "LoginToORV 2001 A100 1234 T1\n"
      "wait LoginSuccess\n"
      "DisconnectFromORV\n");
  // Each timeout line names what was awaited. The msgbox wait times out because no box opened
  // during it.
  ExpectTranscript(run, {
                            "event LoginSuccess 2",
                            "timeout LoginSuccess",
                            "timeout msgbox",
                            "ConnectToORV -> 1",
                            "LoginToORV -> 1",
                            "event LoginSuccess 2",
                            "DisconnectFromORV -> TRUE",
                        });
}

// Each refused login is paired with a "wait msgbox", so each box's line follows its own
// LoginToORV.
TEST_F(CliTest, LoginRefusalsShowTheirBoxes) {
  // The simulator's accounts decide the result: FAIL always answers 4, BUSY 5;
  // a wrong tenant gives 6 and an extension that is not the agent's 7.
  const SRun run = RunScript(
      "ConnectToORV 127.0.0.1 $SIMPORT\n"
      "LoginToORV 2001 NOBODY x T1\n"
      "wait msgbox\n"
      "LoginToORV 2001 FAIL x T1\n"
      "wait msgbox\n"
      "LoginToORV 2001 BUSY x T1\n"
      "wait msgbox\n"
      "LoginToORV 2001 A100 1234 T9\n"
      "wait msgbox\n"
      "LoginToORV 2999 A100 1234 T1\n"
      "wait msgbox\n"
      "DisconnectFromORV\n");
  // Every LoginToORV returns 1 even when the login is refused; the refusal shows only in the box.
  ExpectTranscript(run, {
                            "ConnectToORV -> 1",
                            "LoginToORV -> 1",
                            "msgbox \"Tessor\" 0x00000030 \"존재하지 않는 아이디입니다.\"",
                            "LoginToORV -> 1",
                            "msgbox \"Tessor\" 0x00000030 \"알 수 없는 이유로 로그인이 실패하였습니다.\"",
                            "LoginToORV -> 1",
                            "msgbox \"Tessor\" 0x00000030 \"최대 동시 로그인 수를 초과하였습니다.\\n\\n관리자에게 "
                            "문의하시기바랍니다.\"",
                            "LoginToORV -> 1",
                            "msgbox \"Tessor\" 0x00000030 \"테넌트 이름이 잘못되었습니다.\\n\\n입력된 테넌트 이름을 "
                            "확인하시기 바랍니다.\"",
                            "LoginToORV -> 1",
                            "msgbox \"녹취에러\" 0x00000010 \"입력하신 내선번호는 녹취가 불가능 합니다.\\n\\n관리자에게 "
                            "반드시 확인 하십시요.\"",
                            "DisconnectFromORV -> TRUE",
                        });
}

// The reply function writes the Enter only after GetVersion's answer appears. This proves the host
// thread kept running while the box was open.
TEST_F(CliTest, InteractiveBoxWaitsForEnterWhileTheHostGoesOn) {
  // While the box is open its receive thread reads nothing, so the answer
  // to the second login waits for the Enter; the host thread runs meanwhile.
  bool bSentEnter = false;
  // RunCli is called directly so a reply function can be given; standard input is then a pipe.
  const SRun run = RunCli({"--script",
                           WriteFile("script.tessor",
                                     "ConnectToORV 127.0.0.1 $SIMPORT\n"
                                     "LoginToORV 2001 A100 0000 T1\n"
                                     "wait msgbox\n"
                                     "LoginToORV 2001 A100 1234 T1\n"
                                     "wait LoginSuccess 1000\n"
                                     "GetVersion\n"
                                     "wait LoginSuccess\n"
                                     "DisconnectFromORV\n"),
                           "--sim", "0", "--interactive"},
                          m_strLogDir, "", [&](const std::string& line) {
                            // Other lines get an empty answer, which writes nothing to the
                            // program.
                            if (line != "GetVersion -> \"1.0.0.28\"") return std::string();
                            bSentEnter = true;
                            return std::string("\n");
                          });
  // If GetVersion's line never appears, no Enter is sent, and the last wait can only end through
  // the deadline.
  EXPECT_TRUE(bSentEnter);
  // The second login is answered only after the Enter. That is why "wait LoginSuccess 1000" times
  // out and the later wait sees the event.
  ExpectTranscript(run, {
                            "ConnectToORV -> 1",
                            "LoginToORV -> 1",
                            "msgbox \"Tessor\" 0x00000030 \"비밀번호가 틀렸습니다.\"",
                            "LoginToORV -> 1",
                            "timeout LoginSuccess",
                            "GetVersion -> \"1.0.0.28\"",
                            "event LoginSuccess 2",
                            "DisconnectFromORV -> TRUE",
                        });
  // The prompt for the Enter goes to standard error, so it stays out of the transcript.
  EXPECT_NE(run.strErr.find("press Enter"), std::string::npos) << run.Dump();
}

// Without --script, the program reads its script from standard input, here a file.
TEST_F(CliTest, ReadsStandardInputUntilQuitOrItsEnd) {
  // CR LF lines, a comment, a blank line; nothing after quit runs.
  const std::string withQuit =
      WriteFile("quit.tessor", "GetVersion\r\n# comment\r\n\r\nget RType\r\nquit\r\nGetVersion\r\n");
  // No --sim is given; the script uses neither the simulator nor $SIMPORT.
  SRun run = Run({}, withQuit);
  ExpectTranscript(run, {"GetVersion -> \"1.0.0.28\"", "RType = 0"});

  // The last line needs no line feed; the end of input ends the program.
  const std::string noEol = WriteFile("noeol.tessor", "get AStatus\nGetVersion");
  // The SRun is reused, and each assignment replaces the whole previous result.
  run = Run({}, noEol);
  ExpectTranscript(run, {"AStatus = 0", "GetVersion -> \"1.0.0.28\""});

  // The same file through --script.
  run = Run({"--script", noEol});
  // The same file given with --script must produce the same transcript as through standard input.
  ExpectTranscript(run, {"AStatus = 0", "GetVersion -> \"1.0.0.28\""});
}

// Runs with the simulator but without connecting, so no links exist and the simulator's answers
// are predictable.
TEST_F(CliTest, SimulatorCommandsAndLog) {
  // Exactly four lines: two "sim: ok" answers and two "sim: error" answers. A simulator error is
  // printed as a line and the script goes on.
  SRun run = RunScript("sim help\nsim links\nsim frob\nsim rectype 2001 1\n");
  ASSERT_EQ(run.vecLines.size(), 4u) << run.Dump();
  EXPECT_EQ(run.vecLines[0].rfind("sim: ok commands: ", 0), 0u) << run.Dump();
  EXPECT_EQ(run.vecLines[1], "sim: ok 0 links");
  EXPECT_EQ(run.vecLines[2], "sim: error: unknown command 'frob' (try help)");
  EXPECT_EQ(run.vecLines[3], "sim: error: no link logged in with extension 2001");

  // Without --sim there is no simulator to talk to.
  run = Run({"--script", WriteFile("nosim.tessor", "sim links\nConnectToORV 127.0.0.1 $SIMPORT\nGetVersion\n")});
  // Both the sim command and the $SIMPORT variable fail with an error line, and the script still
  // runs its GetVersion.
  ExpectTranscript(run, {"error: sim: no simulator runs (start tessor-cli with --sim PORT)",
                         "error: $SIMPORT: no simulator runs (start tessor-cli with --sim PORT)",
                         "GetVersion -> \"1.0.0.28\""});

  // --sim-log prints the simulator's JSON lines, prefixed.
  run = Run({"--script", WriteFile("log.tessor", "ConnectToORV 127.0.0.1 $SIMPORT\nLoginToORV 2001 A100 1234 T1\n"
                                                 "wait LoginSuccess\nDisconnectFromORV\n"),
             "--sim", "0", "--sim-log"});
  // Only the exit code is checked for the whole run. The JSON lines vary, so they are sorted out
  // below and checked by content.
  EXPECT_EQ(run.nExit, 0) << run.Dump();
  const std::vector<std::string> simLines = WithPrefix(run.vecLines, "sim {");
  EXPECT_FALSE(simLines.empty()) << run.Dump();
  bool bLoginSeen = false;
  for (const std::string& l : simLines)
    if (l.find("\"dir\":\"in\"") != std::string::npos && l.find("C_LOGIN") != std::string::npos) bLoginSeen = true;
  EXPECT_TRUE(bLoginSeen) << run.Dump();
  // Without the "sim {" lines, the transcript must be exactly the normal one, so --sim-log adds
  // lines and changes none.
  std::vector<std::string> rest;
  for (const std::string& l : run.vecLines)
    if (l.rfind("sim {", 0) != 0) rest.push_back(l);
  EXPECT_EQ(Joined(rest), Joined({"ConnectToORV -> 1", "LoginToORV -> 1", "event LoginSuccess 2",
                                  "DisconnectFromORV -> TRUE"}));
}

// Each bad option must give exit code 2, print nothing on stdout, and print an error on stderr
// carrying the "tessor-cli: " prefix.
TEST_F(CliTest, BadOptionsExitWithTheUsage) {
  struct SCase {
    std::vector<std::string> vecArgs;
    int nExit;
  };
  const SCase cases[] = {
      {{"--bogus"}, 2},
      {{"--script"}, 2},
      {{"--script", "/nonexistent/dir/x.tessor"}, 2},
      {{"--sim", "65536"}, 2},
      {{"--sim", "port"}, 2},
      {{"--sim-log"}, 2},
  };
  for (const SCase& c : cases) {
    // The trace label is the first argument plus the second, if present.
    SCOPED_TRACE(c.vecArgs[0] + (c.vecArgs.size() > 1 ? " " + c.vecArgs[1] : ""));
    const SRun run = Run(c.vecArgs);
    EXPECT_EQ(run.nExit, c.nExit) << run.Dump();
    EXPECT_TRUE(run.strOut.empty()) << run.Dump();
    EXPECT_NE(run.strErr.find("tessor-cli: "), std::string::npos) << run.Dump();
  }
  // --help is not an error: it exits 0 and prints its usage on stdout.
  const SRun help = Run({"--help"});
  EXPECT_EQ(help.nExit, 0);
  // The usage must mention each of these words, including the sim commands, both variables and
  // both wait forms.
  for (const char* word :
       {"usage: tessor-cli", "--sim-log", "sim COMMAND", "$SIMPORT", "$CALLID", "wait msgbox", "wait session STATE"})
    EXPECT_NE(help.strOut.find(word), std::string::npos) << word;
}

}  // namespace
