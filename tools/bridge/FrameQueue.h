// The frames waiting to be written to one WebSocket client, and the one
// being written. Asio's rule for async_write: its buffer lives until the
// write's handler has run, also when the connection is cut meanwhile (the
// backend may still read it until the cancellation completes). So Clear()
// drops only the waiting frames; the one in flight goes in WriteDone().
// Owned by one session, on the server's thread.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

namespace tessor::bridge {

class CFrameQueue {
 public:
  using Frame = std::shared_ptr<const std::string>;

  // Queues a frame; true when no write runs, so the caller starts one.
  bool Push(Frame frame) {
    m_nBytes += frame->size();
    m_queue.push_back(std::move(frame));
    return !Writing();
  }
  bool HasWaiting() const { return !m_queue.empty(); }
  // Takes the next waiting frame into flight; its bytes stay valid until
  // WriteDone(). Only while nothing is in flight and a frame waits.
  const std::string& StartWrite() {
    m_pInFlight = std::move(m_queue.front());
    m_queue.pop_front();
    return *m_pInFlight;
  }
  // The write's handler ran (done, failed or cancelled): the frame may go.
  // True when more frames wait.
  bool WriteDone() {
    if (m_pInFlight) m_nBytes -= m_pInFlight->size();
    m_pInFlight.reset();
    return HasWaiting();
  }
  bool Writing() const { return m_pInFlight != nullptr; }
  // Drops the waiting frames (the client is cut); the one in flight stays.
  void Clear() {
    m_queue.clear();
    m_nBytes = m_pInFlight ? m_pInFlight->size() : 0;
  }
  // Bytes waiting and in flight.
  size_t Bytes() const { return m_nBytes; }

 private:
  std::deque<Frame> m_queue;
  Frame m_pInFlight;  // the buffer of the pending async_write
  size_t m_nBytes = 0;
};

}  // namespace tessor::bridge
