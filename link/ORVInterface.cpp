#include "link/ORVInterface.h"

#include <new>

#include "common/LastLogin.h"
#include "common/Log.h"
#include "common/RunFlag.h"
#include "link/Decoder.h"
#include "link/Framing.h"
#include "link/Protocol.h"
#include "platform/Thread.h"

namespace tessor {

namespace {
std::atomic<uint64_t> g_nNextLinkSerial{1};
std::atomic<uint64_t> g_nNextRequestSeq{1};
}  // namespace

CORVInterface::CORVInterface()
    : m_nSerial(g_nNextLinkSerial.fetch_add(1)), m_pSendToken(std::make_shared<platform::CSendToken>()) {}

CORVInterface::~CORVInterface() {
  if (m_socket.IsConnected()) m_socket.Close();
}

std::shared_ptr<CORVInterface> CORVInterface::Create() { return std::make_shared<CORVInterface>(); }

void CORVInterface::SetOwner(ILinkOwner* pOwner) {
  std::lock_guard<std::mutex> guard(m_lockOwner);
  m_pOwner = pOwner;
}

CORVInterface::COwnerCall::COwnerCall(CORVInterface& link) : m_link(link), m_pOwner(nullptr) {
  std::lock_guard<std::mutex> guard(link.m_lockOwner);
  if (link.m_pOwner != nullptr && !link.m_bTearDown.load()) {
    m_pOwner = link.m_pOwner;
    ++link.m_nOwnerCalls;
  }
}

CORVInterface::COwnerCall::~COwnerCall() {
  if (m_pOwner == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(m_link.m_lockOwner);
    --m_link.m_nOwnerCalls;
  }
  m_link.m_cvOwner.notify_all();
}

void CORVInterface::BeginTearDown() {
  m_bTearDown = true;
  platform::CancelSends(m_pSendToken);
}

void CORVInterface::OnModuleEnd() {
  BeginTearDown();
  m_socket.Close();
}

void CORVInterface::DetachOwner() {
  std::unique_lock<std::mutex> lock(m_lockOwner);
  m_pOwner = nullptr;
  // Calls in progress are bounded: their messages to the host thread were
  // cancelled and none of them holds the count while a box is open.
  m_cvOwner.wait(lock, [this] { return m_nOwnerCalls == 0; });
}

uint64_t CORVInterface::BeginRequest(ERequest e) {
  const uint64_t nSeq = g_nNextRequestSeq.fetch_add(1);
  std::lock_guard<std::mutex> guard(m_lockRequests);
  m_queAwaited.push_back({e, nSeq});
  return nSeq;
}

void CORVInterface::EndRequest(uint64_t nSeq, bool bSent) {
  if (bSent) return;
  std::lock_guard<std::mutex> guard(m_lockRequests);
  for (auto it = m_queAwaited.begin(); it != m_queAwaited.end(); ++it) {
    if (it->nSeq != nSeq) continue;
    m_queAwaited.erase(it);
    return;
  }
}

SLoginState CORVInterface::LoginStateLocked() const {
  if (m_queAwaited.empty()) return m_lastAnswered;
  // The latest request sent decides until it is answered.
  if (m_queAwaited.back().e == ERequest::kLogOff) return {ELoginState::kOff, -1};
  return {ELoginState::kPending, -1};
}

SLoginState CORVInterface::LoginState() const {
  std::lock_guard<std::mutex> guard(m_lockRequests);
  return LoginStateLocked();
}

SPairedAnswer CORVInterface::PairAnswer(ERequest e, int nCode) {
  std::lock_guard<std::mutex> guard(m_lockRequests);
  SPairedAnswer answer;
  auto it = m_queAwaited.begin();
  while (it != m_queAwaited.end() && it->e != e) ++it;
  if (it != m_queAwaited.end()) {
    // Requests before it of the other kind went unanswered (a server
    // answers in order): they await nothing any more.
    answer.nSeq = it->nSeq;
    m_queAwaited.erase(m_queAwaited.begin(), it + 1);
    if (e == ERequest::kLogOff)
      m_lastAnswered = {ELoginState::kOff, -1};
    else if (nCode == LOGIN_RESULT_ACCEPTED)
      m_lastAnswered = {ELoginState::kAccepted, -1};
    else
      m_lastAnswered = {ELoginState::kRefused, nCode};
  }
  // An answer that no request awaited changes nothing.
  answer.login = LoginStateLocked();
  return answer;
}

bool CORVInterface::ShouldRun() const { return g_bRun.load() && !m_bTearDown.load(); }

int CORVInterface::Run() {
  ReceiveProcess();
  return 0;
}

void CORVInterface::ReceiveProcess() {
  platform::SetThreadSendToken(m_pSendToken);
  platform::SetPreciseTimers();
  const std::string strPeer = m_socket.GetPeerAddress();  // dotted text: short, no heap
  uint8_t header[HEADER_LENGTH];
  uint8_t body[MAX_PACKET_LENGTH];
  while (ShouldRun()) {
    std::unique_ptr<PACKET_BUFFER> packet;
    const char* failure = "";
    EPass pass = ReceivePass(m_socket, RECEIVE_IDLE_WAIT_MS, header, body, &packet, &failure);
    if (pass == EPass::kPacket) {
      try {
        DecodePacket(*this, std::move(packet));
      } catch (const std::bad_alloc&) {
        // Out of memory while handling one packet (its texts, the message to
        // the host thread): that packet is dropped, the link goes on.
        WriteLog("DecodePacket - out of memory");
      }
    } else if (pass == EPass::kFailed) {
      WriteLog("%s", failure);
      // Also after an oversized body: the server is not left holding a
      // session that nobody reads.
      m_socket.Close();
      if (ShouldRun()) {
        COwnerCall call(*this);
        if (call) {
          call.Get()->OnLinkLost(this, strPeer);
          platform::SetThreadSendToken(nullptr);
          return;
        }
      }
      break;  // the quiet end
    }
  }
  if (m_socket.IsConnected()) m_socket.Close();
  WriteLog("ReceiveProcess stopped");
  {
    COwnerCall call(*this);  // none once torn down: tear-down reports itself
    if (call) call.Get()->OnReceiveEnded();
  }
  platform::SetThreadSendToken(nullptr);
}

bool CORVInterface::QuickConnect(const char* server, int port, bool bOnlyWhileRunning) {
  if (m_socket.IsConnected()) {
    WriteLog("QuickConnect - socket IsConnected false");
    return false;
  }
  if (!m_socket.Connect(server, port)) {
    WriteLog("QuickConnect - socket Connect fail");
    return false;
  }
  if (bOnlyWhileRunning && !g_bRun.load()) {
    m_socket.Close();
    WriteLog("QuickConnect - run flag cleared, no login");
    return false;
  }
  const SLastLogin login = LastLogin().Snapshot();
  if (!login.strDN.empty() && !login.strAID.empty() && !login.strPWD.empty() && !login.strTENANT.empty()) {
    SendLoginPacket(*this, login.strDN.c_str(), login.strAID.c_str(), login.strPWD.c_str(), login.strTENANT.c_str());
    return true;
  }
  WriteLog("2 - TENANT(%s), AID(%s), PWD(****), DN(%s)", login.strTENANT.c_str(), login.strAID.c_str(),
           login.strDN.c_str());
  return true;
}

bool CORVInterface::ConnectWithRetry(const char* server, int port) {
  if (m_socket.IsConnected()) return false;
  for (int attempt = 0; attempt < CONNECT_ATTEMPTS; ++attempt) {
    if (m_socket.ConnectAttempt(server, port)) return true;
    platform::SleepMs(CONNECT_RETRY_PAUSE_MS);
  }
  return false;
}

}  // namespace tessor
