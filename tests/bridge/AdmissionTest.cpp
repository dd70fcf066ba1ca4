// The admission rules as a table: Host, Origin and the peer's user.
#include <gtest/gtest.h>

#include "tools/bridge/Admission.h"

namespace tessor::bridge {
namespace {

// One row of an admission table: the Host and Origin values a request carries (none, one or
// several of each), the peer's user or nullopt when the owner is unknown, and the expected
// outcome. A refusal is matched as a substring of the reason Admit returns, so a row pins one word
// of the message, not its wording. Method and target default to GET /v1, so rows not about metrics
// can stop after szRefusal.
struct SCase {
  const char* szWhat;
  std::vector<std::string_view> host;
  std::vector<std::string_view> origin;
  std::optional<UserId> user;
  const char* szRefusal;  // nullptr: admitted; else a word of the reason
  const char* szMethod = "GET";
  const char* szTarget = "/v1";
};

// Every row is checked against one set of rules: port 5180, own user "1000", two listed origins
// and "997" as the metrics reader.
TEST(BridgeAdmission, Table) {
  SAdmissionRules rules;
  rules.nPort = 5180;
  rules.strOwnUser = "1000";
  // Listed origins match as written: the rows with a trailing slash and with the other scheme are
  // refused.
  rules.vecOrigins = {"https://desk.example.com", "http://localhost:8080"};
  // Per the rows below, this user is admitted only for GET on /metrics, a query included, with no
  // Origin; any other method, any other path or case of path, or a page gives a "metrics reader"
  // refusal, and a bad Host or a foreign Origin is still refused for Host or Origin first.
  rules.strMetricsReader = "997";
  // Users are plain strings and are compared as such.
  const std::optional<UserId> me = "1000";
  const std::optional<UserId> reader = "997";
  const SCase cases[] = {
      {"program on 127.0.0.1", {"127.0.0.1:5180"}, {}, me, nullptr},
      {"localhost", {"localhost:5180"}, {}, me, nullptr},
      {"host names ignore case", {"LocalHost:5180"}, {}, me, nullptr},
      {"IPv6 loopback", {"[::1]:5180"}, {}, me, nullptr},
      {"own page", {"127.0.0.1:5180"}, {"http://127.0.0.1:5180"}, me, nullptr},
      {"own page by name", {"localhost:5180"}, {"http://localhost:5180"}, me, nullptr},
      {"listed origin", {"127.0.0.1:5180"}, {"https://desk.example.com"}, me, nullptr},
      {"second listed origin", {"127.0.0.1:5180"}, {"http://localhost:8080"}, me, nullptr},
      {"no Host", {}, {}, me, "Host"},
      {"two Hosts", {"127.0.0.1:5180", "127.0.0.1:5180"}, {}, me, "Host"},
      {"rebound DNS name", {"attacker.example:5180"}, {}, me, "Host"},
      {"name that starts like the bridge", {"127.0.0.1:5180.attacker.example"}, {}, me, "Host"},
      {"no port", {"127.0.0.1"}, {}, me, "Host"},
      {"other port", {"127.0.0.1:5181"}, {}, me, "Host"},
      {"other site's page", {"127.0.0.1:5180"}, {"https://attacker.example"}, me, "Origin"},
      {"listed origin with a path", {"127.0.0.1:5180"}, {"https://desk.example.com/"}, me, "Origin"},
      {"listed host, other scheme", {"127.0.0.1:5180"}, {"http://desk.example.com"}, me, "Origin"},
      {"opaque origin", {"127.0.0.1:5180"}, {"null"}, me, "Origin"},
      {"own origin, other port", {"127.0.0.1:5180"}, {"http://127.0.0.1:5181"}, me, "Origin"},
      {"own origin over https", {"127.0.0.1:5180"}, {"https://127.0.0.1:5180"}, me, "Origin"},
      {"two Origins", {"127.0.0.1:5180"}, {"http://127.0.0.1:5180", "https://attacker.example"}, me, "Origin"},
      {"another user's process", {"127.0.0.1:5180"}, {}, "1001", "user 1001"},
      {"root's process for a user's bridge", {"127.0.0.1:5180"}, {}, "0", "user 0"},
      {"unknown peer", {"127.0.0.1:5180"}, {}, std::nullopt, "unknown"},
      // The metrics reader gets GET /metrics from a program, and nothing else.
      {"own user reads the metrics", {"127.0.0.1:5180"}, {}, me, nullptr, "GET", "/metrics"},
      {"own page reads the metrics", {"127.0.0.1:5180"}, {"http://127.0.0.1:5180"}, me, nullptr, "GET", "/metrics"},
      {"reader's collector", {"127.0.0.1:5180"}, {}, reader, nullptr, "GET", "/metrics"},
      {"reader's collector by name", {"localhost:5180"}, {}, reader, nullptr, "GET", "/metrics"},
      {"reader with a query", {"127.0.0.1:5180"}, {}, reader, nullptr, "GET", "/metrics?x=1"},
      {"reader, rebound DNS name", {"attacker.example:5180"}, {}, reader, "Host", "GET", "/metrics"},
      {"reader from a page", {"127.0.0.1:5180"}, {"http://127.0.0.1:5180"}, reader, "metrics reader", "GET", "/metrics"},
      {"reader from another origin", {"127.0.0.1:5180"}, {"https://attacker.example"}, reader, "Origin", "GET",
       "/metrics"},
      {"reader opens the WebSocket", {"127.0.0.1:5180"}, {}, reader, "metrics reader", "GET", "/v1"},
      {"reader reads the page", {"127.0.0.1:5180"}, {}, reader, "metrics reader", "GET", "/"},
      {"reader reads the client", {"127.0.0.1:5180"}, {}, reader, "metrics reader", "GET", "/tessor.js"},
      {"reader posts to the metrics", {"127.0.0.1:5180"}, {}, reader, "metrics reader", "POST", "/metrics"},
      {"reader asks HEAD", {"127.0.0.1:5180"}, {}, reader, "metrics reader", "HEAD", "/metrics"},
      {"reader, path that starts alike", {"127.0.0.1:5180"}, {}, reader, "metrics reader", "GET", "/metrics/x"},
      {"reader, path in other case", {"127.0.0.1:5180"}, {}, reader, "metrics reader", "GET", "/Metrics"},
      {"another user reads the metrics", {"127.0.0.1:5180"}, {}, "1001", "user 1001", "GET", "/metrics"},
      {"unknown peer reads the metrics", {"127.0.0.1:5180"}, {}, std::nullopt, "unknown", "GET", "/metrics"},
  };
  // A fresh request per row; Admit returns an empty string to admit and a reason otherwise.
  for (const SCase& c : cases) {
    SAdmissionRequest r;
    r.vecHost = c.host;
    r.vecOrigin = c.origin;
    r.strPeerUser = c.user;
    r.strMethod = c.szMethod;
    r.strTarget = c.szTarget;
    const std::string reason = Admit(rules, r);
    if (c.szRefusal == nullptr) {
      EXPECT_EQ(reason, "") << c.szWhat;
    } else {
      // Printing the reason shows what was said in place of the expected word.
      EXPECT_NE(reason.find(c.szRefusal), std::string::npos) << c.szWhat << ": " << reason;
    }
  }
}

// With no strMetricsReader set, user 997 asking for /metrics is refused like any other user, by
// its id in the reason.
TEST(BridgeAdmission, NoMetricsReaderMeansOnlyTheOwnUser) {
  SAdmissionRules rules;
  rules.nPort = 5180;
  rules.strOwnUser = "1000";
  SAdmissionRequest r;
  r.vecHost = {"127.0.0.1:5180"};
  r.strMethod = "GET";
  r.strTarget = "/metrics";
  r.strPeerUser = "997";
  EXPECT_NE(Admit(rules, r).find("user 997"), std::string::npos);
  // The reader being the bridge's own user changes nothing for that user.
  rules.strMetricsReader = "1000";
  r.strPeerUser = "1000";
  // /v1 is a target the reader rows refuse, so admitting it here shows the own user keeps its full
  // access.
  r.strTarget = "/v1";
  EXPECT_EQ(Admit(rules, r), "");
}

// A browser leaves the default port out of Host and Origin: on port 80,
// and only there, the bare names are the bridge's own.
TEST(BridgeAdmission, DefaultPortIsLeftOutOnlyOnPort80) {
  const std::optional<UserId> me = "1000";
  struct SPortCase {
    uint16_t nPort;
    SCase c;
  };
  // Port 443, the https default, still needs the port written: only port 80 lets Host and an http
  // Origin leave it out.
  const SPortCase cases[] = {
      {80, {"bare address", {"127.0.0.1"}, {}, me, nullptr}},
      {80, {"bare name", {"localhost"}, {}, me, nullptr}},
      {80, {"bare IPv6", {"[::1]"}, {}, me, nullptr}},
      {80, {"port written out", {"127.0.0.1:80"}, {"http://127.0.0.1:80"}, me, nullptr}},
      {80, {"own page", {"127.0.0.1"}, {"http://127.0.0.1"}, me, nullptr}},
      {80, {"own page by name", {"localhost"}, {"http://localhost"}, me, nullptr}},
      {80, {"https default", {"127.0.0.1"}, {"https://127.0.0.1"}, me, "Origin"}},
      {80, {"rebound name", {"attacker.example"}, {}, me, "Host"}},
      {80, {"other port", {"127.0.0.1:8080"}, {}, me, "Host"}},
      {8080, {"bare address", {"127.0.0.1"}, {}, me, "Host"}},
      {8080, {"bare name", {"localhost"}, {}, me, "Host"}},
      {8080, {"bare origin", {"127.0.0.1:8080"}, {"http://127.0.0.1"}, me, "Origin"}},
      {443, {"bare address", {"127.0.0.1"}, {}, me, "Host"}},
  };
  // Rules are built per case because the port differs; method and target are not set in this test.
  for (const SPortCase& pc : cases) {
    SAdmissionRules rules;
    rules.nPort = pc.nPort;
    rules.strOwnUser = "1000";
    SAdmissionRequest r;
    r.vecHost = pc.c.host;
    r.vecOrigin = pc.c.origin;
    r.strPeerUser = pc.c.user;
    const std::string reason = Admit(rules, r);
    if (pc.c.szRefusal == nullptr) {
      EXPECT_EQ(reason, "") << pc.nPort << " " << pc.c.szWhat;
    } else {
      EXPECT_NE(reason.find(pc.c.szRefusal), std::string::npos) << pc.nPort << " " << pc.c.szWhat << ": " << reason;
    }
  }
}

// allow_unknown_peer takes a peer of unknown owner for the bridge's own
// user, and changes nothing else: Host and Origin still hold, and a peer
// whose owner is known to be another user is still refused. Users are
// compared as the system writes them, SIDs included.
TEST(BridgeAdmission, UnknownPeerOnlyWithTheOption) {
  // Two users written as Windows SIDs, compared as whole strings.
  const char* const SID_ME = "S-1-5-21-1004336348-1177238915-682003330-1001";
  const char* const SID_OTHER = "S-1-5-21-1004336348-1177238915-682003330-1002";
  struct SOptionCase {
    bool bAllow;
    SCase c;
  };
  // Without the option, an unknown peer sending no Origin gets a reason naming allow_unknown_peer,
  // pointing at the setting. With it, a known other user is still refused with "belongs to user",
  // and the own SID in lower case is refused the same way, so the comparison is case-sensitive.
  const SOptionCase cases[] = {
      {false, {"unknown peer", {"127.0.0.1:5180"}, {}, std::nullopt, "allow_unknown_peer"}},
      {false, {"unknown peer, own page", {"127.0.0.1:5180"}, {"http://127.0.0.1:5180"}, std::nullopt, "unknown"}},
      {false, {"own SID", {"127.0.0.1:5180"}, {}, SID_ME, nullptr}},
      {false, {"other SID", {"127.0.0.1:5180"}, {}, SID_OTHER, "user S-1-5-21-1004336348-1177238915-682003330-1002"}},
      {true, {"unknown peer", {"127.0.0.1:5180"}, {}, std::nullopt, nullptr}},
      {true, {"unknown peer, own page", {"127.0.0.1:5180"}, {"http://127.0.0.1:5180"}, std::nullopt, nullptr}},
      {true, {"unknown peer reads the metrics", {"127.0.0.1:5180"}, {}, std::nullopt, nullptr, "GET", "/metrics"}},
      {true, {"unknown peer, rebound name", {"attacker.example:5180"}, {}, std::nullopt, "Host"}},
      {true, {"unknown peer, other site's page", {"127.0.0.1:5180"}, {"https://attacker.example"}, std::nullopt,
              "Origin"}},
      {true, {"other SID", {"127.0.0.1:5180"}, {}, SID_OTHER, "belongs to user"}},
      {true, {"SID in other case", {"127.0.0.1:5180"}, {}, "s-1-5-21-1004336348-1177238915-682003330-1001",
              "belongs to user"}},
  };
  for (const SOptionCase& oc : cases) {
    // Labels each failure with whether the option was on and the row's name.
    SCOPED_TRACE(std::string(oc.bAllow ? "allowed: " : "default: ") + oc.c.szWhat);
    SAdmissionRules rules;
    rules.nPort = 5180;
    rules.strOwnUser = SID_ME;
    rules.bAllowUnknownPeer = oc.bAllow;
    SAdmissionRequest r;
    r.vecHost = oc.c.host;
    r.vecOrigin = oc.c.origin;
    r.strPeerUser = oc.c.user;
    r.strMethod = oc.c.szMethod;
    r.strTarget = oc.c.szTarget;
    const std::string reason = Admit(rules, r);
    if (oc.c.szRefusal == nullptr) EXPECT_EQ(reason, "");
    else EXPECT_NE(reason.find(oc.c.szRefusal), std::string::npos) << reason;
  }
}

// A Host holding CR LF, an escape sequence and 500 more bytes must yield a reason under 200
// characters of printable ASCII, so it can go into a log or a response as one line.
TEST(BridgeAdmission, ReasonIsOnePrintableLine) {
  SAdmissionRules rules;
  rules.nPort = 1;
  SAdmissionRequest r;
  const std::string evil = "x\r\nInjected: 1\x1b[2J" + std::string(500, 'a');
  r.vecHost = {evil};
  const std::string reason = Admit(rules, r);
  EXPECT_LT(reason.size(), 200u);
  for (char c : reason) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << reason;
}

// An empty result means accepted. Refused: no scheme, an empty host, any path including a lone
// slash, a user part, a space in the host or in the scheme, and an empty scheme.
TEST(BridgeAdmission, OriginOption) {
  EXPECT_EQ(CheckOriginOption("https://desk.example.com"), "");
  EXPECT_EQ(CheckOriginOption("http://localhost:8080"), "");
  for (const char* bad : {"desk.example.com", "https://", "https://desk.example.com/", "https://a/b", "://x",
                          "https://a b", "https://user@host", "ht tp://a"})
    EXPECT_NE(CheckOriginOption(bad), "") << bad;
}

// An origin is kept as a browser sends it in Origin, so that a line written
// in capitals still admits the page.
TEST(BridgeAdmission, OriginsAreNormalisedAsBrowsersSendThem) {
  // Scheme and host go to lower case, a port equal to the scheme's default (443 for https, 80 for
  // http) is dropped while 80 on https stays, leading zeros leave the port, and IPv6 hex inside
  // brackets goes to lower case.
  const struct {
    const char* szGiven;
    const char* szSent;
  } cases[] = {
      {"HTTPS://Desk.CallCentre.example", "https://desk.callcentre.example"},
      {"https://desk.example:443", "https://desk.example"},
      {"http://desk.example:80", "http://desk.example"},
      {"https://desk.example:80", "https://desk.example:80"},
      {"http://desk.example:08080", "http://desk.example:8080"},
      {"HTTP://[::FFFF:A00:2]:8080", "http://[::ffff:a00:2]:8080"},
      {"http://10.0.0.2:8080", "http://10.0.0.2:8080"},
  };
  // Each normalised origin is then listed and must admit a request whose Origin is the browser's
  // form, so NormaliseOrigin and Admit agree.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szGiven);
    std::string out;
    ASSERT_EQ(NormaliseOrigin(c.szGiven, &out), "");
    EXPECT_EQ(out, c.szSent);
    SAdmissionRules rules;
    rules.nPort = 5180;
    rules.strOwnUser = "1000";
    rules.vecOrigins = {out};
    SAdmissionRequest r;
    r.vecHost = {"127.0.0.1:5180"};
    r.vecOrigin = {c.szSent};
    r.strPeerUser = "1000";
    r.strMethod = "GET";
    r.strTarget = "/v1";
    EXPECT_EQ(Admit(rules, r), "");
  }
  // Refused: an empty or non-numeric port, a port over 65535, IPv6 without brackets, an unclosed
  // bracket and empty brackets; the output pointer is passed as nullptr since no output is read.
  for (const char* bad : {"https://desk.example:", "https://desk.example:x", "https://desk.example:65536",
                          "https://::1", "https://[::1", "https://[]:80"})
    EXPECT_NE(NormaliseOrigin(bad, nullptr), "") << bad;
}

}  // namespace
}  // namespace tessor::bridge
