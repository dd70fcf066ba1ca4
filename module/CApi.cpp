// The C API over the control and its dispatch layer.
//
// Handles. A tessor_control wraps one CTessorCtrl. Every live handle is in
// a registry (a set guarded by its mutex), so that a stale or garbage
// pointer is refused instead of followed. Only the registry lookup and the
// two atomics of a handle are touched off the host thread; everything else
// in a handle belongs to the host thread, until that thread has ended: then
// the thread that destroys the control (tessor_post_destroy) takes it over.
//
// Destruction from inside the control's own code (an event sink that
// destroys the control, or a call made from such a sink) is deferred: the
// handle leaves the registry at once, but its memory lives on until the
// last API frame that uses it has returned, and CTessorCtrl::Destroy defers
// the control itself in the same way.
//
// Texts cross this boundary in UTF-8 and live inside in CP949.
#include "tessor/tessor.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "control/Dispatch.h"
#include "control/Statuses.h"
#include "control/TessorCtrl.h"
#include "module/Factory.h"
#include "module/Registration.h"
#include "common/LogHook.h"
#include "platform/CodePage.h"
#include "platform/HostLoop.h"
#include "platform/MessageBox.h"
#include "platform/Thread.h"

namespace {
class CSinkAdapter;
}

struct tessor_control {
  // Host thread only (see above).
  tessor::CTessorCtrl* pCtrl = nullptr;
  std::string strResult;  // the text of the last text result
  std::vector<std::unique_ptr<CSinkAdapter>> vecSinks;
  std::vector<std::unique_ptr<CSinkAdapter>> vecRetiredSinks;  // disconnected while a sink ran
  int nNextCookie = 1;
  tessor_link_state_fn fnLinkState = nullptr;  // the host's link-state handler
  void* pLinkStateUser = nullptr;
  tessor_login_result_fn fnLoginResult = nullptr;  // the host's login-result handler
  void* pLoginResultUser = nullptr;
  tessor_session_fn fnSession = nullptr;  // the host's session handler
  void* pSessionUser = nullptr;
  int nDepth = 0;           // API frames on the stack that use this handle
  bool bDestroyed = false;  // out of the registry; freed when nDepth drops to 0

  // Read on any thread (under the registry lock or alone).
  std::atomic<std::thread::id> hostThread{std::this_thread::get_id()};
  // The host thread's loop, guarded by the registry lock. A thread id may be
  // reused once its thread has ended; the loop object tells the two apart.
  std::shared_ptr<tessor::platform::CHostLoop> pHostLoop;
  std::atomic<tessor::platform::HWND> hWnd{0};  // 0 until activated
  std::atomic<bool> bActivated{false};
  // Tells this handle from a later one at the same address (a queued
  // destruction must not meet a new control). Set before it is registered.
  uint64_t nSerial = 0;
};

namespace {

using tessor::CVariant;
using tessor::EDispStatus;
using tessor::VT;
namespace platform = tessor::platform;

// ---- the handle registry ------------------------------------------------------

struct SRegistry {
  std::mutex lock;
  std::unordered_set<const tessor_control*> live;  // guarded by lock
};

// Never destroyed: hosts may call in while static objects go away.
SRegistry& Reg() {
  static SRegistry* r = new SRegistry;
  return *r;
}

std::atomic<uint64_t> g_nNextSerial{1};

void Register(tessor_control* h) {
  h->nSerial = g_nNextSerial.fetch_add(1);
  std::lock_guard<std::mutex> guard(Reg().lock);
  Reg().live.insert(h);
}

// True when h is the live handle that had this serial; host thread.
bool IsLiveSerial(tessor_control* h, uint64_t serial) {
  std::lock_guard<std::mutex> guard(Reg().lock);
  return Reg().live.count(h) != 0 && h->nSerial == serial;
}

// A live handle called on its host thread. Once the thread's end has
// closed its loop (a host's thread_local destroyed after the library's
// exit callback), its controls answer TESSOR_E_THREAD_ENDED.
tessor_status CheckHostLocked(const tessor_control* h) {
  if (Reg().live.count(h) == 0) return TESSOR_E_INVALID_ARG;
  if (h->hostThread.load() != std::this_thread::get_id()) return TESSOR_E_WRONG_THREAD;
  const std::shared_ptr<platform::CHostLoop> loop = platform::CHostLoop::ForCurrentThread();
  if (loop == nullptr)
    return platform::CHostLoop::IsEndedLoopOfCurrentThread(h->pHostLoop.get()) ? TESSOR_E_THREAD_ENDED
                                                                               : TESSOR_E_WRONG_THREAD;
  if (h->pHostLoop != loop) return TESSOR_E_WRONG_THREAD;
  return TESSOR_OK;
}

tessor_status CheckHost(const tessor_control* h) {
  if (h == nullptr) return TESSOR_E_INVALID_ARG;
  std::lock_guard<std::mutex> guard(Reg().lock);
  return CheckHostLocked(h);
}

void FreeHandle(tessor_control* h) { delete h; }

// Marks an API frame that uses a handle, so that a destruction inside it
// leaves the memory alone until the frame has returned. The memory is then
// freed from the host loop, not by the frame: a sink frame is still inside
// the control's code, and a method frame hands the caller a result text
// that lives in the handle. Host thread.
class CHandleScope {
 public:
  explicit CHandleScope(tessor_control* h) : m_h(h) { ++m_h->nDepth; }
  ~CHandleScope() {
    if (--m_h->nDepth != 0 || !m_h->bDestroyed) return;
    tessor_control* h = m_h;
    try {
      // A thread that is exiting has no loop left: the handle stays then.
      if (auto loop = platform::CHostLoop::ForCurrentThread()) loop->PostTask([h] { FreeHandle(h); });
    } catch (...) {
      // Out of memory: the handle stays allocated rather than freed under a caller.
    }
  }
  CHandleScope(const CHandleScope&) = delete;
  CHandleScope& operator=(const CHandleScope&) = delete;

 private:
  tessor_control* m_h;
};

// ---- values -------------------------------------------------------------------

tessor_status FromDisp(EDispStatus st) {
  switch (st) {
    case tessor::DISP_OK: return TESSOR_OK;
    case tessor::DISP_WRONG_THREAD: return TESSOR_E_WRONG_THREAD;
    case tessor::DISP_UNKNOWN_NAME: return TESSOR_E_UNKNOWN_NAME;
    case tessor::DISP_BAD_ARG_COUNT: return TESSOR_E_ARG_COUNT;
    case tessor::DISP_BAD_ARG_TYPE: return TESSOR_E_ARG_TYPE;
    case tessor::DISP_OUT_OF_RANGE: return TESSOR_E_OUT_OF_RANGE;
    case tessor::DISP_NOT_A_PROPERTY: return TESSOR_E_NOT_A_PROPERTY;
    case tessor::DISP_NOT_A_METHOD: return TESSOR_E_NOT_A_METHOD;
    case tessor::DISP_READ_ONLY: return TESSOR_E_READ_ONLY;
  }
  return TESSOR_E_INTERNAL;
}

tessor_type FromVt(VT vt) {
  switch (vt) {
    case VT::EMPTY: return TESSOR_EMPTY;
    case VT::BSTR: return TESSOR_TEXT;
    case VT::I2: return TESSOR_I2;
    case VT::UI2: return TESSOR_UI2;
    case VT::I4: return TESSOR_I4;
    case VT::BOOL: return TESSOR_BOOL;
  }
  return TESSOR_EMPTY;
}

// A host value as a dispatch value; the value's own range is checked here,
// the parameter's by the dispatch layer.
tessor_status ToVariant(const tessor_value& v, CVariant* out) {
  // A C host may store any number in the enum: read it as the number it is.
  std::underlying_type_t<tessor_type> type;
  static_assert(sizeof(type) == sizeof(v.type));
  std::memcpy(&type, &v.type, sizeof(type));
  switch (type) {
    case TESSOR_EMPTY:
      *out = CVariant();
      return TESSOR_OK;
    case TESSOR_TEXT:
      *out = v.text != nullptr ? CVariant::Text(platform::Utf8ToCp949(v.text)) : CVariant::NullText();
      return TESSOR_OK;
    case TESSOR_I2:
      if (v.i < INT16_MIN || v.i > INT16_MAX) return TESSOR_E_OUT_OF_RANGE;
      *out = CVariant::Int(VT::I2, v.i);
      return TESSOR_OK;
    case TESSOR_UI2:
      if (v.i < 0 || v.i > UINT16_MAX) return TESSOR_E_OUT_OF_RANGE;
      *out = CVariant::Int(VT::UI2, v.i);
      return TESSOR_OK;
    case TESSOR_I4:
      *out = CVariant::Int(VT::I4, v.i);
      return TESSOR_OK;
    case TESSOR_BOOL:
      *out = CVariant::Bool(v.i != 0);
      return TESSOR_OK;
  }
  return TESSOR_E_ARG_TYPE;
}

// A dispatch value for the host; a text goes to *storage, which must
// outlive the host's use of it.
void FromVariant(const CVariant& v, std::string* storage, tessor_value* out) {
  out->type = FromVt(v.vt);
  out->i = v.vt == VT::BSTR || v.vt == VT::EMPTY ? 0 : v.n;
  out->text = nullptr;
  if (v.vt == VT::BSTR && !v.bNull) {
    *storage = platform::Cp949ToUtf8(v.str);
    out->text = storage->c_str();
  }
}

// ---- events -------------------------------------------------------------------

class CSinkAdapter final : public tessor::IEventSink {
 public:
  CSinkAdapter(tessor_control* h, tessor_event_fn fn, void* user, int cookie)
      : m_h(h), m_fn(fn), m_pUser(user), m_nCookie(cookie) {}
  int Cookie() const { return m_nCookie; }

  // Host thread, inside the control's FireEvent.
  void OnEvent(int dispid, const char* name, const std::vector<CVariant>& args) override {
    try {
      std::vector<std::string> texts(args.size());
      std::vector<tessor_value> values(args.size());
      for (size_t i = 0; i < args.size(); ++i) FromVariant(args[i], &texts[i], &values[i]);
      // Copies first: the sink may disconnect itself or destroy the control.
      tessor_event_fn fn = m_fn;
      void* user = m_pUser;
      CHandleScope scope(m_h);
      fn(user, dispid, name, values.empty() ? nullptr : values.data(), values.size());
    } catch (...) {
      TESSOR_PASS_FORCED_UNWIND();
      // Nothing may leave a sink into the control.
    }
  }

 private:
  tessor_control* m_h;
  tessor_event_fn m_fn;
  void* m_pUser;
  int m_nCookie;
};

// Destroys a handle already taken out of the registry; its host thread,
// or the thread that adopted it because that thread has ended.
void DestroyTaken(tessor_control* ctl) {
  ctl->hWnd.store(0);
  tessor::CTessorCtrl* pCtrl = ctl->pCtrl;
  ctl->pCtrl = nullptr;
  ctl->bDestroyed = true;
  // The control never calls a sink of ours again, even when its own
  // destruction has to wait until its code has returned.
  for (auto& sink : ctl->vecSinks) pCtrl->RemoveSink(sink.get());
  tessor::CTessorCtrl::Destroy(pCtrl);
  if (ctl->nDepth == 0) FreeHandle(ctl);
}

// A control whose host thread has ended (its loop closed) can no longer be
// destroyed there: the calling thread takes it over and destroys it.
// Answers false when it is not live or its host thread still runs.
bool DestroyOrphan(tessor_control* ctl, uint64_t serial) {
  {
    std::lock_guard<std::mutex> guard(Reg().lock);
    if (Reg().live.count(ctl) == 0 || ctl->nSerial != serial) return false;
    // The closed state is read under the loop's lock, which the ending
    // thread took last: all it wrote to the control is seen here.
    if (!ctl->pHostLoop->IsClosed()) return false;
    Reg().live.erase(ctl);
  }
  ctl->hostThread.store(std::this_thread::get_id());
  if (ctl->pCtrl != nullptr) ctl->pCtrl->BindHostThread();
  DestroyTaken(ctl);
  return true;
}

// One tessor_post_destroy. Runs once: from the host loop, in the caller
// when the host thread has ended, or when the loop drops it unrun because
// its thread ended meanwhile (then on that thread, in its exit).
class CPostedDestroy {
 public:
  CPostedDestroy(tessor_control* ctl, uint64_t serial, void (*done)(void*), void* user)
      : m_ctl(ctl), m_nSerial(serial), m_fnDone(done), m_pUser(user) {}
  ~CPostedDestroy() { Run(); }
  CPostedDestroy(const CPostedDestroy&) = delete;
  CPostedDestroy& operator=(const CPostedDestroy&) = delete;

  void Run() {
    if (m_bRan.exchange(true)) return;
    if (IsLiveSerial(m_ctl, m_nSerial) && tessor_destroy(m_ctl) == TESSOR_E_WRONG_THREAD) {
      bool bOrphan = false;
      try {
        bOrphan = DestroyOrphan(m_ctl, m_nSerial);
      } catch (...) {
        TESSOR_PASS_FORCED_UNWIND();
      }
      // Activated on another thread since: the destruction goes on to that one.
      if (!bOrphan && tessor_post_destroy(m_ctl, m_fnDone, m_pUser) == TESSOR_OK) return;
    }
    if (m_fnDone != nullptr) m_fnDone(m_pUser);  // destroyed now, or gone already
  }

 private:
  tessor_control* m_ctl;
  uint64_t m_nSerial;
  void (*m_fnDone)(void*);
  void* m_pUser;
  std::atomic<bool> m_bRan{false};
};

// ---- link state -----------------------------------------------------------------

void FillLinkState(const tessor::SLinkState& s, tessor_link_state* out) {
  std::memset(out, 0, sizeof(*out));
  switch (s.state) {
    case tessor::ELinkState::kNone: out->state = TESSOR_LINK_NONE; break;
    case tessor::ELinkState::kConnected: out->state = TESSOR_LINK_CONNECTED; break;
    case tessor::ELinkState::kReceiving: out->state = TESSOR_LINK_RECEIVING; break;
    case tessor::ELinkState::kLost: out->state = TESSOR_LINK_LOST; break;
    case tessor::ELinkState::kUnconnected: out->state = TESSOR_LINK_UNCONNECTED; break;
  }
  const std::string server = platform::Cp949ToUtf8(s.strServer);
  size_t n = std::min(server.size(), sizeof(out->server) - 1);
  // Cut before a continuation byte, never inside a character.
  while (n < server.size() && n > 0 && (static_cast<unsigned char>(server[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out->server, server.data(), n);
  // The TCP port: a port above 32767 arrives as its signed 16-bit value.
  out->port = s.nPort & 0xFFFF;
}

// Host thread, from the control's link-state notice (between handlers).
void OnLinkState(tessor_control* h, bool bMain, const tessor::SLinkState& s) {
  if (h->fnLinkState == nullptr) return;
  tessor_link_state state;
  FillLinkState(s, &state);
  const tessor_link_state_fn fn = h->fnLinkState;
  void* user = h->pLinkStateUser;
  CHandleScope scope(h);  // the handler may destroy the control
  fn(user, bMain ? TESSOR_LINK_MAIN : TESSOR_LINK_SUB, &state);
}

// Host thread, as a link's login answer is handled.
void OnLoginResult(tessor_control* h, bool bMain, int nResult) {
  if (h->fnLoginResult == nullptr) return;
  const tessor_login_result_fn fn = h->fnLoginResult;
  void* user = h->pLoginResultUser;
  CHandleScope scope(h);  // the handler may destroy the control
  fn(user, bMain ? TESSOR_LINK_MAIN : TESSOR_LINK_SUB, nResult);
}

// ---- the session ------------------------------------------------------------------

// A CP949 text into a UTF-8 field, cut at a character boundary.
template <size_t N>
void CopyUtf8(char (&field)[N], const std::string& cp949) {
  const std::string text = platform::Cp949ToUtf8(cp949);
  size_t n = std::min(text.size(), N - 1);
  while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

tessor_link_state_kind LinkKind(tessor::ELinkState e) {
  switch (e) {
    case tessor::ELinkState::kNone: return TESSOR_LINK_NONE;
    case tessor::ELinkState::kConnected: return TESSOR_LINK_CONNECTED;
    case tessor::ELinkState::kReceiving: return TESSOR_LINK_RECEIVING;
    case tessor::ELinkState::kLost: return TESSOR_LINK_LOST;
    case tessor::ELinkState::kUnconnected: return TESSOR_LINK_UNCONNECTED;
  }
  return TESSOR_LINK_NONE;
}

// The whole struct as this library knows it.
void FillSession(const tessor::SSession& s, tessor_session* out) {
  std::memset(out, 0, sizeof(*out));
  out->size = sizeof(*out);
  out->state = static_cast<tessor_session_state>(static_cast<int>(s.eState));
  out->since_ms = s.nSinceMs;
  CopyUtf8(out->reason, s.strReason);
  out->has_agent = s.bHasAgent ? 1 : 0;
  CopyUtf8(out->ext, s.agent.strExt);
  CopyUtf8(out->aid, s.agent.strAid);
  CopyUtf8(out->tenant, s.agent.strTenant);
  for (int i = 0; i < 2; ++i) {
    tessor_session_slot& slot = out->slot[i];
    slot.link.state = LinkKind(s.slots[i].eLink);
    slot.login = static_cast<tessor_login_state>(static_cast<int>(s.slots[i].login.eState));
    slot.refused_code = s.slots[i].login.eState == tessor::ELoginState::kRefused ? s.slots[i].login.nRefusedCode : -1;
  }
}

// Host thread, where the record changed (see tessor.h).
void OnSession(tessor_control* h, const tessor::SSession& s) {
  if (h->fnSession == nullptr) return;
  tessor_session session;
  FillSession(s, &session);
  // The slots' servers and ports, as the link-state query has them now.
  for (int i = 0; i < 2; ++i) FillLinkState(h->pCtrl->LinkState(i == 0), &session.slot[i].link);
  for (int i = 0; i < 2; ++i) session.slot[i].link.state = LinkKind(s.slots[i].eLink);
  const tessor_session_fn fn = h->fnSession;
  void* user = h->pSessionUser;
  CHandleScope scope(h);  // the handler may destroy the control
  fn(user, &session);
}

// ---- the interface description ------------------------------------------------

struct SMemberStore {
  std::vector<tessor_member_info> infos;
  std::vector<tessor_member_info_ex> exes;  // the same, with the later facts
  std::deque<std::vector<const char*>> names;
  std::deque<std::vector<tessor_type>> types;
  std::deque<std::string> helps;  // UTF-8
};

void AddMembers(SMemberStore& s, const std::vector<tessor::SMemberDesc>& members) {
  for (const auto& m : members) {
    auto& names = s.names.emplace_back();
    auto& types = s.types.emplace_back();
    for (const auto& p : m.params) {
      names.push_back(p.szName);
      types.push_back(FromVt(p.vt));
    }
    const std::string& help = s.helps.emplace_back(platform::Cp949ToUtf8(tessor::HelpString(m)));
    tessor_member_info info{};
    info.dispid = m.nDispId;
    info.name = m.szName;
    info.kind = m.kind == tessor::EMemberKind::kMethod ? 0 : m.kind == tessor::EMemberKind::kProperty ? 1 : 2;
    info.result = FromVt(m.vtResult);
    info.nparams = m.params.size();
    info.param_names = names.empty() ? nullptr : names.data();
    info.param_types = types.empty() ? nullptr : types.data();
    info.help = help.c_str();
    s.infos.push_back(info);
    tessor_member_info_ex ex{};
    ex.size = sizeof ex;
    ex.info = info;
    ex.read_only = m.ReadOnly() ? 1 : 0;
    ex.original = m.bOriginal ? 1 : 0;
    s.exes.push_back(ex);
  }
}

// Built once, never freed: hosts keep the pointers.
const SMemberStore& Members() {
  static const SMemberStore* store = [] {
    auto* s = new SMemberStore;
    AddMembers(*s, tessor::InterfaceDescription());
    AddMembers(*s, tessor::EventDescription());
    return s;
  }();
  return *store;
}

// ---- shared bodies --------------------------------------------------------------

tessor_status Invoke(tessor_control* h, const tessor::SMemberDesc* m, const tessor_value* args, size_t nargs,
                     tessor_value* result) {
  if (m == nullptr) return TESSOR_E_UNKNOWN_NAME;
  if (m->kind != tessor::EMemberKind::kMethod) return TESSOR_E_NOT_A_METHOD;
  if (nargs != m->params.size()) return TESSOR_E_ARG_COUNT;
  std::vector<CVariant> vargs(nargs);
  for (size_t i = 0; i < nargs; ++i) {
    const tessor_status st = ToVariant(args[i], &vargs[i]);
    if (st != TESSOR_OK) return st;
  }
  CHandleScope scope(h);
  CVariant out;
  const tessor_status st = FromDisp(tessor::InvokeMethod(*h->pCtrl, *m, vargs, &out));
  if (st == TESSOR_OK && result != nullptr) FromVariant(out, &h->strResult, result);
  return st;
}

tessor_status GetProp(tessor_control* h, const tessor::SMemberDesc* m, tessor_value* value) {
  if (m == nullptr) return TESSOR_E_UNKNOWN_NAME;
  CVariant out;
  const tessor_status st = FromDisp(tessor::GetProperty(*h->pCtrl, *m, &out));
  if (st == TESSOR_OK) FromVariant(out, &h->strResult, value);
  return st;
}

tessor_status SetProp(tessor_control* h, const tessor::SMemberDesc* m, const tessor_value* value) {
  if (m == nullptr) return TESSOR_E_UNKNOWN_NAME;
  if (m->kind != tessor::EMemberKind::kProperty) return TESSOR_E_NOT_A_PROPERTY;
  CVariant v;
  const tessor_status st = ToVariant(*value, &v);
  if (st != TESSOR_OK) return st;
  return FromDisp(tessor::SetProperty(*h->pCtrl, *m, v));
}

bool ArgsValid(const tessor_value* args, size_t nargs) { return nargs == 0 || args != nullptr; }

// How many of the loop functions run on this thread (tessor_loop_depth):
// the C++ layer tells by it whether a handler's exception can reach a call
// of its own or is stray. This thread's only; trivially destructible, so
// usable while the thread ends.
thread_local int t_nLoopDepth = 0;
class CLoopDepthScope {
 public:
  CLoopDepthScope() { ++t_nLoopDepth; }
  ~CLoopDepthScope() { --t_nLoopDepth; }
  CLoopDepthScope(const CLoopDepthScope&) = delete;
  CLoopDepthScope& operator=(const CLoopDepthScope&) = delete;
};

}  // namespace

// ---- entry points -------------------------------------------------------------------

extern "C" {

const char* tessor_version(void) { return tessor::MODULE_VERSION; }

void tessor_version_numbers(int* major, int* minor, int* patch, int* build) {
  // The numbers this library was built with, whatever header the host has.
  if (major != nullptr) *major = TESSOR_VERSION_MAJOR;
  if (minor != nullptr) *minor = TESSOR_VERSION_MINOR;
  if (patch != nullptr) *patch = TESSOR_VERSION_PATCH;
  if (build != nullptr) *build = TESSOR_VERSION_BUILD;
}

const char* tessor_link_state_name(tessor_link_state_kind state) {
  switch (static_cast<int>(state)) {
    case TESSOR_LINK_NONE: return "none";
    case TESSOR_LINK_CONNECTED: return "connected";
    case TESSOR_LINK_RECEIVING: return "receiving";
    case TESSOR_LINK_LOST: return "lost";
    case TESSOR_LINK_UNCONNECTED: return "unconnected";
  }
  return "?";
}

tessor_status tessor_get_link_state(tessor_control* ctl, tessor_link_slot slot, tessor_link_state* out) {
  try {
    const tessor_status st = CheckHost(ctl);
    if (st != TESSOR_OK) return st;
    const int n = static_cast<int>(slot);
    if (out == nullptr || (n != TESSOR_LINK_MAIN && n != TESSOR_LINK_SUB)) return TESSOR_E_INVALID_ARG;
    FillLinkState(ctl->pCtrl->LinkState(n == TESSOR_LINK_MAIN), out);
    return TESSOR_OK;
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return TESSOR_E_INTERNAL;
  }
}

tessor_status tessor_set_link_state_handler(tessor_control* ctl, tessor_link_state_fn fn, void* user) {
  try {
    const tessor_status st = CheckHost(ctl);
    if (st != TESSOR_OK) return st;
    ctl->fnLinkState = fn;
    ctl->pLinkStateUser = fn != nullptr ? user : nullptr;
    return TESSOR_OK;
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return TESSOR_E_INTERNAL;
  }
}

// The names come from the state tables, which also write the C enums.
const char* tessor_session_state_name(tessor_session_state state) {
  return tessor::SessionStateName(static_cast<tessor::ESessionState>(state));
}

const char* tessor_login_state_name(tessor_login_state state) {
  return tessor::LoginStateName(static_cast<tessor::ELoginState>(state));
}

tessor_status tessor_get_session(tessor_control* ctl, tessor_session* out) {
  try {
    const tessor_status st = CheckHost(ctl);
    if (st != TESSOR_OK) return st;
    if (out == nullptr || out->size < sizeof(tessor_session)) return TESSOR_E_INVALID_ARG;
    // The caller's struct may be a later, larger one: the fields this
    // library knows, the rest zeroed, its size as the caller set it.
    const size_t size = out->size;
    tessor_session session;
    FillSession(ctl->pCtrl->Session(), &session);
    for (int i = 0; i < 2; ++i) {
      const tessor_link_state_kind kind = session.slot[i].link.state;
      FillLinkState(ctl->pCtrl->LinkState(i == 0), &session.slot[i].link);
      session.slot[i].link.state = kind;  // the state the record was derived from
    }
    std::memset(reinterpret_cast<char*>(out) + sizeof(session), 0, size - sizeof(session));
    std::memcpy(out, &session, sizeof(session));
    out->size = size;
    return TESSOR_OK;
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return TESSOR_E_INTERNAL;
  }
}

tessor_status tessor_set_session_handler(tessor_control* ctl, tessor_session_fn fn, void* user) {
  try {
    const tessor_status st = CheckHost(ctl);
    if (st != TESSOR_OK) return st;
    ctl->fnSession = fn;
    ctl->pSessionUser = fn != nullptr ? user : nullptr;
    return TESSOR_OK;
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return TESSOR_E_INTERNAL;
  }
}

tessor_status tessor_set_login_result_handler(tessor_control* ctl, tessor_login_result_fn fn, void* user) {
  try {
    const tessor_status st = CheckHost(ctl);
    if (st != TESSOR_OK) return st;
    ctl->fnLoginResult = fn;
    ctl->pLoginResultUser = fn != nullptr ? user : nullptr;
    return TESSOR_OK;
  } catch (...) {
    return TESSOR_E_INTERNAL;
  }
}

void tessor_set_log_hook(tessor_log_fn fn, void* user) {
  try {
    tessor::SetLogHook(fn, user);
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
  }
}

const char* tessor_status_text(tessor_status status) {
  const tessor::SStatusDesc* d = tessor::FindStatus(static_cast<int>(status));
  return d != nullptr ? d->szText : "unknown status";
}

tessor_status tessor_create(const char* progid, tessor_control** out) {
  try {
    if (out == nullptr) return TESSOR_E_INVALID_ARG;
    *out = nullptr;
    if (progid == nullptr) return TESSOR_E_INVALID_ARG;
    auto h = std::make_unique<tessor_control>();
    tessor::CTessorCtrl* pCtrl = nullptr;
    switch (tessor::CreateByProgId(progid, &pCtrl)) {
      case tessor::EFactoryStatus::kOk: break;
      case tessor::EFactoryStatus::kUnknownProgId:
      case tessor::EFactoryStatus::kNotAControl: return TESSOR_E_UNKNOWN_PROGID;
      case tessor::EFactoryStatus::kNoMemory: return TESSOR_E_INTERNAL;
    }
    h->pHostLoop = platform::CHostLoop::ForCurrentThread();
    if (h->pHostLoop == nullptr) {
      delete pCtrl;
      return TESSOR_E_THREAD_ENDED;
    }
    h->pCtrl = pCtrl;
    tessor_control* handle = h.get();
    pCtrl->SetLinkStateHandler([handle](bool bMain, const tessor::SLinkState& s) { OnLinkState(handle, bMain, s); });
    pCtrl->SetLoginResultHandler([handle](bool bMain, int nResult) { OnLoginResult(handle, bMain, nResult); });
    pCtrl->SetSessionHandler([handle](const tessor::SSession& s) { OnSession(handle, s); });
    Register(h.get());
    *out = h.release();
    return TESSOR_OK;
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return TESSOR_E_INTERNAL;
  }
}

tessor_status tessor_activate(tessor_control* ctl) {
  try {
    if (ctl == nullptr) return TESSOR_E_INVALID_ARG;
    {
      // The calling thread becomes the host thread: any thread may activate.
      std::lock_guard<std::mutex> guard(Reg().lock);
      if (Reg().live.count(ctl) == 0) return TESSOR_E_INVALID_ARG;
      std::shared_ptr<platform::CHostLoop> loop = platform::CHostLoop::ForCurrentThread();
      if (loop == nullptr) return TESSOR_E_THREAD_ENDED;
      if (ctl->bActivated.exchange(true)) return TESSOR_E_STATE;
      ctl->hostThread.store(std::this_thread::get_id());
      ctl->pHostLoop = std::move(loop);
    }
    CHandleScope scope(ctl);
    tessor::CTessorCtrl* pCtrl = ctl->pCtrl;
    pCtrl->BindHostThread();
    if (!pCtrl->CreateControlWindow()) return TESSOR_E_INTERNAL;
    ctl->hWnd.store(pCtrl->GetSafeHwnd());
    return TESSOR_OK;
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return TESSOR_E_INTERNAL;
  }
}

tessor_status tessor_destroy(tessor_control* ctl) {
  try {
    if (ctl == nullptr) return TESSOR_E_INVALID_ARG;
    {
      // Checked and taken out in one step: a thread that adopts the control
      // of an ended host thread (tessor_post_destroy) may race with it.
      std::lock_guard<std::mutex> guard(Reg().lock);
      const tessor_status st = CheckHostLocked(ctl);
      // The host thread's exit may still destroy its controls, as usual.
      if (st != TESSOR_OK && st != TESSOR_E_THREAD_ENDED) return st;
      Reg().live.erase(ctl);
    }
    DestroyTaken(ctl);
    return TESSOR_OK;
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return TESSOR_E_INTERNAL;
  }
}

tessor_status tessor_post_destroy(tessor_control* ctl, void (*done)(void* user), void* user) {
  try {
    if (ctl == nullptr) return TESSOR_E_INVALID_ARG;
    std::shared_ptr<platform::CHostLoop> loop;
    uint64_t serial = 0;
    {
      std::lock_guard<std::mutex> guard(Reg().lock);
      if (Reg().live.count(ctl) == 0) return TESSOR_E_INVALID_ARG;
      loop = ctl->pHostLoop;
      serial = ctl->nSerial;
    }
    // No lock is held while the task is queued or while it destroys: the
    // host thread runs it at its next dispatch, whatever drives its loop.
    // A host thread that has ended runs nothing: the caller carries it out.
    auto job = std::make_shared<CPostedDestroy>(ctl, serial, done, user);
    if (!loop->PostTask([job] { job->Run(); })) job->Run();
    return TESSOR_OK;
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return TESSOR_E_INTERNAL;
  }
}

tessor_status tessor_invoke(tessor_control* ctl, const char* name, const tessor_value* args, size_t nargs,
                            tessor_value* result) {
  try {
    const tessor_status st = CheckHost(ctl);
    if (st != TESSOR_OK) return st;
    if (name == nullptr || !ArgsValid(args, nargs)) return TESSOR_E_INVALID_ARG;
    return Invoke(ctl, tessor::FindMember(std::string(name)), args, nargs, result);
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return TESSOR_E_INTERNAL;
  }
}

tessor_status tessor_invoke_id(tessor_control* ctl, int dispid, const tessor_value* args, size_t nargs,
                               tessor_value* result) {
  try {
    const tessor_status st = CheckHost(ctl);
    if (st != TESSOR_OK) return st;
    if (!ArgsValid(args, nargs)) return TESSOR_E_INVALID_ARG;
    return Invoke(ctl, tessor::FindMember(dispid), args, nargs, result);
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return TESSOR_E_INTERNAL;
  }
}

tessor_status tessor_get_property(tessor_control* ctl, const char* name, tessor_value* value) {
  try {
    const tessor_status st = CheckHost(ctl);
    if (st != TESSOR_OK) return st;
    if (name == nullptr || value == nullptr) return TESSOR_E_INVALID_ARG;
    return GetProp(ctl, tessor::FindMember(std::string(name)), value);
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return TESSOR_E_INTERNAL;
  }
}

tessor_status tessor_set_property(tessor_control* ctl, const char* name, const tessor_value* value) {
  try {
    const tessor_status st = CheckHost(ctl);
    if (st != TESSOR_OK) return st;
    if (name == nullptr || value == nullptr) return TESSOR_E_INVALID_ARG;
    return SetProp(ctl, tessor::FindMember(std::string(name)), value);
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return TESSOR_E_INTERNAL;
  }
}

tessor_status tessor_get_property_id(tessor_control* ctl, int dispid, tessor_value* value) {
  try {
    const tessor_status st = CheckHost(ctl);
    if (st != TESSOR_OK) return st;
    if (value == nullptr) return TESSOR_E_INVALID_ARG;
    return GetProp(ctl, tessor::FindMember(dispid), value);
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return TESSOR_E_INTERNAL;
  }
}

tessor_status tessor_set_property_id(tessor_control* ctl, int dispid, const tessor_value* value) {
  try {
    const tessor_status st = CheckHost(ctl);
    if (st != TESSOR_OK) return st;
    if (value == nullptr) return TESSOR_E_INVALID_ARG;
    return SetProp(ctl, tessor::FindMember(dispid), value);
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return TESSOR_E_INTERNAL;
  }
}

tessor_status tessor_connect_events(tessor_control* ctl, tessor_event_fn fn, void* user, int* cookie) {
  try {
    const tessor_status st = CheckHost(ctl);
    if (st != TESSOR_OK) return st;
    if (fn == nullptr || cookie == nullptr) return TESSOR_E_INVALID_ARG;
    const int id = ctl->nNextCookie++;
    auto sink = std::make_unique<CSinkAdapter>(ctl, fn, user, id);
    ctl->pCtrl->AddSink(sink.get());
    ctl->vecSinks.push_back(std::move(sink));
    *cookie = id;
    return TESSOR_OK;
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return TESSOR_E_INTERNAL;
  }
}

tessor_status tessor_disconnect_events(tessor_control* ctl, int cookie) {
  try {
    const tessor_status st = CheckHost(ctl);
    if (st != TESSOR_OK) return st;
    for (auto it = ctl->vecSinks.begin(); it != ctl->vecSinks.end(); ++it) {
      if ((*it)->Cookie() != cookie) continue;
      ctl->pCtrl->RemoveSink(it->get());
      // A sink may disconnect itself while it runs: keep it until the handle goes.
      if (ctl->nDepth > 0) ctl->vecRetiredSinks.push_back(std::move(*it));
      ctl->vecSinks.erase(it);
      return TESSOR_OK;
    }
    return TESSOR_E_INVALID_ARG;
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return TESSOR_E_INTERNAL;
  }
}

void tessor_set_msgbox_presenter(tessor_msgbox_fn fn, void* user) {
  try {
    if (fn == nullptr) {
      platform::SetMessageBoxPresenter({});
      return;
    }
    platform::SetMessageBoxPresenter(
        [fn, user](platform::HWND, const std::string& caption, const std::string& text, unsigned style) -> int {
          try {
            const std::string c = platform::Cp949ToUtf8(caption);
            const std::string t = platform::Cp949ToUtf8(text);
            return fn(user, c.c_str(), t.c_str(), style);
          } catch (...) {
            TESSOR_PASS_FORCED_UNWIND();
            return platform::IDOK;
          }
        });
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    // Out of memory: the previous presenter stays.
  }
}

tessor_status tessor_send_window_message(tessor_control* ctl, unsigned msg, intptr_t lparam) {
  try {
    if (ctl == nullptr) return TESSOR_E_INVALID_ARG;
    platform::HWND hWnd = 0;
    {
      std::lock_guard<std::mutex> guard(Reg().lock);
      if (Reg().live.count(ctl) == 0) return TESSOR_E_INVALID_ARG;
      // From the host thread's own exit the handler would run in it. (Any
      // thread may send: none is given a loop of its own by it.)
      if (platform::CHostLoop::IsEndedLoopOfCurrentThread(ctl->pHostLoop.get())) return TESSOR_E_THREAD_ENDED;
      hWnd = ctl->hWnd.load();
    }
    // The framework's own messages (creation, destruction, timers, paint)
    // are not the host's to send.
    if (msg < platform::WM_USER) return TESSOR_E_INVALID_ARG;
    if (hWnd == 0) return TESSOR_E_STATE;
    // The handle is not touched again: it may be destroyed meanwhile, and
    // a send to a window that is gone answers 0.
    platform::SendMessage(hWnd, msg, 0, lparam);
    return TESSOR_OK;
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return TESSOR_E_INTERNAL;
  }
}

tessor_status tessor_loop_run_for(int ms) {
  try {
    if (ms < 0) return TESSOR_E_INVALID_ARG;
    const CLoopDepthScope depth;
    const auto loop = platform::CHostLoop::ForCurrentThread();
    if (loop == nullptr) return TESSOR_E_THREAD_ENDED;
    loop->RunFor(ms);
    return TESSOR_OK;
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return TESSOR_E_INTERNAL;
  }
}

int tessor_loop_run_until(int (*pred)(void* user), void* user, int ms) {
  try {
    const CLoopDepthScope depth;
    const auto loop = platform::CHostLoop::ForCurrentThread();
    if (loop == nullptr) return 0;  // the thread is exiting
    if (pred == nullptr) {
      loop->RunFor(ms);
      return 0;
    }
    int last = 0;
    loop->RunUntil(
        [&] {
          last = pred(user);
          return last != 0;
        },
        ms);
    return last;
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return 0;
  }
}

int tessor_loop_fd(void) {
  try {
    const auto loop = platform::CHostLoop::ForCurrentThread();
    return loop != nullptr ? loop->PollFd() : -1;
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return -1;
  }
}

void* tessor_loop_handle(void) {
  try {
    const auto loop = platform::CHostLoop::ForCurrentThread();
    return loop != nullptr ? loop->WaitHandle() : nullptr;
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return nullptr;
  }
}

int tessor_loop_dispatch(void) {
  try {
    const CLoopDepthScope depth;
    const auto loop = platform::CHostLoop::ForCurrentThread();
    return loop != nullptr ? loop->Dispatch() : 0;
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return 0;
  }
}

int tessor_loop_next_deadline_ms(void) {
  try {
    const auto loop = platform::CHostLoop::ForCurrentThread();
    return loop != nullptr ? loop->NextDeadlineMs() : -1;
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return -1;
  }
}

int tessor_loop_depth(void) { return t_nLoopDepth; }

size_t tessor_member_count(void) {
  try {
    return Members().infos.size();
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return 0;
  }
}

tessor_status tessor_member_at(size_t index, tessor_member_info* out) {
  try {
    if (out == nullptr) return TESSOR_E_INVALID_ARG;
    const SMemberStore& s = Members();
    if (index >= s.infos.size()) return TESSOR_E_INVALID_ARG;
    *out = s.infos[index];
    return TESSOR_OK;
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return TESSOR_E_INTERNAL;
  }
}

tessor_status tessor_member_at_ex(size_t index, tessor_member_info_ex* out) {
  try {
    // The first version of the struct ends with its info; a host built
    // against a later header gives more and gets what this library knows.
    constexpr size_t FIRST = offsetof(tessor_member_info_ex, info) + sizeof(tessor_member_info);
    if (out == nullptr || out->size < FIRST) return TESSOR_E_INVALID_ARG;
    const SMemberStore& s = Members();
    if (index >= s.exes.size()) return TESSOR_E_INVALID_ARG;
    const size_t n = std::min(out->size, sizeof(tessor_member_info_ex));
    tessor_member_info_ex ex = s.exes[index];
    ex.size = n;
    std::memcpy(out, &ex, n);
    return TESSOR_OK;
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return TESSOR_E_INTERNAL;
  }
}

const char* tessor_registration_info(void) {
  try {
    return tessor::RegistrationText().c_str();
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    return "";
  }
}

}  // extern "C"
