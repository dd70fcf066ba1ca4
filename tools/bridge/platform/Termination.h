// The process asked to end from outside: SIGINT and SIGTERM on Linux, the
// console's control events on Windows (Ctrl+C, Ctrl+Break, closing the
// window; log-off and shutdown reach a console handler only in a process
// without windows, and the library's loop has one). Either way the bridge ends as it does for any other
// stop: links torn down, clients closed with 1001, exit 0.
#pragma once

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>

namespace tessor::bridge {

class CTermination {
 public:
  // onEnd runs once, on the thread that runs io, when the end is asked for.
  CTermination(boost::asio::io_context& io, std::function<void()> onEnd);
  // Stops listening; on Windows a pending close or shutdown event may now
  // let the system end the process.
  ~CTermination();
  CTermination(const CTermination&) = delete;
  CTermination& operator=(const CTermination&) = delete;

 private:
  struct SImpl;
  std::unique_ptr<SImpl> m_p;
};

}  // namespace tessor::bridge
