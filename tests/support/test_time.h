#pragma once
// Limits for the tests where a time is the behaviour (a time-out honoured,
// an answer that does not wait for a timer). The sanitizers slow the
// program several-fold and a busy machine more, so every such limit is
// stretched: by the build's factor, times LORVEY_TEST_TIME_FACTOR when set.
// Not so where something must be stopped as too costly: a quicker machine,
// or a stretched limit, would let it through. There the cost is far above
// a limit of the test's own, not stretched, or the clock is injected
// (ManualClock).

#include <chrono>
#include <cstdlib>

namespace lorvey::test {

#if defined(__SANITIZE_THREAD__)
inline constexpr double BUILD_TIME_FACTOR = 6;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr double BUILD_TIME_FACTOR = 3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr double BUILD_TIME_FACTOR = 6;
#elif __has_feature(address_sanitizer)
inline constexpr double BUILD_TIME_FACTOR = 3;
#else
inline constexpr double BUILD_TIME_FACTOR = 1;
#endif
#else
inline constexpr double BUILD_TIME_FACTOR = 1;
#endif

// The build's factor times the environment's (a number of at least 1).
inline double time_factor() {
  double factor = BUILD_TIME_FACTOR;
  if (const char* text = std::getenv("LORVEY_TEST_TIME_FACTOR")) {
    char* end = nullptr;
    const double given = std::strtod(text, &end);
    if (end != text && given >= 1 && given <= 100) factor *= given;
  }
  return factor;
}

template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> limit) {
  const auto ms = std::chrono::duration<double, std::milli>(limit).count() * time_factor();
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
}

}  // namespace lorvey::test
