// The simulator's server: the worker thread and its readiness set, the listener,
// and the links (accept, the framer, sending with a bounded queue, closing
// for each reason), plus the queries the tests use.
#include <algorithm>

#include "link/Protocol.h"
#include "platform/Clock.h"
#include "platform/Listener.h"
#include "platform/Poller.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "tools/orvsim/JsonOutput.h"
#include "tools/orvsim/Layouts.h"
#include "tools/orvsim/OrvSim.h"
#include "tools/orvsim/SimLink.h"

namespace tessor {

using orvsim::AddFields;
using orvsim::CJsonLine;
using orvsim::CodeName;
using orvsim::SplitWords;
using orvsim::ToHex;

namespace {

// 4u << 20 is 4 MiB, counted as bytes still waiting in vecTx; SendPacket closes the link with
// kOverflow as soon as that backlog passes this limit.
constexpr size_t MAX_PENDING_SEND = 4u << 20;  // a client that reads nothing for this long is dropped
// 64 KiB is both the size of each recv in ReadLink and the amount of consumed prefix Feed lets
// build up in vecRx before it erases it.
constexpr size_t RECV_CHUNK = 64u << 10;
constexpr int RECV_ROUNDS = 16;       // fairness: at most 1 MiB per link per wait round
// Also used when the readiness set refuses a new socket; the worker's wait timeout counts down
// this pause before the listener is armed again.
constexpr int ACCEPT_PAUSE_MS = 100;  // after EMFILE and the like

// Keys in the readiness set: the wake-up, the listener, then link id + KEY_LINK,
// so that sorting a batch by key handles it in the old order (wake-up,
// listener, links by id).
constexpr uint64_t KEY_WAKE = 0;
constexpr uint64_t KEY_LISTEN = 1;
// A link with id 5 is registered under key 7, and WorkerMain subtracts KEY_LINK to find it again,
// so ids and the two fixed keys never collide.
constexpr uint64_t KEY_LINK = 2;

// Indexes by the enum's integer value, so the order of this array has to match the order of
// ECloseReason's values.
const char* ReasonText(int reason) {
  static const char* const names[] = {"peer", "error", "drop", "reset", "overflow", "stop"};
  return names[reason];
}


}  // namespace

COrvSim::COrvSim() : m_vecAccounts(DefaultAccounts()) {}

COrvSim::~COrvSim() { Stop(); }

// Returns false while a worker runs or has exited but not been joined. On any failure the wake-up
// and the set are closed again and the port is reset to 0, so a later Start begins clean.
bool COrvSim::Start(uint16_t port, const char* bind_addr) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bRunning || m_thread.joinable()) return false;
    m_strBindAddr = bind_addr != nullptr ? bind_addr : "127.0.0.1";
    m_nPort = port;
    // The wake-up goes into the set before the listener, so Stop can always interrupt the worker.
    // OpenListener replaces m_nPort with the bound port, which is how port 0 becomes a real one.
    if (!m_poller.Open() || !m_wake.Open() || !m_poller.Add(m_wake.Fd(), platform::POLL_IN, KEY_WAKE) ||
        !OpenListener()) {
      m_wake.Close();
      m_poller.Close();
      m_nPort = 0;
      return false;
    }
    m_bRunning = true;
    m_bStopping = false;
    // The new thread blocks on m_lock in WorkerMain until this guard is released, so it sees every
    // field set above.
    m_thread = std::thread(&COrvSim::WorkerMain, this);
  }
  // Runs outside m_lock, so the "listening" line queued by OpenListener is printed without holding
  // the lock.
  FlushOutput();
  return true;
}

// Does nothing when no worker exists. It must join without m_lock, because the worker retakes the
// lock after each wait to notice m_bStopping.
void COrvSim::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_thread.joinable()) return;
    m_bStopping = true;
    Wake();
  }
  m_thread.join();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_wake.Close();
    m_poller.Close();
    // Cleared only after the join, so Start refuses to run until this teardown is done.
    m_bStopping = false;
  }
  FlushOutput();
}

uint16_t COrvSim::Port() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_nPort;
}

void COrvSim::SetOutput(std::function<void(const std::string&)> output) {
  std::lock_guard<std::mutex> guard(m_outputLock);
  // Records whether the callable is non-empty, so other code can test it without calling it.
  m_bOutputSet = static_cast<bool>(output);
  m_fnOutput = std::move(output);
}

// Runs on the worker thread, holding m_lock except while it waits or emits.
void COrvSim::WorkerMain() {
  std::vector<platform::SPollEvent> events;
  std::unique_lock<std::mutex> lk(m_lock);
  m_workerId = std::this_thread::get_id();
  while (!m_bStopping) {
    // -1 waits with no limit. While accepting is paused, the wait is limited to the time left:
    // paused until 1100 at now 1030 gives 70 ms, after which the listener is armed again.
    int timeout = -1;
    if (m_hListen >= 0) {
      const uint64_t now = platform::MonotonicMs();
      if (now >= m_nAcceptPausedUntilMs) {
        ArmListener(true);
      } else {
        ArmListener(false);
        timeout = static_cast<int>(m_nAcceptPausedUntilMs - now);
      }
    }
    // The lock is released only for the wait, so queries and commands from other threads can run
    // during it.
    lk.unlock();
    int rc = m_poller.Wait(timeout, &events);
    lk.lock();
    if (m_bStopping) break;
    if (rc < 0) {
      // Not expected; do not spin on it.
      lk.unlock();
      platform::SleepMs(10);
      lk.lock();
      continue;
    }

    // Ordering by key handles the wake-up first, then the listener, then links in id order,
    // whatever order the set reported them.
    if (rc > 1)
      std::sort(events.begin(), events.begin() + rc,
                [](const platform::SPollEvent& x, const platform::SPollEvent& y) { return x.nKey < y.nKey; });
    for (int i = 0; i < rc; ++i) {
      const uint32_t re = events[i].nEvents;
      const uint64_t key = events[i].nKey;
      if (re == 0) continue;
      if (key == KEY_WAKE) {
        m_wake.Drain();
      } else if (key == KEY_LISTEN) {
        // The listener may have been closed and reopened since the wait.
        if (m_hListen >= 0) AcceptAll();
      } else {
        // The link may already be gone, closed by CloseLink while a command ran in an earlier
        // round.
        auto it = m_mapLinks.find(static_cast<int>(key - KEY_LINK));
        if (it == m_mapLinks.end()) continue;
        SLink& link = *it->second;
        // Queued output is flushed before input is read, so replies from this read are sent after
        // older bytes. A failed flush dooms the link and skips the read.
        if ((re & platform::POLL_OUT) && !link.eDoom) FlushLink(link);
        if (link.eDoom) continue;
        // A stalled link's input stays in the kernel, so for it only an error or hang-up ends the
        // link.
        if (!link.bStalled && (re & (platform::POLL_IN | platform::POLL_ERR | platform::POLL_HUP))) {
          ReadLink(link);  // a close or error shows in recv
        } else if (re & (platform::POLL_ERR | platform::POLL_HUP)) {
          Doom(link, ECloseReason::kError);
        }
      }
    }
    // Closing waits until the batch is done, so no SLink reference taken in the loop is freed
    // while still in use.
    CloseDoomed();

    std::deque<std::shared_ptr<SRequest>> requests;
    // Takes the whole queue at once; each request's result is set here, but bDone is set only
    // after the output flush below.
    requests.swap(m_queRequests);
    for (auto& req : requests) {
      req->strResult = Execute(SplitWords(req->strLine));
      // Links doomed by one command are closed before the next command runs, so it no longer sees
      // them.
      CloseDoomed();
    }

    lk.unlock();
    FlushOutput();  // a command's lines are out before its answer
    lk.lock();
    if (!requests.empty()) {
      for (auto& req : requests) req->bDone = true;
      m_cvDone.notify_all();
    }
  }

  // Stopping: everything goes, and callers still waiting are answered.
  std::vector<int> all;
  // Ids are copied first because CloseLink erases entries from the map while this loop runs.
  for (const auto& entry : m_mapLinks) all.push_back(entry.first);
  for (int id : all) CloseLink(id, ECloseReason::kStop);
  CloseListener();
  // Requests queued after the last round get an error answer, so no caller of Command is left
  // waiting.
  for (auto& req : m_queRequests) {
    req->strResult = "error: the simulator is stopping";
    req->bDone = true;
  }
  m_queRequests.clear();
  m_cvDone.notify_all();
  m_bRunning = false;
  m_workerId = std::thread::id();
  lk.unlock();
  FlushOutput();
}

bool COrvSim::OpenListener() {
  int fd = platform::SocketListen(m_strBindAddr.c_str(), m_nPort, platform::SocketMaxBacklog());
  if (fd < 0) return false;
  // On failure the socket is closed here, so m_hListen stays -1 and Start reports failure.
  if (!platform::SocketSetNonBlocking(fd) || !m_poller.Add(fd, platform::POLL_IN, KEY_LISTEN)) {
    platform::SocketClose(fd);
    return false;
  }
  // Set to true because the listener was just added to the set watching for input.
  m_bListenArmed = true;
  m_hListen = fd;
  m_nPort = platform::SocketLocalPort(fd);
  m_nAcceptPausedUntilMs = 0;
  Emit(CJsonLine().Str("event", "listening").Str("addr", m_strBindAddr).Int("port", m_nPort).Done());
  return true;
}

void COrvSim::CloseListener() {
  if (m_hListen < 0) return;
  m_poller.Remove(m_hListen);
  platform::SocketClose(m_hListen);
  m_hListen = -1;
  m_bListenArmed = false;
  Emit(CJsonLine().Str("event", "stopped-listening").Str("addr", m_strBindAddr).Int("port", m_nPort).Done());
}

// While accepting is paused the listener stays in the set with no events, so
// a full backlog does not wake the worker over and over.
void COrvSim::ArmListener(bool armed) {
  // The flag changes only when Modify succeeds, so a failed change is tried again on the next
  // round.
  if (m_hListen < 0 || armed == m_bListenArmed) return;
  if (m_poller.Modify(m_hListen, armed ? platform::POLL_IN : 0u, KEY_LISTEN)) m_bListenArmed = armed;
}

// Watches for input unless the link is stalled, and for room to send only
// while bytes wait in vecTx. Errors and hang-ups are always reported.
void COrvSim::UpdateInterest(SLink& link) {
  if (link.hSocket < 0 || !m_poller.IsOpen()) return;
  // A stalled link with bytes queued ends up watched for output only. A failed Modify dooms the
  // link, because the set no longer matches nEvents.
  uint32_t want = link.bStalled ? 0u : platform::POLL_IN;
  if (link.vecTx.size() > link.nTxStart) want |= platform::POLL_OUT;
  if (want == link.nEvents) return;
  if (m_poller.Modify(link.hSocket, want, static_cast<uint64_t>(link.nId) + KEY_LINK)) {
    link.nEvents = want;
  } else if (!link.eDoom) {
    Doom(link, ECloseReason::kError);
  }
}

void COrvSim::AcceptAll() {
  // Accepts until the queue is empty. kExhausted pauses accepting for ACCEPT_PAUSE_MS, and kRetry
  // simply tries the next connection at once.
  for (;;) {
    int fd = -1;
    uint16_t peerPort = 0;
    const platform::EAccept accepted = platform::SocketAcceptNonBlocking(m_hListen, &fd, &peerPort);
    if (accepted == platform::EAccept::kRetry) continue;
    if (accepted == platform::EAccept::kExhausted) m_nAcceptPausedUntilMs = platform::MonotonicMs() + ACCEPT_PAUSE_MS;
    if (accepted != platform::EAccept::kAccepted) return;  // kEmpty: the queue is empty
    auto link = std::make_unique<SLink>();
    link->nId = m_nNextLinkId++;
    link->hSocket = fd;
    link->strPeer = platform::SocketPeerAddress(fd);
    link->nPeerPort = peerPort;
    if (!m_poller.Add(fd, platform::POLL_IN, static_cast<uint64_t>(link->nId) + KEY_LINK)) {
      // Out of memory for the set: refuse this one like an accept failure.
      platform::SocketClose(fd);
      // Gives the id back, so ids stay in step with the links that were actually accepted.
      --m_nNextLinkId;
      m_nAcceptPausedUntilMs = platform::MonotonicMs() + ACCEPT_PAUSE_MS;
      return;
    }
    // Matches what Add registered, so UpdateInterest does not repeat the same Modify.
    link->nEvents = platform::POLL_IN;
    Emit(CJsonLine()
             .Str("event", "accept")
             .Int("link", link->nId)
             .Str("peer", link->strPeer)
             .Int("port", link->nPeerPort)
             .Done());
    m_mapLinks.emplace(link->nId, std::move(link));
  }
}

void COrvSim::ReadLink(SLink& link) {
  // A member rather than a thread_local: MinGW runs thread_local
  // destructors at other threads' exits.
  std::vector<uint8_t>& scratch = m_vecScratch;
  if (scratch.empty()) scratch.resize(RECV_CHUNK);
  // At most 16 reads of 64 KiB per wake-up. The loop also stops when Feed or recv dooms the link.
  for (int round = 0; round < RECV_ROUNDS && !link.eDoom; ++round) {
    long n = platform::SocketRecv(link.hSocket, scratch.data(), scratch.size());
    if (n > 0) {
      Feed(link, scratch.data(), static_cast<size_t>(n));
      // A read shorter than the buffer means the kernel had no more, which saves the final recv
      // that would block.
      if (static_cast<size_t>(n) < scratch.size()) return;  // drained
    } else if (n == 0) {
      // A zero-length read means the peer closed the connection.
      Doom(link, ECloseReason::kPeer);
    } else {
      if (!platform::SocketLastWouldBlock()) Doom(link, ECloseReason::kError);
      return;
    }
  }
}

// The framer: 16 header bytes, then BodyLength (offset 6) body bytes,
// whatever HeaderLength says. Partial packets wait in vecRx.
void COrvSim::Feed(SLink& link, const uint8_t* data, size_t len) {
  // Body bytes of an oversized packet that arrive in this chunk are dropped before the append, so
  // they never enter vecRx.
  if (link.nDiscard > 0) {
    const size_t skip = std::min(link.nDiscard, len);
    link.nDiscard -= skip;
    data += skip;
    len -= skip;
  }
  link.vecRx.insert(link.vecRx.end(), data, data + len);
  while (!link.eDoom && !link.bStalled) {
    const size_t avail = link.vecRx.size() - link.nRxStart;
    if (link.nDiscard > 0) {
      const size_t skip = std::min(link.nDiscard, avail);
      link.nDiscard -= skip;
      link.nRxStart += skip;
      // The skip reaches past the buffered bytes, so the framer waits for more input.
      if (link.nDiscard > 0) break;
      continue;
    }
    if (avail < HEADER_LENGTH) break;
    const uint8_t* p = link.vecRx.data() + link.nRxStart;
    const size_t body = GetU16(p + 6);
    // HandlePacket gets only the header with the oversized flag; the next 16 header bytes are then
    // read after body skipped bytes.
    if (body > static_cast<size_t>(MAX_PACKET_LENGTH)) {
      // Larger than any request: report the header, skip the body, keep the link.
      HandlePacket(link, p, body, true);
      link.nRxStart += HEADER_LENGTH;
      link.nDiscard = body;
      continue;
    }
    // For example, with a body length of 40, 56 buffered bytes are needed; with fewer, the partial
    // packet stays in vecRx for the next read.
    if (avail < HEADER_LENGTH + body) break;
    HandlePacket(link, p, body, false);
    link.nRxStart += HEADER_LENGTH + body;
  }
  // A fully consumed buffer is reset. Otherwise the consumed prefix is erased only once it passes
  // 64 KiB, so the erase cost is spread over many packets.
  if (link.nRxStart == link.vecRx.size()) {
    link.vecRx.clear();
    link.nRxStart = 0;
  } else if (link.nRxStart > RECV_CHUNK) {
    link.vecRx.erase(link.vecRx.begin(), link.vecRx.begin() + static_cast<long>(link.nRxStart));
    link.nRxStart = 0;
  }
}

void COrvSim::SendPacket(SLink& link, const uint8_t* data, size_t len, bool raw) {
  if (link.eDoom) return;
  // Each packet is logged before it is sent, in hex when raw, or by its code at offset 2 with its
  // decoded fields.
  CJsonLine json(OutputWanted());
  json.Str("dir", "out").Int("link", link.nId);
  if (raw) {
    json.Int("bytes", len).Str("raw", ToHex(data, len));
  } else {
    const uint16_t code = GetU16(data + 2);
    ++m_mapSent[code];
    json.Int("code", code).Str("name", CodeName(code)).Int("size", len);
    AddFields(json, code, data, len);
  }
  Emit(json.Done());

  size_t off = 0;
  // Writes go straight to the socket only when nothing is queued, so new bytes never overtake
  // older ones.
  if (link.vecTx.size() == link.nTxStart) {
    link.vecTx.clear();
    link.nTxStart = 0;
    while (off < len) {
      long n = platform::SocketSend(link.hSocket, data + off, len - off);
      if (n > 0) {
        off += static_cast<size_t>(n);
      } else {
        if (!platform::SocketLastWouldBlock()) {
          Doom(link, ECloseReason::kError);
          return;
        }
        break;
      }
    }
  }
  if (off < len) {
    link.vecTx.insert(link.vecTx.end(), data + off, data + len);
    // Only the unsent part counts toward the limit; passing it closes the link with kOverflow
    // instead of buffering without bound.
    if (link.vecTx.size() - link.nTxStart > MAX_PENDING_SEND) {
      Doom(link, ECloseReason::kOverflow);
      return;
    }
    // Adds POLL_OUT, so the worker calls FlushLink once the socket has room.
    UpdateInterest(link);
  }
}

// Sends queued bytes until empty or the socket would block. Once empty, the buffer is reset and
// POLL_OUT is dropped through UpdateInterest.
void COrvSim::FlushLink(SLink& link) {
  while (link.nTxStart < link.vecTx.size()) {
    long n = platform::SocketSend(link.hSocket, link.vecTx.data() + link.nTxStart, link.vecTx.size() - link.nTxStart);
    if (n > 0) {
      link.nTxStart += static_cast<size_t>(n);
    } else {
      if (!platform::SocketLastWouldBlock()) Doom(link, ECloseReason::kError);
      return;
    }
  }
  link.vecTx.clear();
  link.nTxStart = 0;
  UpdateInterest(link);
}

void COrvSim::Doom(SLink& link, ECloseReason reason) {
  // The id is queued only on the first call; a later call replaces the reason, so the last reason
  // given is the one used at close.
  if (!link.eDoom) m_vecDoomed.push_back(link.nId);
  link.eDoom = reason;
}

// Closes the doomed links in id order.
void COrvSim::CloseDoomed() {
  if (m_vecDoomed.empty()) return;
  std::vector<int> doomed;
  doomed.swap(m_vecDoomed);
  // Ids are sorted and duplicates removed, so links close in id order and each is closed once.
  std::sort(doomed.begin(), doomed.end());
  doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
  for (int id : doomed) {
    auto it = m_mapLinks.find(id);
    // Skips ids whose link is already gone or whose doom was cleared before this point.
    if (it != m_mapLinks.end() && it->second->eDoom) CloseLink(id, *it->second->eDoom);
  }
}

void COrvSim::CloseLink(int id, ECloseReason reason) {
  auto it = m_mapLinks.find(id);
  if (it == m_mapLinks.end()) return;
  const int fd = it->second->hSocket;
  IndexLogin(*it->second, -1);
  // The socket leaves the set before it is closed. kReset aborts it, kDrop closes after draining,
  // and every other reason uses a plain close.
  m_poller.Remove(fd);
  if (reason == ECloseReason::kReset) {
    platform::SocketAbort(fd);
  } else if (reason == ECloseReason::kDrop) {
    platform::SocketCloseDrained(fd);
  } else {
    platform::SocketClose(fd);
  }
  Emit(CJsonLine()
           .Str("event", "close")
           .Int("link", id)
           .Str("reason", ReasonText(static_cast<int>(reason)))
           .Done());
  // Erasing frees the SLink, so no reference to it may be used after this line.
  m_mapLinks.erase(it);
}

size_t COrvSim::LinkCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_mapLinks.size();
}

std::vector<int> COrvSim::LinkIds() {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<int> ids;
  for (const auto& entry : m_mapLinks) ids.push_back(entry.first);
  return ids;
}

// Copies each link's fields under m_lock, so callers get a snapshot that later worker changes do
// not touch.
std::vector<SOrvLinkInfo> COrvSim::Links() {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<SOrvLinkInfo> v;
  for (const auto& [id, link] : m_mapLinks) {
    SOrvLinkInfo info;
    info.nId = id;
    info.strPeer = link->strPeer;
    info.nPeerPort = link->nPeerPort;
    info.bLoggedIn = link->bLoggedIn;
    info.bStalled = link->bStalled;
    info.strAID = link->strAID;
    info.strExtNo = link->strExtNo;
    info.strTenant = link->strTenant;
    v.push_back(std::move(info));
  }
  return v;
}

bool COrvSim::IsListening() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_hListen >= 0;
}

size_t COrvSim::PacketsReceived(uint16_t code) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_mapReceived.find(code);
  return it == m_mapReceived.end() ? 0 : it->second;
}

size_t COrvSim::PacketsSent(uint16_t code) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_mapSent.find(code);
  return it == m_mapSent.end() ? 0 : it->second;
}

bool COrvSim::WaitFor(std::function<bool()> pred, int ms) {
  // A negative ms is treated as 0, so pred is still checked at least once. pred is called without
  // m_lock and is polled once per millisecond.
  const uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(ms < 0 ? 0 : ms);
  for (;;) {
    if (pred()) return true;
    if (platform::MonotonicMs() >= deadline) return false;
    platform::SleepMs(1);
  }
}


// Caller holds m_lock.
void COrvSim::Wake() {
  // Makes the worker's wait return, so it rechecks m_bStopping and the request queue.
  m_wake.Signal();
}

}  // namespace tessor
