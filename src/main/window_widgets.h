#pragma once
// Small pieces shared by the window's frame and pages: status colours, the
// notice frame, labels that take outside text as data, stock-looking
// buttons and rows with fixed ids, links drawn with the painter, and the
// queue through which links open once the frame is drawn.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "look/theme.h"
#include "platform/ui/layout.h"
#include "platform/ui/painter.h"

namespace lorvey {

inline constexpr float SUBHEADING_SIZE = 16.0f;
// The icon buttons beside a text field (the type box, the video search):
// their side, and the room each takes beside the field.
inline constexpr float FIELD_BUTTON_SIDE = 38.0f;
inline constexpr float FIELD_BUTTON_ROOM = 44.0f;

// The end of `text`, for ImGui's calls that take text as (begin, end).
inline const char* end_of(std::string_view text) { return text.data() + text.size(); }

// Enter or the keypad's Enter went down this frame (key repeat included).
bool enter_pressed();

// Called right after every field the user types into (a text field, a
// number field typed into): true when Enter left the field this frame.
// ImGui lets a field go on Enter; this one takes the keyboard back in the
// next frame, so what is typed after Enter stays in the field until the
// user leaves it (a click elsewhere, Tab or Escape).
bool field_entered();
// At the start of every frame, before anything is drawn. ImGui drops the
// characters of the frame in which a field takes the keyboard back; those
// wait here for the next frame, so no letter typed after Enter is lost.
void hold_characters_for_entered_field();

// Connected green and the amber of "volume only", for the palette's mode.
ui::Color connected_colour(const Palette& p);
ui::Color amber_colour(const Palette& p);
// The amber frame of the notice box and the connect screen's error box.
ui::FrameStyle notice_frame_style(const Palette& p);

// The baked font nearest to `size` (bold: the bold face), or ImGui's current.
ImFont* ui_font(float size, bool bold = false);
ImFont* small_font();
// The height of a line in `font` as drawn.
float font_line_height(ImFont* font);

// One line of text, never a format string; `probe_name` (test probe only,
// empty: none) names it.
void label(ImFont* font, ui::Color colour, std::string_view text, std::string_view probe_name = {});
// The same, wrapping at the content region's right edge.
void wrapped_label(ImFont* font, ui::Color colour, std::string_view text, std::string_view probe_name = {});

// The last item's hover text, shown as data.
void hover_text(std::string_view text);

// A stock-looking button at least `min_size`, its id `id` under the ID
// stack (never the label). Reports itself to the probe as `probe_name`, or
// as its label when that is empty.
bool plain_button(const char* id, std::string_view label_text, ImVec2 min_size, std::string_view probe_name = {});
// A selectable row to the content edge, labelled as data.
bool plain_selectable(const char* id, std::string_view label_text, bool selected, std::string_view probe_name = {});

// Text in the link colour (the accent unless `colour` is given), underlined
// while hovered, with the pointing hand; true when clicked. The font is the
// current one.
bool link_text(const char* id, std::string_view label_text, std::string_view probe_name = {},
               std::optional<ui::Color> colour = std::nullopt);
// A link to a web address: a click queues `url` for open_queued_links.
void hyperlink(const char* id, std::string_view label_text, const std::string& url, std::string_view probe_name = {},
               std::optional<ui::Color> colour = std::nullopt);

// Links clicked this frame; opened by open_queued_links (after the frame's
// drawing, outside every lock) through link_opener().
void queue_link(std::string url);
void open_queued_links();
// Seam: where links go (default open_uri_in_background). Main thread.
std::function<void(std::string)>& link_opener();

// A separator line from the cursor to the content region's right end, so
// that inside a card it keeps the card's margins (ImGui's own runs the
// whole width of the window).
void separator();

// Moves the cursor down by `height` (negative: up) without an item.
void vertical_space(float height);

}  // namespace lorvey
