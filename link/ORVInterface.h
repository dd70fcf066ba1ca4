// CORVInterface: one link to one ORV server, with its socket and its
// receive thread.
//
//   created --ConnectWithRetry/QuickConnect--> connected --Start--> receiving
//   receiving --read fails, g_bRun set, not torn down--> socket closed,
//                OnLinkLost (owner replaces the link; this object is
//                released when its thread has returned)
//   receiving --g_bRun cleared or torn down--> quiet end ("ReceiveProcess stopped")
//
// Ownership: a link lives in shared ownership between its owner's slot and
// its own thread, so its storage outlives whichever lets go last.
//
// Reaching the owner: the receive thread calls its owner only through
// CallOwner(), which counts the call; tear-down (host thread) first marks
// the link torn down, cancels the link's pending messages to the host
// thread and wakes the thread, then DetachOwner() waits for calls in
// progress to return and refuses new ones. No call holds the count while a
// message box is open, so tear-down never waits on the agent.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "link/ClientSocket.h"
#include "link/NThread.h"
#include "link/Protocol.h"
#include "platform/HostLoop.h"

namespace tessor {

class CORVInterface;

// A login or log-off request that went out on a link.
enum class ERequest { kLogin, kLogOff };

// What the latest login or log-off sent on a link came to: idle (none since
// the link connected), pending (a login awaits its answer), accepted,
// refused (with the server's result code) or off (a log-off was sent).
enum class ELoginState { kIdle, kPending, kAccepted, kRefused, kOff };
struct SLoginState {
  ELoginState eState = ELoginState::kIdle;
  int nRefusedCode = -1;  // the server's result code when refused
  bool operator==(const SLoginState&) const = default;
};

// An answer paired with the request it answers on its link.
struct SPairedAnswer {
  uint64_t nSeq = 0;   // the request's number (module-wide); 0: no request awaited it
  SLoginState login;   // the link's login state after the answer
};

// What a receive thread reports for the seat's session, in order with the
// events it causes.
struct SSessionReport {
  enum class EKind { kLoginAnswer, kLogOffAnswer, kForcedOut };
  EKind eKind = EKind::kLoginAnswer;
  int nCode = 0;           // the login result, or the log-off answer's Disconnected code
  SPairedAnswer paired;
  std::string strText;     // forced log-out: the warning's text (CP949)
};

// A box that a receive thread shows after it has let go of its owner.
struct SMessageBox {
  bool bShow = false;
  platform::HWND hOwner = 0;
  platform::HWND hHost = 0;  // no owner: a window of the host (the default box's owner is found from it)
  std::string strCaption;  // CP949
  std::string strText;     // CP949
  unsigned nStyle = 0;
};

// What a link may ask of its owner (the connection manager), on the
// link's receive thread.
class ILinkOwner {
 public:
  virtual ~ILinkOwner() = default;
  virtual void NotifyCallID(const char* szCallID) = 0;
  virtual void NotifyDisconnected(uint16_t nReason) = 0;
  // Sends Disconnected(9) and fills the warning box to be shown.
  virtual void ShowLogoutAlarm(const char* szAgent, SMessageBox* pBox) = 0;
  // The link whose thread reports the loss, and its peer's address.
  virtual void OnLinkLost(CORVInterface* pLink, const std::string& strPeer) = 0;
  virtual platform::HWND GetControlHwnd() = 0;  // receives WM_LOGIN_SUCCESS, ...
  virtual platform::HWND GetOwnerHwnd() = 0;    // owns the manager's boxes
  // The thread ended quietly (g_bRun cleared) while the link is still owned;
  // its socket is closed.
  virtual void OnReceiveEnded() {}
  // Host thread: a login or log-off went out whole on pLink (nSeq: its
  // number); texts CP949, never the password.
  virtual void OnRequestSent(CORVInterface* /*pLink*/, ERequest /*e*/, uint64_t /*nSeq*/, const char* /*ExtNo*/,
                             const char* /*AID*/, const char* /*Tenant*/) {}
  // Receive thread: a login or log-off answer that pLink received (every
  // C_LOGIN_RESULT, whatever its code; the boxes and LoginSuccess are
  // handled apart), or a forced log-out. Handed to the host thread in order
  // with the link's messages; returns without waiting for it.
  virtual void ReportSession(CORVInterface* /*pLink*/, const SSessionReport& /*report*/) {}
};

class CORVInterface : public NThread, public std::enable_shared_from_this<CORVInterface> {
 public:
  CORVInterface();
  ~CORVInterface() override;

  static std::shared_ptr<CORVInterface> Create();

  int Run() override;
  void ReceiveProcess();
  // Connects (one attempt) and logs in again with LastLogin; host thread.
  // bOnlyWhileRunning (the reconnection timer): a run flag cleared while the
  // connect was under way (a forced log-out on the other link) sends no
  // login; the connection is closed and the call answers false.
  bool QuickConnect(const char* server, int port, bool bOnlyWhileRunning = false);
  // Up to four attempts, 2000 ms after each failed one; host thread.
  bool ConnectWithRetry(const char* server, int port);

  // Set by the creator right after construction, before anything else.
  void SetOwner(ILinkOwner* pOwner);

  // A number no other link of the process has had.
  uint64_t Serial() const { return m_nSerial; }
  // Requests and answers, paired in the order a server answers one
  // connection. Host thread: BeginRequest before the packet goes out (its
  // answer may come before the send returns), then EndRequest with whether
  // it went out whole; a request that did not go out was never sent.
  uint64_t BeginRequest(ERequest e);
  void EndRequest(uint64_t nSeq, bool bSent);
  // Receive thread: pairs an answer with the oldest request of its kind
  // still awaiting one. Only the answer to the latest request sent decides
  // the login state; an earlier one never undoes a later request.
  SPairedAnswer PairAnswer(ERequest e, int nCode);
  SLoginState LoginState() const;

  // A counted call into the owner; Get() is null once the link is torn
  // down or its owner detached.
  class COwnerCall {
   public:
    explicit COwnerCall(CORVInterface& link);
    ~COwnerCall();
    COwnerCall(const COwnerCall&) = delete;
    COwnerCall& operator=(const COwnerCall&) = delete;
    ILinkOwner* Get() const { return m_pOwner; }
    explicit operator bool() const { return m_pOwner != nullptr; }

   private:
    CORVInterface& m_link;
    ILinkOwner* m_pOwner;
  };

  // Host thread, in this order, when the owner lets the link go:
  // BeginTearDown (the thread takes the quiet end and is woken),
  // DetachOwner (waits for owner calls in progress), then WaitForExit.
  void BeginTearDown();
  void DetachOwner();
  bool IsTornDown() const { return m_bTearDown.load(); }
  // Module end: the thread takes the quiet end now.
  void OnModuleEnd() override;

  CClientSocket m_socket;

 protected:
  std::shared_ptr<NThread> KeepAlive() override { return shared_from_this(); }

 private:
  bool ShouldRun() const;

  std::mutex m_lockOwner;              // guards m_pOwner and m_nOwnerCalls
  std::condition_variable m_cvOwner;
  ILinkOwner* m_pOwner = nullptr;
  int m_nOwnerCalls = 0;
  std::atomic<bool> m_bTearDown{false};
  const uint64_t m_nSerial;

  struct SAwaited {
    ERequest e;
    uint64_t nSeq;
  };
  // Requests awaiting their answers, oldest first, and what the last
  // answered one came to; guarded by m_lockRequests (host thread sends,
  // receive thread answers).
  mutable std::mutex m_lockRequests;
  std::deque<SAwaited> m_queAwaited;
  SLoginState m_lastAnswered;
  SLoginState LoginStateLocked() const;
  // Released by tear-down: the thread's pending and later messages to the
  // host thread return at once.
  std::shared_ptr<platform::CSendToken> m_pSendToken;
};

// One inbound packet: the 16 header bytes as received, the body, zeros.
struct PACKET_BUFFER {
  uint8_t data[HEADER_LENGTH + MAX_PACKET_LENGTH];
};

}  // namespace tessor
