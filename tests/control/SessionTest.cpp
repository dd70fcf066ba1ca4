// The session record (control/Session.*) fed from tables of timed inputs,
// with real link objects pairing the answers with their requests, as the
// receive threads do: every change the record reports, in order.
#include "control/Session.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessor {
namespace {

// Wall-clock base for both the record and the driver. Update passes WALL0 + m_nMono as wall time,
// so wall and monotonic time move together: at the driver's first update, mono is 1000 and wall is
// WALL0 + 1000.
constexpr int64_t WALL0 = 1700000000000;
// Slot indexes, shared by the driver's arrays and the record's slots array.
constexpr int MAIN = 0;
constexpr int SUB = 1;
// The login answer code the rows treat as acceptance. Other codes give refusals with their own
// reasons: 1 is "wrong password", 6 is "wrong tenant", and 9 falls back to "login refused (result
// 9)".
constexpr int ACCEPTED = 3;
constexpr int WRONG_PASSWORD = 1;

// Plays the manager, the links and the control around one record.
class CDriver {
 public:
  // The link states as the manager reports them.
  void Connect(int i) {
    // A fresh link object each time, so its Serial differs from every earlier object (the last
    // test checks that two Create calls differ). Answers reported later carry this serial.
    m_link[i] = CORVInterface::Create();
    m_eLink[i] = ELinkState::kReceiving;
    // Every driver action ends in Update, so each change the record reports is captured right
    // after the step that caused it, and the Changes list keeps that order.
    Update();
  }
  // A lost link is replaced by a fresh object that waits to reconnect.
  void Lose(int i) {
    // The old object, with any requests still waiting on it, is dropped. Requests sent after this
    // go on the new object under a new serial.
    m_link[i] = CORVInterface::Create();
    m_eLink[i] = ELinkState::kLost;
    Update();
  }
  // Only the state changes: the same object and serial stay. This stands for the manager reporting
  // a reconnect or a give-up of the link it already has.
  void Set(int i, ELinkState e) {
    m_eLink[i] = e;
    Update();
  }
  // The host's calls; a request goes out only on a connected link.
  void Login(int i, const char* ext = "2001") {
    // OnHostCall comes before Send, so the record knows of the host's call even when Send does not
    // put the request out. The row "a login that no link carries is not sent" depends on this.
    m_session.OnHostCall(true);
    Send(i, ERequest::kLogin, ext);
    Update();
  }
  void LogOff(int i) {
    m_session.OnHostCall(false);
    Send(i, ERequest::kLogOff, "2001");
    Update();
  }
  // The library's own login after a reconnection (the socket is connected
  // before the thread runs).
  void ReLogin(int i) {
    // bConnected true makes Send count the request as sent even while m_eLink still says kLost.
    // OnHostCall is not called, which separates the library's own login from a host call in the
    // record.
    Send(i, ERequest::kLogin, "2001", true);
    Update();
  }
  // What the receive threads report.
  void Answer(int i, int code) { Report(i, SSessionReport::EKind::kLoginAnswer, ERequest::kLogin, code); }
  void LogOffAnswer(int i) { Report(i, SSessionReport::EKind::kLogOffAnswer, ERequest::kLogOff, 0); }
  void Alarm(int i, const std::string& text) {
    SSessionReport r;
    r.eKind = SSessionReport::EKind::kForcedOut;
    r.strText = text;
    // A forced log-out pairs with no request. Only the text and the current object's serial reach
    // the record.
    m_session.OnReport(i, m_link[i]->Serial(), r);
    Update();
  }
  void Disconnect() {
    // With both objects reset, Update reports serial 0 and kNone for each slot. OnDisconnect lets
    // the record drop a refusal or forced log-out, as the two Disconnect rows expect.
    m_link[MAIN].reset();
    m_link[SUB].reset();
    m_eLink[MAIN] = m_eLink[SUB] = ELinkState::kNone;
    m_session.OnDisconnect();
    Update();
  }
  // Only the monotonic clock advances. The login answer timeout (LOGIN_ANSWER_MS) is measured on
  // it, so Wait is the only way a row can reach it.
  void Wait(int64_t ms) {
    m_nMono += ms;
    Update();
  }

  const std::vector<std::string>& Changes() const { return m_changes; }
  const SSession& Record() const { return m_session.Record(); }

 private:
  // Without a link object nothing happens at all. Otherwise the request is always begun and ended
  // on the link, so an unsent one is closed there as not sent. The record hears only of sent
  // requests: slot, serial, kind, sequence number, agent and send time.
  void Send(int i, ERequest e, const char* ext, bool bConnected = false) {
    if (!m_link[i]) return;
    // Sent only when the caller says the socket is connected or the manager state is kReceiving or
    // kConnected. kLost, kUnconnected and kNone drop the request.
    const bool bSent = bConnected || m_eLink[i] == ELinkState::kReceiving || m_eLink[i] == ELinkState::kConnected;
    const uint64_t nSeq = m_link[i]->BeginRequest(e);
    m_link[i]->EndRequest(nSeq, bSent);
    if (bSent) m_session.OnRequestSent(i, m_link[i]->Serial(), e, nSeq, SSessionAgent{ext, "A100", "T1"}, m_nMono);
  }
  // PairAnswer matches the answer to the oldest request of its kind on this link and returns the
  // sequence and resulting login state. The record sees the answer only through this pairing.
  void Report(int i, SSessionReport::EKind kind, ERequest e, int code) {
    SSessionReport r;
    r.eKind = kind;
    r.nCode = code;
    r.paired = m_link[i]->PairAnswer(e, code);
    m_session.OnReport(i, m_link[i]->Serial(), r);
    Update();
  }
  // Builds the two slot views the manager would give (state, plus serial or 0 without an object).
  // When the record reports a change, a line is appended: the state name, followed by ": reason"
  // only when the reason is non-empty.
  void Update() {
    SSlotLink links[2];
    for (int i = 0; i < 2; ++i) links[i] = {m_eLink[i], m_link[i] ? m_link[i]->Serial() : 0};
    // A false return means nothing changed, so steps that change nothing add no line. That is why
    // several rows list fewer changes than steps.
    if (!m_session.Update(links, m_nMono, WALL0 + m_nMono)) return;
    const SSession& s = m_session.Record();
    std::string line = SessionStateName(s.eState);
    if (!s.strReason.empty()) line += ": " + s.strReason;
    m_changes.push_back(line);
  }

  CSession m_session{WALL0};
  std::shared_ptr<CORVInterface> m_link[2];
  ELinkState m_eLink[2] = {ELinkState::kNone, ELinkState::kNone};
  // The monotonic clock starts at 1000 ms, so no send time is ever zero.
  int64_t m_nMono = 1000;
  std::vector<std::string> m_changes;
};

using Step = std::function<void(CDriver&)>;

// One scenario: a name for SCOPED_TRACE, the steps to run in order on a fresh driver, and every
// change line expected.
struct SRow {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> changes;  // every change reported, in order
};

// Each factory captures its arguments by value, so the whole table can be built before any driver
// exists. The ext pointers given to Login point at string literals and stay valid.
Step Connect(int i) { return [=](CDriver& d) { d.Connect(i); }; }
Step Lose(int i) { return [=](CDriver& d) { d.Lose(i); }; }
Step Set(int i, ELinkState e) { return [=](CDriver& d) { d.Set(i, e); }; }
Step Login(int i, const char* ext = "2001") { return [=](CDriver& d) { d.Login(i, ext); }; }
Step ReLogin(int i) { return [=](CDriver& d) { d.ReLogin(i); }; }
Step LogOff(int i) { return [=](CDriver& d) { d.LogOff(i); }; }
Step Answer(int i, int code) { return [=](CDriver& d) { d.Answer(i, code); }; }
Step LogOffAnswer(int i) { return [=](CDriver& d) { d.LogOffAnswer(i); }; }
Step Alarm(int i, const char* text) { return [=](CDriver& d) { d.Alarm(i, text); }; }
Step Disconnect() { return [](CDriver& d) { d.Disconnect(); }; }
Step Wait(int64_t ms) { return [=](CDriver& d) { d.Wait(ms); }; }

// Every row starts from a new CDriver, so no link, clock or record state carries over from one row
// to the next.
TEST(SessionRecord, EveryTransitionFromTheTable) {
  // The forced-out reason is a fixed prefix followed by the first alarm's text. The row with
  // alarms on both links shows that the second alarm's words are not used.
  const std::string forced = "logged out by the server: B200 took 2001";
  // Worked timeout row: after the login, Wait(LOGIN_ANSWER_MS - 1) reports nothing, and the extra
  // 1 ms makes the record stop waiting and report "connected: no answer to the login". The
  // acceptance that arrives later then counts only as a slot fact, giving degraded, because sub is
  // connected but never logged in.
  const SRow rows[] = {
      {"a login on main accepted",
       {Connect(MAIN), Login(MAIN), Answer(MAIN, ACCEPTED)},
       {"connected", "logging_in", "logged_in"}},
      {"sub connected and receiving but never logged in",
       {Connect(MAIN), Connect(SUB), Login(MAIN), Answer(MAIN, ACCEPTED)},
       {"connected", "logging_in", "degraded: sub link not logged in"}},
      {"logged in on both links",
       {Connect(MAIN), Connect(SUB), Login(MAIN), Login(SUB), Answer(MAIN, ACCEPTED), Answer(SUB, ACCEPTED)},
       {"connected", "logging_in", "degraded: sub login pending", "logged_in"}},
      {"log-off on both links while an older acceptance is on its way on sub",
       {Connect(MAIN), Connect(SUB), Login(MAIN), Answer(MAIN, ACCEPTED), Login(SUB), LogOff(MAIN), LogOff(SUB),
        LogOffAnswer(MAIN), Answer(SUB, ACCEPTED), LogOffAnswer(SUB)},
       {"connected", "logging_in", "degraded: sub link not logged in", "degraded: sub login pending", "logged_out"}},
      {"log-off on a lost link, then the library's re-login after reconnection",
       {Connect(MAIN), Login(MAIN), Answer(MAIN, ACCEPTED), Lose(MAIN), LogOff(MAIN), ReLogin(MAIN),
        Set(MAIN, ELinkState::kReceiving), Answer(MAIN, ACCEPTED)},
       {"connected", "logging_in", "logged_in", "reconnecting: main link lost", "logged_out", "logged_in"}},
      {"a lost link reconnected and logged in again",
       {Connect(MAIN), Login(MAIN), Answer(MAIN, ACCEPTED), Lose(MAIN), ReLogin(MAIN),
        Set(MAIN, ELinkState::kReceiving), Answer(MAIN, ACCEPTED)},
       {"connected", "logging_in", "logged_in", "reconnecting: main link lost", "logging_in", "logged_in"}},
      {"login on main held, wrong password on sub answered first",
       {Connect(MAIN), Connect(SUB), Login(MAIN), Login(SUB), Answer(SUB, WRONG_PASSWORD), Answer(MAIN, ACCEPTED)},
       {"connected", "logging_in", "refused: wrong password"}},
      {"login on main held, its acceptance answered first",
       {Connect(MAIN), Connect(SUB), Login(MAIN), Login(SUB), Answer(MAIN, ACCEPTED), Answer(SUB, WRONG_PASSWORD)},
       {"connected", "logging_in", "degraded: sub login pending", "refused: wrong password"}},
      {"the refusal of an earlier login on the same link is not the latest login's",
       {Connect(MAIN), Login(MAIN), Login(MAIN), Answer(MAIN, WRONG_PASSWORD), Answer(MAIN, ACCEPTED)},
       {"connected", "logging_in", "logged_in"}},
      {"a login sent before the forced log-out and accepted after it",
       {Connect(MAIN), Connect(SUB), Login(MAIN), Login(SUB), Answer(MAIN, ACCEPTED), Answer(SUB, ACCEPTED),
        Login(MAIN), Alarm(SUB, "B200 took 2001"), Answer(MAIN, ACCEPTED), Set(SUB, ELinkState::kUnconnected),
        Set(MAIN, ELinkState::kUnconnected), Login(MAIN)},
       {"connected", "logging_in", "degraded: sub login pending", "logged_in", "degraded: main login pending",
        "forced_out: " + forced}},
      {"the alarm on both links is one forced log-out, with the first one's words",
       {Connect(MAIN), Connect(SUB), Login(MAIN), Answer(MAIN, ACCEPTED), Alarm(MAIN, "B200 took 2001"),
        Alarm(SUB, "other words")},
       {"connected", "logging_in", "degraded: sub link not logged in", "forced_out: " + forced}},
      {"a login after a forced log-out that a link carries ends it",
       {Connect(MAIN), Login(MAIN), Answer(MAIN, ACCEPTED), Alarm(MAIN, "B200 took 2001"), Login(MAIN),
        Answer(MAIN, ACCEPTED)},
       {"connected", "logging_in", "logged_in", "forced_out: " + forced, "logging_in", "logged_in"}},
      {"no answer within 10 s: the slots decide, and say why",
       {Connect(MAIN), Login(MAIN), Wait(LOGIN_ANSWER_MS - 1), Wait(1), Connect(SUB), Answer(MAIN, ACCEPTED)},
       {"connected", "logging_in", "connected: no answer to the login", "degraded: sub link not logged in"}},
      {"a login that no link carries is not sent",
       {Connect(MAIN), Set(MAIN, ELinkState::kUnconnected), Login(MAIN), Wait(LOGIN_ANSWER_MS)},
       {"connected", "unconnected"}},
      {"recording over main while sub is lost, not receiving or given up",
       {Connect(MAIN), Connect(SUB), Login(MAIN), Login(SUB), Answer(MAIN, ACCEPTED), Answer(SUB, ACCEPTED), Lose(SUB),
        Set(SUB, ELinkState::kConnected), Set(SUB, ELinkState::kUnconnected)},
       {"connected", "logging_in", "degraded: sub login pending", "logged_in", "degraded: sub link lost",
        "degraded: sub link not receiving", "degraded: sub link not connected"}},
      {"both links lost, then given up",
       {Connect(MAIN), Connect(SUB), Login(MAIN), Login(SUB), Answer(MAIN, ACCEPTED), Answer(SUB, ACCEPTED), Lose(MAIN),
        Lose(SUB), Set(MAIN, ELinkState::kUnconnected), Set(SUB, ELinkState::kUnconnected)},
       {"connected", "logging_in", "degraded: sub login pending", "logged_in", "degraded: main link lost",
        "reconnecting: both links lost", "reconnecting: sub link lost", "unconnected: no link left to reconnect"}},
      {"an acceptance handled after its link's socket closed, then the loss",
       {Connect(MAIN), Login(MAIN), Set(MAIN, ELinkState::kUnconnected), Answer(MAIN, ACCEPTED), Lose(MAIN)},
       {"connected", "logging_in", "unconnected", "reconnecting: main link lost"}},
      {"a link lost before any login only waits",
       {Connect(MAIN), Lose(MAIN)},
       {"connected", "unconnected"}},
      {"DisconnectFromORV clears a refusal",
       {Connect(MAIN), Login(MAIN), Answer(MAIN, 6), Disconnect()},
       {"connected", "logging_in", "refused: wrong tenant", "unconnected"}},
      {"DisconnectFromORV clears a forced log-out",
       {Connect(MAIN), Login(MAIN), Answer(MAIN, ACCEPTED), Alarm(MAIN, "B200 took 2001"), Disconnect(), Connect(MAIN)},
       {"connected", "logging_in", "logged_in", "forced_out: " + forced, "unconnected", "connected"}},
      {"a refusal code without a meaning of its own is named",
       {Connect(MAIN), Login(MAIN), Answer(MAIN, 9)},
       {"connected", "logging_in", "refused: login refused (result 9)"}},
      {"another agent's login is a change of the record",
       {Connect(MAIN), Login(MAIN), Login(MAIN, "2002")},
       {"connected", "logging_in", "logging_in"}},
  };
  // SCOPED_TRACE puts the row name into any failure message, so a mismatch points at its scenario.
  for (const SRow& row : rows) {
    SCOPED_TRACE(row.name);
    CDriver d;
    for (const Step& step : row.steps) step(d);
    // The whole list is compared at once, so a missing, extra or reordered change fails the row.
    EXPECT_EQ(d.Changes(), row.changes);
  }
}

// What the slots and the agent say after a log-off with a stale acceptance
// and after a refusal; since moves only with the state.
TEST(SessionRecord, SlotsAgentAndSince) {
  CDriver d;
  d.Connect(MAIN);
  d.Connect(SUB);
  d.Login(MAIN);
  d.Answer(MAIN, ACCEPTED);
  // Taken while the state is degraded ("sub link not logged in"), the state that the next login
  // keeps.
  const int64_t since = d.Record().nSinceMs;
  d.Wait(500);
  // Only the reason changes (to "sub login pending"), so nSinceMs must stay where it was despite
  // the 500 ms wait.
  d.Login(SUB);  // degraded, another reason
  EXPECT_EQ(d.Record().eState, ESessionState::kDegraded);
  EXPECT_EQ(d.Record().nSinceMs, since);
  d.Answer(SUB, WRONG_PASSWORD);
  EXPECT_EQ(d.Record().eState, ESessionState::kRefused);
  // The refusal is a new state and takes the current wall time: since + 500 from the Wait above.
  EXPECT_EQ(d.Record().nSinceMs, since + 500);
  // The accepted main slot keeps code -1. The refused sub slot keeps the answer code 1.
  EXPECT_EQ(d.Record().slots[MAIN].login, (SLoginState{ELoginState::kAccepted, -1}));
  EXPECT_EQ(d.Record().slots[SUB].login, (SLoginState{ELoginState::kRefused, WRONG_PASSWORD}));
  EXPECT_EQ(d.Record().slots[SUB].eLink, ELinkState::kReceiving);
  EXPECT_TRUE(d.Record().bHasAgent);
  // All requests here were sent with the same agent texts, so the record's agent matches the last
  // request sent.
  EXPECT_EQ(d.Record().agent, (SSessionAgent{"2001", "A100", "T1"}));

  d.LogOff(MAIN);
  d.Login(SUB);
  d.LogOff(SUB);
  // This acceptance pairs with the Login(SUB) sent before LogOff(SUB). Because the log-off is that
  // link's latest request, the slot stays off and the record reads logged_out.
  d.Answer(SUB, ACCEPTED);  // answers the login sent before the log-off
  EXPECT_EQ(d.Record().slots[MAIN].login.eState, ELoginState::kOff);
  EXPECT_EQ(d.Record().slots[SUB].login.eState, ELoginState::kOff);
  EXPECT_EQ(d.Record().eState, ESessionState::kLoggedOut);
}

// A link pairs each answer with the oldest request of its kind; a request
// that did not go out awaits nothing; an answer nothing awaited changes
// nothing.
TEST(SessionRecord, LinkPairsAnswersWithRequests) {
  auto link = CORVInterface::Create();
  EXPECT_EQ(link->LoginState().eState, ELoginState::kIdle);
  // A request that began but was ended as not sent leaves the link's login state idle.
  const uint64_t unsent = link->BeginRequest(ERequest::kLogin);
  link->EndRequest(unsent, false);
  EXPECT_EQ(link->LoginState().eState, ELoginState::kIdle);
  // No request waits, so the pairing returns sequence 0 and leaves the state idle.
  SPairedAnswer stray = link->PairAnswer(ERequest::kLogin, ACCEPTED);
  EXPECT_EQ(stray.nSeq, 0u);
  EXPECT_EQ(stray.login.eState, ELoginState::kIdle);

  const uint64_t first = link->BeginRequest(ERequest::kLogin);
  link->EndRequest(first, true);
  const uint64_t second = link->BeginRequest(ERequest::kLogin);
  // The answer to the first may come before the second's send returns.
  SPairedAnswer a = link->PairAnswer(ERequest::kLogin, WRONG_PASSWORD);
  EXPECT_EQ(a.nSeq, first);
  EXPECT_EQ(a.login.eState, ELoginState::kPending) << "the second still decides";
  link->EndRequest(second, false);  // ... and then it did not go out
  // Once `second` is closed as not sent, the earlier refusal, with its code, becomes the link's
  // login state.
  EXPECT_EQ(link->LoginState(), (SLoginState{ELoginState::kRefused, WRONG_PASSWORD}));

  const uint64_t off = link->BeginRequest(ERequest::kLogOff);
  link->EndRequest(off, true);
  // A sent log-off turns the state off at once, without waiting for its answer. The answer then
  // pairs with it and leaves the state off.
  EXPECT_EQ(link->LoginState().eState, ELoginState::kOff);
  SPairedAnswer b = link->PairAnswer(ERequest::kLogOff, 0);
  EXPECT_EQ(b.nSeq, off);
  EXPECT_EQ(b.login.eState, ELoginState::kOff);
  EXPECT_NE(CORVInterface::Create()->Serial(), link->Serial());
}

}  // namespace
}  // namespace tessor
