/*
 * Keeps the seat's health counters and states and writes them as exposition text. The bridge calls
 * the On and Set methods as things happen on the host thread; only the message-box count may be
 * raised from another thread. Text() reads everything and writes one family after another. The
 * constructor seeds every known label combination at 0, so a later increase never starts a new
 * series. Names outside the fixed lists fold into "other", or "unconnected"/"none" for states.
 */
#include "tools/bridge/Metrics.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tessor::bridge {

namespace {
// Every name the library gives from code 0 until it answers "?".
template <class E>
std::vector<const char*> NamesOf(const char* (*name)(E)) {
  std::vector<const char*> out;
  // Codes are walked upward from 0, so entry i of the result is the name of code i.
  for (int i = 0; std::strcmp(name(static_cast<E>(i)), "?") != 0; ++i) out.push_back(name(static_cast<E>(i)));
  return out;
}
}  // namespace

// Built once on first use and then shared: OnSession and Text both compare against this list, so a
// state name the library does not give is never written.
const std::vector<const char*>& SessionStates() {
  static const std::vector<const char*> names = NamesOf(&tessor_session_state_name);
  return names;
}

const std::vector<const char*>& LinkStates() {
  static const std::vector<const char*> names = NamesOf(&tessor_link_state_name);
  return names;
}
// Ascending upper bounds. OnHostThreadHeld stops at the first bound that holds a sample, so this
// order is what keeps each sample in a single bucket.
const std::array<double, 13> CMetrics::HOLD_BUCKETS = {0.0001, 0.0005, 0.001, 0.005, 0.01, 0.05, 0.1,
                                                       0.5,    1,      2.5,   5,     10,   15};
// Each known method is seeded with these five outcomes. "unknown_name" is left out here because
// OnCall only sees it for a name the control lacks, and that name is folded into "other".
const std::array<const char*, 5> CMetrics::CALL_OUTCOMES = {"answered", "arg_count", "arg_type", "out_of_range",
                                                            "bad_request"};

namespace {

// Indexed by slot number: 0 is main, 1 is sub, the same as m_strLink and the per-slot counters.
constexpr const char* SLOTS[2] = {"main", "sub"};
constexpr const char* OTHER = "other";

// The server's login result codes that refuse a login (3 accepts it).
struct SReason {
  int nCode;
  const char* szReason;
};
// Code 3 is left out because it accepts the login. LOGIN_NO_ANSWER is not a server code;
// OnSessionRecord uses it when a login got no answer.
constexpr SReason REASONS[] = {{0, "unknown_agent"},   {1, "wrong_password"}, {2, "already_logged_in"},
                               {4, "login_failed"},    {5, "too_many_logins"}, {6, "wrong_tenant"},
                               {7, "extension_not_recordable"}, {LOGIN_NO_ANSWER, "no_answer"}};

// Compares by content, not by pointer, so a state name from any buffer matches the library's own
// string.
bool OneOf(const std::vector<const char*>& list, std::string_view value) {
  for (const char* s : list)
    if (value == s) return true;
  return false;
}

// Writes one family: HELP, TYPE, then the samples given.
class CWriter {
 public:
  // Appends to the caller's string, which must outlive the writer; Text keeps both on its stack.
  explicit CWriter(std::string* out) : m_out(*out) {}
  void Family(const char* name, const char* type, const char* help) {
    m_out += "# HELP ";
    m_out += name;
    m_out += ' ';
    m_out += EscapeHelp(help);
    m_out += "\n# TYPE ";
    m_out += name;
    m_out += ' ';
    m_out += type;
    m_out += '\n';
  }
  // labels: name, value, name, value, ...
  void Sample(std::string_view name, std::initializer_list<std::string_view> labels, double value) {
    m_out += name;
    if (labels.size() > 0) {
      m_out += '{';
      bool bFirst = true;
      for (auto it = labels.begin(); it != labels.end() && it + 1 != labels.end(); it += 2) {
        if (!bFirst) m_out += ',';
        bFirst = false;
        m_out += *it;
        m_out += "=\"";
        m_out += EscapeLabelValue(*(it + 1));
        m_out += '"';
      }
      m_out += '}';
    }
    m_out += ' ';
    m_out += FormatValue(value);
    m_out += '\n';
  }

 private:
  std::string& m_out;
};

}  // namespace

// Example: the value a"b with a line feed becomes a\"b\n. Every other byte, non-ASCII included, is
// copied unchanged.
std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// Double quotes are left as they are, because HELP text is not quoted in the exposition format.
std::string EscapeHelp(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// Examples: 2.0 is written as "2"; 0.1 is written as "0.1", because 15 digits already read back
// exactly; 1e20 is whole but above 2^53, so it goes through %g and comes out as "1e+20".
std::string FormatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[40];
  // Below 2^53 every whole double converts to long long exactly, so the integer form loses
  // nothing.
  if (std::fabs(value) < 9007199254740992.0 && value == std::floor(value)) {
    std::snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(value));
    return buf;
  }
  // The shortest of 15 to 17 digits that reads back as the same number.
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof(buf), "%.*g", digits, value);
    if (std::strtod(buf, nullptr) == value) break;
  }
  return buf;
}

// A linear scan of REASONS. Any code not in the table, 3 included, gets "other", which the
// constructor also seeds.
const char* RefusalLabel(int resultCode) {
  for (const SReason& r : REASONS)
    if (r.nCode == resultCode) return r.szReason;
  return OTHER;
}

CMetrics::CMetrics(std::vector<std::string> methods, std::vector<std::string> events, std::string libraryVersion,
                   std::string controlVersion, int64_t startMs)
    : m_strLibraryVersion(std::move(libraryVersion)),
      m_strControlVersion(std::move(controlVersion)),
      m_vecMethods(std::move(methods)),
      m_vecEvents(std::move(events)),
      m_nSessionSinceMs(startMs),
      m_nStartMs(startMs) {
  // Every labelled counter at 0 from the start, so that the first refusal or
  // forced log-out is an increase and not a new series.
  for (const SReason& r : REASONS) m_mapRefusals[r.szReason] = 0;
  m_mapRefusals[OTHER] = 0;
  for (const std::string& e : m_vecEvents) m_mapEvents[e] = 0;
  m_mapEvents[OTHER] = 0;
  // Five outcome series for each method. An unknown method gets only the {other, unknown_name}
  // series below.
  for (const std::string& m : m_vecMethods)
    for (const char* o : CALL_OUTCOMES) m_mapCalls[{m, o}] = 0;
  m_mapCalls[{OTHER, "unknown_name"}] = 0;
}

// A state name the library's list does not contain is stored as "unconnected". The since time is
// taken as given either way.
void CMetrics::OnSession(std::string_view state, int64_t sinceMs) {
  m_strSession = OneOf(SessionStates(), state) ? std::string(state) : std::string("unconnected");
  m_nSessionSinceMs = sinceMs;
}

void CMetrics::OnLoginSent() { ++m_nLoginsSent; }

void CMetrics::OnAgentCall(std::string_view method) {
  // Any other method name leaves the flag as it was.
  if (method == "LoginToORV" || method == "LoginToORV2")
    m_bExpects = true;
  else if (method == "LogOffFromORV" || method == "LogOffFromORV2" || method == "DisconnectFromORV")
    m_bExpects = false;
}

void CMetrics::OnSessionRecord(const tessor_session& s) {
  // Taken before OnSession overwrites m_strSession, so both steps can be seen. For example, before
  // "logging_in" and now "connected" with the no-answer reason counts one "no_answer" refusal. A
  // record that stays "forced_out" does not count a second forced log-out.
  const std::string before = m_strSession;
  const std::string now = tessor_session_state_name(s.state);
  OnSession(now, s.since_ms);
  if (now == "forced_out" && before != "forced_out") OnForcedOut();
  // The compare is bounded by the size of the reason array, so it stops at the array's end even
  // without a terminator.
  if (before == "logging_in" && now != "logging_in" && std::strncmp(s.reason, REASON_NO_ANSWER, sizeof(s.reason)) == 0)
    OnLoginRefused(LOGIN_NO_ANSWER);
}

void CMetrics::OnLoginRefused(int resultCode) { ++m_mapRefusals[RefusalLabel(resultCode)]; }

void CMetrics::OnForcedOut() { ++m_nForcedOut; }

void CMetrics::OnLinkState(int slot, std::string_view state) {
  // Slot numbers other than 0 and 1 are ignored.
  if (slot < 0 || slot > 1) return;
  const std::string now = OneOf(LinkStates(), state) ? std::string(state) : std::string("none");
  // A report of the state already held changes nothing, so a repeated "lost" counts one loss.
  // Trace: receiving, then lost (loss +1, m_bWasLost set), then connecting, then receiving
  // (reconnection +1, flag cleared).
  if (now == m_strLink[slot]) return;
  if (now == "lost") {
    ++m_nLinksLost[slot];
    m_bWasLost[slot] = true;
  } else if (now == "receiving") {
    if (m_bWasLost[slot]) ++m_nReconnections[slot];
    m_bWasLost[slot] = false;
  } else if (now == "none" || now == "unconnected") {
    m_bWasLost[slot] = false;  // disconnected or given up: no reconnection to come
  }
  m_strLink[slot] = now;
}

void CMetrics::OnEvent(std::string_view name) {
  // Uses find and not operator[], so an unlisted event name is added to "other" and never creates
  // its own series.
  auto it = m_mapEvents.find(std::string(name));
  ++(it != m_mapEvents.end() ? it->second : m_mapEvents[OTHER]);
}

void CMetrics::OnCall(std::string_view method, std::string_view outcome) {
  // Unknown methods become "other" and unknown outcomes become "bad_request", so every label value
  // comes from a fixed list.
  bool bKnownMethod = false;
  for (const std::string& m : m_vecMethods)
    if (method == m) bKnownMethod = true;
  bool bKnownOutcome = outcome == "unknown_name";
  for (const char* o : CALL_OUTCOMES)
    if (outcome == o) bKnownOutcome = true;
  const std::string m = bKnownMethod ? std::string(method) : std::string(OTHER);
  const std::string o = bKnownOutcome ? std::string(outcome) : std::string("bad_request");
  ++m_mapCalls[{m, o}];
}

void CMetrics::OnHostThreadHeld(double seconds) {
  // Written this way so that NaN is also caught; NaN and negative durations are counted as 0.
  if (!(seconds >= 0)) seconds = 0;
  ++m_nHoldCount;
  m_dHoldSum += seconds;
  // The sample lands only in the first bucket whose bound it fits under. A sample above 15 s lands
  // in none and shows up only in the count and the +Inf bucket.
  for (size_t i = 0; i < HOLD_BUCKETS.size(); ++i)
    if (seconds <= HOLD_BUCKETS[i]) {
      ++m_nHoldBuckets[i];
      break;
    }
}

// Families are written in a fixed order, and each map's samples come out in key order. Only the
// box count is read through its atomic; every other member is read as it is, on the host thread.
std::string CMetrics::Text() const {
  std::string out;
  out.reserve(16 * 1024);
  CWriter w(&out);
  const auto d = [](uint64_t n) { return static_cast<double>(n); };

  w.Family("tessor_build_info", "gauge", "The versions of the library and of the control behind this bridge; always 1.");
  w.Sample("tessor_build_info", {"version", m_strLibraryVersion, "control_version", m_strControlVersion}, 1);

  w.Family("tessor_session_state", "gauge",
           "The seat's session state: 1 for the state it is in, 0 for the others.");
  for (const char* s : SessionStates()) w.Sample("tessor_session_state", {"state", s}, m_strSession == s ? 1 : 0);
  w.Family("tessor_session_state_changed_timestamp_seconds", "gauge",
           "When the session state last changed, in seconds since the epoch.");
  w.Sample("tessor_session_state_changed_timestamp_seconds", {}, static_cast<double>(m_nSessionSinceMs) / 1000.0);

  w.Family("tessor_link_state", "gauge", "Each link's state by slot: 1 for the state it is in, 0 for the others.");
  for (int slot = 0; slot < 2; ++slot)
    for (const char* s : LinkStates())
      w.Sample("tessor_link_state", {"slot", SLOTS[slot], "state", s}, m_strLink[slot] == s ? 1 : 0);
  w.Family("tessor_link_up", "gauge", "1 while the slot's link is receiving from its server, else 0.");
  for (int slot = 0; slot < 2; ++slot)
    w.Sample("tessor_link_up", {"slot", SLOTS[slot]}, m_strLink[slot] == "receiving" ? 1 : 0);
  w.Family("tessor_link_lost_total", "counter", "Links lost, by slot.");
  for (int slot = 0; slot < 2; ++slot) w.Sample("tessor_link_lost_total", {"slot", SLOTS[slot]}, d(m_nLinksLost[slot]));
  w.Family("tessor_link_reconnections_total", "counter", "Lost links that were reconnected and receive again, by slot.");
  for (int slot = 0; slot < 2; ++slot)
    w.Sample("tessor_link_reconnections_total", {"slot", SLOTS[slot]}, d(m_nReconnections[slot]));

  w.Family("tessor_logins_sent_total", "counter", "Logins sent to a server (LoginToORV and LoginToORV2).");
  w.Sample("tessor_logins_sent_total", {}, d(m_nLoginsSent));
  w.Family("tessor_login_refusals_total", "counter", "Logins the server refused, or never answered, by reason.");
  for (const auto& [reason, n] : m_mapRefusals) w.Sample("tessor_login_refusals_total", {"reason", reason}, d(n));
  w.Family("tessor_forced_logouts_total", "counter", "Times the server logged the agent out.");
  w.Sample("tessor_forced_logouts_total", {}, d(m_nForcedOut));
  w.Family("tessor_message_boxes_total", "counter", "Message boxes the control raised for the agent.");
  w.Sample("tessor_message_boxes_total", {}, d(m_nBoxes.load(std::memory_order_relaxed)));
  w.Family("tessor_events_total", "counter", "Events the control fired, by name.");
  for (const auto& [name, n] : m_mapEvents) w.Sample("tessor_events_total", {"event", name}, d(n));
  w.Family("tessor_calls_total", "counter",
           "Method calls from pages, by method and outcome (answered, or the error code of a refused call).");
  for (const auto& [key, n] : m_mapCalls) w.Sample("tessor_calls_total", {"method", key.first, "outcome", key.second}, d(n));

  w.Family("tessor_call_host_thread_seconds", "histogram",
           "How long each call, get or set of a page held the host thread, in seconds.");
  // Buckets are stored per range and summed here. For example, counts 2, 0, 3 in the first three
  // buckets are written as 2, 2, 5.
  uint64_t cumulative = 0;
  for (size_t i = 0; i < HOLD_BUCKETS.size(); ++i) {
    cumulative += m_nHoldBuckets[i];
    w.Sample("tessor_call_host_thread_seconds_bucket", {"le", FormatValue(HOLD_BUCKETS[i])}, d(cumulative));
  }
  // The +Inf bucket is the total count, which also takes in samples above the last bound.
  w.Sample("tessor_call_host_thread_seconds_bucket", {"le", "+Inf"}, d(m_nHoldCount));
  w.Sample("tessor_call_host_thread_seconds_sum", {}, m_dHoldSum);
  w.Sample("tessor_call_host_thread_seconds_count", {}, d(m_nHoldCount));

  w.Family("tessor_bridge_clients", "gauge", "Pages connected to the bridge now.");
  w.Sample("tessor_bridge_clients", {}, m_nClients);
  w.Family("tessor_agent_expects_recording", "gauge",
           "1 from the agent's login until their log-off (or DisconnectFromORV), whatever the servers answered.");
  w.Sample("tessor_agent_expects_recording", {}, m_bExpects ? 1 : 0);
  w.Family("tessor_bridge_stopping", "gauge",
           "1 once the bridge stops cleanly (SIGTERM, SIGINT, the end of the desktop session); a seat whose bridge "
           "goes without it crashed or hung.");
  w.Sample("tessor_bridge_stopping", {}, m_bStopping ? 1 : 0);
  w.Family("tessor_bridge_start_time_seconds", "gauge", "When this bridge process started, in seconds since the epoch.");
  w.Sample("tessor_bridge_start_time_seconds", {}, static_cast<double>(m_nStartMs) / 1000.0);
  return out;
}

}  // namespace tessor::bridge
