// Admission of an HTTP request, before anything reaches the control. Pure:
// the caller reads the headers and the peer's owner; this decides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessor::bridge {

// A local user as the system writes it: the uid in decimal on Linux
// ("1000"), the SID string on Windows ("S-1-5-21-..."). Two users are the
// same when their texts are.
using UserId = std::string;

struct SAdmissionRules {
  uint16_t nPort = 0;                    // the port the bridge listens on
  UserId strOwnUser;                     // the bridge's own user
  std::vector<std::string> vecOrigins;   // the --origin values, normalised (NormaliseOrigin)
  // The one other local user that may read GET /metrics (a collector running
  // as its own user); nothing else of the bridge is open to it.
  std::optional<UserId> strMetricsReader;
  // A peer whose owner the system cannot tell (Wine answers no owner for
  // any connection) is taken for the bridge's own user. Off by default: on
  // a shared machine it would open the seat to every user's programs.
  bool bAllowUnknownPeer = false;
};

struct SAdmissionRequest {
  // Every value of the header, as received (a header given twice is refused).
  std::vector<std::string_view> vecHost;
  std::vector<std::string_view> vecOrigin;
  std::optional<UserId> strPeerUser;     // nothing: the system did not know the peer
  std::string_view strMethod;            // "GET", as received
  std::string_view strTarget;            // "/metrics", query included
};

// Empty when the request is admitted, otherwise why not (one line, printable).
std::string Admit(const SAdmissionRules& rules, const SAdmissionRequest& request);

// Checks an --origin value: scheme://host[:port], nothing after. Empty when
// good, and *pOut (when given) is the origin as a browser sends it: scheme
// and host in lower case, a default port (80, 443) left out.
std::string NormaliseOrigin(std::string_view origin, std::string* pOut);
std::string CheckOriginOption(std::string_view origin);

// A header value made safe for one line of standard error: printable ASCII
// only, cut to a reasonable length.
std::string Printable(std::string_view text);

}  // namespace tessor::bridge
