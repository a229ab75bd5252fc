#include "base/result.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace lorvey {
namespace {

// Only the builds with assertions stop; the others have nothing to show.
#ifndef NDEBUG
TEST(ResultDeathTest, TheValueOfAFailedResultStopsTheProgramAtOnce) {
  // The sanitizer trees run threads before this test; a child started
  // afresh does not inherit them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using Text = Result<std::string>;
  const Text failed = fail("The TV didn't answer.");
  const struct {
    const char* name;
    void (*use)(const Text&);
  } cases[] = {
      {"value()", [](const Text& r) { (void)r.value(); }},
      {"value() of a temporary", [](const Text& r) { (void)Text(r).value(); }},
      {"operator*", [](const Text& r) { (void)*r; }},
      {"operator->", [](const Text& r) { (void)r->size(); }},
  };
  for (const auto& c : cases) EXPECT_DEATH(c.use(failed), "the value of a failed Result") << c.name;

  Text answered = std::string("Living room");
  EXPECT_EQ(answered.value(), "Living room");
  EXPECT_EQ(answered->size(), 11u);
  EXPECT_EQ(std::move(answered).value(), "Living room");
}
#endif

}  // namespace
}  // namespace lorvey
