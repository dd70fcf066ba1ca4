// The listening socket's options, set between open and bind. Linux:
// SO_REUSEADDR, so that a restarted bridge binds its port at once while the
// old connections linger in TIME_WAIT. Windows: SO_EXCLUSIVEADDRUSE, as
// SO_REUSEADDR there would let another program bind the same address and
// port and take the pages' connections.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace tessor::bridge {

void SetListenerOptions(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

}  // namespace tessor::bridge
