#include "look/text_line.h"

#include <gtest/gtest.h>

#include <vector>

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
      {"Living Room", 11, "Living Room"},  // fits exactly
      {"Living Room", 10, "Living Ro…"},   // nine characters and the ellipsis
      {"Living Room", 1, "…"},
      {"Living Room", 0, "…"},      // nothing fits: the ellipsis alone
      {"Café Zürich", 5, "Café…"},  // never half of an é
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

// Each row's width is that of its ruler text in the harness's font.
TEST(WrapAtBlanks, BreaksBetweenWordsNeverInsideOne) {
  struct Row {
    std::string_view text, ruler;
    std::vector<std::string_view> lines;
  };
  const Row rows[] = {
      // ImGui breaks after a full stop: "…YouTube: www." / "youtube.com".
      {"Couldn't reach YouTube: www.youtube.com",
       "Couldn't reach YouTube: www.",
       {"Couldn't reach YouTube:", "www.youtube.com"}},
      {"at 10.1.0.2:8060 now", "10.1.0.2:806", {"at", "10.1.0.2:806", "0 now"}},  // wider than a line: cut
      {"ab   cd", "ab c", {"ab", "cd"}},                                          // the blanks at the break go
      {"ab   cd", "ab   cd", {"ab   cd"}},
      {"  ab cd", "  ab c", {"  ab", "cd"}},  // a paragraph's indent stays
      {"one\n\ntwo three", "three", {"one", "", "two", "three"}},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9", {"\u00e9\u00e9", "\u00e9\u00e9", "\u00e9"}},
      {"x ", "x", {"x"}},
      {"", "x", {""}},
  };
  ui::HeadlessHarness h;
  h.frame([&] {
    const TextStyle style{ImGui::GetFont(), ImGui::GetFontSize()};
    for (const Row& row : rows) {
      const float width = measure_text(style, row.ruler).x + 0.01f;
      EXPECT_EQ(wrap_at_blanks(style.font, style.size, row.text, width), row.lines) << row.text;
      EXPECT_EQ(measure_text(style, row.text, width).y, style.size * row.lines.size()) << row.text;
    }
    // ImGui's own wrapping, for contrast, cuts the host name.
    const Row& host = rows[0];
    const char* cut = style.font->CalcWordWrapPositionA(1.0f, host.text.data(), host.text.data() + host.text.size(),
                                                        measure_text(style, host.ruler).x + 0.01f);
    EXPECT_EQ(std::string_view(host.text.data(), static_cast<std::size_t>(cut - host.text.data())), host.ruler);
  });
}

}  // namespace
}  // namespace lorvey
