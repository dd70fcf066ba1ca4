// A client's frame queue: the frame being written outlives a cut until
// its write completes (Asio's buffer rule), and the byte count follows.
#include "tools/bridge/FrameQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tessor::bridge {
namespace {

TEST(BridgeFrameQueue, CutKeepsTheFrameInFlightUntilItsWriteCompletes) {
  CFrameQueue q;
  auto first = std::make_shared<const std::string>(100, 'a');
  auto second = std::make_shared<const std::string>(50, 'b');
  const std::weak_ptr<const std::string> wFirst = first, wSecond = second;
  EXPECT_TRUE(q.Push(std::move(first)));   // nothing in flight: the caller writes
  const std::string& buffer = q.StartWrite();
  EXPECT_FALSE(q.Push(std::move(second)));  // waits behind the write
  EXPECT_EQ(q.Bytes(), 150u);

  q.Clear();  // the client is cut while the write runs
  EXPECT_TRUE(wSecond.expired());
  ASSERT_FALSE(wFirst.expired()) << "the buffer of the pending write was freed";
  EXPECT_EQ(buffer, std::string(100, 'a'));
  EXPECT_EQ(q.Bytes(), 100u);

  EXPECT_FALSE(q.WriteDone());  // the cancelled write's handler
  EXPECT_TRUE(wFirst.expired());
  EXPECT_EQ(q.Bytes(), 0u);
  EXPECT_FALSE(q.Writing());
}

TEST(BridgeFrameQueue, WritesGoInOrderOneAtATime) {
  CFrameQueue q;
  for (const char* text : {"1", "22", "333"}) q.Push(std::make_shared<const std::string>(text));
  EXPECT_EQ(q.Bytes(), 6u);
  std::string order;
  for (bool more = true; more; more = q.WriteDone()) {
    order += q.StartWrite();
    EXPECT_TRUE(q.Writing());
  }
  EXPECT_EQ(order, "122333");
  EXPECT_EQ(q.Bytes(), 0u);
  EXPECT_TRUE(q.Push(std::make_shared<const std::string>("next")));
}

}  // namespace
}  // namespace tessor::bridge
