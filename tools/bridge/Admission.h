// Admission of an HTTP request, before anything reaches the control. Pure:
// the caller reads the headers and the peer's owner; this decides.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessor::bridge {

struct SAdmissionRules {
  uint16_t nPort = 0;                    // the port the bridge listens on
  uid_t nOwnUser = 0;                    // the bridge's own user
  std::vector<std::string> vecOrigins;   // the --origin values, as given
  // The one other local user that may read GET /metrics (a collector running
  // as its own user); nothing else of the bridge is open to it.
  std::optional<uid_t> nMetricsReader;
};

struct SAdmissionRequest {
  // Every value of the header, as received (a header given twice is refused).
  std::vector<std::string_view> vecHost;
  std::vector<std::string_view> vecOrigin;
  std::optional<uid_t> nPeerUser;        // nothing: the kernel did not know the peer
  std::string_view strMethod;            // "GET", as received
  std::string_view strTarget;            // "/metrics", query included
};

// Empty when the request is admitted, otherwise why not (one line, printable).
std::string Admit(const SAdmissionRules& rules, const SAdmissionRequest& request);

// Checks an --origin value: scheme://host[:port], nothing after. Empty when good.
std::string CheckOriginOption(std::string_view origin);

// A header value made safe for one line of standard error: printable ASCII
// only, cut to a reasonable length.
std::string Printable(std::string_view text);

}  // namespace tessor::bridge
