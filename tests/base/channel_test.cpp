/*
 * Checks the channel's promises to its two ends: order, the difference between empty and closed,
 * and what happens when either side goes away. Senders can be copied and the channel closes only
 * when the last copy is reset or destroyed, so the tests take care over which thread still holds
 * one.
 */
#include "base/channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace lorvey {
namespace {

using namespace std::chrono_literals;

TEST(Channel, KeepsOrderAcrossCopiedSenders) {
  auto [tx, rx] = make_channel<int>();
  Sender<int> copy = tx;
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(copy.send(2));
  EXPECT_TRUE(tx.send(3));
  for (int expected : {1, 2, 3}) EXPECT_EQ(rx.recv(), expected);
}

TEST(Channel, TryRecvTellsEmptyFromClosed) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_EQ(rx.try_recv().status, RecvStatus::empty);
  Sender<int> copy = tx;
  tx.send(7);
  tx.reset();
  EXPECT_EQ(rx.try_recv().value, 7);
  EXPECT_EQ(rx.try_recv().status, RecvStatus::empty) << "a copy still lives";
  copy.send(8);
  copy.reset();
  // What was sent before the last sender went is still delivered.
  auto last = rx.try_recv();
  EXPECT_EQ(last.status, RecvStatus::value);
  EXPECT_EQ(last.value, 8);
  EXPECT_EQ(rx.try_recv().status, RecvStatus::closed);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, SendFailsOnceTheReceiverIsGoneAndQueuedValuesAreFreed) {
  auto [tx, rx] = make_channel<std::shared_ptr<int>>();
  auto value = std::make_shared<int>(1);
  EXPECT_TRUE(tx.send(value));
  // One reference is the local variable, the other sits in the queue. The count falling back to 1
  // shows that resetting the receiver frees what was never read.
  EXPECT_EQ(value.use_count(), 2);
  rx.reset();
  EXPECT_EQ(value.use_count(), 1);
  EXPECT_FALSE(tx.send(value));
  EXPECT_EQ(value.use_count(), 1);
  EXPECT_FALSE(Sender<std::shared_ptr<int>>().send(value)) << "an empty sender sends nowhere";
}

TEST(Channel, BlockingReceiveEndsWhenTheLastSenderGoes) {
  auto [tx, rx] = make_channel<int>();
  // The thread takes over the only sender. A copy left in this scope would keep the channel open,
  // and recv below would not return.
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    tx.reset();
  });
  EXPECT_EQ(rx.recv(), std::nullopt);
  sender.join();
}

TEST(Channel, ReceiveWithTimeOut) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_EQ(rx.recv_for(10ms).status, RecvStatus::empty);
  // The lambda refers to this scope's sender, so the thread must be joined before that sender is
  // reset below.
  std::thread sender([&tx = tx] {
    std::this_thread::sleep_for(20ms);
    tx.send(5);
  });
  // The ten seconds are only an upper limit; the value is due after about 20 ms.
  auto got = rx.recv_for(10s);
  sender.join();
  EXPECT_EQ(got.value, 5);
  tx.reset();
  EXPECT_EQ(rx.recv_for(10s).status, RecvStatus::closed);
}

TEST(Channel, ManyProducersLoseNothingAndKeepEachOnesOrder) {
  constexpr int producers = 4, per_producer = 2000;
  auto [tx, rx] = make_channel<std::pair<int, int>>();
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p)
    // An init-capture: clang 14 cannot capture a structured binding itself.
    threads.emplace_back([p, tx = tx] {
      for (int i = 0; i < per_producer; ++i) tx.send({p, i});
    });
  // Each thread has its own copy, so this one must go, or the receive loop would wait on after the
  // producers had finished.
  tx.reset();
  std::vector<int> next(producers, 0);
  int total = 0;
  while (auto item = rx.recv()) {
    // next[p] is the number due from producer p. Items of different producers may interleave
    // freely, but a lost, repeated or swapped item of one producer breaks its count.
    EXPECT_EQ(item->second, next[item->first]++);
    ++total;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, producers * per_producer);
}

}  // namespace
}  // namespace lorvey
