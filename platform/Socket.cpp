// The socket calls that read the same on both systems.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#undef WAIT_TIMEOUT  // <windows.h>'s; ours is meant in platform/Socket.h
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "platform/Socket.h"

namespace tessor::platform {

bool ResolveIPv4(const char* name, uint32_t* addr) {
  if (!SocketsStart()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) return false;
  bool found = false;
  for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
    if (p->ai_family == AF_INET && p->ai_addr != nullptr) {
      *addr = reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
      found = true;
      break;
    }
  }
  ::freeaddrinfo(res);
  return found;
}

}  // namespace tessor::platform
