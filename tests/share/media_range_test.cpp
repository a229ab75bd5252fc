/*
 * Checks decide_range, which turns a Range value and a file size into a status and the first and
 * last byte to send. A missing header or an unknown unit gives the whole file, a usable first
 * range gives that part, and anything else in bytes is unsatisfiable. Both ends are inclusive, so
 * 1000 bytes are 0 to 999.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "share/media_serving.h"

namespace lorvey {
namespace {

constexpr auto FULL = RangeStatus::full;
constexpr auto PART = RangeStatus::partial;
constexpr auto NONE = RangeStatus::unsatisfiable;

TEST(MediaRange, DecisionsForAThousandByteFile) {
  // A suffix counts from the end: "-100" starts at 1000 - 100 = 900, and "-5000" is cut to start
  // at 0. An end past the file is cut to 999, but a start at 1000 has no byte to send.
  const struct {
    std::optional<std::string> range;
    RangeDecision expected;
  } cases[] = {
      {std::nullopt, {FULL, 0, 999}},
      {"bytes=0-499", {PART, 0, 499}},
      {"bytes=500-", {PART, 500, 999}},
      {"bytes=900-5000", {PART, 900, 999}},
      {"bytes=-100", {PART, 900, 999}},
      {"bytes=-5000", {PART, 0, 999}},
      {"bytes=-1000", {PART, 0, 999}},
      {"bytes=0-0", {PART, 0, 0}},
      {"bytes=999-999", {PART, 999, 999}},
      {"bytes=0-99,200-299", {PART, 0, 99}},  // only the first range of a list
      {"bytes=0-99,garbage", {PART, 0, 99}},
      {"bytes= 0-99", {PART, 0, 99}},
      {"bytes=+5-9", {NONE, 0, 0}},  // positions are plain digits
      {"bytes=0-18446744073709551615", {PART, 0, 999}},
      {"bytes=0-99999999999999999999", {PART, 0, 999}},  // past the end however many digits
      {"bytes=-99999999999999999999", {PART, 0, 999}},
      {"Bytes=0-99", {PART, 0, 99}},  // the unit's letter case does not count
      {"BYTES=-100", {PART, 900, 999}},
      {"bytes=1000-", {NONE, 0, 0}},
      {"bytes=18446744073709551615-", {NONE, 0, 0}},
      {"bytes=18446744073709551616-", {NONE, 0, 0}},
      {"bytes=-0", {NONE, 0, 0}},
      {"bytes=500-100", {NONE, 0, 0}},
      {"bytes=-", {NONE, 0, 0}},
      {"bytes=", {NONE, 0, 0}},
      {"bytes=abc", {NONE, 0, 0}},
      {"bytes=0 - 99", {NONE, 0, 0}},
      {"bytes=0--99", {NONE, 0, 0}},
      {"bytes=+-5", {NONE, 0, 0}},
      {"bytes=-+", {NONE, 0, 0}},
      {"bytes=,0-99", {NONE, 0, 0}},
      {"bytes=0-9x", {NONE, 0, 0}},
      {"items=0-99", {FULL, 0, 999}},  // a unit not known is ignored
      {"0-99", {FULL, 0, 999}},
      {"bytes 0-99", {FULL, 0, 999}},
  };
  for (const auto& c : cases) {
    const auto got = decide_range(c.range ? std::optional<std::string_view>(*c.range) : std::nullopt, 1000);
    EXPECT_EQ(got, c.expected) << c.range.value_or("(none)");
  }
}

TEST(MediaRange, EmptyFileIsAlwaysWhole) {
  // Size 0 gives the full status even for "bytes=5-", whose start lies past the end.
  for (const char* range : {"bytes=0-0", "bytes=-5", "nonsense", "bytes=5-"})
    EXPECT_EQ(decide_range(range, 0).status, FULL) << range;
  EXPECT_EQ(decide_range(std::nullopt, 0).status, FULL);
}

}  // namespace
}  // namespace lorvey
