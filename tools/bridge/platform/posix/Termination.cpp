/*
 * Waits once for SIGINT or SIGTERM on io's thread and then runs onEnd.
 */
#include "tools/bridge/platform/Termination.h"

#include <signal.h>

#include <boost/asio/signal_set.hpp>

namespace tessor::bridge {

struct CTermination::SImpl {
  explicit SImpl(boost::asio::io_context& io) : signals(io, SIGINT, SIGTERM) {}
  boost::asio::signal_set signals;  // io's thread
};

CTermination::CTermination(boost::asio::io_context& io, std::function<void()> onEnd)
    : m_p(std::make_unique<SImpl>(io)) {
  m_p->signals.async_wait([onEnd = std::move(onEnd)](const boost::system::error_code& ec, int) {
    if (!ec) onEnd();
  });
}

CTermination::~CTermination() {
  boost::system::error_code ignored;
  // Cancelling completes the wait with an error, so onEnd does not run.
  m_p->signals.cancel(ignored);
}

}  // namespace tessor::bridge
