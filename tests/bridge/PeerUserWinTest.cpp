// The bridge's peer owner on Windows: the process's own SID, names looked
// up as SIDs, and the owner of a loopback connection, which is this
// process's user where the TCP table names owners and unknown where it
// does not (Wine answers owner 0 for every row).
#include "tools/bridge/platform/PeerUser.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <string>

namespace tessor::bridge {
namespace {

std::string OwnName() {
  wchar_t name[256];
  DWORD n = 256;
  if (!::GetUserNameW(name, &n)) return std::string();
  char out[1024];
  const int len = ::WideCharToMultiByte(CP_UTF8, 0, name, -1, out, sizeof(out), nullptr, nullptr);
  return len > 0 ? std::string(out) : std::string();
}

TEST(BridgePeerUserWin, OwnUserIsASidAndItsNameLeadsBackToIt) {
  const UserId own = OwnUser();
  ASSERT_EQ(own.rfind("S-1-", 0), 0u) << own;
  const std::string name = OwnName();
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(UserByName(name), own) << name;
  EXPECT_EQ(UserByName("no-such-user-of-tessor"), std::nullopt);
  EXPECT_EQ(UserByName(""), std::nullopt);
}

class CSocket {
 public:
  CSocket() : m_s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
  explicit CSocket(SOCKET s) : m_s(s) {}
  ~CSocket() {
    if (m_s != INVALID_SOCKET) ::closesocket(m_s);
  }
  CSocket(const CSocket&) = delete;
  CSocket& operator=(const CSocket&) = delete;
  SOCKET Get() const { return m_s; }

 private:
  SOCKET m_s;
};

sockaddr_in Name(SOCKET s, bool peer) {
  sockaddr_in a{};
  int len = sizeof(a);
  if (peer) ::getpeername(s, reinterpret_cast<sockaddr*>(&a), &len);
  else ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return a;
}

TEST(BridgePeerUserWin, LoopbackPeerIsThisUserOrUnknown) {
  WSADATA wsa;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  {
    CSocket listener;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(listener.Get(), 1), 0);
    addr = Name(listener.Get(), false);
    CSocket client;
    ASSERT_EQ(::connect(client.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    CSocket accepted(::accept(listener.Get(), nullptr, nullptr));
    ASSERT_NE(accepted.Get(), INVALID_SOCKET);

    // As the bridge asks: its own end, then the peer's.
    const sockaddr_in local = Name(accepted.Get(), false);
    const sockaddr_in peer = Name(accepted.Get(), true);
    const std::optional<UserId> user = PeerUser(::ntohl(local.sin_addr.s_addr), ::ntohs(local.sin_port),
                                                ::ntohl(peer.sin_addr.s_addr), ::ntohs(peer.sin_port));
    if (user) EXPECT_EQ(*user, OwnUser());
    else std::printf("the TCP table names no owner here (Wine): the peer is unknown\n");

    // A connection that does not exist has no owner.
    EXPECT_EQ(PeerUser(::ntohl(local.sin_addr.s_addr), ::ntohs(local.sin_port), INADDR_LOOPBACK, 1), std::nullopt);
  }
  ::WSACleanup();
}

}  // namespace
}  // namespace tessor::bridge
