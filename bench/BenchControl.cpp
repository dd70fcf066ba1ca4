// The harness's side of the control: the event recorder, pumping the host
// loop, and the controls and links the figure groups measure (declared in
// BenchSupport.h).
#include <stdio.h>

#include "bench/BenchSupport.h"
#include "common/RunFlag.h"
#include "platform/HostLoop.h"
#include "platform/Thread.h"

namespace tessor::bench {

void CEventLog::OnEvent(int dispid, const char*, const std::vector<CVariant>&) {
  // The time is taken before any check, so the stamp is as close as possible to delivery.
  const uint64_t t = NowNs();
  // m_count and m_last are indexed by dispid, so only ids 0 to 7 are recorded.
  if (dispid < 0 || dispid >= 8) return;
  ++m_count[dispid];
  m_last[dispid] = t;
  if (dispid != DISPID_EVENT_SETCURRENTCALLID) return;
  m_nCallIds.fetch_add(1);
  // Times are kept only while capacity remains, so push_back never reallocates inside a measured
  // window.
  if (m_bKeep && m_times.size() < m_times.capacity()) m_times.push_back(t);
}

bool Pump(const std::function<bool()>& pred, int ms) {
  // This runs the calling thread's host loop until pred holds or ms elapse, and returns whether
  // pred held.
  return platform::CHostLoop::ForCurrentThread()->RunUntil(pred, ms);
}

void PumpFor(int ms) { platform::CHostLoop::ForCurrentThread()->RunFor(ms); }

bool ConnectBothAndLogin(CTessorCtrl& ctrl, CEventLog& events, uint16_t port) {
  // Counting from the current total means logins seen earlier cannot satisfy the waits below.
  const int base = events.Count(DISPID_EVENT_LOGINSUCCESS);
  // An I2 port: the control takes its low 16 bits, so ports above 32767 work.
  const auto p = static_cast<int16_t>(port);
  if (ctrl.ConnectToORV("127.0.0.1", p) != 1) return false;
  ctrl.LoginToORV(kExtNo, kAID, kPWD, kTenant);
  if (!Pump([&] { return events.Count(DISPID_EVENT_LOGINSUCCESS) >= base + 1; }, 3000)) return false;
  // The sub link logs in by itself with the stored login.
  if (ctrl.ConnectToORV2("127.0.0.1", p) != 1) return false;
  return Pump([&] { return events.Count(DISPID_EVENT_LOGINSUCCESS) >= base + 2; }, 3000);
}

double WaitCallIdEvent(CEventLog& events, int before, uint64_t t0) {
  if (!Pump([&] { return events.Count(DISPID_EVENT_SETCURRENTCALLID) > before; }, 3000))
    Fail("no SetCurrentCallID within 3 s");
  // The latency runs to the event's own timestamp, not to when Pump noticed it, so loop wake-up
  // delay is left out.
  return NsToMs(events.LastNs(DISPID_EVENT_SETCURRENTCALLID) - t0);
}

double AskCallId(CTessorCtrl& ctrl, CEventLog& events) {
  const int before = events.Count(DISPID_EVENT_SETCURRENTCALLID);
  const uint64_t t0 = NowNs();
  ctrl.GetCallID(kExtNo, kAID, kTenant);
  return WaitCallIdEvent(events, before, t0);
}

// ---- a control beside a draining peer -------------------------------------------------

void SPeerControl::Connect() {
  if (!peer.Start()) Fail("peer listen");
  if (!ctrl.CreateControlWindow()) Fail("control window");
  ctrl.AddSink(&events);
  if (ctrl.ConnectToORV("127.0.0.1", I2Port(peer.Port())) != 1) Fail("ConnectToORV to the peer");
  // The peer's first accepted connection is the control's link, and writing to it plays the
  // server's side.
  hPeerConn = peer.Connection(0, 3000);
  if (hPeerConn < 0) Fail("peer accept");
}

double OneCallIdEvent(SPeerControl& pc, int i) {
  char id[32];
  ::snprintf(id, sizeof(id), "20240305-%06d", i);
  uint8_t pkt[240];
  BuildCallIdResponse(pkt, id);
  const int before = pc.events.Count(DISPID_EVENT_SETCURRENTCALLID);
  const uint64_t t0 = NowNs();
  if (!WriteAll(pc.hPeerConn, pkt, sizeof(pkt))) Fail("peer write");
  return WaitCallIdEvent(pc.events, before, t0);
}

// ---- a control beside the simulator ------------------------------------------------------

CSimControl::CSimControl(bool bLogin) {
  if (!m_sim.Start()) Fail("simulator start");
  m_pCtrl = std::make_unique<CTessorCtrl>();
  if (!m_pCtrl->CreateControlWindow()) Fail("control window");
  m_pCtrl->AddSink(&m_events);
  if (bLogin && !ConnectAndLogin()) Fail("connect and log in both links");
}

CSimControl::~CSimControl() {
  // The sink is removed before disconnecting, so events raised by the disconnect do not reach
  // m_events.
  m_pCtrl->RemoveSink(&m_events);
  m_pCtrl->DisconnectFromORV();
}

// ---- a link beside a draining peer ---------------------------------------------------------

void CPeerLink::Start() {
  if (!m_peer.Start()) Fail("peer listen");
  // g_bRun must be set before the link's thread starts; the destructor clears it to end that
  // thread.
  g_bRun = true;
  m_pLink = CORVInterface::Create();
  m_pLink->SetOwner(this);
  if (!m_pLink->m_socket.Connect("127.0.0.1", m_peer.Port())) Fail("link connect");
  m_pLink->Start();
  m_hConn = m_peer.Connection(0, 3000);
  if (m_hConn < 0) Fail("peer accept");
}

CPeerLink::~CPeerLink() {
  if (!m_pLink) return;
  g_bRun = false;
  // Closing the socket unblocks the receive thread, and detaching the owner stops NotifyCallID
  // from being called on this object before waiting up to 1 s for the thread to exit.
  m_pLink->BeginTearDown();
  m_pLink->m_socket.Close();
  m_pLink->DetachOwner();
  m_pLink->WaitForExit(1000);
}

void CPeerLink::NotifyCallID(const char*) {
  // This is called on the link's receive thread; the time is stored before the count rises, so a
  // waiter that sees the new count also reads this packet's time.
  m_nLastNs.store(NowNs());
  m_nCount.fetch_add(1);
  m_nCount.notify_one();
}

double CPeerLink::WriteAndWaitDecoded(const uint8_t* pkt, size_t len) {
  const int before = m_nCount.load();
  const uint64_t t0 = NowNs();
  if (!WriteAll(m_hConn, pkt, len)) Fail("peer write");
  const uint64_t deadline = t0 + 3000000000ULL;
  int seen;
  while ((seen = m_nCount.load()) == before && NowNs() < deadline) m_nCount.wait(seen);
  if (m_nCount.load() == before) Fail("the link did not decode a packet within 3 s");
  return NsToMs(m_nLastNs.load() - t0);
}

}  // namespace tessor::bench
