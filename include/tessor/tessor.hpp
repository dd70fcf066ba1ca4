// Tessor C++ API: a header-only layer over the C API of tessor.h, for C++17
// hosts and later. Everything lives in namespace tessor::api.
//
//   auto ctl = tessor::api::Control::Create();
//   ctl->Activate();                      // this thread becomes the host thread
//   ctl->OnEvent([](const tessor::api::Event& e) { ... });
//   ctl->OnLinkState([](tessor_link_slot slot, const tessor::api::LinkState& s) { ... });
//   ctl->OnSession([](const tessor::api::Session& s) { ... });  // s.Recording()
//   ctl->Invoke("ConnectToORV", {tessor::api::Value::Text("127.0.0.1"), tessor::api::Value::I2(5100)});
//   tessor::api::Loop::RunFor(1000);      // events are delivered meanwhile
//
// Failures are status codes (tessor_status) or empty optionals. An
// exception that an event, link-state, login-result or session handler
// throws is stopped at this layer's edge (exceptions never cross the C API)
// and rethrown by the call of this layer that ran the handler (with the
// GLib adapter or the C loop functions, which are C, it goes to
// SetStrayExceptionHandler's function, or to standard error); one thrown by
// the message-box presenter or the log hook, which run on the library's own
// threads, is written to standard error.
//
// Threads: as in tessor.h. A Control and its handlers belong to the host
// thread; the message-box presenter is called on the thread showing the box.
#ifndef TESSOR_TESSOR_HPP
#define TESSOR_TESSOR_HPP

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessor/tessor.h"

// A thread ended by pthread_exit unwinds with an exception that is no C++
// one and must go on (swallowing it aborts the process): the first
// statement of each catch (...) here.
#define TESSOR_API_PASS_FORCED_UNWIND() \
  if (!std::current_exception()) throw

namespace tessor::api {

using Status = tessor_status;

inline const char* StatusText(Status status) { return tessor_status_text(status); }
inline const char* Version() { return tessor_version(); }
// "key=value" lines: ProgIDs, class and library ids, version, threading.
inline std::string RegistrationInfo() { return tessor_registration_info(); }

// One value for a method argument, a result, a property or an event
// argument. Texts are UTF-8; an absent (null) text is distinct from "".
class Value {
 public:
  Value() = default;  // empty: no value

  static Value Text(std::string_view utf8) {
    Value v;
    v.m_type = TESSOR_TEXT;
    v.m_str.assign(utf8.data(), utf8.size());
    return v;
  }
  static Value NullText() {
    Value v;
    v.m_type = TESSOR_TEXT;
    v.m_bNull = true;
    return v;
  }
  static Value I2(int16_t n) { return Int(TESSOR_I2, n); }
  static Value UI2(uint16_t n) { return Int(TESSOR_UI2, n); }
  // Any integer; the library checks it against the parameter's range.
  static Value I4(int32_t n) { return Int(TESSOR_I4, n); }
  static Value Bool(bool b) { return Int(TESSOR_BOOL, b ? 1 : 0); }
  static Value Int(tessor_type type, int32_t n) {
    Value v;
    v.m_type = type;
    v.m_n = n;
    return v;
  }
  // A copy of a value the library handed out (its text is copied).
  static Value FromC(const tessor_value& c) {
    Value v;
    v.m_type = c.type;
    if (c.type == TESSOR_TEXT) {
      v.m_bNull = c.text == nullptr;
      if (c.text != nullptr) v.m_str = c.text;
    } else if (c.type != TESSOR_EMPTY) {
      v.m_n = c.i;
    }
    return v;
  }

  tessor_type Type() const { return m_type; }
  bool IsEmpty() const { return m_type == TESSOR_EMPTY; }
  bool IsText() const { return m_type == TESSOR_TEXT; }
  bool IsNullText() const { return m_type == TESSOR_TEXT && m_bNull; }
  // The text ("" for a null text and for numbers).
  const std::string& Str() const { return m_str; }
  // The number (0 for texts and the empty value).
  int32_t Number() const { return m_n; }

  // The C form; its text points into this Value and lives as long as it.
  tessor_value ToC() const {
    tessor_value c{};
    c.type = m_type;
    c.i = m_n;
    c.text = m_type == TESSOR_TEXT && !m_bNull ? m_str.c_str() : nullptr;
    return c;
  }

  bool operator==(const Value& o) const {
    return m_type == o.m_type && m_n == o.m_n && m_bNull == o.m_bNull && m_str == o.m_str;
  }
  bool operator!=(const Value& o) const { return !(*this == o); }

 private:
  tessor_type m_type = TESSOR_EMPTY;
  int32_t m_n = 0;
  std::string m_str;
  bool m_bNull = false;
};

// One event as it fires: 16-bit events carry one TESSOR_I2 argument, the
// call-id and telephone events one text, SetCallID none.
struct Event {
  int nDispId = 0;
  std::string strName;
  std::vector<Value> args;
};

using EventHandler = std::function<void(const Event&)>;

// The state of one link slot (see tessor_get_link_state).
struct LinkState {
  tessor_link_state_kind state = TESSOR_LINK_NONE;
  std::string server;  // UTF-8, "" when none
  int port = 0;
  const char* Name() const { return tessor_link_state_name(state); }
  static LinkState FromC(const tessor_link_state& c) { return LinkState{c.state, c.server, c.port}; }
};
using LinkStateHandler = std::function<void(tessor_link_slot slot, const LinkState& state)>;
// A login result: the slot and the server's code (TESSOR_LOGIN_*; 3 accepted).
using LoginResultHandler = std::function<void(tessor_link_slot slot, int result)>;

// One slot of the session (see tessor_session_slot): its link and the login
// state on that link.
struct SessionSlot {
  LinkState link;
  tessor_login_state login = TESSOR_LOGIN_STATE_IDLE;
  int refusedCode = -1;  // the server's result code when refused, else -1
  const char* LoginName() const { return tessor_login_state_name(login); }
  // A link that receives and a login it accepted: this slot records.
  bool Recording() const { return link.state == TESSOR_LINK_RECEIVING && login == TESSOR_LOGIN_STATE_ACCEPTED; }
};

// The seat's session (see tessor_get_session): whether the agent's calls
// are being recorded, since when, why not, for which agent, over which slots.
struct Session {
  tessor_session_state state = TESSOR_SESSION_UNCONNECTED;
  int64_t sinceMs = 0;   // when the state was entered, ms since the epoch
  std::string reason;    // UTF-8, "" when none
  bool hasAgent = false;  // false before the first login
  std::string ext, aid, tenant;
  SessionSlot slot[2];  // [TESSOR_LINK_MAIN], [TESSOR_LINK_SUB] (not "slots": a Qt macro)

  const char* Name() const { return tessor_session_state_name(state); }
  // logged_in or degraded: at least one slot records.
  bool Recording() const { return state == TESSOR_SESSION_LOGGED_IN || state == TESSOR_SESSION_DEGRADED; }

  // A copy of the library's record. It reads only what the record's own
  // size covers: the fields that a library older than this header lacks
  // are zero, as the library fills a struct larger than its own.
  static Session FromC(const tessor_session& in) {
    tessor_session c{};
    std::memcpy(&c, &in, in.size < sizeof c ? in.size : sizeof c);
    Session s;
    s.state = c.state;
    s.sinceMs = c.since_ms;
    s.reason = Text(c.reason, sizeof c.reason);
    s.hasAgent = c.has_agent != 0;
    s.ext = Text(c.ext, sizeof c.ext);
    s.aid = Text(c.aid, sizeof c.aid);
    s.tenant = Text(c.tenant, sizeof c.tenant);
    for (int i = 0; i < 2; ++i) {
      s.slot[i].link = LinkState::FromC(c.slot[i].link);
      s.slot[i].login = c.slot[i].login;
      s.slot[i].refusedCode = c.slot[i].refused_code;
    }
    return s;
  }

 private:
  // A fixed field up to its first NUL, never past its end.
  static std::string Text(const char* p, size_t cap) {
    const void* nul = std::memchr(p, 0, cap);
    return std::string(p, nul != nullptr ? static_cast<const char*>(nul) - p : cap);
  }
};
using SessionHandler = std::function<void(const Session& session)>;

// Called on the host thread with an exception that a handler threw while
// no call of this layer was there to rethrow it: the handler was run by a
// dispatch outside this layer (a GLib source, the C loop functions), whose
// C frames no C++ exception may cross. Without one (or an empty function)
// such an exception is written to standard error. Either way the loop goes
// on, and the exception never comes out of a later, unrelated call.
using StrayExceptionHandler = std::function<void(std::exception_ptr)>;

namespace detail {

// An exception that left a handler on this thread, kept until the call of
// this layer that ran the handler rethrows it (a loop call, the method
// call in which it ran, or the Asio adapter's dispatch). CatcherCount() counts
// those calls on this thread's stack; with none, the exception is stray. So
// it is when a C loop function runs between the innermost of them and the
// handler (a handler that calls tessor_loop_run_for): the library's loop
// depth (tessor_loop_depth) is then deeper than that call's own.
#if defined(__cpp_exceptions)
// This thread's objects, function-local so that every compiler keeps one
// definition of them.
#if defined(__MINGW32__)
// MinGW's runtime runs thread_local destructors at other threads' exits:
// there the objects live on the heap behind plain pointers (a thread that
// ends leaves its two small objects behind).
template <typename T>
T& ThreadObject() {
  static thread_local T* p = nullptr;
  if (p == nullptr) p = new T();
  return *p;
}
#else
template <typename T>
T& ThreadObject() {
  static thread_local T obj;
  return obj;
}
#endif
inline int& CatcherCount() {
  static thread_local int n = 0;
  return n;
}
// The loop depth at which the innermost catching call runs its handlers.
inline int& CatcherLoopDepth() {
  static thread_local int n = 0;
  return n;
}
inline std::exception_ptr& PendingException() { return ThreadObject<std::exception_ptr>(); }
inline StrayExceptionHandler& StrayHandler() { return ThreadObject<StrayExceptionHandler>(); }

// Marks a call of this layer that rethrows what its handlers threw;
// bLoopCall when it runs them through a loop function (one level deeper).
class CCatcherScope {
 public:
  explicit CCatcherScope(bool bLoopCall = false) : m_nOuterDepth(CatcherLoopDepth()) {
    ++CatcherCount();
    CatcherLoopDepth() = tessor_loop_depth() + (bLoopCall ? 1 : 0);
  }
  ~CCatcherScope() {
    --CatcherCount();
    CatcherLoopDepth() = m_nOuterDepth;
  }
  CCatcherScope(const CCatcherScope&) = delete;
  CCatcherScope& operator=(const CCatcherScope&) = delete;

 private:
  int m_nOuterDepth;
};

inline void WriteException(const char* what, const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    std::fprintf(stderr, "tessor: %s: %s\n", what, x.what());
  } catch (...) {
    TESSOR_API_PASS_FORCED_UNWIND();
    std::fprintf(stderr, "tessor: %s\n", what);
  }
}

inline void StrayException(std::exception_ptr e) {
  if (StrayHandler()) {
    const StrayExceptionHandler fn = StrayHandler();  // a copy: it may replace itself
    try {
      fn(e);
      return;
    } catch (...) {
      TESSOR_API_PASS_FORCED_UNWIND();
      WriteException("an exception left the stray-exception handler", std::current_exception());
    }
  }
  WriteException("a handler's exception that no call of the C++ layer could rethrow", e);
}

inline void KeepException(std::exception_ptr e) {
  if (CatcherCount() == 0 || tessor_loop_depth() != CatcherLoopDepth()) {
    StrayException(std::move(e));
    return;
  }
  if (!PendingException()) {
    PendingException() = std::move(e);
    return;
  }
  // Only one can be rethrown: a second is written out rather than lost.
  WriteException("a second handler exception before the first was rethrown", e);
}
inline bool ExceptionPending() { return static_cast<bool>(PendingException()); }
inline void RethrowPending() {
  if (PendingException()) std::rethrow_exception(std::exchange(PendingException(), nullptr));
}
#else
class CCatcherScope {
 public:
  explicit CCatcherScope(bool = false) {}  // user-provided: a scope object is no unused variable
  ~CCatcherScope() {}
};
inline bool ExceptionPending() { return false; }
inline void RethrowPending() {}
#endif

// Calls fn; an exception it throws is kept for the call of this layer that
// ran it, or handed on as stray.
template <typename Fn>
inline void Guarded(Fn&& fn) {
#if defined(__cpp_exceptions)
  try {
    fn();
  } catch (...) {
    TESSOR_API_PASS_FORCED_UNWIND();
    KeepException(std::current_exception());
  }
#else
  fn();
#endif
}

// The handlers of one control, shared with the library's callbacks. They
// live as long as the C control: a Control destroyed on another thread
// than its host thread cannot destroy the C control there, so both go
// together on the host thread, through the library's queue (Release).
// Host thread only.
struct SControlState {
  struct SHandler {
    int nCookie;
    std::shared_ptr<const EventHandler> fn;
  };
  std::vector<std::unique_ptr<SHandler>> handlers;
  std::shared_ptr<const LinkStateHandler> linkState;
  std::shared_ptr<const LoginResultHandler> loginResult;
  std::shared_ptr<const SessionHandler> session;
};

// Runs on the host thread once the library has destroyed the control.
inline void DeleteControlState(void* user) { delete static_cast<SControlState*>(user); }

}  // namespace detail

// The control, owned: the destructor destroys it on the host thread (see
// tessor_destroy for a destruction from inside one of its own events). A
// Control destroyed on another thread hands the control and its handlers to
// the host thread (tessor_post_destroy): the next dispatch there destroys
// them, whatever drives the loop (Loop, the C loop functions, an adapter);
// until then events still reach live handlers.
//
// An exception thrown by a handler is rethrown by the call of this layer
// that ran it: Loop::RunFor / RunUntil / Dispatch (which return as soon as
// the handler has returned), the method call in which the event fired, or
// the Asio adapter's dispatch (out of io_context::run). A handler run by a
// dispatch outside this layer (GLib, the C loop functions) hands it to the
// stray-exception handler instead (SetStrayExceptionHandler).
class Control {
 public:
  // Creates a control through the factory; *pStatus (when given) says why
  // none was made.
  static std::optional<Control> Create(const char* progid = TESSOR_PROGID_CONTROL, Status* pStatus = nullptr) {
    tessor_control* p = nullptr;
    const Status st = tessor_create(progid, &p);
    if (pStatus != nullptr) *pStatus = st;
    if (st != TESSOR_OK) return std::nullopt;
    return Control(p);
  }

  Control(Control&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)), m_pState(std::exchange(o.m_pState, nullptr)) {}
  Control& operator=(Control&& o) noexcept {
    if (this != &o) {
      Release();
      m_p = std::exchange(o.m_p, nullptr);
      m_pState = std::exchange(o.m_pState, nullptr);
    }
    return *this;
  }
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  ~Control() { Release(); }

  // Creates the control's window; the calling thread becomes the host thread.
  Status Activate() { return tessor_activate(m_p); }

  // Destroys the control now (or as tessor_destroy defers it). Afterwards
  // every call answers TESSOR_E_INVALID_ARG. Off the host thread it answers
  // TESSOR_E_WRONG_THREAD and changes nothing.
  Status Destroy() {
    if (m_p == nullptr) return TESSOR_E_INVALID_ARG;
    const Status st = tessor_destroy(m_p);
    if (st == TESSOR_E_WRONG_THREAD) return st;  // still alive: keep it and its handlers
    m_p = nullptr;
    // The library no longer calls these; a handler running right now works
    // on its own reference (see Trampoline).
    delete std::exchange(m_pState, nullptr);
    return st;
  }

  // Calls a method with its arguments in dispatch order.
  Status Invoke(std::string_view name, const std::vector<Value>& args, Value* pResult = nullptr) {
    std::vector<tessor_value> c;
    c.reserve(args.size());
    for (const Value& v : args) c.push_back(v.ToC());
    tessor_value out{};
    const std::string n(name);
    Status st;
    {
      const detail::CCatcherScope catcher;
      st = tessor_invoke(m_p, n.c_str(), c.empty() ? nullptr : c.data(), c.size(), &out);
    }
    if (st == TESSOR_OK && pResult != nullptr) *pResult = Value::FromC(out);
    detail::RethrowPending();
    return st;
  }
  Status Invoke(std::string_view name, std::initializer_list<Value> args = {}, Value* pResult = nullptr) {
    return Invoke(name, std::vector<Value>(args), pResult);
  }
  // The method's result, or nothing when the call was refused.
  std::optional<Value> Call(std::string_view name, std::initializer_list<Value> args = {}) {
    Value result;
    if (Invoke(name, std::vector<Value>(args), &result) != TESSOR_OK) return std::nullopt;
    return result;
  }

  Status Get(std::string_view name, Value* pValue) {
    tessor_value out{};
    const std::string n(name);
    const Status st = tessor_get_property(m_p, n.c_str(), &out);
    if (st == TESSOR_OK && pValue != nullptr) *pValue = Value::FromC(out);
    return st;
  }
  std::optional<Value> Get(std::string_view name) {
    Value v;
    if (Get(name, &v) != TESSOR_OK) return std::nullopt;
    return v;
  }
  Status Set(std::string_view name, const Value& value) {
    const tessor_value c = value.ToC();
    const std::string n(name);
    return tessor_set_property(m_p, n.c_str(), &c);
  }

  // Connects a handler for every event; answers its cookie.
  std::optional<int> OnEvent(EventHandler fn) {
    if (!fn || m_p == nullptr) return std::nullopt;
    auto holder = std::make_unique<detail::SControlState::SHandler>();
    holder->fn = std::make_shared<const EventHandler>(std::move(fn));
    int cookie = 0;
    if (tessor_connect_events(m_p, &Trampoline, holder.get(), &cookie) != TESSOR_OK) return std::nullopt;
    holder->nCookie = cookie;
    m_pState->handlers.push_back(std::move(holder));
    return cookie;
  }
  Status RemoveEvent(int cookie) {
    const Status st = tessor_disconnect_events(m_p, cookie);
    if (st != TESSOR_OK) return st;
    auto& handlers = m_pState->handlers;
    for (auto it = handlers.begin(); it != handlers.end(); ++it) {
      if ((*it)->nCookie == cookie) {
        handlers.erase(it);
        break;
      }
    }
    return st;
  }

  // The state of a link slot now.
  std::optional<LinkState> GetLinkState(tessor_link_slot slot) {
    tessor_link_state c{};
    if (tessor_get_link_state(m_p, slot, &c) != TESSOR_OK) return std::nullopt;
    return LinkState::FromC(c);
  }
  // The handler of link-state changes (on the host thread, between
  // handlers, once per change); an empty function removes it.
  Status OnLinkState(LinkStateHandler fn) {
    if (m_p == nullptr) return TESSOR_E_INVALID_ARG;
    const bool bSet = static_cast<bool>(fn);
    const Status st = tessor_set_link_state_handler(m_p, bSet ? &LinkTrampoline : nullptr, m_pState);
    if (st == TESSOR_OK) m_pState->linkState = bSet ? std::make_shared<const LinkStateHandler>(std::move(fn)) : nullptr;
    return st;
  }

  // The handler of login results (on the host thread, between handlers,
  // once per result); an empty function removes it.
  Status OnLoginResult(LoginResultHandler fn) {
    if (m_p == nullptr) return TESSOR_E_INVALID_ARG;
    const bool bSet = static_cast<bool>(fn);
    const Status st = tessor_set_login_result_handler(m_p, bSet ? &LoginTrampoline : nullptr, m_pState);
    if (st == TESSOR_OK)
      m_pState->loginResult = bSet ? std::make_shared<const LoginResultHandler>(std::move(fn)) : nullptr;
    return st;
  }

  // The seat's session now, or nothing when the call was refused.
  std::optional<Session> GetSession() {
    tessor_session c{};
    c.size = sizeof c;
    if (tessor_get_session(m_p, &c) != TESSOR_OK) return std::nullopt;
    return Session::FromC(c);
  }
  // The handler of session changes (on the host thread, once per change, in
  // order with the events that caused it); an empty function removes it.
  Status OnSession(SessionHandler fn) {
    if (m_p == nullptr) return TESSOR_E_INVALID_ARG;
    const bool bSet = static_cast<bool>(fn);
    const Status st = tessor_set_session_handler(m_p, bSet ? &SessionTrampoline : nullptr, m_pState);
    if (st == TESSOR_OK) m_pState->session = bSet ? std::make_shared<const SessionHandler>(std::move(fn)) : nullptr;
    return st;
  }

  // Sends one of the control's window messages as a receive thread does.
  Status SendWindowMessage(unsigned msg, intptr_t lparam) {
    Status st;
    {
      const detail::CCatcherScope catcher;
      st = tessor_send_window_message(m_p, msg, lparam);
    }
    detail::RethrowPending();
    return st;
  }

  tessor_control* Handle() const { return m_p; }

 private:
  explicit Control(tessor_control* p) : m_p(p), m_pState(new detail::SControlState) {}

  // The destructor's part: destroy now, or off the host thread hand the
  // destruction to the host thread's next dispatch, whatever drives its loop.
  void Release() noexcept {
    if (m_p == nullptr) return;
    if (Destroy() != TESSOR_E_WRONG_THREAD) return;
    // Nothing is freed under the control when the queueing fails (no memory).
    if (tessor_post_destroy(m_p, &detail::DeleteControlState, m_pState) != TESSOR_OK)
      std::fprintf(stderr, "tessor: a Control destroyed off its host thread could not be handed to it\n");
    m_p = nullptr;
    m_pState = nullptr;
  }

  static void Trampoline(void* user, int dispid, const char* name, const tessor_value* args, size_t nargs) {
    // Its own reference: the handler may remove itself or destroy the Control.
    const std::shared_ptr<const EventHandler> fn = static_cast<detail::SControlState::SHandler*>(user)->fn;
    detail::Guarded([&] {
      Event e;
      e.nDispId = dispid;
      e.strName = name != nullptr ? name : "";
      e.args.reserve(nargs);
      for (size_t i = 0; i < nargs; ++i) e.args.push_back(Value::FromC(args[i]));
      (*fn)(e);
    });
  }

  static void LinkTrampoline(void* user, tessor_link_slot slot, const tessor_link_state* state) {
    const std::shared_ptr<const LinkStateHandler> fn = static_cast<detail::SControlState*>(user)->linkState;
    if (!fn || state == nullptr) return;
    detail::Guarded([&] { (*fn)(slot, LinkState::FromC(*state)); });
  }

  static void LoginTrampoline(void* user, tessor_link_slot slot, int result) {
    const std::shared_ptr<const LoginResultHandler> fn = static_cast<detail::SControlState*>(user)->loginResult;
    if (!fn) return;
    detail::Guarded([&] { (*fn)(slot, result); });
  }

  static void SessionTrampoline(void* user, const tessor_session* session) {
    const std::shared_ptr<const SessionHandler> fn = static_cast<detail::SControlState*>(user)->session;
    if (!fn || session == nullptr) return;
    detail::Guarded([&] { (*fn)(Session::FromC(*session)); });
  }

  tessor_control* m_p = nullptr;
  detail::SControlState* m_pState = nullptr;  // owned; see SControlState
};

// The host loop of the calling thread. An exception that a handler threw
// meanwhile ends the call as soon as the handler has returned and is
// rethrown from it.
struct Loop {
  static Status RunFor(int ms) {
    if (ms < 0) return TESSOR_E_INVALID_ARG;
    RunUntil(nullptr, ms);
    return TESSOR_OK;
  }
  // Runs until pred() holds or ms pass; answers pred()'s last value.
  static bool RunUntil(const std::function<bool()>& pred, int ms) {
    detail::RethrowPending();
    SPred p{&pred, false};
    {
      const detail::CCatcherScope catcher(true);
      tessor_loop_run_until(&PredTrampoline, &p, ms);
    }
    detail::RethrowPending();
    return p.bLast;
  }
  static int Fd() { return tessor_loop_fd(); }
  // Windows: the event HANDLE to wait on in place of Fd (nullptr elsewhere).
  static void* Handle() { return tessor_loop_handle(); }
  static int Dispatch() {
    int n;
    {
      const detail::CCatcherScope catcher(true);
      n = tessor_loop_dispatch();
    }
    detail::RethrowPending();
    return n;
  }
  static int NextDeadlineMs() { return tessor_loop_next_deadline_ms(); }

 private:
  struct SPred {
    const std::function<bool()>* pFn;
    bool bLast;
  };
  static int PredTrampoline(void* user) {
    auto* p = static_cast<SPred*>(user);
    if (detail::ExceptionPending()) return 1;  // a handler threw: end the wait now
    if (*p->pFn) detail::Guarded([&] { p->bLast = (*p->pFn)(); });
    return p->bLast || detail::ExceptionPending() ? 1 : 0;
  }
};

// Sets this thread's handler of stray exceptions (see StrayExceptionHandler).
inline void SetStrayExceptionHandler(StrayExceptionHandler fn) {
#if defined(__cpp_exceptions)
  detail::StrayHandler() = std::move(fn);
#else
  (void)fn;
#endif
}

// The process-wide message-box presenter: caption and text in UTF-8, the
// MB_* style bits; answers the button (1 = OK). Called on the thread that
// shows the box, often a receive thread. An empty function restores the
// library's default (Windows: a real modal box; elsewhere standard error,
// closed with OK at once).
using MessageBoxPresenter = std::function<int(std::string_view caption, std::string_view text, unsigned style)>;

namespace detail {
// For callbacks on the library's own threads, where nobody could catch a
// rethrown exception.
inline void ReportThreadException(const char* where) {
#if defined(__cpp_exceptions)
  try {
    throw;
  } catch (const std::exception& x) {
    std::fprintf(stderr, "tessor: an exception left the %s: %s\n", where, x.what());
  } catch (...) {
    TESSOR_API_PASS_FORCED_UNWIND();
    std::fprintf(stderr, "tessor: an exception left the %s\n", where);
  }
#else
  (void)where;
#endif
}

struct SPresenterSlot {
  std::mutex lock;
  std::shared_ptr<const MessageBoxPresenter> fn;  // guarded by lock; called outside it
};
// Never freed: a receive thread may still be showing a box at exit.
inline SPresenterSlot& PresenterSlot() {
  static SPresenterSlot* slot = new SPresenterSlot;
  return *slot;
}
inline int PresenterTrampoline(void*, const char* caption, const char* text, unsigned style) {
  std::shared_ptr<const MessageBoxPresenter> fn;
  {
    std::lock_guard<std::mutex> guard(PresenterSlot().lock);
    fn = PresenterSlot().fn;
  }
  if (!fn) return 1;
#if defined(__cpp_exceptions)
  try {
    return (*fn)(caption != nullptr ? caption : "", text != nullptr ? text : "", style);
  } catch (...) {
    TESSOR_API_PASS_FORCED_UNWIND();
    ReportThreadException("message-box presenter");
    return 1;
  }
#else
  return (*fn)(caption != nullptr ? caption : "", text != nullptr ? text : "", style);
#endif
}
}  // namespace detail

inline void SetMessageBoxPresenter(MessageBoxPresenter fn) {
  const bool bInstall = static_cast<bool>(fn);
  {
    std::lock_guard<std::mutex> guard(detail::PresenterSlot().lock);
    detail::PresenterSlot().fn = bInstall ? std::make_shared<const MessageBoxPresenter>(std::move(fn)) : nullptr;
  }
  tessor_set_msgbox_presenter(bInstall ? &detail::PresenterTrampoline : nullptr, nullptr);
}

// The process-wide log hook: every diagnostic line (UTF-8, no line end,
// passwords masked), on the thread that wrote it, one call at a time. An
// empty function removes it; once this returns the previous hook no longer
// runs (unless this is called from inside it).
using LogHook = std::function<void(std::string_view line)>;

namespace detail {
struct SLogHookSlot {
  std::mutex lock;
  std::shared_ptr<const LogHook> fn;  // guarded by lock; called outside it
};
inline SLogHookSlot& LogHookSlot() {
  static SLogHookSlot* slot = new SLogHookSlot;
  return *slot;
}
inline void LogHookTrampoline(void*, const char* line) {
  std::shared_ptr<const LogHook> fn;
  {
    std::lock_guard<std::mutex> guard(LogHookSlot().lock);
    fn = LogHookSlot().fn;
  }
  if (!fn || line == nullptr) return;
#if defined(__cpp_exceptions)
  try {
    (*fn)(line);
  } catch (...) {
    TESSOR_API_PASS_FORCED_UNWIND();
    ReportThreadException("log hook");
  }
#else
  (*fn)(line);
#endif
}
}  // namespace detail

inline void SetLogHook(LogHook fn) {
  const bool bInstall = static_cast<bool>(fn);
  {
    std::lock_guard<std::mutex> guard(detail::LogHookSlot().lock);
    detail::LogHookSlot().fn = bInstall ? std::make_shared<const LogHook>(std::move(fn)) : nullptr;
  }
  // The library waits here for a call of the previous hook in progress.
  tessor_set_log_hook(bInstall ? &detail::LogHookTrampoline : nullptr, nullptr);
}

// The library's version numbers (the header's are TESSOR_VERSION_MAJOR...).
struct VersionNumbers {
  int major = 0, minor = 0, patch = 0, build = 0;
};
inline VersionNumbers LibraryVersion() {
  VersionNumbers v;
  tessor_version_numbers(&v.major, &v.minor, &v.patch, &v.build);
  return v;
}

// The interface description: methods, properties, then events.
inline std::vector<tessor_member_info> Members() {
  std::vector<tessor_member_info> out;
  const size_t n = tessor_member_count();
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    tessor_member_info info{};
    if (tessor_member_at(i, &info) == TESSOR_OK) out.push_back(info);
  }
  return out;
}

}  // namespace tessor::api

#endif  // TESSOR_TESSOR_HPP
