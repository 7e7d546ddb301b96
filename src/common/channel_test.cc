#include "common/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vantoro {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ValuesArriveInOrderThenTheChannelClosesOnceTheSenderIsGone) {
  auto [tx, rx] = make_channel<std::string>();
  std::thread sender([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send("line " + std::to_string(i)));
  });  // the sender closes when the thread's copy goes
  std::vector<std::string> got;
  while (auto line = rx.recv()) got.push_back(*line);
  sender.join();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], "line " + std::to_string(i));
  std::string value;
  EXPECT_EQ(rx.recv_for(1ms, &value), RecvStatus::kClosed);
}

TEST(Channel, RecvForTimesOutDeliversAndSeesTheClose) {
  auto [tx, rx] = make_channel<int>();
  int value = 0;
  EXPECT_EQ(rx.recv_for(10ms, &value), RecvStatus::kTimeout);
  ASSERT_TRUE(tx.send(7));
  EXPECT_EQ(rx.recv_for(10ms, &value), RecvStatus::kValue);
  EXPECT_EQ(value, 7);
  tx.close();
  EXPECT_EQ(rx.recv_for(10s, &value), RecvStatus::kClosed);  // at once, not after 10 s
  EXPECT_FALSE(tx.send(8));                                    // a closed end sends nothing
}

TEST(Channel, AGoneReceiverFailsLaterSendsAndDropsWhatWasQueued) {
  auto [tx, rx] = make_channel<std::string>();
  ASSERT_TRUE(tx.send("queued"));
  rx.close();
  EXPECT_FALSE(tx.send("late"));
}

TEST(Channel, AnOutcomeSentOnceOrTheSenderDroppedWithoutOne) {
  {
    auto [tx, rx] = make_channel<int>();
    std::thread([tx = std::move(tx)]() mutable { tx.send(42); }).join();
    EXPECT_EQ(rx.recv(), std::optional<int>(42));
    EXPECT_EQ(rx.recv(), std::nullopt);
  }
  {
    auto [tx, rx] = make_channel<int>();
    std::thread([tx = std::move(tx)]() mutable {}).join();  // dropped unused: the task was discarded
    EXPECT_EQ(rx.recv(), std::nullopt);
  }
  {
    // Moving a live end over another closes the one it replaces.
    auto [tx1, rx1] = make_channel<int>();
    auto [tx2, rx2] = make_channel<int>();
    tx1 = std::move(tx2);
    EXPECT_EQ(rx1.recv(), std::nullopt);
    ASSERT_TRUE(tx1.send(3));
    EXPECT_EQ(rx2.recv(), std::optional<int>(3));
  }
}

TEST(Channel, AValueEqualToTheNewestQueuedOneIsMergedIntoIt) {
  auto [tx, rx] = make_channel<std::string>({2, 0});
  ASSERT_TRUE(tx.send_coalesced("r"));
  ASSERT_TRUE(tx.send_coalesced("r"));  // merged: no room taken, no wait
  ASSERT_TRUE(tx.send("n"));
  ASSERT_TRUE(tx.send_coalesced("n"));  // merged although the channel is full
  std::string value;
  ASSERT_EQ(rx.recv_for(1s, &value), RecvStatus::kValue);
  EXPECT_EQ(value, "r");
  ASSERT_TRUE(tx.send_coalesced("r"));  // not the newest: queued
  tx.close();
  std::vector<std::string> rest;
  while (auto v = rx.recv()) rest.push_back(*v);
  EXPECT_EQ(rest, (std::vector<std::string>{"n", "r"}));
}

// While the receiver holds a lift, a sender waiting at the bound goes on up to the ceiling; once
// the lift is dropped the bound holds again.
TEST(Channel, ALiftedBoundLetsTheSenderOnUpToTheCeiling) {
  auto [tx, rx] = make_channel<int>({2, 0});
  std::atomic<int> sent{0};
  std::thread sender([&, tx = std::move(tx)]() mutable {
    for (int i = 0; i < 10; ++i) {
      if (!tx.send(i)) return;
      ++sent;
    }
  });
  for (int i = 0; i < 2000 && rx.queued() < 2; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(rx.queued(), 2u);
  auto lift = rx.lift_bound({6, 0});
  for (int i = 0; i < 2000 && rx.queued() < 6; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(rx.queued(), 6u);
  lift.reset();
  int value = 0;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(rx.recv_for(10s, &value), RecvStatus::kValue);
  EXPECT_EQ(value, 4);
  // Back at the bound of 2: the sender waits again with two queued.
  for (int i = 0; i < 2000 && sent.load() < 7; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(sent.load(), 7);  // 5 and 6 queued
  EXPECT_EQ(rx.queued(), 2u);
  rx.close();
  sender.join();
}

}  // namespace
}  // namespace vantoro
