/*
 * Measures, wraps, shortens and draws text with an explicit font and size. The drawing functions
 * first settle the string to show, then measure it, reserve that size as an ImGui item and paint
 * it only if the item is visible. Wrapping works on views into the caller's text, one paragraph at
 * a time, and copies only when the lines are joined. Cuts inside a word fall between UTF-8
 * characters, so no character is split.
 */
#include "look/text_line.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "platform/ui/fonts.h"
#include "platform/ui/probe.h"

namespace lorvey {
namespace {

ImFont* font_or_default(ImFont* font) { return font != nullptr ? font : ImGui::GetFont(); }

// Draws `shown` at `pos` and reports `text` to the probe.
void paint_text(ImVec2 pos, std::string_view shown, std::string_view text, const TextStyle& style, ui::Color colour,
                ImVec2 size) {
  // The end pointer is needed because a string_view need not end in a zero byte.
  ImGui::GetWindowDrawList()->AddText(font_or_default(style.font), style.size, pos, ui::to_imgui(colour), shown.data(),
                                      shown.data() + shown.size());
  ui::probe(text, ui::Rect::from_min_size(pos, size));
}

// UTF-8 bytes after a character's first have the form 10xxxxxx.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Lines of one paragraph (no line break inside) appended to `lines`.
void wrap_paragraph(ImFont* font, float size, std::string_view text, float width,
                    std::vector<std::string_view>& lines) {
  // ImGui fonts have no kerning, so the widths of adjoining pieces can be added up to give the
  // line's width.
  auto width_of = [&](std::size_t from, std::size_t to) {
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data() + from, text.data() + to).x;
  };
  std::size_t start = 0, end = 0;  // the line's text, blanks after it not yet counted
  float w = 0;                     // its width
  bool has = false;                // it holds a character other than a blank
  bool first = true;               // the paragraph's first word: blanks before it stay
  // Ends the line at `end`, not at `at`, which drops the blanks between them.
  auto new_line = [&](std::size_t at) {
    lines.push_back(text.substr(start, end - start));
    start = end = at;
    w = 0;
    has = false;
  };
  // Takes one word a pass, with the blanks before it. At one unit a character and width 10, "one
  // two three" reaches 7 after "two"; 7 + 1 + 5 is too wide, so the lines are "one two" and
  // "three".
  for (std::size_t i = 0; i < text.size();) {
    std::size_t word = i;
    while (word < text.size() && is_blank(text[word])) ++word;
    std::size_t word_end = word;
    while (word_end < text.size() && !is_blank(text[word_end])) ++word_end;
    if (word == word_end) break;  // blanks at the end show nothing
    // Blanks count after a word or at the paragraph's start, where they act as an indent.
    float lead = has || first ? width_of(i, word) : 0;
    const float ww = width_of(word, word_end);
    // Without `has`, an indent followed by a wide word would push an empty line first.
    if (has && w + lead + ww > width) {
      new_line(word);
      lead = 0;
    }
    first = false;
    w += lead;
    if (w + ww <= width) {
      w += ww;
      end = word_end;
      has = true;
    } else {
      // Wider than a whole line: cut between characters.
      for (std::size_t c = word; c < word_end;) {
        std::size_t next = c + 1;
        while (next < word_end && is_continuation(text[next])) ++next;
        const float cw = width_of(c, next);
        // The first character of a line is taken even if it is wider than `width`, so no empty
        // line is pushed. At width 10, a word of 12 one-unit characters splits into 10 and 2.
        if (has && w + cw > width) new_line(c);
        w += cw;
        end = next;
        has = true;
        c = next;
      }
    }
    i = word_end;
  }
  // Runs for an empty or blank paragraph too, so an empty line in the text keeps its height.
  lines.push_back(text.substr(start, end - start));
}

}  // namespace

TextStyle text_style(float size, bool bold) {
  const ui::Fonts* fonts = ui::current_fonts();
  ImFont* font = fonts != nullptr ? fonts->get(size, bold) : nullptr;
  return TextStyle{font_or_default(font), size};
}

TextStyle small_text_style() { return text_style(ui::kSmallSize); }
TextStyle body_text_style() { return text_style(ui::kBodySize); }
TextStyle strong_text_style() { return text_style(ui::kBodySize, true); }

ImVec2 measure_text(const TextStyle& style, std::string_view text, float wrap_width) {
  ImFont* font = font_or_default(style.font);
  if (wrap_width > 0) {
    // Uses the same wrapping as text_wrapped, so a height measured ahead matches what is drawn.
    const std::string shown = wrapped_text(font, style.size, text, wrap_width);
    return font->CalcTextSizeA(style.size, FLT_MAX, 0.0f, shown.data(), shown.data() + shown.size());
  }
  return font->CalcTextSizeA(style.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

std::vector<std::string_view> wrap_at_blanks(ImFont* font, float size, std::string_view text, float width) {
  font = font_or_default(font);
  std::vector<std::string_view> lines;
  for (;;) {
    // With no line break left, lf is npos and substr takes the whole rest. A text ending in a line
    // break yields a last, empty line.
    const std::size_t lf = text.find('\n');
    wrap_paragraph(font, size, text.substr(0, lf), std::max(1.0f, width), lines);
    if (lf == std::string_view::npos) return lines;
    text.remove_prefix(lf + 1);
  }
}

std::string wrapped_text(ImFont* font, float size, std::string_view text, float width) {
  std::string out;
  out.reserve(text.size() + 8);
  // Testing out.empty() instead would lose the break after an empty first line.
  bool later = false;
  for (std::string_view line : wrap_at_blanks(font, size, text, width)) {
    if (later) out += '\n';
    out += line;
    later = true;
  }
  return out;
}

std::string ellipsize(std::string_view text, float max_width, const std::function<float(std::string_view)>& width_of) {
  if (width_of(text) <= max_width) return std::string(text);
  // Cut only where a character starts; the widths grow with the length.
  std::vector<std::size_t> cuts{0};
  for (std::size_t i = 1; i < text.size(); ++i)
    if (!is_continuation(text[i])) cuts.push_back(i);
  auto with_ellipsis = [&](std::size_t n) {
    std::string out(text.substr(0, n));
    out += ELLIPSIS;
    return out;
  };
  std::size_t lo = 0, hi = cuts.size();  // cuts[lo] fits, or is the empty start
  // Binary search for the longest start that fits. With eight one-unit characters, a one-unit
  // ellipsis and max_width 5, it tries 4 (fits), 6 and 5 (too wide), and keeps 4. Start 0 is never
  // measured, so a lone ellipsis may be wider than max_width.
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (width_of(with_ellipsis(cuts[mid])) <= max_width)
      lo = mid;
    else
      hi = mid;
  }
  return with_ellipsis(cuts[lo]);
}

void text_line(std::string_view text, const TextStyle& style, ui::Color colour) {
  const ImVec2 size = measure_text(style, text);
  // Read before Dummy, which moves the cursor on.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(size);
  if (ImGui::IsItemVisible()) paint_text(pos, text, text, style, colour, size);
}

void text_line_truncated(std::string_view text, const TextStyle& style, ui::Color colour, float max_width) {
  const std::string shown =
      ellipsize(text, std::max(0.0f, max_width), [&](std::string_view t) { return measure_text(style, t).x; });
  // The probe gets the shortened text here, as text_line sees nothing else.
  text_line(shown, style, colour);
}

void text_line_centred(std::string_view text, const TextStyle& style, ui::Color colour) {
  const float avail = ImGui::GetContentRegionAvail().x;
  const std::string shown =
      ellipsize(text, std::max(0.0f, avail), [&](std::string_view t) { return measure_text(style, t).x; });
  // Measured again after shortening, since centring needs the width really drawn: 60 in 100 moves
  // the cursor by 20. The lower limit of 0 matters when even the ellipsis is too wide.
  const float width = measure_text(style, shown).x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - width) / 2));
  text_line(shown, style, colour);
}

void text_wrapped(std::string_view text, const TextStyle& style, ui::Color colour, float wrap_width) {
  const std::string shown = wrapped_text(style.font, style.size, text, wrap_width);
  const ImVec2 size = measure_text(style, shown);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(size);
  // The probe gets the text without the added line breaks, so what it reports does not depend on
  // the wrap width.
  if (ImGui::IsItemVisible()) paint_text(pos, shown, text, style, colour, size);
}

void show_hover_text(bool hovered, std::string_view text) {
  // Leaves before BeginTooltip, so Begin and End stay paired.
  if (!hovered || ImGui::IsAnyMouseDown()) return;
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndTooltip();
}

}  // namespace lorvey
