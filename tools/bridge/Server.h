// The HTTP and WebSocket server of the bridge (Boost.Beast): a listener on
// 127.0.0.1, an HTTP session per connection that admits each request and
// serves the page and the client module, and a WebSocket session per client.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <string>
#include <vector>

#include "tools/bridge/Admission.h"
#include "tools/bridge/Bridge.h"

namespace tessor::bridge {

// An accepted connection, on the io_context's own executor (Server.cpp).
using CSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

struct SServerOptions {
  SAdmissionRules rules;  // nPort is filled in once bound
  std::string strWebDir;
};

class CListener : public std::enable_shared_from_this<CListener> {
 public:
  CListener(boost::asio::io_context& io, std::shared_ptr<CBridge> bridge, SServerOptions options);
  // Binds 127.0.0.1:port (0: a free one); false with *pError on failure.
  bool Open(uint16_t port, std::string* pError);
  uint16_t Port() const { return m_options.rules.nPort; }
  void Run();
  void Cut();  // stops accepting

 private:
  void DoAccept();
  void OnAccept(const boost::system::error_code& ec, CSocket socket);

  boost::asio::io_context& m_io;
  std::shared_ptr<CBridge> m_pBridge;
  std::shared_ptr<const SServerOptions> m_pOptions;
  SServerOptions m_options;
  boost::asio::ip::tcp::acceptor m_acceptor;
  boost::asio::steady_timer m_retry;  // out of descriptors: accept again later
};

}  // namespace tessor::bridge
