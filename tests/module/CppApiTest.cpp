// The header-only C++ layer tessor.hpp: ownership, values, events, the
// loop, the message-box presenter and the session record's copy, against
// the real library. The session against the simulator: CppSessionTest.cpp.
#include "tessor/tessor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/module/ModuleTestSupport.h"
#include "tests/support/Wait.h"

namespace tessor::moduletest {
namespace {

using api::Control;
using api::Event;
using api::Loop;
using api::Value;

constexpr int WAIT_MS = 10000;
constexpr unsigned WM_LOGIN_SUCCESS = 0x466;
constexpr unsigned WM_DISCONNECTED = 0x469;

class CppApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_strLogDir = FreshLogDir();
    m_ctl = Control::Create();
    ASSERT_TRUE(m_ctl.has_value());
  }
  void TearDown() override { api::SetMessageBoxPresenter({}); }

  // As a receive thread does, with the loop running here meanwhile.
  void SendFromThread(unsigned msg, intptr_t lparam) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      EXPECT_EQ(m_ctl->SendWindowMessage(msg, lparam), TESSOR_OK);
      done = true;
    });
    EXPECT_TRUE(Loop::RunUntil([&] { return done.load(); }, WAIT_MS));
    t.join();
  }

  std::string m_strLogDir;
  std::optional<Control> m_ctl;
};

TEST(CppApiValue, KeepsTypeTextAndNumber) {
  EXPECT_TRUE(Value().IsEmpty());
  EXPECT_EQ(Value::Text("가나").Str(), "가나");
  EXPECT_TRUE(Value::NullText().IsNullText());
  EXPECT_FALSE(Value::Text("").IsNullText());
  EXPECT_NE(Value::Text(""), Value::NullText());
  EXPECT_EQ(Value::I2(-5).Number(), -5);
  EXPECT_EQ(Value::UI2(65535).Number(), 65535);
  EXPECT_EQ(Value::Bool(true).Type(), TESSOR_BOOL);

  const Value text = Value::Text("abc");
  const tessor_value c = text.ToC();
  EXPECT_EQ(c.type, TESSOR_TEXT);
  EXPECT_STREQ(c.text, "abc");
  EXPECT_EQ(c.text, text.Str().c_str()) << "no copy: the C form points into the Value";
  EXPECT_EQ(Value::NullText().ToC().text, nullptr);
  EXPECT_EQ(Value::FromC(c), text);
  EXPECT_EQ(Value::FromC(Value::I2(7).ToC()), Value::I2(7));
}

TEST(CppApiModule, VersionRegistrationAndMembers) {
  EXPECT_STREQ(api::Version(), "1.0.0.28");
  EXPECT_NE(api::RegistrationInfo().find("control.progid=TESSOR.TessorCtrl.1\n"), std::string::npos);
  const auto members = api::Members();
  ASSERT_EQ(members.size(), tessor_member_count());
  EXPECT_STREQ(members.front().name, "ConnectToORV");
  EXPECT_EQ(members.back().kind, 2);
}

TEST(CppApiModule, CreateRefusesThePropertyPage) {
  FreshLogDir();
  tessor_status st = TESSOR_OK;
  EXPECT_FALSE(Control::Create(TESSOR_PROGID_PROPPAGE, &st).has_value());
  EXPECT_EQ(st, TESSOR_E_UNKNOWN_PROGID);
  EXPECT_FALSE(Control::Create(nullptr, &st).has_value());
  EXPECT_EQ(st, TESSOR_E_INVALID_ARG);
}

TEST_F(CppApiTest, CallsGetsAndSets) {
  ASSERT_EQ(m_ctl->Activate(), TESSOR_OK);
  EXPECT_EQ(m_ctl->Activate(), TESSOR_E_STATE);
  const auto version = m_ctl->Call("GetVersion");
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->Str(), "1.0.0.28");
  EXPECT_FALSE(m_ctl->Call("NoSuch").has_value());
  EXPECT_EQ(m_ctl->Invoke("SetInterval", {Value::I4(40000)}), TESSOR_E_OUT_OF_RANGE);
  EXPECT_EQ(m_ctl->Invoke("SetInterval", {Value::I2(0)}), TESSOR_OK);
  Value connected;
  // Nobody listens on port 1: the attempt fails and answers 0.
  ASSERT_EQ(m_ctl->Invoke("ConnectToORV2", {Value::Text("127.0.0.1"), Value::I2(1)}, &connected), TESSOR_OK);
  EXPECT_EQ(connected, Value::I2(0));

  ASSERT_EQ(m_ctl->Set("CallID", Value::Text("상담 1")), TESSOR_OK);
  EXPECT_EQ(m_ctl->Get("CallID")->Str(), "상담 1");
  EXPECT_EQ(m_ctl->Get("AStatus"), Value::UI2(0));
  EXPECT_EQ(m_ctl->Set("AStatus", Value::Text("3")), TESSOR_E_ARG_TYPE);
  EXPECT_FALSE(m_ctl->Get("GetVersion").has_value());
}

TEST_F(CppApiTest, HandlersReceiveEventsAndCanBeRemoved) {
  ASSERT_EQ(m_ctl->Activate(), TESSOR_OK);
  std::vector<Event> seen;
  const auto cookie = m_ctl->OnEvent([&](const Event& e) { seen.push_back(e); });
  ASSERT_TRUE(cookie.has_value());
  EXPECT_FALSE(m_ctl->OnEvent({}).has_value());
  SendFromThread(WM_LOGIN_SUCCESS, 0xFFFF);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].strName, "LoginSuccess");
  EXPECT_EQ(seen[0].nDispId, 2);
  ASSERT_EQ(seen[0].args.size(), 1u);
  EXPECT_EQ(seen[0].args[0], Value::I2(-1));
  EXPECT_EQ(m_ctl->Get("RType"), Value::UI2(65535));

  EXPECT_EQ(m_ctl->RemoveEvent(*cookie), TESSOR_OK);
  EXPECT_EQ(m_ctl->RemoveEvent(*cookie), TESSOR_E_INVALID_ARG);
  SendFromThread(WM_DISCONNECTED, 1);
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(CppApiTest, AHandlerMayDestroyItsControl) {
  ASSERT_EQ(m_ctl->Activate(), TESSOR_OK);
  int calls = 0;
  m_ctl->OnEvent([&](const Event&) {
    ++calls;
    m_ctl.reset();  // the Control, its handlers and this lambda's holder go
  });
  m_ctl->OnEvent([&](const Event&) { ++calls; });
  std::atomic<bool> done{false};
  tessor_control* raw = m_ctl->Handle();
  std::thread t([&] {
    tessor_send_window_message(raw, WM_DISCONNECTED, 3);
    done = true;
  });
  EXPECT_TRUE(Loop::RunUntil([&] { return done.load(); }, WAIT_MS));
  t.join();
  EXPECT_FALSE(m_ctl.has_value());
  EXPECT_EQ(calls, 1) << "the second handler is not called after the destruction";
  EXPECT_EQ(Loop::RunFor(20), TESSOR_OK);
}

TEST_F(CppApiTest, MovedControlKeepsItsHandlers) {
  ASSERT_EQ(m_ctl->Activate(), TESSOR_OK);
  int calls = 0;
  m_ctl->OnEvent([&](const Event&) { ++calls; });
  Control moved = std::move(*m_ctl);
  EXPECT_EQ(m_ctl->Handle(), nullptr);
  EXPECT_EQ(m_ctl->Activate(), TESSOR_E_INVALID_ARG);
  m_ctl.reset();
  std::atomic<bool> done{false};
  std::thread t([&] {
    moved.SendWindowMessage(WM_DISCONNECTED, 1);
    done = true;
  });
  EXPECT_TRUE(Loop::RunUntil([&] { return done.load(); }, WAIT_MS));
  t.join();
  EXPECT_EQ(calls, 1);
}

TEST_F(CppApiTest, LoopRunUntilAnswersTheLastValue) {
  int n = 0;
  EXPECT_TRUE(Loop::RunUntil([&] { return ++n == 3; }, WAIT_MS));
  EXPECT_EQ(n, 3);
  EXPECT_FALSE(Loop::RunUntil([] { return false; }, 20));
  // A descriptor (POSIX) or an event handle (Windows) to wait on: one of them.
  EXPECT_NE(Loop::Fd() >= 0, Loop::Handle() != nullptr);
}

TEST_F(CppApiTest, PresenterGetsUtf8BoxesFromTheReceiveThread) {
  std::atomic<int> boxes{0};
  std::string caption, text;  // written before boxes is raised
  unsigned style = 0;
  api::SetMessageBoxPresenter([&](std::string_view c, std::string_view t, unsigned s) {
    caption = c;
    text = t;
    style = s;
    boxes.fetch_add(1);
    return 1;
  });
  ASSERT_EQ(m_ctl->Activate(), TESSOR_OK);
  CTestPeer peer;
  ASSERT_TRUE(peer.Listen());
  Value r;
  ASSERT_EQ(m_ctl->Invoke("ConnectToORV", {Value::Text("127.0.0.1"), Value::I2(static_cast<int16_t>(peer.Port()))}, &r),
            TESSOR_OK);
  ASSERT_EQ(r, Value::I2(1));
  ASSERT_TRUE(peer.WaitAccepted(1, WAIT_MS));
  ASSERT_EQ(m_ctl->Invoke("LoginToORV", {Value::Text("2001"), Value::Text("A100"), Value::Text("1"), Value::Text("T1")}),
            TESSOR_OK);
  ASSERT_TRUE(WaitUntil([&] { return !PacketsWithCode(peer, CODE_LOGIN).empty(); }, WAIT_MS));
  ASSERT_TRUE(peer.Send(LoginResultPacket(7, 0)));
  ASSERT_TRUE(WaitUntil([&] { return boxes.load() == 1; }, WAIT_MS));
  EXPECT_EQ(caption, "녹취에러");
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(style, 0x10u);
  EXPECT_EQ(m_ctl->Invoke("DisconnectFromORV"), TESSOR_OK);
  peer.Stop();
}

// ---- link state and the log hook ----------------------------------------------------

TEST_F(CppApiTest, LinkStateAndLogHook) {
  std::mutex lock;
  std::vector<std::string> lines;  // guarded by lock
  api::SetLogHook([&](std::string_view line) {
    std::lock_guard<std::mutex> guard(lock);
    lines.emplace_back(line);
  });
  ASSERT_EQ(m_ctl->Activate(), TESSOR_OK);
  std::vector<std::pair<tessor_link_slot, api::LinkState>> seen;
  ASSERT_EQ(m_ctl->OnLinkState([&](tessor_link_slot slot, const api::LinkState& s) { seen.emplace_back(slot, s); }),
            TESSOR_OK);
  CTestPeer peer;
  ASSERT_TRUE(peer.Listen());
  ASSERT_EQ(m_ctl->Call("ConnectToORV", {Value::Text("127.0.0.1"), Value::I2(static_cast<int16_t>(peer.Port()))}),
            Value::I2(1));
  ASSERT_TRUE(Loop::RunUntil([&] { return !seen.empty(); }, WAIT_MS));
  EXPECT_EQ(seen[0].first, TESSOR_LINK_MAIN);
  EXPECT_STREQ(seen[0].second.Name(), "receiving");
  EXPECT_EQ(seen[0].second.port, peer.Port());
  EXPECT_EQ(m_ctl->GetLinkState(TESSOR_LINK_SUB)->state, TESSOR_LINK_NONE);
  EXPECT_EQ(m_ctl->Invoke("DisconnectFromORV"), TESSOR_OK);
  ASSERT_TRUE(Loop::RunUntil([&] { return seen.size() == 2; }, WAIT_MS));
  EXPECT_EQ(seen[1].second.state, TESSOR_LINK_NONE);
  api::SetLogHook({});
  std::lock_guard<std::mutex> guard(lock);
  bool found = false;
  for (const auto& l : lines) found = found || l.find("] ConnectToORV Success.") != std::string::npos;
  EXPECT_TRUE(found);
  peer.Stop();
}

TEST(CppApiVersion, NumbersMatchTheHeader) {
  const api::VersionNumbers v = api::LibraryVersion();
  EXPECT_EQ(v.major, TESSOR_VERSION_MAJOR);
  EXPECT_EQ(v.minor, TESSOR_VERSION_MINOR);
  EXPECT_EQ(v.patch, TESSOR_VERSION_PATCH);
  EXPECT_EQ(v.build, TESSOR_VERSION_BUILD);
}

// ---- the session record ---------------------------------------------------------------

// A record from a library that knows fewer fields than this header: only
// what its size covers is read, the rest is zero (as the library fills a
// struct larger than its own).
TEST(CppApiSession, FromCReadsOnlyWhatTheRecordsSizeCovers) {
  tessor_session c{};
  std::memset(&c, 0x7f, sizeof c);  // what lies beyond the size must not be read
  c.size = offsetof(tessor_session, has_agent);
  c.state = TESSOR_SESSION_REFUSED;
  c.since_ms = 1765000000123;
  std::strcpy(c.reason, "wrong password");
  const api::Session s = api::Session::FromC(c);
  EXPECT_EQ(s.state, TESSOR_SESSION_REFUSED);
  EXPECT_STREQ(s.Name(), "refused");
  EXPECT_EQ(s.sinceMs, 1765000000123);
  EXPECT_EQ(s.reason, "wrong password");
  EXPECT_FALSE(s.hasAgent);
  EXPECT_EQ(s.aid, "");
  EXPECT_EQ(s.slot[TESSOR_LINK_SUB].link.state, TESSOR_LINK_NONE);
  EXPECT_EQ(s.slot[TESSOR_LINK_SUB].login, TESSOR_LOGIN_STATE_IDLE);

  // A text that fills its field without a NUL stops at the field's end.
  c = tessor_session{};
  c.size = sizeof c;
  std::memset(c.aid, 'A', sizeof c.aid);
  c.has_agent = 1;
  EXPECT_EQ(api::Session::FromC(c).aid, std::string(sizeof c.aid, 'A'));
}

// ---- misuse: handler exceptions and destruction off the host thread ------------------

class CppApiMisuse : public CppApiTest {};

TEST_F(CppApiMisuse, HandlerExceptionIsRethrownFromTheLoopCallThatRanIt) {
  ASSERT_EQ(m_ctl->Activate(), TESSOR_OK);
  m_ctl->OnEvent([](const Event& e) {
    if (e.strName == "LoginSuccess") throw std::runtime_error("first");
  });
  m_ctl->OnEvent([](const Event& e) {
    if (e.strName == "LoginSuccess") throw std::logic_error("second");  // written out, not rethrown
  });
  std::atomic<bool> done{false};
  tessor_control* raw = m_ctl->Handle();
  std::thread t([&] {
    tessor_send_window_message(raw, WM_LOGIN_SUCCESS, 1);
    done = true;
  });
  const auto start = std::chrono::steady_clock::now();
  try {
    Loop::RunUntil([] { return false; }, 60000);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "not at the end of the wait";
  t.join();
  EXPECT_TRUE(done.load());
  EXPECT_NO_THROW(Loop::RunFor(10)) << "rethrown once";

  // A handler run inside a call on the host thread: rethrown by that call.
  EXPECT_THROW(m_ctl->SendWindowMessage(WM_LOGIN_SUCCESS, 2), std::runtime_error);
  // A failing condition is rethrown too.
  EXPECT_THROW(Loop::RunUntil([]() -> bool { throw std::out_of_range("pred"); }, WAIT_MS), std::out_of_range);
}

// A handler run by the C loop functions (as by a GLib source) cannot be
// rethrown through them: it goes to the stray-exception handler at once, or
// to standard error, and never comes out of a later, unrelated call.
TEST_F(CppApiMisuse, HandlerExceptionUnderTheCLoopGoesToTheStrayHandlerNotALaterCall) {
  ASSERT_EQ(m_ctl->Activate(), TESSOR_OK);
  m_ctl->OnEvent([](const Event& e) {
    if (e.strName == "Disconnected") throw std::runtime_error("under the C loop");
  });
  tessor_control* raw = m_ctl->Handle();
  auto sendAndRunCLoop = [raw] {
    std::atomic<bool> done{false};
    std::thread t([&] {
      tessor_send_window_message(raw, WM_DISCONNECTED, 2);
      done = true;
    });
    auto pred = [](void* user) -> int { return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0; };
    EXPECT_EQ(tessor_loop_run_until(pred, &done, WAIT_MS), 1);
    t.join();
  };

  std::vector<std::string> stray;
  api::SetStrayExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      stray.push_back(x.what());
    }
  });
  sendAndRunCLoop();
  EXPECT_EQ(stray, std::vector<std::string>{"under the C loop"});
  EXPECT_NO_THROW(m_ctl->Invoke("SetInterval", {Value::I2(0)}));  // a later, unrelated call
  EXPECT_NO_THROW(Loop::RunFor(0));

  api::SetStrayExceptionHandler({});
  ::testing::internal::CaptureStderr();
  sendAndRunCLoop();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("under the C loop"), std::string::npos) << err;
  EXPECT_NO_THROW(m_ctl->Invoke("SetInterval", {Value::I2(0)}));  // a later, unrelated call
}

// A C loop function called from inside a handler that a call of the C++
// layer runs is a C loop function like any other: what a handler run by it
// throws goes to the stray handler at once, and never comes out of the
// outer call. A nested call of the C++ layer rethrows it itself.
TEST_F(CppApiMisuse, HandlerExceptionInsideANestedLoopCallIsHandledByTheInnermostCall) {
  ASSERT_EQ(m_ctl->Activate(), TESSOR_OK);
  tessor_control* raw = m_ctl->Handle();
  std::vector<std::string> stray;
  api::SetStrayExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      stray.push_back(x.what());
    }
  });
  m_ctl->OnEvent([](const Event& e) {
    if (e.strName == "Disconnected") throw std::runtime_error("inner");
  });
  enum class ENested { kCLoop, kCppLoop };
  ENested nested = ENested::kCLoop;
  bool bStrayAtOnce = false;
  bool bInnerRethrown = false;
  m_ctl->OnEvent([&](const Event& e) {
    if (e.strName != "LoginSuccess") return;
    std::atomic<bool> done{false};
    std::thread t([&] {
      tessor_send_window_message(raw, WM_DISCONNECTED, 2);
      done = true;
    });
    if (nested == ENested::kCLoop) {
      EXPECT_EQ(tessor_loop_depth(), 0);
      auto pred = [](void* user) -> int { return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0; };
      EXPECT_EQ(tessor_loop_run_until(pred, &done, WAIT_MS), 1);
      bStrayAtOnce = stray == std::vector<std::string>{"inner"};
    } else {
      try {
        Loop::RunUntil([&] { return done.load(); }, WAIT_MS);
      } catch (const std::runtime_error& x) {
        bInnerRethrown = std::string(x.what()) == "inner";
      }
      EXPECT_TRUE(WaitUntil([&] { return done.load(); }, WAIT_MS));
    }
    t.join();
  });

  EXPECT_NO_THROW(m_ctl->SendWindowMessage(WM_LOGIN_SUCCESS, 1));
  EXPECT_TRUE(bStrayAtOnce) << "the stray handler had " << stray.size() << " exceptions when the nested call returned";
  EXPECT_NO_THROW(Loop::RunFor(0));

  nested = ENested::kCppLoop;
  stray.clear();
  EXPECT_NO_THROW(m_ctl->SendWindowMessage(WM_LOGIN_SUCCESS, 1));
  EXPECT_TRUE(bInnerRethrown);
  EXPECT_TRUE(stray.empty());
  api::SetStrayExceptionHandler({});
}

// A Control dropped on another thread is destroyed through the library's
// queue by the host thread's next dispatch, whatever runs it: one call of
// the C dispatch, or a long wait already in progress.
TEST_F(CppApiMisuse, ControlDroppedOffItsHostThreadGoesAtTheNextDispatch) {
  ASSERT_EQ(m_ctl->Activate(), TESSOR_OK);
  auto counter = std::make_shared<int>(0);
  m_ctl->OnEvent([counter](const Event&) { ++*counter; });
  m_ctl->OnLinkState([counter](tessor_link_slot, const api::LinkState&) { ++*counter; });
  tessor_control* raw = m_ctl->Handle();
  std::thread([c = std::move(m_ctl)]() mutable { c.reset(); }).join();

  tessor_link_state state{};
  EXPECT_EQ(tessor_get_link_state(raw, TESSOR_LINK_MAIN, &state), TESSOR_OK) << "alive until the host dispatches";
  EXPECT_GE(tessor_loop_dispatch(), 1);
  EXPECT_EQ(tessor_get_link_state(raw, TESSOR_LINK_MAIN, &state), TESSOR_E_INVALID_ARG);
  EXPECT_EQ(tessor_send_window_message(raw, WM_DISCONNECTED, 2), TESSOR_E_INVALID_ARG);
  EXPECT_EQ(*counter, 0);
  EXPECT_EQ(counter.use_count(), 1) << "the handlers went with the control";

  // Dropped while the host thread is inside one long RunUntil.
  std::optional<Control> second = Control::Create();
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->Activate(), TESSOR_OK);
  tessor_control* raw2 = second->Handle();
  std::thread dropper([c = std::move(second)]() mutable { c.reset(); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Loop::RunUntil([&] { return tessor_get_link_state(raw2, TESSOR_LINK_MAIN, &state) != TESSOR_OK; },
                             60000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "not at the end of the wait";
  dropper.join();
}

// The queued destruction itself: any thread, done on the host thread after
// the control went, a stale or repeated request refused or harmless.
TEST_F(CppApiMisuse, PostDestroyRunsOnTheHostThreadThenCallsDone) {
  ASSERT_EQ(m_ctl->Activate(), TESSOR_OK);
  tessor_control* raw = m_ctl->Handle();
  struct SDone {
    std::thread::id thread;
    int calls = 0;
    bool liveAtDone = true;
    tessor_control* p = nullptr;
  } done;
  done.p = raw;
  auto onDone = [](void* user) {
    auto* d = static_cast<SDone*>(user);
    d->thread = std::this_thread::get_id();
    ++d->calls;
    tessor_link_state s{};
    d->liveAtDone = tessor_get_link_state(d->p, TESSOR_LINK_MAIN, &s) == TESSOR_OK;
  };
  std::thread([&] {
    EXPECT_EQ(tessor_post_destroy(raw, onDone, &done), TESSOR_OK);
    EXPECT_EQ(tessor_post_destroy(raw, onDone, &done), TESSOR_OK);  // twice: the second finds it gone
  }).join();
  EXPECT_EQ(done.calls, 0);
  EXPECT_TRUE(Loop::RunUntil([&] { return done.calls == 2; }, WAIT_MS));
  EXPECT_EQ(done.thread, std::this_thread::get_id());
  EXPECT_FALSE(done.liveAtDone);
  EXPECT_EQ(tessor_post_destroy(raw, onDone, &done), TESSOR_E_INVALID_ARG);
  EXPECT_EQ(tessor_post_destroy(nullptr, nullptr, nullptr), TESSOR_E_INVALID_ARG);
  // The Control's own handle went with it: its destructor finds nothing to do.
  EXPECT_EQ(m_ctl->Destroy(), TESSOR_E_INVALID_ARG);
}

// A control queued for destruction before it was activated on another
// thread is destroyed there, not left alive with its done already called.
TEST_F(CppApiMisuse, PostDestroyFollowsAControlActivatedElsewhere) {
  tessor_control* raw = m_ctl->Handle();
  std::atomic<bool> done{false};
  std::thread::id doneOn;
  struct SCtx {
    std::atomic<bool>* pDone;
    std::thread::id* pThread;
  } ctx{&done, &doneOn};
  ASSERT_EQ(tessor_post_destroy(
                raw,
                [](void* u) {
                  auto* c = static_cast<SCtx*>(u);
                  *c->pThread = std::this_thread::get_id();
                  c->pDone->store(true);
                },
                &ctx),
            TESSOR_OK);
  std::atomic<bool> activated{false};
  std::thread::id hostB;
  std::thread b([&] {
    hostB = std::this_thread::get_id();
    EXPECT_EQ(tessor_activate(raw), TESSOR_OK);  // B becomes its host thread
    activated = true;
    auto pred = [](void* user) -> int { return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0; };
    EXPECT_EQ(tessor_loop_run_until(pred, &done, WAIT_MS), 1);
  });
  ASSERT_TRUE(WaitUntil([&] { return activated.load(); }, WAIT_MS));
  EXPECT_GE(tessor_loop_dispatch(), 1);  // here: the wrong thread now, handed on to B
  b.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(doneOn, hostB);
  tessor_link_state s{};
  EXPECT_EQ(tessor_get_link_state(raw, TESSOR_LINK_MAIN, &s), TESSOR_E_INVALID_ARG);
  // The Control's handle went with it: its destructor finds nothing to do.
  EXPECT_EQ(m_ctl->Destroy(), TESSOR_E_INVALID_ARG);
}

}  // namespace
}  // namespace tessor::moduletest
