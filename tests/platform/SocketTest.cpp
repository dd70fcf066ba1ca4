// The socket layer's waits where no socket is given.
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "tests/support/Wait.h"

namespace tessor::platform {
namespace {

// As poll() with no descriptors: the time is slept out, and with no time
// limit the wait never ends by itself, so a caller looping on it never spins.
TEST(PlatformSocket, PollUntilWithNoSocketsWaitsItsTime) {
  const uint64_t start = MonotonicUs();
  EXPECT_EQ(PollUntil(nullptr, 0, 60), 0);
  EXPECT_GE(MonotonicUs() - start, 50000u);

  auto returned = std::make_shared<std::atomic<bool>>(false);
  // Left blocked for the rest of the process.
  std::thread([returned] {
    PollUntil(nullptr, 0, -1);
    returned->store(true);
  }).detach();
  EXPECT_FALSE(WaitUntil([&] { return returned->load(); }, 500)) << "no limit came back at once";
}

}  // namespace
}  // namespace tessor::platform
