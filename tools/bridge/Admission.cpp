#include "tools/bridge/Admission.h"

#include <algorithm>
#include <cctype>

namespace tessor::bridge {

namespace {

constexpr size_t PRINT_LIMIT = 120;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (out.size() >= PRINT_LIMIT) {
      out += "...";
      break;
    }
    const auto u = static_cast<unsigned char>(c);
    out += (u >= 0x20 && u < 0x7f) ? c : '?';
  }
  return out;
}

std::string Admit(const SAdmissionRules& rules, const SAdmissionRequest& request) {
  // 1. The Host names the bridge itself; a rebound DNS name does not.
  if (request.vecHost.size() != 1) return request.vecHost.empty() ? "no Host header" : "more than one Host header";
  const std::string port = std::to_string(rules.nPort);
  const std::string_view host = request.vecHost[0];
  // On port 80 a browser leaves the port out of Host and Origin (the
  // scheme's default); on any other port a bare name is some other server.
  const bool bDefaultPort = rules.nPort == 80;
  bool bHostOk = false;
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
    if (EqualsNoCase(host, std::string(name) + ":" + port) || (bDefaultPort && EqualsNoCase(host, name)))
      bHostOk = true;
  if (!bHostOk) return "Host \"" + Printable(host) + "\" is not the bridge";

  // 2. A page's Origin is the bridge's own or one of --origin; no Origin
  // means a program, not a page.
  if (request.vecOrigin.size() > 1) return "more than one Origin header";
  if (request.vecOrigin.size() == 1) {
    const std::string_view origin = request.vecOrigin[0];
    bool bOriginOk = origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port ||
                     (bDefaultPort && (origin == "http://127.0.0.1" || origin == "http://localhost"));
    for (const std::string& allowed : rules.vecOrigins)
      if (origin == allowed) bOriginOk = true;
    if (!bOriginOk) return "Origin \"" + Printable(origin) + "\" is not allowed";
  }

  // 3. The connecting program belongs to the bridge's user, or it is the
  // metrics reader's collector asking for the metrics, and for nothing else.
  if (!request.strPeerUser) {
    if (rules.bAllowUnknownPeer) return std::string();
    return "the owner of the connecting socket is unknown (allow_unknown_peer is off)";
  }
  const UserId& peer = *request.strPeerUser;
  if (rules.strMetricsReader && peer == *rules.strMetricsReader && peer != rules.strOwnUser) {
    const std::string_view path = request.strTarget.substr(0, request.strTarget.find('?'));
    if (request.strMethod == "GET" && path == "/metrics" && request.vecOrigin.empty()) return std::string();
    return "the metrics reader (user " + Printable(peer) + ") may only GET /metrics";
  }
  if (peer != rules.strOwnUser)
    return "the connecting process belongs to user " + Printable(peer) + ", not " + Printable(rules.strOwnUser);
  return std::string();
}

std::string NormaliseOrigin(std::string_view origin, std::string* pOut) {
  const size_t sep = origin.find("://");
  if (sep == std::string_view::npos || sep == 0) return "an origin is scheme://host[:port]";
  for (char c : origin.substr(0, sep))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return "the scheme has a character that no scheme has";
  const std::string_view rest = origin.substr(sep + 3);
  if (rest.empty()) return "the host is missing";
  for (char c : rest) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '?' || c == '#') return "an origin has no path, query or fragment (no trailing '/')";
    if (u <= 0x20 || u >= 0x7f || c == '@') return "the host has a character that no origin has";
  }
  // The host, bracketed when it is an IPv6 address, then the port.
  size_t hostEnd = 0;
  if (rest[0] == '[') {
    hostEnd = rest.find(']');
    if (hostEnd == std::string_view::npos) return "an IPv6 host needs its closing ']'";
    ++hostEnd;
  } else {
    hostEnd = rest.find(':');
    if (hostEnd == std::string_view::npos) hostEnd = rest.size();
  }
  const std::string_view host = rest.substr(0, hostEnd);
  std::string_view port = rest.substr(hostEnd);
  if (host.empty() || host == "[]") return "the host is missing";
  if (!port.empty()) {
    port.remove_prefix(1);
    if (rest[hostEnd] != ':' || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos || std::stol(std::string(port)) > 65535)
      return "the port is not a number from 0 to 65535";
  }
  // As a browser sends it in Origin: scheme and host in lower case, the
  // port as a plain number and left out when it is the scheme's default.
  auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string scheme = lower(origin.substr(0, sep));
  std::string out = scheme + "://" + lower(host);
  if (!port.empty()) {
    const long n = std::stol(std::string(port));
    const bool bDefault = ((scheme == "http" || scheme == "ws") && n == 80) ||
                          ((scheme == "https" || scheme == "wss") && n == 443);
    if (!bDefault) out += ":" + std::to_string(n);
  }
  if (pOut != nullptr) *pOut = std::move(out);
  return std::string();
}

std::string CheckOriginOption(std::string_view origin) { return NormaliseOrigin(origin, nullptr); }

}  // namespace tessor::bridge
