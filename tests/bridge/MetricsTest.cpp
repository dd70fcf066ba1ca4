// The metrics and their exposition: escaping, values, every labelled
// counter present at 0, link transitions, the histogram, and the text's
// shape (each sample under its family's HELP and TYPE).
#include "tools/bridge/Metrics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace tessor::bridge {
namespace {

// The method and event names Make hands to CMetrics; the tests below expect one counter per listed
// name and lump any other name under "other".
const std::vector<std::string> METHODS = {"ConnectToORV", "LoginToORV", "DisconnectFromORV"};
const std::vector<std::string> EVENTS = {"LoginSuccess", "Disconnected"};

// The start time is in milliseconds: 1700000000123 ms is written as 1700000000.123 in
// tessor_session_state_changed_timestamp_seconds.
CMetrics Make() { return CMetrics(METHODS, EVENTS, "1.2.3.4", "1.0.0.28", 1700000000123); }

// The exposition as series text ("name{labels}") to value; fails the test
// when a sample comes before its family's HELP and TYPE, a family is
// declared twice, or a line is neither.
std::map<std::string, std::string> Parse(const std::string& text) {
  std::map<std::string, std::string> samples;
  std::set<std::string> families;
  std::string help, type;  // the family being written
  std::istringstream in(text);
  std::string line;
  // An empty exposition, or one whose last line lacks its newline, fails before any line is read.
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  while (std::getline(in, line)) {
    // rfind with position 0 is a starts-with test; the family name is the word after "# HELP ", so
    // "# HELP tessor_x text" gives "tessor_x".
    if (line.rfind("# HELP ", 0) == 0) {
      help = line.substr(7, line.find(' ', 7) - 7);
      // set::insert returns false in .second when the family was already declared, which catches a
      // family written twice.
      EXPECT_TRUE(families.insert(help).second) << "declared twice: " << help;
      continue;
    }
    if (line.rfind("# TYPE ", 0) == 0) {
      type = line.substr(7, line.find(' ', 7) - 7);
      // A TYPE line must name the family whose HELP came just before it.
      EXPECT_EQ(type, help) << line;
      continue;
    }
    // The value is split off at the last space, so a label value holding spaces (such as "UTF-8
    // 녹취") stays inside the series text.
    const size_t space = line.rfind(' ');
    if (space == std::string::npos) {
      ADD_FAILURE() << "not a sample: " << line;
      continue;
    }
    const std::string series = line.substr(0, space);
    // The metric name runs up to the first '{', or is the whole series when the sample has no
    // labels.
    const std::string name = series.substr(0, series.find('{'));
    // A sample belongs to the open family when its name equals the TYPE name or adds a histogram
    // suffix (_bucket, _sum or _count) to it.
    const bool bOfFamily = name == type || (name.rfind(type, 0) == 0 && (name == type + "_bucket" || name == type + "_sum" ||
                                                                           name == type + "_count"));
    EXPECT_TRUE(bOfFamily) << "sample outside its family: " << line;
    // Keyed by the whole series text, so the same name with the same labels written twice fails.
    EXPECT_TRUE(samples.emplace(series, line.substr(space + 1)).second) << "sample twice: " << line;
  }
  return samples;
}

TEST(BridgeMetrics, Escaping) {
  // Label escaping turns a quote, a backslash and a newline into escapes; help escaping leaves the
  // quote alone. Non-ASCII bytes and the empty string pass through unchanged.
  const struct {
    const char* szIn;
    const char* szLabel;
    const char* szHelp;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"a\"b", "a\\\"b", "a\"b"},
      {"back\\slash", "back\\\\slash", "back\\\\slash"},
      {"two\nlines", "two\\nlines", "two\\nlines"},
      {"\\n literally", "\\\\n literally", "\\\\n literally"},
      {"UTF-8 녹취", "UTF-8 녹취", "UTF-8 녹취"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeLabelValue(c.szIn), c.szLabel) << c.szIn;
    EXPECT_EQ(EscapeHelp(c.szIn), c.szHelp) << c.szIn;
  }
}

TEST(BridgeMetrics, Values) {
  // Whole numbers have no decimal point, 0.1+0.2 keeps all 17 significant digits, large values use
  // exponent form, and infinities are written +Inf and -Inf.
  const std::pair<double, const char*> cases[] = {
      {0, "0"},          {1, "1"},           {-3, "-3"},     {1.5, "1.5"},
      {0.0001, "0.0001"}, {0.1, "0.1"},      {1700000000.123, "1700000000.123"},
      {1e300, "1e+300"}, {0.1 + 0.2, "0.30000000000000004"},{1.0 / 0.0, "+Inf"}, {-1.0 / 0.0, "-Inf"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(FormatValue(v), text) << v;
  // NaN is checked on its own line and must be written as "NaN".
  EXPECT_EQ(FormatValue(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

TEST(BridgeMetrics, EveryLabelledCounterStartsAtZero) {
  // map::at throws for a missing series, so each lookup below also proves that the series is
  // present before anything has been counted.
  const auto s = Parse(Make().Text());
  // These nine refusal reasons must all appear at 0 on a fresh instance.
  for (const char* reason : {"unknown_agent", "wrong_password", "already_logged_in", "login_failed", "too_many_logins",
                             "wrong_tenant", "extension_not_recordable", "no_answer", "other"})
    EXPECT_EQ(s.at(std::string("tessor_login_refusals_total{reason=\"") + reason + "\"}"), "0") << reason;
  for (const std::string& e : EVENTS) EXPECT_EQ(s.at("tessor_events_total{event=\"" + e + "\"}"), "0");
  // Every method is crossed with every entry of CMetrics::CALL_OUTCOMES, so each pair has its own
  // zeroed series.
  for (const std::string& m : METHODS)
    for (const char* o : CMetrics::CALL_OUTCOMES)
      EXPECT_EQ(s.at("tessor_calls_total{method=\"" + m + "\",outcome=\"" + o + "\"}"), "0") << m << " " << o;
  for (const char* slot : {"main", "sub"}) {
    EXPECT_EQ(s.at(std::string("tessor_link_lost_total{slot=\"") + slot + "\"}"), "0");
    EXPECT_EQ(s.at(std::string("tessor_link_reconnections_total{slot=\"") + slot + "\"}"), "0");
    EXPECT_EQ(s.at(std::string("tessor_link_up{slot=\"") + slot + "\"}"), "0");
    // tessor_link_state is one-hot per slot; a fresh slot has only state "none" at 1.
    EXPECT_EQ(s.at(std::string("tessor_link_state{slot=\"") + slot + "\",state=\"none\"}"), "1");
  }
  EXPECT_EQ(s.at("tessor_forced_logouts_total"), "0");
  EXPECT_EQ(s.at("tessor_logins_sent_total"), "0");
  EXPECT_EQ(s.at("tessor_message_boxes_total"), "0");
  EXPECT_EQ(s.at("tessor_session_state{state=\"unconnected\"}"), "1");
  // The constructor's millisecond time is written in seconds, as set up in Make.
  EXPECT_EQ(s.at("tessor_session_state_changed_timestamp_seconds"), "1700000000.123");
  EXPECT_EQ(s.at("tessor_build_info{version=\"1.2.3.4\",control_version=\"1.0.0.28\"}"), "1");
  EXPECT_EQ(s.at("tessor_bridge_clients"), "0");
}

TEST(BridgeMetrics, LinkTransitions) {
  // Traced from the cases: lost_total counts entries into "lost", and a repeat of the same state
  // counts once. reconnections_total counts a return to "receiving" after "lost", which
  // "connected" may precede but "unconnected" or "none" cancels. An unknown state name reads as
  // none.
  const struct {
    const char* szWhat;
    std::vector<const char*> states;  // main slot, in order
    const char* szLost;
    const char* szReconnections;
    const char* szUp;
  } cases[] = {
      {"connect", {"connected", "receiving"}, "0", "0", "1"},
      {"lost and back", {"connected", "receiving", "lost", "connected", "receiving"}, "1", "1", "1"},
      {"the same state twice counts once", {"receiving", "lost", "lost", "receiving", "receiving"}, "1", "1", "1"},
      {"lost, still down", {"receiving", "lost"}, "1", "0", "0"},
      {"lost then given up, connected anew", {"receiving", "lost", "unconnected", "connected", "receiving"}, "1", "0", "1"},
      {"lost then disconnected", {"receiving", "lost", "none"}, "1", "0", "0"},
      {"flapping", {"receiving", "lost", "receiving", "lost", "receiving", "lost", "receiving"}, "3", "3", "1"},
      {"a name the bridge does not know reads as none", {"receiving", "???"}, "0", "0", "0"},
  };
  for (const auto& c : cases) {
    CMetrics m = Make();
    // Slot 0 is "main"; the case's states are applied to it in order.
    for (const char* st : c.states) m.OnLinkState(0, st);
    m.OnLinkState(2, "lost");  // no such slot: ignored
    const auto s = Parse(m.Text());
    EXPECT_EQ(s.at("tessor_link_lost_total{slot=\"main\"}"), c.szLost) << c.szWhat;
    EXPECT_EQ(s.at("tessor_link_reconnections_total{slot=\"main\"}"), c.szReconnections) << c.szWhat;
    EXPECT_EQ(s.at("tessor_link_up{slot=\"main\"}"), c.szUp) << c.szWhat;
    // Changes to main must leave the sub slot's counters at 0.
    EXPECT_EQ(s.at("tessor_link_lost_total{slot=\"sub\"}"), "0") << c.szWhat;
    int hot = 0;
    // LinkStates lists every state label; exactly one of them may read 1 for the slot after any
    // sequence of changes.
    for (const char* st : LinkStates()) hot += s.at(std::string("tessor_link_state{slot=\"main\",state=\"") + st + "\"}") == "1";
    EXPECT_EQ(hot, 1) << c.szWhat;
  }
}

TEST(BridgeMetrics, SessionLoginsAndRefusals) {
  CMetrics m = Make();
  // 1800000000500 ms is written as "1800000000.5".
  m.OnSession("logged_in", 1800000000500);
  m.OnLoginSent();
  m.OnLoginSent();
  // Per the assertions below, the two 1s give wrong_password 2, 7 gives extension_not_recordable
  // and LOGIN_NO_ANSWER gives no_answer.
  for (int code : {1, 1, 7, LOGIN_NO_ANSWER, 3, 42}) m.OnLoginRefused(code);
  m.OnForcedOut();
  auto s = Parse(m.Text());
  // Only the last session state set reads 1; every other state name reads 0.
  for (const char* st : SessionStates())
    EXPECT_EQ(s.at(std::string("tessor_session_state{state=\"") + st + "\"}"), std::string(st) == "logged_in" ? "1" : "0");
  EXPECT_EQ(s.at("tessor_session_state_changed_timestamp_seconds"), "1800000000.5");
  EXPECT_EQ(s.at("tessor_logins_sent_total"), "2");
  EXPECT_EQ(s.at("tessor_login_refusals_total{reason=\"wrong_password\"}"), "2");
  EXPECT_EQ(s.at("tessor_login_refusals_total{reason=\"extension_not_recordable\"}"), "1");
  EXPECT_EQ(s.at("tessor_login_refusals_total{reason=\"no_answer\"}"), "1");
  EXPECT_EQ(s.at("tessor_login_refusals_total{reason=\"other\"}"), "2");  // 3 accepts, 42 unknown
  EXPECT_EQ(s.at("tessor_forced_logouts_total"), "1");
  // A state the bridge does not know is not written as a label.
  m.OnSession("evil\"} 1\nx", 1);
  // After the unknown state, the exposition shows unconnected at 1. Parse would also fail if the
  // quote and newline in that name had reached a label.
  s = Parse(m.Text());
  EXPECT_EQ(s.at("tessor_session_state{state=\"unconnected\"}"), "1");
}

// The library's record, as its changes come: a forced log-out is counted
// once however many changes follow it, and a login never answered counts
// as a refusal with the reason no_answer.
TEST(BridgeMetrics, CountsTheSessionRecordsChanges) {
  CMetrics m = Make();
  // Builds a zeroed tessor_session with its size set; snprintf copies the reason and truncates it
  // to the buffer, and it always ends in a terminator.
  auto record = [&](tessor_session_state state, int64_t since, const char* reason) {
    tessor_session s{};
    s.size = sizeof(s);
    s.state = state;
    s.since_ms = since;
    std::snprintf(s.reason, sizeof(s.reason), "%s", reason);
    m.OnSessionRecord(s);
  };
  record(TESSOR_SESSION_CONNECTED, 1000, "");
  record(TESSOR_SESSION_LOGGING_IN, 2000, "");
  // A return to connected carrying REASON_NO_ANSWER after logging in is what counts as a no_answer
  // refusal.
  record(TESSOR_SESSION_CONNECTED, 12000, REASON_NO_ANSWER);
  record(TESSOR_SESSION_LOGGED_IN, 13000, "");
  record(TESSOR_SESSION_FORCED_OUT, 14000, "logged out by the server");
  // The box's text refines the reason: the same forced log-out.
  record(TESSOR_SESSION_FORCED_OUT, 14000, "logged out by the server: A999 took 2001");
  auto s = Parse(m.Text());
  EXPECT_EQ(s.at("tessor_login_refusals_total{reason=\"no_answer\"}"), "1");
  EXPECT_EQ(s.at("tessor_forced_logouts_total"), "1");
  EXPECT_EQ(s.at("tessor_session_state{state=\"forced_out\"}"), "1");
  // The last record's since_ms of 14000 is written as "14" seconds.
  EXPECT_EQ(s.at("tessor_session_state_changed_timestamp_seconds"), "14");
  record(TESSOR_SESSION_LOGGING_IN, 20000, "");
  record(TESSOR_SESSION_LOGGED_IN, 20100, "");
  // A forced log-out after a fresh login is counted again, giving 2.
  record(TESSOR_SESSION_FORCED_OUT, 30000, "logged out by the server");
  EXPECT_EQ(Parse(m.Text()).at("tessor_forced_logouts_total"), "2");
}

// The agent expects recording from a login call until a log-off or
// DisconnectFromORV, whatever the servers say; a clean stop is marked.
TEST(BridgeMetrics, AgentExpectsRecordingAndCleanStop) {
  CMetrics m = Make();
  // Per the steps, any LoginToORV variant raises the expectation, SendMarkInfo keeps it, and any
  // LogOffFromORV variant or DisconnectFromORV clears it; ConnectToORV alone leaves it at 0.
  const std::vector<std::pair<const char*, const char*>> steps = {
      {"ConnectToORV", "0"},   {"LoginToORV", "1"},        {"SendMarkInfo", "1"}, {"LogOffFromORV", "0"},
      {"LoginToORV2", "1"},    {"DisconnectFromORV", "0"}, {"LoginToORV", "1"},   {"LogOffFromORV2", "0"}};
  // Nothing is expected before the first agent call.
  EXPECT_EQ(Parse(m.Text()).at("tessor_agent_expects_recording"), "0");
  for (const auto& [method, want] : steps) {
    m.OnAgentCall(method);
    EXPECT_EQ(Parse(m.Text()).at("tessor_agent_expects_recording"), want) << method;
  }
  EXPECT_EQ(Parse(m.Text()).at("tessor_bridge_stopping"), "0");
  // SetStopping changes the tessor_bridge_stopping gauge from 0 to 1.
  m.SetStopping();
  EXPECT_EQ(Parse(m.Text()).at("tessor_bridge_stopping"), "1");
}

TEST(BridgeMetrics, CallsAndEventsOnlyUnderKnownNames) {
  CMetrics m = Make();
  // Per the assertions below, an unknown method is counted under method "other", and an outcome
  // not in CALL_OUTCOMES is counted as bad_request. An unknown event is counted under event
  // "other".
  m.OnCall("LoginToORV", "answered");
  m.OnCall("LoginToORV", "arg_count");
  m.OnCall("NoSuchMethod", "unknown_name");
  m.OnCall("A100 secret\"}\n", "unknown_name");  // what a page typed never becomes a label
  m.OnCall("ConnectToORV", "something new");
  m.OnEvent("LoginSuccess");
  m.OnEvent("Disconnected");
  m.OnEvent("Disconnected");
  m.OnEvent("NotAnEvent");
  const std::string text = m.Text();
  // Neither the typed text nor an unknown method name may appear anywhere in the exposition, not
  // even in HELP text.
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(text.find("NoSuchMethod"), std::string::npos);
  const auto s = Parse(text);
  EXPECT_EQ(s.at("tessor_calls_total{method=\"LoginToORV\",outcome=\"answered\"}"), "1");
  EXPECT_EQ(s.at("tessor_calls_total{method=\"LoginToORV\",outcome=\"arg_count\"}"), "1");
  EXPECT_EQ(s.at("tessor_calls_total{method=\"other\",outcome=\"unknown_name\"}"), "2");
  EXPECT_EQ(s.at("tessor_calls_total{method=\"ConnectToORV\",outcome=\"bad_request\"}"), "1");
  EXPECT_EQ(s.at("tessor_events_total{event=\"LoginSuccess\"}"), "1");
  EXPECT_EQ(s.at("tessor_events_total{event=\"Disconnected\"}"), "2");
  EXPECT_EQ(s.at("tessor_events_total{event=\"other\"}"), "1");
}

TEST(BridgeMetrics, HostThreadHistogramIsCumulative) {
  CMetrics m = Make();
  // The buckets are cumulative with inclusive upper bounds: 12 first falls into the 15 bucket, 20
  // only into +Inf. The -1 counts in every bucket, as 0, and adds nothing to the sum.
  for (double sec : {0.00005, 0.0001, 0.002, 0.9, 12.0, 20.0, -1.0}) m.OnHostThreadHeld(sec);
  const auto s = Parse(m.Text());
  const auto bucket = [&](const char* le) {
    return s.at(std::string("tessor_call_host_thread_seconds_bucket{le=\"") + le + "\"}");
  };
  EXPECT_EQ(bucket("0.0001"), "3");  // 0.00005, 0.0001 (le is inclusive) and -1 read as 0
  EXPECT_EQ(bucket("0.001"), "3");
  EXPECT_EQ(bucket("0.005"), "4");
  EXPECT_EQ(bucket("1"), "5");
  EXPECT_EQ(bucket("10"), "5");
  EXPECT_EQ(bucket("15"), "6");
  EXPECT_EQ(bucket("+Inf"), "7");
  EXPECT_EQ(s.at("tessor_call_host_thread_seconds_count"), "7");
  // Compared as a parsed double within rounding, because the exposition's decimal text of the sum
  // need not match the literal's formatting.
  EXPECT_DOUBLE_EQ(std::stod(s.at("tessor_call_host_thread_seconds_sum")), 0.00005 + 0.0001 + 0.002 + 0.9 + 12 + 20);
}

TEST(BridgeMetrics, BoxesCountedFromReceiveThreads) {
  CMetrics m = Make();
  // Four threads each count 1000 boxes while this thread renders the exposition 20 times, so the
  // total must be exactly 4000.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&m] {
      for (int i = 0; i < 1000; ++i) m.OnMessageBox();
    });
  // The host thread writes the exposition while they count.
  for (int i = 0; i < 20; ++i) (void)m.Text();
  // Joining before the final Text makes every increment visible to the read.
  for (auto& t : threads) t.join();
  // SetClients sets the tessor_bridge_clients gauge to the value given, here 3.
  m.SetClients(3);
  const auto s = Parse(m.Text());
  EXPECT_EQ(s.at("tessor_message_boxes_total"), "4000");
  EXPECT_EQ(s.at("tessor_bridge_clients"), "3");
}

}  // namespace
}  // namespace tessor::bridge
