// What the tests of the control, of the manager and of the fault scenarios
// share: pumping the host loop, reading packets and the log, reading what a
// scripted server received batch by batch, and a fixture base with the log
// folder, the main and the sub server, and the check at the end that no
// receive thread outlived the test.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/RunFlag.h"
#include "link/NThread.h"
#include "link/ORVInterface.h"
#include "link/Protocol.h"
#include "platform/CodePage.h"
#include "platform/HostLoop.h"
#include "platform/MessageBox.h"
#include "platform/Thread.h"
#include "tests/support/LogDir.h"
#include "tests/support/TestPeer.h"
#include "tests/support/Wait.h"

namespace tessor {

inline uint64_t Now() { return platform::MonotonicMs(); }

// The port as the host passes it: an I2, so ports above 32767 are negative.
inline int16_t I2(uint16_t port) { return static_cast<int16_t>(port); }

// Runs the host loop of this thread until pred holds or ms pass. It looks
// at pred every few milliseconds: a condition made true by another thread
// needs no host work to wake the loop.
inline bool PumpUntil(const std::function<bool()>& pred, int ms) {
  const uint64_t deadline = Now() + static_cast<uint64_t>(ms);
  auto loop = platform::CHostLoop::ForCurrentThread();
  for (;;) {
    if (loop->RunUntil(pred, 5)) return true;
    if (Now() >= deadline) return pred();
  }
}

// Log lines (CP949) as readable text, one per line: comparisons whose
// failure a person has to read.
inline std::string Readable(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += platform::Cp949ToUtf8(l) + "\n";
  return out;
}

inline uint16_t Code(const std::vector<uint8_t>& p) { return p.size() >= HEADER_LENGTH ? GetU16(p.data() + 2) : 0; }

inline std::string Field(const std::vector<uint8_t>& p, size_t offset, size_t width) {
  if (p.size() < offset + width) return "<short packet>";
  const char* s = reinterpret_cast<const char*>(p.data() + offset);
  return std::string(s, ::strnlen(s, width));
}

// Inbound packets the control and manager tests push from a server.
inline std::vector<uint8_t> CallIdResponse(const std::string& id) {
  return CTestPeer::Packet(C_GET_RECORD_CALLID_RESPONSE, SIZE_GET_RECORD_CALLID_RESPONSE, [&](uint8_t* p) {
    ::memcpy(p + layout::CALLID_RESPONSE_CALLID, id.data(), std::min<size_t>(id.size(), W_CALLID));
  });
}

inline std::vector<uint8_t> LogoutAlarm(const std::string& agent) {
  return CTestPeer::Packet(C_LOGOUT_ALARM, SIZE_LOGOUT_ALARM, [&](uint8_t* p) {
    ::memcpy(p + layout::LOGOUT_ALARM_AGENT, agent.data(), std::min<size_t>(agent.size(), W_ALARM_AGENT));
  });
}

// The marker of a batch's end: a log-out packet with this text in every
// field, which neither the control nor the manager ever sends.
constexpr const char* kBarrier = "~barrier~";

inline bool IsBarrier(const std::vector<uint8_t>& p) {
  return Code(p) == C_LOGOUT && Field(p, layout::LOGOUT_EXTNO, W_EXTNO) == kBarrier;
}

// Reads what one connection of a peer received, batch by batch. A batch
// ends with a barrier that the test sends on the link itself: TCP keeps the
// order, so once the barrier is there, everything the link sent before it
// is there too.
class CWire {
 public:
  CWire(CTestPeer& peer, int conn, int deadline_ms = 5000) : m_peer(peer), m_conn(conn), m_nDeadlineMs(deadline_ms) {}

  std::vector<std::vector<uint8_t>> Take(CORVInterface& link) {
    SendLogoutPacket(link, kBarrier, kBarrier, kBarrier);
    size_t end = 0;
    const bool arrived = WaitUntil(
        [&] {
          const auto all = m_peer.Packets(m_conn);
          for (size_t i = m_seen; i < all.size(); ++i) {
            if (IsBarrier(all[i])) {
              end = i;
              return true;
            }
          }
          return false;
        },
        m_nDeadlineMs);
    EXPECT_TRUE(arrived) << "the barrier did not arrive";
    if (!arrived) return {};
    const auto all = m_peer.Packets(m_conn);
    std::vector<std::vector<uint8_t>> batch(all.begin() + static_cast<std::ptrdiff_t>(m_seen),
                                            all.begin() + static_cast<std::ptrdiff_t>(end));
    m_seen = end + 1;
    return batch;
  }

 private:
  CTestPeer& m_peer;
  int m_conn;
  int m_nDeadlineMs;
  size_t m_seen = 0;
};

// The part of a fixture that the control's and the manager's tests share.
// Members are made before the derived fixture's and go after them: the log
// folder first, since every thread of the test logs into it.
class CLinkFixture : public ::testing::Test {
 protected:
  // For TearDown, once the control or the manager is gone: no receive
  // thread outlived `owner`, and none is left to join.
  void ExpectLinkThreadsEnded(const char* owner) {
    platform::SetMessageBoxPresenter({});
    g_bRun = false;
    EXPECT_TRUE(WaitUntil([] { return LiveLinkThreads() == 0; }, 10000)) << "a receive thread outlived " << owner;
    // Module end joins the ended threads; there is none in these binaries.
    EXPECT_EQ(JoinAllLinkThreads(1000), 0);
  }

  // A port on 127.0.0.1 that refuses connections: it listened a moment ago.
  void RefusedPort(uint16_t* port) {
    CTestPeer gone;
    ASSERT_TRUE(gone.Listen());
    *port = gone.Port();
    gone.StopListening();
  }

  size_t Mark() const { return m_log.Messages().size(); }
  std::vector<std::string> Since(size_t mark) const {
    const auto all = m_log.Messages();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end());
  }
  int CountLines(const std::string& line) const {
    int n = 0;
    for (const auto& m : m_log.Messages()) n += m == line ? 1 : 0;
    return n;
  }

  CLogDir m_log;
  CTestPeer m_main, m_sub;
};

}  // namespace tessor
