/*
 * Finds which local user owns the client end of a loopback TCP connection to the bridge, as
 * decimal uid text, and turns user names and the bridge's own user into the same form. PeerUser
 * asks the kernel's sock_diag netlink interface for the one socket with that source and
 * destination, then falls back to scanning /proc/net/tcp and tcp6. Each lookup opens and closes
 * its own resources.
 */
#include "tools/bridge/platform/PeerUser.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tessor::bridge {

namespace {

// An IPv4 address as the kernel stores it in an IPv6 socket that connected
// to it (::ffff:a.b.c.d), in network order words.
void MappedV6(uint32_t addrHost, uint32_t out[4]) {
  out[0] = 0;
  out[1] = 0;
  out[2] = htonl(0x0000ffff);
  out[3] = htonl(addrHost);
}

// One exact lookup (not a dump): the socket with this source and destination.
std::optional<UserId> NetlinkLookup(int family, uint32_t localAddr, uint16_t localPort, uint32_t peerAddr,
                                   uint16_t peerPort) {
  // A fresh socket for each lookup; when it cannot be opened, the caller tries the next way.
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  // The kernel answers at once; the bound only guards against a kernel that does not.
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg;
  // Zeroes every field left unset, such as the unused words of an IPv4 source and destination.
  std::memset(&msg, 0, sizeof(msg));
  msg.nlh.nlmsg_len = sizeof(msg);
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  msg.nlh.nlmsg_seq = 1;
  msg.req.sdiag_family = static_cast<uint8_t>(family);
  msg.req.sdiag_protocol = IPPROTO_TCP;
  // Any TCP state matches.
  msg.req.idiag_states = ~0U;
  // The peer's socket: its source is the peer, its destination the bridge.
  msg.req.id.idiag_sport = htons(peerPort);
  msg.req.id.idiag_dport = htons(localPort);
  if (family == AF_INET) {
    msg.req.id.idiag_src[0] = htonl(peerAddr);
    msg.req.id.idiag_dst[0] = htonl(localAddr);
  } else {
    MappedV6(peerAddr, msg.req.id.idiag_src);
    MappedV6(localAddr, msg.req.id.idiag_dst);
  }
  // With no cookie, the kernel matches on addresses and ports alone.
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<UserId> found;
  if (::sendto(fd, &msg, sizeof(msg), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) ==
      static_cast<ssize_t>(sizeof(msg))) {
    alignas(nlmsghdr) char buf[8192];
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n > 0) {
      int len = static_cast<int>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) break;  // NLMSG_ERROR: not found
        // A reply too short for inet_diag_msg gives nothing, rather than a read past its end.
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
        const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        found = std::to_string(d->idiag_uid);
        break;
      }
    }
  }
  ::close(fd);
  return found;
}

// "0100007F:1F40" in /proc/net/tcp: the address as the kernel's word in hex.
std::string ProcV4(uint32_t addrHost, uint16_t port) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%08X:%04X", htonl(addrHost), port);
  return buf;
}

std::string ProcV6(uint32_t addrHost, uint16_t port) {
  uint32_t w[4];
  MappedV6(addrHost, w);
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%08X%08X%08X%08X:%04X", w[0], w[1], w[2], w[3], port);
  return buf;
}

std::optional<UserId> ProcLookup(const char* path, const std::string& local, const std::string& remote) {
  // A file that cannot be opened yields no lines, and so nothing.
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, src, dst, state, queues, timer, retr;
    long uid = -1;
    // The columns are slot, local, remote, state, queues, timer, retransmits and uid; a shorter
    // line is skipped.
    if (!(fields >> slot >> src >> dst >> state >> queues >> timer >> retr >> uid)) continue;
    if (src == local && dst == remote && uid >= 0) return std::to_string(uid);
  }
  return std::nullopt;
}

}  // namespace

// Tries IPv4 netlink, then IPv6 netlink, then /proc in the same order, and the first answer wins.
// In the peer's row, the peer is the local column.
std::optional<UserId> PeerUser(uint32_t localAddr, uint16_t localPort, uint32_t peerAddr, uint16_t peerPort) {
  if (auto uid = NetlinkLookup(AF_INET, localAddr, localPort, peerAddr, peerPort)) return uid;
  if (auto uid = NetlinkLookup(AF_INET6, localAddr, localPort, peerAddr, peerPort)) return uid;
  if (auto uid = ProcLookup("/proc/net/tcp", ProcV4(peerAddr, peerPort), ProcV4(localAddr, localPort))) return uid;
  return ProcLookup("/proc/net/tcp6", ProcV6(peerAddr, peerPort), ProcV6(localAddr, localPort));
}

std::optional<UserId> UserByName(const std::string& name) {
  if (name.empty()) return std::nullopt;
  // When sysconf sets no bound, it gives -1, and 16384 bytes are used instead.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::vector<char> buf(static_cast<size_t>(size));
  passwd pw{};
  passwd* found = nullptr;
  // An unknown name returns 0 with found left null, so both results are checked.
  if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return std::to_string(found->pw_uid);
}

UserId OwnUser() { return std::to_string(::geteuid()); }

}  // namespace tessor::bridge
