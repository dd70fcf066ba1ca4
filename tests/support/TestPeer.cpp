/*
 * Runs a loopback TCP server for tests on one background I/O thread. Listen opens the listener and
 * a socket pair used as a wake-up channel. IoMain then polls the wake end, the listener and every
 * readable connection: it accepts, appends received bytes and cuts them into packets. Test threads
 * read the recorded state under m_lock and wait on m_cv. Socket changes (close, reset, stop
 * reading, reopening the listener) go through RunOnIo and run on the I/O thread between polls,
 * while Send writes from the caller's thread under the connection's sendLock.
 */
#include "tests/support/TestPeer.h"

#include <algorithm>
#include <chrono>

#include "link/Protocol.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

namespace tessor {

namespace {

constexpr int LISTEN_BACKLOG = 16;
constexpr int SMALL_RCVBUF = 4096;   // the kernel doubles it and keeps a floor
// Bounds the whole of one Send, not each wait for room inside it.
constexpr int SEND_TIMEOUT_MS = 5000;

// Turns a relative wait into the absolute time wait_until needs; a negative ms is clamped to now,
// so the wait only checks its predicate once.
std::chrono::steady_clock::time_point Deadline(int ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
}

}  // namespace

// Held by shared_ptr so a test thread can keep using one after it has let go of m_lock, as Send
// does.
struct CTestPeer::SConn {
  // Guards h against a close while a test thread sends. h is written on the
  // I/O thread holding m_lock and sendLock; readers hold either.
  std::mutex sendLock;
  // Set to -1 once closed or reset; Send, Close and Reset test it under sendLock before touching
  // the socket.
  int h = -1;
  // The rest: m_lock.
  bool bReading = true;
  // Set when recv reports end of stream or a real error; from then on the connection is never
  // polled again.
  bool bPeerClosed = false;
  // Every byte received, in order and never trimmed, so RawBytes returns the full history,
  // including bytes that do not yet form a packet.
  std::vector<uint8_t> raw;
  size_t nFramed = 0;  // raw bytes already cut into packets
  // Each entry is a copy of one whole packet from raw: the header plus the body it declares.
  std::vector<std::vector<uint8_t>> packets;
};

CTestPeer::CTestPeer() = default;

CTestPeer::~CTestPeer() { Stop(); }

// Only OpenListener reads this flag, so a listener that is already open keeps its buffer size.
void CTestPeer::SetSmallReceiveBuffer(bool small) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_bSmallRcvBuf = small;
}

// Caller holds m_lock.
bool CTestPeer::OpenListener(uint16_t port, int backlog) {
  // Before listen(), so that the window offered in the handshake is small too.
  int fd = platform::SocketListen("127.0.0.1", port, backlog, m_bSmallRcvBuf ? SMALL_RCVBUF : 0);
  if (fd < 0) return false;
  // Non-blocking so that AcceptAll can loop until accept fails instead of stopping the I/O thread.
  platform::SocketSetNonBlocking(fd);
  // Reads the bound port back, so port 0 turns into the real ephemeral port, which ListenAgain
  // later binds again.
  m_nPort = platform::SocketLocalPort(fd);
  m_hListen = fd;
  return true;
}

// Refuses a second start: while the thread runs or is not yet joined, while a listener is open, or
// in black-hole mode.
bool CTestPeer::Listen(uint16_t port) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_bIoRunning || m_thread.joinable() || m_hListen >= 0 || !m_vecBlackHole.empty()) return false;
  if (!OpenListener(port, LISTEN_BACKLOG)) return false;
  int pair[2];
  // If the wake pair cannot be made, the listener is closed again so that a later Listen starts
  // from a clean state.
  if (!platform::SocketPair(pair)) {
    platform::SocketClose(m_hListen);
    m_hListen = -1;
    return false;
  }
  m_hWake = pair[0];
  m_hWakeRead = pair[1];
  platform::SocketSetNonBlocking(m_hWake);
  platform::SocketSetNonBlocking(m_hWakeRead);
  // Set under m_lock before the thread starts, so a RunOnIo right after Listen queues its task
  // instead of running it inline.
  m_bStopping = false;
  m_bIoRunning = true;
  m_thread = std::thread(&CTestPeer::IoMain, this);
  return true;
}

uint16_t CTestPeer::Port() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_nPort;
}

// Done on the I/O thread, so the close falls between polls; the next round rebuilds the poll set
// and skips the negative handle.
void CTestPeer::StopListening() {
  RunOnIo([this] {
    platform::SocketClose(m_hListen);
    m_hListen = -1;
  });
}

// Binds m_nPort, the port first bound. It reports success without reopening if a listener is still
// open, and false after Stop.
bool CTestPeer::ListenAgain() {
  bool ok = false;
  RunOnIo([this, &ok] {
    if (!m_bIoRunning) return;  // stopped: nobody would accept
    ok = m_hListen >= 0 || OpenListener(m_nPort, LISTEN_BACKLOG);
  });
  return ok;
}

bool CTestPeer::ListenBlackHole() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_bIoRunning || m_hListen >= 0 || !m_vecBlackHole.empty()) return false;
  // Backlog 0 still queues one connection; once the queue is full the kernel
  // drops SYNs instead of refusing them, so a connect just waits.
  if (!OpenListener(0, 0)) return false;
  // The listener is moved into m_vecBlackHole and m_hListen stays -1, so no thread starts and
  // nothing accepts, which keeps the queue full.
  m_vecBlackHole.push_back(m_hListen);
  m_hListen = -1;
  // Connect to ourselves until one connect stays pending: that proves the
  // queue is full. The first is expected to complete, the second to hang.
  for (int i = 0; i < 3; ++i) {
    int fd = platform::SocketCreateTcp();
    if (fd < 0) break;
    m_vecBlackHole.push_back(fd);
    platform::SocketSetNonBlocking(fd);
    const auto started = platform::SocketConnectStart(fd, platform::ParseIPv4("127.0.0.1"), m_nPort);
    if (started == platform::ConnectStart::kConnected) continue;
    if (started == platform::ConnectStart::kFailed) break;
    // The first pending connect gets 2 s and later ones 300 ms; a writable or failed socket lets
    // the loop try again. Example: connect 0 completes from the queue, connect 1 times out, and
    // the hole is ready.
    if (platform::PollWritable(fd, i == 0 ? 2000 : 300) == platform::WAIT_TIMEOUT) return true;  // pending: the hole is ready
  }
  // Three tries without a connect left pending, or a socket that could not be made: everything is
  // closed, and port 0 reports that there is no hole.
  for (int fd : m_vecBlackHole) platform::SocketClose(fd);
  m_vecBlackHole.clear();
  m_nPort = 0;
  return false;
}

// Sets m_bStopping and wakes the thread under m_lock, then joins without the lock, because IoMain
// needs m_lock to finish its last round.
void CTestPeer::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bStopping = true;
    Wake();
  }
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard<std::mutex> guard(m_lock);
  // Sockets are closed only after the join, so CloseAll never races the I/O thread. m_vecConns is
  // kept, so recorded bytes and packets stay readable.
  CloseAll();
  m_bStopping = false;
  m_cv.notify_all();
}

// Caller holds m_lock; the I/O thread has ended.
void CTestPeer::CloseAll() {
  // Taking each sendLock lets a Send in progress finish before its handle is closed and set to -1.
  for (auto& conn : m_vecConns) {
    std::lock_guard<std::mutex> send(conn->sendLock);
    platform::SocketClose(conn->h);
    conn->h = -1;
  }
  platform::SocketClose(m_hListen);
  m_hListen = -1;
  for (int fd : m_vecBlackHole) platform::SocketClose(fd);
  m_vecBlackHole.clear();
  platform::SocketClose(m_hWake);
  platform::SocketClose(m_hWakeRead);
  m_hWake = m_hWakeRead = -1;
}

// Caller holds m_lock.
void CTestPeer::Wake() {
  // There is no wake pair before Listen or after CloseAll, and then no thread to wake.
  if (m_hWake < 0) return;
  const char one = 1;
  platform::SocketSend(m_hWake, &one, 1);  // a full pair still wakes the thread
}

// Runs task on the I/O thread (or here when it does not run), with m_lock
// held, and returns when it has run.
void CTestPeer::RunOnIo(const std::function<void()>& task) {
  std::unique_lock<std::mutex> lk(m_lock);
  if (!m_bIoRunning) {
    task();
    m_cv.notify_all();
    return;
  }
  // Each task gets a ticket. IoMain adds the number of tasks it ran to m_nTasksDone, so with two
  // tasks queued earlier this one gets ticket 3 and returns once three have run. Tasks run in the
  // order they were queued.
  m_vecTasks.push_back(task);
  const uint64_t ticket = ++m_nTasksQueued;
  Wake();
  // The wait releases m_lock, which IoMain needs in order to run the task.
  m_cv.wait(lk, [&] { return m_nTasksDone >= ticket; });
}

// Holds m_lock at all times except while blocked in the poll.
void CTestPeer::IoMain() {
  std::vector<platform::SPollFd> fds;
  std::vector<std::shared_ptr<SConn>> polled;  // per entry from index 2 on
  std::unique_lock<std::mutex> lk(m_lock);
  auto readable = [](int fd) {
    platform::SPollFd p;
    p.fd = fd;
    p.bRead = true;
    return p;
  };
  for (;;) {
    // Rebuilt every round from the current state, so closes, StopReading and listener changes made
    // by tasks take effect at the next poll. Entry 0 is the wake end, entry 1 the listener, and
    // entry i from 2 on is polled[i-2].
    fds.clear();
    polled.clear();
    fds.push_back(readable(m_hWakeRead));
    fds.push_back(readable(m_hListen));  // a negative fd is skipped
    for (auto& conn : m_vecConns) {
      if (conn->h < 0 || !conn->bReading || conn->bPeerClosed) continue;
      fds.push_back(readable(conn->h));
      polled.push_back(conn);
    }
    // Checked after the set is built and still under the lock, so a Stop made before this point is
    // seen before the thread blocks.
    if (m_bStopping) break;
    lk.unlock();
    // Waits without a time limit; only the wake pair, the listener or a connection ends it, which
    // is why every request that changes state writes to the wake pair.
    int rc = platform::PollSockets(fds.data(), fds.size(), -1);
    lk.lock();
    // A failed poll just retries with a fresh set.
    if (rc < 0) continue;

    // Drained completely, so a burst of wake bytes costs one round rather than one round per byte.
    if (fds[0].bReady) {
      char drain[64];
      while (platform::SocketRecv(m_hWakeRead, drain, sizeof(drain)) > 0) {
      }
    }
    // Accepts only if the ready descriptor is still the current listener.
    if (fds[1].bReady && m_hListen == fds[1].fd) AcceptAll();
    for (size_t i = 2; i < fds.size(); ++i)
      if (fds[i].bReady) ReadConn(*polled[i - 2]);

    // Tasks run after this round's I/O and under m_lock. m_nTasksDone then grows by the number
    // run, which releases every RunOnIo caller whose ticket it reaches.
    std::vector<std::function<void()>> tasks;
    tasks.swap(m_vecTasks);
    for (auto& task : tasks) task();
    m_nTasksDone += tasks.size();
    m_cv.notify_all();
  }
  // Tasks queued while stopping still run, so that no caller waits forever.
  for (auto& task : m_vecTasks) task();
  m_nTasksDone += m_vecTasks.size();
  m_vecTasks.clear();
  // Cleared under m_lock, so any later RunOnIo runs its task inline instead of waiting for a
  // thread that is gone.
  m_bIoRunning = false;
  m_cv.notify_all();
}

// I/O thread, m_lock held.
void CTestPeer::AcceptAll() {
  for (;;) {
    int fd = platform::SocketAccept(m_hListen);
    if (fd < 0) return;  // none left (or one aborted: the next poll tells)
    platform::SocketSetNonBlocking(fd);
    // Appended in accept order, so the index is the conn number tests use and Find's -1 picks the
    // newest connection.
    auto conn = std::make_shared<SConn>();
    conn->h = fd;
    m_vecConns.push_back(std::move(conn));
    m_cv.notify_all();
  }
}

// I/O thread, m_lock held.
void CTestPeer::ReadConn(SConn& conn) {
  uint8_t buf[65536];
  // Drains everything available before framing, so one poll round takes all queued bytes.
  for (;;) {
    long n = platform::SocketRecv(conn.h, buf, sizeof(buf));
    if (n > 0) {
      conn.raw.insert(conn.raw.end(), buf, buf + n);
      continue;
    }
    // A would-block ends the drain normally; end of stream or any other error marks the peer
    // closed, which also drops the socket from later polls.
    if (n == 0 || !platform::SocketLastWouldBlock()) conn.bPeerClosed = true;
    break;
  }
  // Cut whole packets: 16 header bytes, then BodyLength at offset 6.
  for (;;) {
    const size_t avail = conn.raw.size() - conn.nFramed;
    if (avail < HEADER_LENGTH) break;
    const uint8_t* p = conn.raw.data() + conn.nFramed;
    // Example: BodyLength 128 gives a 144-byte packet; with only 100 bytes past nFramed the loop
    // stops and waits for more data.
    const size_t total = HEADER_LENGTH + GetU16(p + 6);
    if (avail < total) break;
    conn.packets.emplace_back(p, p + total);
    // nFramed now points at the next header. raw keeps the framed bytes as well.
    conn.nFramed += total;
  }
  m_cv.notify_all();
}

// Caller holds m_lock.
std::shared_ptr<CTestPeer::SConn> CTestPeer::Find(int conn) const {
  // Index rule: an empty list or an index past the end gives null, and any negative index gives
  // the newest connection.
  if (m_vecConns.empty()) return nullptr;
  if (conn < 0) return m_vecConns.back();
  if (static_cast<size_t>(conn) >= m_vecConns.size()) return nullptr;
  return m_vecConns[static_cast<size_t>(conn)];
}

std::shared_ptr<CTestPeer::SConn> CTestPeer::FindLocked(int conn) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return Find(conn);
}

int CTestPeer::AcceptedCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return static_cast<int>(m_vecConns.size());
}

// Counts every accept, including those made before the call; returns false if the time runs out.
bool CTestPeer::WaitAccepted(int n, int ms) const {
  std::unique_lock<std::mutex> lk(m_lock);
  return m_cv.wait_until(lk, Deadline(ms), [&] { return static_cast<int>(m_vecConns.size()) >= n; });
}

std::vector<std::vector<uint8_t>> CTestPeer::Packets(int conn) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto c = Find(conn);
  return c ? c->packets : std::vector<std::vector<uint8_t>>();
}

bool CTestPeer::WaitPackets(size_t n, int ms, int conn) const {
  std::unique_lock<std::mutex> lk(m_lock);
  // Find runs again on each wake-up, so with conn -1 the wait follows whichever connection is
  // newest at that moment.
  return m_cv.wait_until(lk, Deadline(ms), [&] {
    auto c = Find(conn);
    return c && c->packets.size() >= n;
  });
}

std::vector<uint8_t> CTestPeer::RawBytes(int conn) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto c = Find(conn);
  return c ? c->raw : std::vector<uint8_t>();
}

bool CTestPeer::WaitRawBytes(size_t n, int ms, int conn) const {
  std::unique_lock<std::mutex> lk(m_lock);
  return m_cv.wait_until(lk, Deadline(ms), [&] {
    auto c = Find(conn);
    return c && c->raw.size() >= n;
  });
}

bool CTestPeer::PeerClosed(int conn) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto c = Find(conn);
  return c && c->bPeerClosed;
}

bool CTestPeer::WaitPeerClosed(int ms, int conn) const {
  std::unique_lock<std::mutex> lk(m_lock);
  return m_cv.wait_until(lk, Deadline(ms), [&] {
    auto c = Find(conn);
    return c && c->bPeerClosed;
  });
}

bool CTestPeer::Send(const std::vector<uint8_t>& bytes, int conn) {
  // FindLocked lets go of m_lock before sending, so a send that blocks never stalls the I/O
  // thread; sendLock alone keeps the handle open.
  auto c = FindLocked(conn);
  if (!c) return false;
  std::lock_guard<std::mutex> send(c->sendLock);
  if (c->h < 0) return false;
  const uint64_t deadline = platform::MonotonicMs() + SEND_TIMEOUT_MS;
  size_t off = 0;
  while (off < bytes.size()) {
    long n = platform::SocketSend(c->h, bytes.data() + off, bytes.size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    // A zero return or a would-block waits for room, up to the time left; any other error fails at
    // once.
    if (n < 0 && !platform::SocketLastWouldBlock()) return false;
    const uint64_t now = platform::MonotonicMs();
    if (now >= deadline) return false;
    // The result of the poll is ignored; the next send attempt decides what happened.
    platform::PollWritable(c->h, static_cast<int>(deadline - now));
  }
  return true;
}

// Example: 10 bytes with sizes {4, 0, 20} send 4 bytes, skip the 0, then send 6 (clamped to what
// is left), so no tail piece is needed.
bool CTestPeer::SendPieces(const std::vector<uint8_t>& bytes, const std::vector<size_t>& pieceSizes, int delayMs,
                           int conn) {
  size_t off = 0;
  bool first = true;
  auto piece = [&](size_t n) {
    // The delay only falls between pieces, never before the first one.
    if (!first && delayMs > 0) platform::SleepMs(delayMs);
    first = false;
    std::vector<uint8_t> part(bytes.begin() + static_cast<long>(off), bytes.begin() + static_cast<long>(off + n));
    off += n;
    return Send(part, conn);
  };
  for (size_t size : pieceSizes) {
    const size_t n = std::min(size, bytes.size() - off);
    if (n == 0) continue;
    if (!piece(n)) return false;
  }
  if (off < bytes.size() && !piece(bytes.size() - off)) return false;
  return true;
}

void CTestPeer::Close(int conn) {
  // Runs on the I/O thread so the socket has left the poll set before it is closed; sendLock waits
  // out any Send still running.
  RunOnIo([this, conn] {
    auto c = Find(conn);
    if (!c) return;
    std::lock_guard<std::mutex> send(c->sendLock);
    platform::SocketClose(c->h);
    c->h = -1;
  });
}

void CTestPeer::Reset(int conn) {
  RunOnIo([this, conn] {
    auto c = Find(conn);
    if (!c) return;
    std::lock_guard<std::mutex> send(c->sendLock);
    if (c->h < 0) return;
    // SocketAbort ends the connection with a reset rather than a FIN, as Reset's declaration
    // describes.
    platform::SocketAbort(c->h);
    c->h = -1;
  });
}

void CTestPeer::StopReading(int conn) {
  // When RunOnIo returns, the round that might read has ended and the next poll leaves this socket
  // out, so no more reads happen.
  RunOnIo([this, conn] {
    if (auto c = Find(conn)) c->bReading = false;
  });
}

void CTestPeer::ResumeReading(int conn) {
  RunOnIo([this, conn] {
    if (auto c = Find(conn)) c->bReading = true;
  });
}

std::vector<uint8_t> CTestPeer::Packet(uint16_t code, size_t total, std::function<void(uint8_t*)> fill) {
  // A total below HEADER_LENGTH is raised to a bare header. BodyLength is computed from the final
  // size: total 40 gives 24, and total 5 gives 16 bytes with BodyLength 0.
  std::vector<uint8_t> v(std::max<size_t>(total, HEADER_LENGTH), 0);
  PutU16(v.data() + 0, LEAD_DEFAULT);
  PutU16(v.data() + 2, code);
  PutU16(v.data() + 4, HEADER_LENGTH);
  PutU16(v.data() + 6, static_cast<uint16_t>(v.size() - HEADER_LENGTH));
  // fill runs last, so it can also overwrite the header fields written above.
  if (fill) fill(v.data());
  return v;
}

// Writes the fields exactly as given, so headerLen and bodyLen may disagree with the 16 bytes
// actually returned.
std::vector<uint8_t> CTestPeer::RawHeader(uint16_t code, uint16_t headerLen, uint16_t bodyLen) {
  std::vector<uint8_t> v(HEADER_LENGTH, 0);
  PutU16(v.data() + 0, LEAD_DEFAULT);
  PutU16(v.data() + 2, code);
  PutU16(v.data() + 4, headerLen);
  PutU16(v.data() + 6, bodyLen);
  return v;
}

}  // namespace tessor
