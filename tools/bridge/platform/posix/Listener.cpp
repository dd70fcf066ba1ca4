/*
 * Sets SO_REUSEADDR on the acceptor; a failure is reported through ec, not thrown.
 */
#include "tools/bridge/platform/Listener.h"

namespace tessor::bridge {

void SetListenerOptions(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

}  // namespace tessor::bridge
