// What the control's tests share: a host that records the events it
// receives, and a fixture with an activated control and two scripted
// servers (on the shared base in tests/support/HostHarness.h).
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/LastLogin.h"
#include "common/RunFlag.h"
#include "control/TessorCtrl.h"
#include "control/Variant.h"
#include "link/NThread.h"
#include "link/ORVInterface.h"
#include "link/Protocol.h"
#include "platform/CodePage.h"
#include "platform/HostLoop.h"
#include "platform/MessageBox.h"
#include "platform/Thread.h"
#include "tests/support/HostHarness.h"
#include "tests/support/LogDir.h"
#include "tests/support/TestPeer.h"
#include "tests/support/Wait.h"

namespace tessor::testing {

using Packet = std::vector<uint8_t>;

constexpr int kDeadlineMs = 5000;

inline bool Pump(const std::function<bool()>& pred, int ms = kDeadlineMs) { return PumpUntil(pred, ms); }

struct SEvent {
  int nDispId;
  std::string strName;
  std::vector<CVariant> args;
};

// "Name arg ...": texts quoted (readable), numbers in decimal.
inline std::string Describe(const SEvent& e) {
  std::string s = e.strName;
  for (const auto& a : e.args) {
    if (a.vt == VT::BSTR)
      s += " \"" + platform::Cp949ToUtf8(a.str) + "\"";
    else
      s += " " + std::to_string(a.n);
  }
  return s;
}

// The host's event sink. Events arrive on the host thread only.
class CRecordingSink : public IEventSink {
 public:
  void OnEvent(int dispid, const char* name, const std::vector<CVariant>& args) override {
    const SEvent e{dispid, name, args};
    m_events.push_back(e);
    if (m_onEvent) m_onEvent(e);
  }
  std::vector<std::string> Described() const {
    std::vector<std::string> out;
    for (const auto& e : m_events) out.push_back(Describe(e));
    return out;
  }

  std::vector<SEvent> m_events;
  std::function<void(const SEvent&)> m_onEvent;  // runs inside the firing
};

inline std::vector<uint16_t> Codes(const std::vector<Packet>& batch) {
  std::vector<uint16_t> out;
  for (const auto& p : batch) out.push_back(Code(p));
  return out;
}

inline Packet LoginResult(uint16_t result, uint16_t recordType) {
  return CTestPeer::Packet(C_LOGIN_RESULT, SIZE_LOGIN_RESULT, [&](uint8_t* p) {
    PutU16(p + layout::LOGIN_RESULT_CODE, result);
    PutU16(p + layout::LOGIN_RESULT_RECTYPE, recordType);
  });
}

// An activated control (its window and the manager's exist) with a
// recording sink, as a host sets it up; no module start, so g_bRun is
// false until ConnectToORV.
class ControlFixture : public CLinkFixture {
 protected:
  void SetUp() override {
    g_bRun = false;
    LastLogin().ResetForTest();
    m_ctrl = std::make_unique<CTessorCtrl>();
    ASSERT_TRUE(m_ctrl->CreateControlWindow());
    m_ctrl->AddSink(&m_sink);
  }
  void TearDown() override {
    m_ctrl.reset();
    ExpectLinkThreadsEnded("the control");
  }

  CTessorCtrl& Ctrl() { return *m_ctrl; }
  // ConnectToORV to m_main and ConnectToORV2 to m_sub; both accepted.
  void ConnectBoth() {
    ASSERT_TRUE(m_main.Listen());
    ASSERT_TRUE(m_sub.Listen());
    ASSERT_EQ(Ctrl().ConnectToORV("127.0.0.1", I2(m_main.Port())), 1);
    ASSERT_EQ(Ctrl().ConnectToORV2("127.0.0.1", I2(m_sub.Port())), 1);
    ASSERT_TRUE(m_main.WaitAccepted(1, kDeadlineMs));
    ASSERT_TRUE(m_sub.WaitAccepted(1, kDeadlineMs));
  }
  std::vector<Packet> TakeMain() { return m_mainWire.Take(*Ctrl().Manager().MainLink()); }
  std::vector<Packet> TakeSub() { return m_subWire.Take(*Ctrl().Manager().SubLink()); }

  // Runs fn on a second thread, as a receive thread delivers to the
  // control, while the host thread pumps; returns when fn has returned.
  bool FromReceiveThread(const std::function<void()>& fn, int ms = 15000) {
    std::atomic<bool> done{false};
    std::thread receive([&] {
      fn();
      done = true;
    });
    const bool ok = Pump([&] { return done.load(); }, ms);
    if (!ok) Ctrl().DestroyWindow();  // releases the sender
    receive.join();
    return ok;
  }

  CWire m_mainWire{m_main, 0}, m_subWire{m_sub, 0};
  CRecordingSink m_sink;
  std::unique_ptr<CTessorCtrl> m_ctrl;
};

}  // namespace tessor::testing
