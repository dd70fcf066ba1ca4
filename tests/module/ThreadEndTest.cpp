// A control whose host thread ends: destroyed in the thread's own exit,
// after the library has ended its per-thread state (a host's thread_local
// holder, the C++ Control in a thread_local, or on Windows a fiber-local
// slot of the host's), and destroyed through tessor_post_destroy once the
// thread is gone or while it ends.
#include "tessor/tessor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "tests/module/CApiTestUtil.h"
#include "tests/module/ModuleTestSupport.h"
#include "tests/support/Wait.h"

namespace tessor::moduletest {
namespace {

// What the calls made in the thread's exit answered. Written by the ending
// thread, read after it was joined.
struct SExitCalls {
  bool bRan = false;
  tessor_status property = TESSOR_OK;
  tessor_status runFor = TESSOR_OK;
  tessor_status create = TESSOR_OK;
  tessor_status message = TESSOR_OK;
  tessor_status destroy = TESSOR_E_INTERNAL;
  tessor_status afterDestroy = TESSOR_OK;
};

// Every call but tessor_destroy is refused; the destruction works.
void CallInExit(tessor_control* p, SExitCalls* out) {
  out->bRan = true;
  tessor_value v{};
  out->property = tessor_get_property(p, "AStatus", &v);
  out->runFor = tessor_loop_run_for(0);
  tessor_control* other = nullptr;
  out->create = tessor_create(TESSOR_PROGID_CONTROL, &other);
  out->message = tessor_send_window_message(p, 0x469, 2);
  out->destroy = tessor_destroy(p);
  out->afterDestroy = tessor_get_property(p, "AStatus", &v);
}

void ExpectTornDownInExit(const SExitCalls& c) {
  ASSERT_TRUE(c.bRan);
  EXPECT_EQ(c.property, TESSOR_E_THREAD_ENDED);
  EXPECT_EQ(c.runFor, TESSOR_E_THREAD_ENDED);
  EXPECT_EQ(c.create, TESSOR_E_THREAD_ENDED);
  EXPECT_EQ(c.message, TESSOR_E_THREAD_ENDED);
  EXPECT_EQ(c.destroy, TESSOR_OK);
  EXPECT_EQ(c.afterDestroy, TESSOR_E_INVALID_ARG);
}

// Creates and activates a control on this thread and connects its main
// link to the peer.
tessor_control* ConnectedControl(CTestPeer& peer) {
  tessor_control* p = nullptr;
  if (tessor_create(TESSOR_PROGID_CONTROL, &p) != TESSOR_OK || tessor_activate(p) != TESSOR_OK) return nullptr;
  const tessor_value args[] = {Text("127.0.0.1"), PortArg(peer.Port())};
  tessor_value r{};
  if (tessor_invoke(p, "ConnectToORV", args, 2, &r) != TESSOR_OK || r.i != 1) return nullptr;
  return p;
}

class ThreadEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    m_strLogDir = FreshLogDir();
    ASSERT_TRUE(m_peer.Listen());
  }
  void TearDown() override { m_peer.Stop(); }

  std::string m_strLogDir;
  CTestPeer m_peer;
};

#if !defined(__MINGW32__)
// MinGW's runtime runs thread_local destructors at other threads' exits:
// there the library's own end of the thread is tested below, through a
// fiber-local slot.

// The host's holder is made before the library's per-thread state, so its
// destructor runs after the library's exit callback.
struct CHolder {
  tessor_control* p = nullptr;
  SExitCalls* pCalls = nullptr;
  ~CHolder() {
    if (p != nullptr) CallInExit(p, pCalls);
  }
};

TEST_F(ThreadEnd, AControlInAThreadLocalHolderIsTornDownInTheThreadsExit) {
  SExitCalls calls;
  std::thread([&] {
    thread_local CHolder holder;
    holder.pCalls = &calls;  // made now, before any call into the library
    holder.p = ConnectedControl(m_peer);
    ASSERT_NE(holder.p, nullptr);
    ASSERT_TRUE(m_peer.WaitAccepted(1, WAIT_MS));
  }).join();
  ExpectTornDownInExit(calls);
  EXPECT_TRUE(m_peer.WaitPeerClosed(WAIT_MS)) << "the link went with the control";
}

TEST_F(ThreadEnd, ACppControlInAThreadLocalIsTornDownInTheThreadsExit) {
  std::atomic<tessor_control*> raw{nullptr};
  std::thread([&] {
    thread_local std::optional<api::Control> t_ctl;
    std::optional<api::Control>& slot = t_ctl;  // made now, before the control
    slot = api::Control::Create();
    ASSERT_TRUE(slot.has_value());
    ASSERT_EQ(slot->Activate(), TESSOR_OK);
    const tessor_value args[] = {Text("127.0.0.1"), PortArg(m_peer.Port())};
    ASSERT_EQ(tessor_invoke(slot->Handle(), "ConnectToORV", args, 2, nullptr), TESSOR_OK);
    ASSERT_TRUE(m_peer.WaitAccepted(1, WAIT_MS));
    raw = slot->Handle();
  }).join();
  ASSERT_NE(raw.load(), nullptr);
  EXPECT_TRUE(m_peer.WaitPeerClosed(WAIT_MS));
  tessor_value v{};
  EXPECT_EQ(tessor_get_property(raw.load(), "AStatus", &v), TESSOR_E_INVALID_ARG);
}
#endif

#if defined(_WIN32)
// The host's fiber-local slot, taken after the library's: its callback runs
// after the library has ended the thread's state (slots end in the order
// they were taken).
struct SFlsExit {
  tessor_control* p = nullptr;
  SExitCalls calls;
};

void WINAPI OnFlsExit(void* user) {
  auto* s = static_cast<SFlsExit*>(user);
  if (s != nullptr && s->p != nullptr) CallInExit(s->p, &s->calls);
}

TEST_F(ThreadEnd, AControlDestroyedAfterTheLibrarysFiberLocalEndIsTornDown) {
  SFlsExit exit;
  std::thread([&] {
    exit.p = ConnectedControl(m_peer);  // the library's slot is taken by now
    ASSERT_NE(exit.p, nullptr);
    ASSERT_TRUE(m_peer.WaitAccepted(1, WAIT_MS));
    static const DWORD slot = ::FlsAlloc(&OnFlsExit);
    ASSERT_NE(slot, FLS_OUT_OF_INDEXES);
    ::FlsSetValue(slot, &exit);
  }).join();
  ExpectTornDownInExit(exit.calls);
  EXPECT_TRUE(m_peer.WaitPeerClosed(WAIT_MS));
}
#endif

// ---- tessor_post_destroy once the host thread is gone ------------------------

struct SDone {
  std::atomic<int> nCalls{0};
  std::atomic<bool> bOnCaller{false};
  std::thread::id caller;
  std::thread::id doneOn;  // read once the calling thread has returned or been joined
};

void OnDone(void* user) {
  auto* d = static_cast<SDone*>(user);
  d->doneOn = std::this_thread::get_id();
  d->bOnCaller = d->doneOn == d->caller;
  ++d->nCalls;
}

// The host thread has ended: nothing runs its loop any more, so the caller
// destroys the control itself and calls done before the answer.
TEST_F(ThreadEnd, PostDestroyAfterTheHostThreadEndedIsCarriedOutByTheCaller) {
  tessor_control* raw = nullptr;
  std::thread([&] {
    raw = ConnectedControl(m_peer);
    ASSERT_TRUE(m_peer.WaitAccepted(1, WAIT_MS));
  }).join();
  ASSERT_NE(raw, nullptr);
  SDone done;
  done.caller = std::this_thread::get_id();
  EXPECT_EQ(tessor_post_destroy(raw, &OnDone, &done), TESSOR_OK);
  EXPECT_EQ(done.nCalls.load(), 1);
  EXPECT_TRUE(done.bOnCaller.load());
  EXPECT_TRUE(m_peer.WaitPeerClosed(WAIT_MS));
  EXPECT_EQ(tessor_post_destroy(raw, &OnDone, &done), TESSOR_E_INVALID_ARG);
  EXPECT_EQ(done.nCalls.load(), 1);

  // The C++ Control dropped after its host thread ended goes the same way.
  std::optional<api::Control> ctl;
  std::thread([&] {
    ctl = api::Control::Create();
    ASSERT_TRUE(ctl.has_value());
    ASSERT_EQ(ctl->Activate(), TESSOR_OK);
  }).join();
  ASSERT_TRUE(ctl.has_value());
  tessor_control* raw2 = ctl->Handle();
  ctl.reset();
  tessor_value v{};
  EXPECT_EQ(tessor_get_property(raw2, "AStatus", &v), TESSOR_E_INVALID_ARG);
}

// Queued while the host thread still ran, which then ended without another
// dispatch: the destruction runs in that thread's exit.
TEST_F(ThreadEnd, PostDestroyQueuedBeforeTheHostThreadEndsRunsInItsExit) {
  std::atomic<tessor_control*> raw{nullptr};
  std::atomic<bool> posted{false};
  SDone done;
  std::thread::id host;
  std::thread t([&] {
    host = std::this_thread::get_id();
    raw = ConnectedControl(m_peer);
    ASSERT_TRUE(WaitUntil([&] { return posted.load(); }, WAIT_MS));  // no dispatch meanwhile
  });
  ASSERT_TRUE(WaitUntil([&] { return raw.load() != nullptr; }, WAIT_MS));
  ASSERT_TRUE(m_peer.WaitAccepted(1, WAIT_MS));
  done.caller = std::this_thread::get_id();
  EXPECT_EQ(tessor_post_destroy(raw.load(), &OnDone, &done), TESSOR_OK);
  EXPECT_EQ(done.nCalls.load(), 0) << "queued, not run by the caller";
  posted = true;
  t.join();
  EXPECT_EQ(done.nCalls.load(), 1);
  EXPECT_EQ(done.doneOn, host) << "in the host thread's exit";
  EXPECT_TRUE(m_peer.WaitPeerClosed(WAIT_MS));
  tessor_value v{};
  EXPECT_EQ(tessor_get_property(raw.load(), "AStatus", &v), TESSOR_E_INVALID_ARG);
}

}  // namespace
}  // namespace tessor::moduletest
