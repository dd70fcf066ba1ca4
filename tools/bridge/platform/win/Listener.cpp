/*
 * Sets SO_EXCLUSIVEADDRUSE on the acceptor's native socket. A failure puts the Winsock error into
 * ec, and success leaves ec as it was.
 */
#include "tools/bridge/platform/Listener.h"

#include <winsock2.h>

namespace tessor::bridge {

void SetListenerOptions(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  const BOOL on = TRUE;
  if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof(on)) == SOCKET_ERROR)
    ec.assign(::WSAGetLastError(), boost::system::system_category());
}

}  // namespace tessor::bridge
