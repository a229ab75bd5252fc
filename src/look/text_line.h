#pragma once
// Lines of text drawn as data: TV names, channel names and titles come from
// outside, so they never pass through a format string or into a widget id.
// Every line reports the text it shows to the test probe.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "platform/ui/painter.h"

namespace lorvey {

struct TextStyle {
  ImFont* font = nullptr;
  float size = 13.0f;  // logical points
};

// The window's text styles from the installed fonts (ImGui's own font when
// none are installed).
TextStyle small_text_style();
TextStyle body_text_style();
TextStyle strong_text_style();
TextStyle text_style(float size, bool bold = false);

// The lines of `text` wrapped to `width` in `font` at `size`: lines end at
// the text's own line breaks and at blanks, never inside a word such as a
// host name or an address; only a word wider than the whole line is cut
// between its characters. The blanks at a wrap are left out. Views into
// `text`.
std::vector<std::string_view> wrap_at_blanks(ImFont* font, float size, std::string_view text, float width);
// The same lines joined by line breaks, ready to draw without wrapping.
std::string wrapped_text(ImFont* font, float size, std::string_view text, float width);

// Width and height of `text` on one line (wrap_width ≤ 0) or wrapped.
ImVec2 measure_text(const TextStyle& style, std::string_view text, float wrap_width = 0);

// `text` when it fits `max_width`; otherwise its longest start made of whole
// UTF-8 characters that fits with "…" after it (just "…" when nothing does).
std::string ellipsize(std::string_view text, float max_width, const std::function<float(std::string_view)>& width_of);

// One line at the cursor, taking its size as an item.
void text_line(std::string_view text, const TextStyle& style, ui::Color colour);
// One line cut with an ellipsis to `max_width`.
void text_line_truncated(std::string_view text, const TextStyle& style, ui::Color colour, float max_width);
// One line cut to the available width and centred in it.
void text_line_centred(std::string_view text, const TextStyle& style, ui::Color colour);
// Text wrapped at `wrap_width`, taking its size as an item.
void text_wrapped(std::string_view text, const TextStyle& style, ui::Color colour, float wrap_width);

// A hover text while `hovered` holds (and no button is held down).
void show_hover_text(bool hovered, std::string_view text);

}  // namespace lorvey
