#include "look/text_line.h"

#include <gtest/gtest.h>

#include "platform/ui/headless.h"

namespace lorvey {
namespace {

// One unit per character (code point), whatever its bytes.
float chars(std::string_view t) {
  float n = 0;
  for (char c : t) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

TEST(Ellipsize, CutsAtWholeCharactersSoTheEllipsisFits) {
  struct Row {
    std::string_view text;
    float width;
    std::string_view shown;
  };
  const Row rows[] = {
      {"Living Room", 11, "Living Room"},   // fits exactly
      {"Living Room", 10, "Living Ro…"},    // nine characters and the ellipsis
      {"Living Room", 1, "…"},
      {"Living Room", 0, "…"},              // nothing fits: the ellipsis alone
      {"Café Zürich", 5, "Café…"},          // never half of an é
      {"😀😀😀", 2, "😀…"},
      {"", 0, ""},
  };
  for (const Row& row : rows) EXPECT_EQ(ellipsize(row.text, row.width, chars), row.shown) << row.text;
}

TEST(TextLine, OutsideTextIsShownLiterally) {
  ui::HeadlessHarness h;
  // printf directives and ImGui's "##" id marker are plain characters here.
  const std::string name = "%s%n##x";
  h.frame([&] {
    text_line(name, small_text_style(), ui::Color::white());
    text_line_truncated(name + " and a long tail", small_text_style(), ui::Color::white(), 1e6f);
  });
  EXPECT_EQ(h.probe().count(name), 1);
  EXPECT_EQ(h.probe().count(name + " and a long tail"), 1);
}

}  // namespace
}  // namespace lorvey
