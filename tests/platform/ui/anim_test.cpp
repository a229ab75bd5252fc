/*
 * Moves a fake clock by hand and counts frame requests, so fades and ripples can be checked at
 * exact times without a window. A test calls animate_bool or ripple with one id, advances the
 * clock and calls again with the same id; the value follows the time passed, not the number of
 * calls. The closing tests cover key mixing and the scoped swap of the shared animations()
 * instance.
 */
#include "platform/ui/anim.h"

#include <gtest/gtest.h>

namespace lorvey::ui {
namespace {

struct AnimFixture : ::testing::Test {
  FakeClock clock{10.0};
  RecordingRepaintScheduler repaint;
  // Declared last because it is built from the two members above, and members are constructed in
  // declaration order.
  Animations anim{clock, &repaint};
};

TEST(Ease, OutCubic) {
  EXPECT_FLOAT_EQ(ease_out_cubic(0), 0);
  // 1 - (1 - 0.5)^3 = 0.875, which is also the eased value the fades show at half time.
  EXPECT_FLOAT_EQ(ease_out_cubic(0.5f), 0.875f);
  EXPECT_FLOAT_EQ(ease_out_cubic(1), 1);
}

TEST_F(AnimFixture, HoverFadeRunsOnTheClock) {
  const ImGuiID id = anim_key(42, 1);
  EXPECT_EQ(anim.animate_bool(id, false, 0.15f), 0);  // first sight: at its target
  EXPECT_EQ(repaint.total(), 0);
  // Hover starts: the value leaves 0 from this frame's time on.
  EXPECT_EQ(anim.animate_bool(id, true, 0.15f), 0);
  EXPECT_GE(repaint.immediate(), 1);
  clock.advance(0.075);
  EXPECT_NEAR(anim.animate_bool_linear(id, true, 0.15f), 0.5f, 1e-5);
  clock.advance(0.0);
  EXPECT_NEAR(anim.animate_bool(id, true, 0.15f), 0.875f, 1e-5);
  clock.advance(0.075);
  // Cleared so that the total below counts just what the finished fade asks for.
  repaint.clear();
  anim.begin_frame();
  EXPECT_FLOAT_EQ(anim.animate_bool(id, true, 0.15f), 1);
  EXPECT_FALSE(anim.moving());
  EXPECT_EQ(repaint.total(), 0);  // at rest: no more frames
  // Back out, half way.
  anim.animate_bool(id, false, 0.15f);
  clock.advance(0.075);
  EXPECT_NEAR(anim.animate_bool_linear(id, false, 0.15f), 0.5f, 1e-5);
  EXPECT_TRUE(anim.moving());
}

TEST_F(AnimFixture, IdleWaitDoesNotJump) {
  const ImGuiID id = 7;
  anim.animate_bool(id, false, 0.15f);
  clock.advance(30.0);  // the window slept
  // The fade is timed from the call that first sees the new target, so the 30 idle seconds do not
  // count; 0.03 of 0.15 seconds later it stands at 0.2.
  EXPECT_EQ(anim.animate_bool(id, true, 0.15f), 0);
  clock.advance(0.03);
  EXPECT_NEAR(anim.animate_bool_linear(id, true, 0.15f), 0.2f, 1e-5);
}

TEST_F(AnimFixture, OffJumpsAndNeverRipples) {
  anim.set_enabled(false);
  const ImGuiID id = 9;
  anim.animate_bool(id, false, 0.15f);
  EXPECT_EQ(anim.animate_bool(id, true, 0.15f), 1);
  EXPECT_EQ(anim.animate_bool(id, false, 0.15f), 0);
  EXPECT_FALSE(anim.ripple(id, true, 0.45f));
  EXPECT_EQ(repaint.total(), 0);
}

TEST_F(AnimFixture, RippleRunsForItsDurationAndRestarts) {
  const ImGuiID id = 11;
  EXPECT_FALSE(anim.ripple(id, false, 0.45f));
  auto t = anim.ripple(id, true, 0.45f);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, 0);
  clock.advance(0.225);
  t = anim.ripple(id, false, 0.45f);
  ASSERT_TRUE(t);
  EXPECT_NEAR(*t, 0.5f, 1e-5);
  // A second click restarts it from the edge.
  t = anim.ripple(id, true, 0.45f);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, 0);
  EXPECT_DOUBLE_EQ(*anim.ripple_start(id), clock.now());
  clock.advance(0.45);
  // At its full duration a ripple gives an empty result, not a progress of 1.
  EXPECT_FALSE(anim.ripple(id, false, 0.45f));
  anim.forget(id);
  EXPECT_FALSE(anim.ripple_start(id));
}

TEST(AnimKey, SaltsTellFadesApart) {
  EXPECT_NE(anim_key(5, 1), anim_key(5, 2));
  EXPECT_NE(anim_key(5, 1), anim_key(6, 1));
  EXPECT_EQ(anim_key(5, 1), anim_key(5, 1));
}

TEST(AnimInstalled, ScopeInstallsAndRestores) {
  FakeClock clock(3.0);
  Animations mine(clock, nullptr);
  Animations* before = &animations();
  {
    ScopedAnimations scope(mine);
    EXPECT_EQ(&animations(), &mine);
    EXPECT_EQ(animations().now(), 3.0);
  }
  EXPECT_EQ(&animations(), before);
}

}  // namespace
}  // namespace lorvey::ui
