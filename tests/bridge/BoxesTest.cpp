// The bridge's boxes and kept frames: a box is delivered to a page or kept
// for the next, never neither, never both, however a page's joining falls
// between its raising and its showing; and an alarm that the server sends
// on both links is one box.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tools/bridge/Boxes.h"

namespace tessor::bridge {
namespace {

using json = nlohmann::json;

// The host thread's queue: posted functions run where the test runs them.
class CHostQueue {
 public:
  void Post(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_q.push_back(std::move(fn));
    }
    m_cv.notify_all();
  }
  // Runs what is queued; waits up to ms for the first one when none is.
  size_t Run(int ms = 0) {
    std::deque<std::function<void()>> q;
    {
      std::unique_lock<std::mutex> l(m_lock);
      m_cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return !m_q.empty(); });
      q.swap(m_q);
    }
    for (auto& fn : q) fn();
    return q.size();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_q;
};

struct SFixture {
  std::atomic<int64_t> clock{1000};
  CHostQueue host;
  CBoxes boxes{[this] { return clock.load(); }, [this](std::function<void()> fn) { host.Post(std::move(fn)); }};
};

TEST(BoxesTest, WithNoPageABoxIsKeptAndHandedToTheNextPageOnce) {
  SFixture f;
  bool bKept = false;
  const SRaised r = f.boxes.Raise("cap", "text", 0x10, nullptr, [](const std::string&) { FAIL(); },
                                  [&] { bKept = true; });
  EXPECT_EQ(r.nButton, BUTTON_OK);
  EXPECT_TRUE(r.bCounted);
  f.host.Run();
  EXPECT_TRUE(bKept);
  SJoined j = f.boxes.Join();
  ASSERT_EQ(j.vecMissed.size(), 1u);
  const json kept = json::parse(j.vecMissed[0]);
  EXPECT_EQ(kept["text"], "text");
  EXPECT_EQ(kept["time"], 1000);
  EXPECT_TRUE(f.boxes.Join().vecMissed.empty()) << "handed over once";
}

// Boxes raised on a receive thread while pages join and leave on the host
// thread: each box reaches a page exactly once, as a box shown to it or as
// a kept frame in the hello of the next page to join. The clock counts the
// joins and leaves (odd while a page is there), so a box kept while a page
// was there, which that page never sees, shows in its time.
TEST(BoxesTest, EveryBoxIsDeliveredOrKeptExactlyOnceWhilePagesJoinAndLeave) {
  SFixture f;
  f.clock = 0;
  constexpr int BOXES = 400;
  std::map<std::string, int> seen;
  std::atomic<bool> bDone{false};
  // One box per round of the host thread, and the next round only once the
  // box is raised, so that the kept frames stay under their bound of
  // MAX_MISSED however the threads are scheduled.
  std::mutex roundLock;
  std::condition_variable roundCv;
  int nRound = 0;
  int nStarted = 0;  // boxes the receive thread has begun to raise
  std::thread receive([&] {
    for (int i = 0; i < BOXES; ++i) {
      {
        std::unique_lock<std::mutex> l(roundLock);
        roundCv.wait(l, [&] { return nRound > i; });
        ++nStarted;
      }
      f.boxes.Raise("cap", "box " + std::to_string(i), 0, nullptr,
                    [&](const std::string& frame) {
                      // Shown to the joined page, which answers it at once.
                      const json j = json::parse(frame);
                      ++seen[j["text"].get<std::string>()];
                      f.boxes.Answer(j["msgbox"].get<int64_t>(), BUTTON_OK);
                    },
                    nullptr);
    }
    bDone = true;
  });
  auto take = [&](const SJoined& j) {
    ++f.clock;
    for (const std::string& m : j.vecMissed) {
      const json kept = json::parse(m);
      ++seen[kept["text"].get<std::string>()];
      EXPECT_EQ(kept["time"].get<int64_t>() % 2, 0) << "kept while a page was there: " << m;
    }
    EXPECT_TRUE(j.vecOpen.empty()) << "answered as soon as shown";
  };
  auto leave = [&] {
    ++f.clock;
    f.boxes.Leave();
  };
  bool bJoined = false;
  for (int round = 0; !bDone || f.host.Run() > 0; ++round) {
    // Join and leave at varying points between a box's raising and its showing.
    if (round % 3 == 0) {
      if (bJoined)
        leave();
      else
        take(f.boxes.Join());
      bJoined = !bJoined;
    }
    f.host.Run(round % 5 == 0 ? 1 : 0);
    {
      std::lock_guard<std::mutex> g(roundLock);
      if (nStarted >= nRound) ++nRound;
    }
    roundCv.notify_all();
  }
  receive.join();
  f.host.Run();
  if (bJoined) leave();
  take(f.boxes.Join());
  ASSERT_EQ(seen.size(), static_cast<size_t>(BOXES));
  for (const auto& [text, n] : seen) EXPECT_EQ(n, 1) << text;
}

// The server's forced log-out comes on both links: two receive threads
// raise the same box. It is one box, counted once, and one answer releases
// both threads.
TEST(BoxesTest, TheSameAlarmOnBothLinksIsOneBox) {
  SFixture f;
  f.boxes.Join();
  std::atomic<int> nNew{0}, nShown{0};
  std::mutex lock;
  std::vector<int> buttons;
  auto raise = [&] {
    const SRaised r = f.boxes.Raise(
        "녹취경고", "A999 logged in on 2001", 0x50010, [&] { ++nNew; },
        [&](const std::string& frame) {
          ++nShown;
          f.boxes.Answer(json::parse(frame)["msgbox"].get<int64_t>(), 6);
        },
        nullptr);
    std::lock_guard<std::mutex> g(lock);
    buttons.push_back(r.nButton);
  };
  std::thread mainLink(raise), subLink(raise);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    f.host.Run(10);
    std::lock_guard<std::mutex> g(lock);
    if (buttons.size() == 2 || std::chrono::steady_clock::now() > end) break;
  }
  mainLink.join();
  subLink.join();
  EXPECT_EQ(nNew, 1);
  EXPECT_EQ(nShown, 1);
  EXPECT_EQ(buttons, (std::vector<int>{6, 6}));

  // With no page, the copy is not kept a second time. (The first thread
  // lives on until the second has raised, so that they are two threads.)
  f.boxes.Leave();
  std::promise<void> bRaised;
  std::thread a([&] {
    f.boxes.Raise("c", "t", 0x10, [&] { ++nNew; }, nullptr, nullptr);
    bRaised.get_future().wait();
  });
  std::thread b([&] { f.boxes.Raise("c", "t", 0x10, [&] { ++nNew; }, nullptr, nullptr); });
  b.join();
  bRaised.set_value();
  a.join();
  EXPECT_EQ(nNew, 2);
  EXPECT_EQ(f.boxes.Join().vecMissed.size(), 1u);
  // The same thread raising the same box again is a new box.
  f.boxes.Leave();
  f.boxes.Raise("c", "again", 0x10, nullptr, nullptr, nullptr);
  f.boxes.Raise("c", "again", 0x10, nullptr, nullptr, nullptr);
  EXPECT_EQ(f.boxes.Join().vecMissed.size(), 2u);
}

}  // namespace
}  // namespace tessor::bridge
