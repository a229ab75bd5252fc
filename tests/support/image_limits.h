#pragma once
// The picture limits for tests that must see an ordinary picture decoded:
// its CPU budget is a time limit to honour, stretched as test_time.h says.
// A test that must see a costly picture refused gives a budget of its own,
// not stretched, far below what the picture costs.

#include "platform/image_decode.h"
#include "support/test_time.h"

namespace lorvey::test {

inline ui::ImageLimits stretched_image_limits(ui::ImageLimits limits = {}) {
  limits.cpu_budget = scaled(limits.cpu_budget);
  return limits;
}

}  // namespace lorvey::test
