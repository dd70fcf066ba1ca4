#include "link/NThread.h"

#include <iterator>
#include <list>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/HostLoop.h"
#include "platform/Thread.h"

namespace tessor {

namespace {

struct SThreadRecord {
  uint64_t nId;
  std::thread thread;
  std::weak_ptr<NThread> wpObject;
  bool bDone = false;  // guarded by SRegistry::lock
};

// Never destroyed: threads finish after static destruction may have begun.
struct SRegistry {
  std::mutex lock;
  std::condition_variable cv;
  std::list<SThreadRecord> threads;  // guarded by lock
  uint64_t nNextId = 1;
};

// Thread creations still to fail (tests).
std::atomic<int> g_nFailThreadStarts{0};

SRegistry& R() {
  static SRegistry* r = new SRegistry;
  return *r;
}

// Takes the records of threads that have ended out of the registry (moving
// list nodes: nothing is allocated, so module end cannot fail here).
void ReapLocked(std::list<SThreadRecord>& out) {
  for (auto it = R().threads.begin(); it != R().threads.end();) {
    auto next = std::next(it);
    if (it->bDone) out.splice(out.end(), R().threads, it);
    it = next;
  }
}

// Joins ended threads; their join returns at once.
void JoinList(std::list<SThreadRecord>& list) {
  for (auto& r : list) {
    std::thread& t = r.thread;
    if (t.joinable()) {
      if (t.get_id() == std::this_thread::get_id())
        t.detach();
      else
        t.join();
    }
  }
}

}  // namespace

NThread::NThread() = default;

NThread::~NThread() {
  // The remaining steps of Stop; the thread itself is joined by the registry.
  if (m_bStarted.load()) {
    m_bStarted = 0;
    SignalStop();
  }
}

bool NThread::SignalStop() {
  if (m_hStopEvent) m_hStopEvent->Set();
  return true;
}

int NThread::ThreadProc(NThread* self) {
  // Also when a hook ends the thread (pthread_exit) and its stack unwinds.
  struct SExit {
    NThread* self;
    ~SExit() {
      {
        std::lock_guard<std::mutex> guard(self->m_lockExit);
        self->m_bRunning = 0;  // the thread's last access to the object
      }
      self->m_cvExit.notify_all();
    }
  } exit{self};
  int rc = -1;
  try {
    rc = self->Run();
  } catch (...) {
    TESSOR_PASS_FORCED_UNWIND();
    // Nothing else may leave a thread: an exception here would end the process.
  }
  return rc;
}

bool NThread::Start() {
  if (m_bStarted.load()) return false;
  m_bStarted = 1;
  m_bRunning = 1;
  // Ended threads taken out of the registry are joined on every way out:
  // a joinable std::thread destroyed unjoined would end the process.
  std::list<SThreadRecord> finished;
  struct SJoinOnExit {
    std::list<SThreadRecord>& list;
    ~SJoinOnExit() { JoinList(list); }
  } joinOnExit{finished};
  uint64_t id = 0;
  try {
    m_hStopEvent = std::make_unique<platform::CEvent>();
    std::shared_ptr<NThread> keep = KeepAlive();
    std::lock_guard<std::mutex> guard(R().lock);
    ReapLocked(finished);
    id = R().nNextId++;
    R().threads.push_back(SThreadRecord{id, std::thread(), keep, false});
    SThreadRecord& record = R().threads.back();
    try {
      if (g_nFailThreadStarts.load() > 0 && g_nFailThreadStarts.fetch_sub(1) > 0)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      record.thread = std::thread([this, keep, id]() mutable {
        // Touching the thread's own state registers its clean-up with the C
        // library, which from then on keeps this library loaded until the
        // thread ends; Start returns only after that.
        platform::SetThreadSendToken(nullptr);
        {
          std::lock_guard<std::mutex> g(m_lockExit);
          m_bEntered = true;
        }
        m_cvExit.notify_all();
        // Marks the record done however the thread ends, a forced unwind
        // (pthread_exit from a hook) included.
        struct SDone {
          std::shared_ptr<NThread>& keep;
          uint64_t id;
          ~SDone() {
            keep.reset();  // may release the object, on this thread
            {
              std::lock_guard<std::mutex> g(R().lock);
              for (auto& r : R().threads)
                if (r.nId == id) r.bDone = true;
            }
            R().cv.notify_all();
          }
        } done{keep, id};
        ThreadProc(this);
      });
    } catch (...) {
      R().threads.pop_back();
      throw;
    }
  } catch (...) {
    // No thread (no resources for one, or no memory): the object stays as
    // it is, its socket connected, without a receive thread.
    m_bRunning = 0;
    return false;  // m_bStarted stays 1
  }
  m_hThread = id;
  {
    std::unique_lock<std::mutex> lock(m_lockExit);
    m_cvExit.wait(lock, [this] { return m_bEntered; });
  }
  return true;
}

void FailThreadStartsForTest(int n) { g_nFailThreadStarts = n; }

bool NThread::Stop() {
  if (!m_bStarted.load()) return false;
  m_bStarted = 0;
  SignalStop();
  m_hThread = 0;
  return true;
}

bool NThread::WaitForExit(int timeout_ms) {
  std::unique_lock<std::mutex> lock(m_lockExit);
  return m_cvExit.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return m_bRunning.load() == 0; });
}

int JoinAllLinkThreads(int timeout_ms) {
  std::list<SThreadRecord> finished;
  int still;
  {
    std::unique_lock<std::mutex> lock(R().lock);
    R().cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] {
      for (auto& r : R().threads)
        if (!r.bDone) return false;
      return true;
    });
    ReapLocked(finished);
    still = static_cast<int>(R().threads.size());
  }
  JoinList(finished);
  return still;
}

void WakeAllLinkThreads() {
  std::vector<std::shared_ptr<NThread>> objects;
  try {
    std::lock_guard<std::mutex> guard(R().lock);
    for (auto& r : R().threads)
      if (!r.bDone)
        if (auto p = r.wpObject.lock()) objects.push_back(std::move(p));
  } catch (const std::bad_alloc&) {
    // No memory for the list: wake them from under the registry lock, which
    // no thread holds while it calls into its object.
    objects.clear();
    std::lock_guard<std::mutex> guard(R().lock);
    for (auto& r : R().threads)
      if (!r.bDone)
        if (auto p = r.wpObject.lock()) p->OnModuleEnd();
    return;
  }
  for (auto& p : objects) p->OnModuleEnd();
}

int LiveLinkThreads() {
  std::lock_guard<std::mutex> guard(R().lock);
  int n = 0;
  for (auto& r : R().threads)
    if (!r.bDone) ++n;
  return n;
}

}  // namespace tessor
