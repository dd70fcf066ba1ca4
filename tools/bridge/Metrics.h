// The seat's recording health as metrics for a collector: counters, one-hot
// states and a histogram, written in the text exposition format (0.0.4) for
// GET /metrics. No I/O and no control here: the bridge feeds it what the
// public API reported and asks for the text.
//
// Threads: every member is the host thread's, except the message-box count,
// which a receive thread raises while it opens a box (atomic).
//
// Labels never carry what an agent typed or a customer said: slots, session
// states, refusal reasons, event and method names come from fixed lists, and
// anything else is counted under "other".
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <tessor/tessor.h>

namespace tessor::bridge {

// One label value as the exposition format writes it: backslash, double
// quote and line feed escaped.
std::string EscapeLabelValue(std::string_view value);
// A HELP text: backslash and line feed escaped.
std::string EscapeHelp(std::string_view text);
// A sample value: integers plainly, others with enough digits, +Inf/-Inf/NaN.
std::string FormatValue(double value);

// The session states and the link states by the C API's names
// (tessor_session_state_name, tessor_link_state_name), in code order: the
// library's own lists, so a state it adds gets its series.
const std::vector<const char*>& SessionStates();
const std::vector<const char*>& LinkStates();
// The refusal reason of a login result code; "no_answer" for
// LOGIN_NO_ANSWER, "other" for a code not listed.
constexpr int LOGIN_NO_ANSWER = -1;
const char* RefusalLabel(int resultCode);

constexpr const char* REASON_NO_ANSWER = "no answer to the login";

class CMetrics {
 public:
  // Names of the control's methods and events, from its interface description,
  // so that each has its counters at 0 from the start.
  CMetrics(std::vector<std::string> methods, std::vector<std::string> events, std::string libraryVersion,
           std::string controlVersion, int64_t startMs);

  // The session record's changes, by state name.
  void OnSession(std::string_view state, int64_t sinceMs);
  void OnLoginSent();
  // A login result code that refused, or LOGIN_NO_ANSWER.
  void OnLoginRefused(int resultCode);
  void OnForcedOut();

  // A change of the library's session record. A step into forced_out is
  // one forced log-out, however many links carried the alarm; a step out
  // of logging_in with the no-answer reason is a refusal "no_answer".
  void OnSessionRecord(const tessor_session& s);

  // A slot's link state now (0 main, 1 sub), by the C API's state name.
  // Counts a loss on the step into "lost" and a reconnection on the step
  // from "lost" back to "receiving".
  void OnLinkState(int slot, std::string_view state);
  void OnEvent(std::string_view name);
  // A receive thread opened a message box (any thread).
  void OnMessageBox() { m_nBoxes.fetch_add(1, std::memory_order_relaxed); }
  // A method call: answered, or refused with its error code
  // (unknown_name, arg_count, arg_type, out_of_range, bad_request).
  void OnCall(std::string_view method, std::string_view outcome);
  // How long one call, get or set held the host thread.
  void OnHostThreadHeld(double seconds);
  void SetClients(int clients) { m_nClients = clients; }
  // The bridge is stopping cleanly (SIGTERM, SIGINT, the desktop session's end).
  void SetStopping() { m_bStopping = true; }
  // A page's call: a login makes the agent expect recording, a log-off or
  // DisconnectFromORV ends that.
  void OnAgentCall(std::string_view method);
  void SetControlVersion(std::string version) { m_strControlVersion = std::move(version); }

  // The whole exposition, every family with its HELP and TYPE.
  std::string Text() const;

  static const std::array<double, 13> HOLD_BUCKETS;  // upper bounds in seconds
  static const std::array<const char*, 5> CALL_OUTCOMES;

 private:
  std::string m_strLibraryVersion, m_strControlVersion;
  std::vector<std::string> m_vecMethods, m_vecEvents;
  std::string m_strSession = "unconnected";
  int64_t m_nSessionSinceMs = 0;
  std::array<std::string, 2> m_strLink{"none", "none"};
  std::array<bool, 2> m_bWasLost{};  // lost since it last received
  std::array<uint64_t, 2> m_nLinksLost{}, m_nReconnections{};
  uint64_t m_nLoginsSent = 0, m_nForcedOut = 0;
  std::map<std::string, uint64_t> m_mapRefusals;  // by reason, every reason from the start
  std::map<std::string, uint64_t> m_mapEvents;    // by event name, "other" included
  std::map<std::pair<std::string, std::string>, uint64_t> m_mapCalls;  // (method, outcome)
  std::array<uint64_t, 13> m_nHoldBuckets{};  // not cumulative; summed when written
  uint64_t m_nHoldCount = 0;
  double m_dHoldSum = 0;
  int m_nClients = 0;
  bool m_bStopping = false;
  bool m_bExpects = false;  // the agent's latest login call was not followed by a log-off
  int64_t m_nStartMs = 0;
  std::atomic<uint64_t> m_nBoxes{0};
};

}  // namespace tessor::bridge
