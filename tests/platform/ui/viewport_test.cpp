/*
 * Checks that the command queue, the repaint timer and the recording viewport keep order, lose
 * nothing and wake a window only when there is reason to. No window is opened: the tests play the
 * window loop's part themselves, calling mark_open, take_due and take_commands on a WindowLink.
 * The last test makes a recorder current and reads back what went through current_viewport().
 */
#include "platform/ui/viewport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ui/window.h"

namespace lorvey::ui {
namespace {

using namespace std::chrono_literals;
using C = ViewportCommand;

TEST(ViewportQueue, KeepsOrderAcrossKinds) {
  WindowLink link;  // never opened: no wake-ups, only the queue
  link.send({C::MinInnerSize{{300, 92}}});
  link.send({C::InnerSize{{300, 92}}});
  link.send({C::AlwaysOnTop{true}});
  link.send({C::Title{"Living room · Roku"}});
  link.close();
  auto all = link.take_commands();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<C::MinInnerSize>(all[0].kind));
  EXPECT_TRUE(std::holds_alternative<C::InnerSize>(all[1].kind));
  EXPECT_TRUE(std::get<C::AlwaysOnTop>(all[2].kind).on);
  EXPECT_EQ(std::get<C::Title>(all[3].kind).text, "Living room · Roku");
  EXPECT_TRUE(std::holds_alternative<C::Close>(all[4].kind));
  // Taking empties the queue, so a command is handed out once.
  EXPECT_TRUE(link.take_commands().empty());
}

TEST(ViewportQueue, ManyThreadsLoseNothing) {
  WindowLink link;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&link, t] {
      // x carries the thread number and y the send count, so each command still names its sender
      // after the threads interleave.
      for (int i = 0; i < 250; ++i) link.send({C::OuterPosition{{float(t), float(i)}}});
    });
  for (auto& th : threads) th.join();
  auto all = link.take_commands();
  ASSERT_EQ(all.size(), 1000u);
  // Each thread's own commands stay in its order.
  float last[4] = {-1, -1, -1, -1};
  for (auto& c : all) {
    auto p = std::get<C::OuterPosition>(c.kind).pos;
    int t = static_cast<int>(p.x);
    // Strictly greater, from a start of -1: a repeated or swapped command fails, and index 0
    // passes.
    EXPECT_GT(p.y, last[t]);
    last[t] = p.y;
  }
}

TEST(WindowLinkRepaint, ImmediateAndDelayedRequests) {
  WindowLink link;
  std::atomic<int> wakes{0};
  link.set_waker([&] { ++wakes; });
  link.request_repaint();
  EXPECT_EQ(wakes, 0);  // no window: nothing to wake
  link.mark_open(true);
  const auto now = std::chrono::steady_clock::now();
  EXPECT_TRUE(link.take_due(now));  // the request made before opening still counts
  EXPECT_FALSE(link.take_due(now));

  link.request_repaint_after(5s);
  link.request_repaint_after(33ms);  // earlier: wakes the loop to shorten its wait
  link.request_repaint_after(1s);    // later: no wake, no change
  EXPECT_EQ(wakes, 2);
  auto deadline = link.earliest_deadline();
  ASSERT_TRUE(deadline);
  // The clock is read again after the request, so this bound cannot fall below the real deadline.
  EXPECT_LE(*deadline, std::chrono::steady_clock::now() + 33ms);
  EXPECT_FALSE(link.take_due(*deadline - 1ms));
  EXPECT_TRUE(link.take_due(*deadline));
  // One take clears the later 5s and 1s requests too.
  EXPECT_FALSE(link.earliest_deadline());

  link.request_repaint();
  EXPECT_EQ(wakes, 3);
  link.close();  // a command asks for a frame too
  EXPECT_EQ(wakes, 4);
  link.mark_open(false);
  link.request_repaint();
  EXPECT_EQ(wakes, 4);
}

TEST(RecordingViewport, RecordsCommandsAndRepaints) {
  RecordingViewport v;
  ScopedViewport scope(v);
  ASSERT_EQ(current_viewport(), &v);
  current_viewport()->send({C::Minimise{}});
  current_viewport()->repaint().request_repaint_after(100ms);
  EXPECT_EQ(v.queue.take_all().size(), 1u);
  ASSERT_EQ(v.scheduler.delayed().size(), 1u);
  EXPECT_EQ(v.scheduler.delayed()[0], 100ms);
}

}  // namespace
}  // namespace lorvey::ui
