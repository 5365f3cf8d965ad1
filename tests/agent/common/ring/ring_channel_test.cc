#include "agent/common/ring/ring_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace senlo::ring {
namespace {

using ::testing::ElementsAreArray;

std::vector<int> Drain(RingChannel<int>& ring) {
  std::vector<int> out;
  while (auto v = ring.Out().TryReceive()) out.push_back(*v);
  return out;
}

TEST(RingChannelDeathTest, NonPositiveSizeAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int size : {0, -1}) {
    SCOPED_TRACE(size);
    EXPECT_DEATH(NewRingChannel<int>(size), "invalid negative or empty size in NewRingChannel");
  }
}

TEST(RingChannelDeathTest, SendAfterCloseAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto ring = NewRingChannel<int>(2);
        ring->Close();
        ring->In().Send(1);
      },
      "send on closed RingChannel");
}

TEST(RingChannelTest, KeepsTheNewestElementsInOrder) {
  const struct {
    int size;
    int sends;
    std::vector<int> want;
  } kCases[] = {
      {3, 5, {3, 4, 5}}, {1, 4, {4}}, {1, 1, {1}}, {5, 2, {1, 2}}, {4, 4, {1, 2, 3, 4}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << ", sends " << c.sends);
    auto ring = NewRingChannel<int>(c.size);
    for (int i = 1; i <= c.sends; ++i) {
      ring->In().Send(i);
      // A completed send is already queued: no wait needed before reading the length.
      EXPECT_EQ(ring->Len(), std::min(i, c.size));
    }
    EXPECT_EQ(ring->Size(), c.size);
    EXPECT_THAT(Drain(*ring), ElementsAreArray(c.want));
    EXPECT_EQ(ring->Len(), 0);
  }
}

TEST(RingChannelTest, TryReceiveOnEmptyReturnsNothing) {
  auto ring = NewRingChannel<int>(2);
  EXPECT_EQ(ring->Out().TryReceive(), std::nullopt);
  ring->In().Send(7);
  EXPECT_EQ(ring->Out().TryReceive(), 7);
  EXPECT_EQ(ring->Out().TryReceive(), std::nullopt);
}

TEST(RingChannelTest, CloseDeliversTheRestThenTheEnd) {
  auto ring = NewRingChannel<int>(3);
  for (int i = 1; i <= 4; ++i) ring->In().Send(i);
  ring->Close();
  EXPECT_EQ(ring->Out().Receive(), 2);
  EXPECT_EQ(ring->Out().Receive(), 3);
  EXPECT_EQ(ring->Out().Receive(), 4);
  EXPECT_EQ(ring->Out().Receive(), std::nullopt);
  EXPECT_EQ(ring->Out().TryReceive(), std::nullopt);
}

TEST(RingChannelTest, BlockedReceiverWakesOnSendAndOnClose) {
  auto ring = NewRingChannel<int>(2);
  std::vector<std::optional<int>> got;
  std::jthread consumer([&] {
    got.push_back(ring->Out().Receive());
    got.push_back(ring->Out().Receive());
  });
  ring->In().Send(9);
  ring->Close();
  consumer.join();
  EXPECT_THAT(got, ElementsAreArray({std::optional<int>(9), std::optional<int>()}));
}

// Ownership moves through the ring and dropped elements are destroyed: nothing leaks.
TEST(RingChannelTest, MovesOnlyElementsAndDestroysDroppedOnes) {
  auto counted = std::make_shared<int>(0);
  auto ring = NewRingChannel<std::unique_ptr<std::shared_ptr<int>>>(2);
  for (int i = 0; i < 5; ++i) ring->In().Send(std::make_unique<std::shared_ptr<int>>(counted));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(ring->Out().TryReceive().has_value());
  ASSERT_FALSE(ring->Out().TryReceive().has_value());
  // The forwarder drops an element just after the hand-over; the next hand-over proves it is done.
  ring->In().Send(std::make_unique<std::shared_ptr<int>>(counted));
  EXPECT_EQ(counted.use_count(), 2);  // The test's own plus the one queued.
  ring.reset();
  EXPECT_EQ(counted.use_count(), 1);
}

// Consumers emptying a full ring while producers send: the bound holds, order holds, and the
// latest element is never lost to a drop that raced with the consumers.
TEST(RingChannelTest, ConcurrentProducersAndConsumers) {
  constexpr int kProducers = 3;
  constexpr int kPerProducer = 2000;
  auto ring = NewRingChannel<int>(1);
  std::atomic<bool> done{false};
  std::vector<int> received;
  std::jthread consumer([&] {
    while (!done.load()) {
      if (auto v = ring->Out().TryReceive()) received.push_back(*v);
    }
  });
  {
    std::vector<std::jthread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&ring, p] {
        for (int i = 0; i < kPerProducer; ++i) ring->In().Send(p * kPerProducer + i);
      });
    }
  }
  done = true;
  consumer.join();
  ASSERT_LE(ring->Len(), 1);
  if (auto last = ring->Out().TryReceive()) received.push_back(*last);
  // Each producer's values arrive in its own order, and its last value survives unless a later
  // element of another producer pushed it out.
  std::vector<int> next(kProducers, 0);
  for (int v : received) {
    const int p = v / kPerProducer;
    EXPECT_GE(v % kPerProducer, next[p]) << "out of order: " << v;
    next[p] = v % kPerProducer + 1;
  }
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back() % kPerProducer, kPerProducer - 1);
}

TEST(RingChannelTest, NothingIsLostWhenTheRingIsLargeEnough) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 250;
  auto ring = NewRingChannel<int>(kProducers * kPerProducer);
  {
    std::vector<std::jthread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&ring, p] {
        for (int i = 0; i < kPerProducer; ++i) ring->In().Send(p * kPerProducer + i);
      });
    }
  }
  std::vector<int> received = Drain(*ring);
  ASSERT_EQ(received.size(), static_cast<size_t>(kProducers * kPerProducer));
  std::vector<int> next(kProducers, 0);
  for (int v : received) {
    EXPECT_EQ(v % kPerProducer, next[v / kPerProducer]);
    next[v / kPerProducer] = v % kPerProducer + 1;
  }
}

}  // namespace
}  // namespace senlo::ring
