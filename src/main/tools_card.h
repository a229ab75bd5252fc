#pragma once
// The look that the tools column's sections share: the framed card around
// a section's body, the capitalised title row ("CHANNELS", "ROUTINES"), and
// stock-looking buttons whose label is data (routine and channel names).

#include <string_view>

#include <imgui.h>

#include "look/text_line.h"
#include "platform/ui/layout.h"

namespace lorvey {

inline constexpr float CARD_MARGIN = 12.0f;
inline constexpr float RESULTS_CARD_MARGIN = 10.0f;
inline constexpr float CARD_RADIUS = 10.0f;

// The palette's panel fill, a 1-point border outline, corner radius 10 and
// the inner margin on all four sides; no shadow. Asks for the palette now.
ui::FrameStyle tools_card_style(float inner_margin = CARD_MARGIN);

// The title at the row's next place: strong, small, in weak_text. These
// three stand straight on the window's background too, where the moving
// picture passes: their colour reads there (readable_on_background).
void draw_section_title(ui::CenteredRow& row, std::string_view title);

// Text in weak_text wrapped at the content region's right edge.
void weak_wrapped_text(std::string_view text, const TextStyle& style);

// Small text in amber (a warning) wrapped at the content region's right edge.
void amber_wrapped_text(std::string_view text);

// The size of a data_button for `text`, at least `min_size`.
ImVec2 data_button_size(std::string_view text, ImVec2 min_size = ImVec2(0, 0));
// A stock-looking button labelled with `text`, its id `id` under the ID
// stack (never the text); reports itself to the probe by its text.
bool data_button(const char* id, std::string_view text, ImVec2 min_size = ImVec2(0, 0));

}  // namespace lorvey
