/*
 * Small widgets and helpers the window's panels are built from, on top of ImGui's public and
 * internal calls. Several of them take the id apart from the visible text, so that a TV's name is
 * shown whole even with "##" in it. Two pieces of state outlive a frame: the queue of clicked
 * links, filled by hyperlink and emptied by open_queued_links, and the last field left with Enter,
 * which field_entered records and hold_characters_for_entered_field reads.
 */
#include "main/window_widgets.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <imgui_internal.h>

#include "look/text_line.h"
#include "platform/bus/open_uri.h"
#include "platform/ui/fonts.h"
#include "platform/ui/probe.h"

namespace lorvey {
namespace {

// One list for the whole program, with no lock of its own, so it has to be used from a single
// thread.
std::vector<std::string>& queued_links() {
  static std::vector<std::string> links;
  return links;
}

ImVec4 style_colour(ui::Color c) { return ImGui::ColorConvertU32ToFloat4(ui::to_straight_u32(c)); }

// The frame in which a field let the keyboard go on Enter, the ImGui
// context it belongs to, and the characters held for it.
struct EnteredField {
  // Only compared, never followed. Null matches no current context, so nothing is held before the
  // first Enter.
  ImGuiContext* context = nullptr;
  int frame = -1;
  std::vector<ImWchar> held;
};
EnteredField& entered_field() {
  static EnteredField entered;
  return entered;
}

}  // namespace

// Key repeat is on, so a key kept down counts again at each repeat. The codes are GLFW's, which
// the ImGui backend must use as well.
bool enter_pressed() {
  return ImGui::IsKeyPressed(GLFW_KEY_ENTER, true) || ImGui::IsKeyPressed(GLFW_KEY_KP_ENTER, true);
}

bool field_entered() {
  // A click elsewhere also deactivates a field, so the key is checked too.
  if (!ImGui::IsItemDeactivated() || !enter_pressed()) return false;
  // Gives the keyboard back to the field just left, so the user can type on. That takes effect
  // only in a later frame, which is why the frame is recorded for holding characters.
  ImGui::SetKeyboardFocusHere(-1);
  entered_field() = EnteredField{ImGui::GetCurrentContext(), ImGui::GetFrameCount(), {}};
  return true;
}

// Has to run in each frame before the fields read their input. For an Enter in frame 100, what is
// typed in frame 101 is set aside, and in frame 102 it goes back to the queue, where the field can
// read it.
void hold_characters_for_entered_field() {
  EnteredField& entered = entered_field();
  // Characters held for a field in one context must not reach another.
  if (entered.context != ImGui::GetCurrentContext()) return;
  ImVector<ImWchar>& queue = ImGui::GetIO().InputQueueCharacters;
  if (entered.frame == ImGui::GetFrameCount() - 1) {
    entered.held.assign(queue.begin(), queue.end());
    queue.clear();
  } else if (!entered.held.empty()) {
    // Before what came since, in the order typed.
    std::vector<ImWchar> all = std::exchange(entered.held, {});
    all.insert(all.end(), queue.begin(), queue.end());
    queue.clear();
    for (ImWchar c : all) queue.push_back(c);
  }
}

ui::Color connected_colour(const Palette& p) { return p.light ? ui::Color::rgb(0x0F7B0F) : ui::Color::rgb(0x6CCB5F); }

ui::Color amber_colour(const Palette& p) { return p.light ? ui::Color::rgb(0x9D5D00) : ui::Color::rgb(0xFCE100); }

// Fill and outline are both scaled from the amber, so a change to amber_colour carries over to the
// box.
ui::FrameStyle notice_frame_style(const Palette& p) {
  const ui::Color base = amber_colour(p);
  ui::FrameStyle style;
  style.fill = ui::scaled(base, p.light ? 0.10f : 0.14f);
  style.outline = ui::scaled(base, 0.45f);
  style.outline_width = 1.0f;
  style.radius = 8.0f;
  style.inner = ui::Margins{12, 12, 10, 10};
  return style;
}

// Falls back to ImGui's current font when no fonts are installed or this size is missing, so
// callers need no null check.
ImFont* ui_font(float size, bool bold) {
  const ui::Fonts* fonts = ui::current_fonts();
  ImFont* font = fonts != nullptr && fonts->installed() ? fonts->get(size, bold) : nullptr;
  return font != nullptr ? font : ImGui::GetFont();
}

ImFont* small_font() { return ui_font(ui::kSmallSize); }

float font_line_height(ImFont* font) { return font->FontSize * ImGui::GetIO().FontGlobalScale; }

void label(ImFont* font, ui::Color colour, std::string_view text, std::string_view probe_name) {
  ui::ScopedFont scoped(font);
  ImGui::PushStyleColor(ImGuiCol_Text, style_colour(colour));
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // A negative position means no wrapping, 0 wraps at the window's edge, and a larger value is a
  // position inside the window.
  if (window->DC.TextWrapPos >= 0.0f) {
    // ImGui would also wrap after a full stop, inside host names: the
    // lines are broken here, at blanks only, and drawn as they are.
    const float width = ImGui::CalcWrapWidthForPos(window->DC.CursorPos, window->DC.TextWrapPos);
    const std::string shown = wrapped_text(ImGui::GetFont(), ImGui::GetFontSize(), text, width);
    // Turns ImGui's wrapping off for this call, or it would break the finished lines again.
    ImGui::PushTextWrapPos(-1.0f);
    ImGui::TextUnformatted(shown.data(), end_of(shown));
    ImGui::PopTextWrapPos();
  } else {
    ImGui::TextUnformatted(text.data(), end_of(text));
  }
  ImGui::PopStyleColor();
  if (!probe_name.empty()) ui::probe_last_item(probe_name);
}

void wrapped_label(ImFont* font, ui::Color colour, std::string_view text, std::string_view probe_name) {
  ImGui::PushTextWrapPos(0.0f);
  label(font, colour, text, probe_name);
  ImGui::PopTextWrapPos();
}

// Refers to the item drawn last, so it belongs directly after that item.
void hover_text(std::string_view text) {
  if (!ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text.data(), end_of(text));
  ImGui::EndTooltip();
}

bool plain_button(const char* id, std::string_view label_text, ImVec2 min_size, std::string_view probe_name) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImGuiID item = window->GetID(id);
  const ImVec2 text = ImGui::CalcTextSize(label_text.data(), end_of(label_text));
  const ImVec2 size(std::max(min_size.x, text.x + 2 * style.FramePadding.x),
                    std::max(min_size.y, text.y + 2 * style.FramePadding.y));
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  // The space is taken even when the button is scrolled out of view and ItemAdd ends the function,
  // which keeps the layout steady.
  ImGui::ItemSize(size, style.FramePadding.y);
  if (!ImGui::ItemAdd(bb, item)) return false;
  ui::probe(probe_name.empty() ? label_text : probe_name, ui::Rect{bb.Min, bb.Max}, item);
  bool hovered = false, held = false;
  const bool pressed = ImGui::ButtonBehavior(bb, item, &hovered, &held);
  // A button pressed and then dragged off goes back to its normal colour, because held counts only
  // together with hovered.
  const ImU32 fill = ImGui::GetColorU32(held && hovered ? ImGuiCol_ButtonActive
                                        : hovered       ? ImGuiCol_ButtonHovered
                                                        : ImGuiCol_Button);
  ImGui::RenderNavHighlight(bb, item);
  ImGui::RenderFrame(bb.Min, bb.Max, fill, true, style.FrameRounding);
  const ImVec2 pad = style.FramePadding;
  // The Ex form shows a "##" inside outside text instead of cutting there.
  ImGui::RenderTextClippedEx(window->DrawList, ImVec2(bb.Min.x + pad.x, bb.Min.y + pad.y),
                             ImVec2(bb.Max.x - pad.x, bb.Max.y - pad.y), label_text.data(), end_of(label_text), &text,
                             style.ButtonTextAlign, &bb);
  return pressed;
}

// The id should start with "##", as ImGui would otherwise draw it under the text added here.
bool plain_selectable(const char* id, std::string_view label_text, bool selected, std::string_view probe_name) {
  // Read first, because Selectable moves the cursor on to the next row.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 text = ImGui::CalcTextSize(label_text.data(), end_of(label_text));
  const bool clicked = ImGui::Selectable(id, selected, ImGuiSelectableFlags_SpanAvailWidth, ImVec2(text.x, text.y));
  ui::probe_last_item(probe_name.empty() ? label_text : probe_name);
  ImGui::GetWindowDrawList()->AddText(pos, ImGui::GetColorU32(ImGuiCol_Text), label_text.data(), end_of(label_text));
  return clicked;
}

bool link_text(const char* id, std::string_view label_text, std::string_view probe_name,
               std::optional<ui::Color> colour_given) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 size = ImGui::CalcTextSize(label_text.data(), end_of(label_text));
  // An empty text still gets 1 by 1, since InvisibleButton does not accept a size of zero.
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
  const bool hovered = ImGui::IsItemHovered();
  ui::probe_last_item(probe_name.empty() ? label_text : probe_name);
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  const ui::Color colour = colour_given.value_or(current_palette().accent);
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddText(pos, ui::to_imgui(colour), label_text.data(), end_of(label_text));
  if (hovered) {
    ui::Painter painter(list);
    // On the last pixel row of the text's box, so the underline adds no height.
    const float y = pos.y + size.y - 1.0f;
    painter.line(ImVec2(pos.x, y), ImVec2(pos.x + size.x, y), 1.0f, colour);
  }
  return clicked;
}

void hyperlink(const char* id, std::string_view label_text, const std::string& url, std::string_view probe_name,
               std::optional<ui::Color> colour) {
  // The click only queues the address; it opens when open_queued_links runs at the end of
  // draw_window.
  if (link_text(id, label_text, probe_name, colour)) queue_link(url);
}

void queue_link(std::string url) { queued_links().push_back(std::move(url)); }

void open_queued_links() {
  // The queue is emptied before the loop, so a link queued by an opener waits for the next call
  // instead of changing the list being walked.
  std::vector<std::string> links = std::exchange(queued_links(), {});
  for (std::string& url : links)
    if (link_opener()) link_opener()(std::move(url));
}

// Returned by reference so that the opener can be replaced; with an empty function, links are
// dropped.
std::function<void(std::string)>& link_opener() {
  static std::function<void(std::string)> opener = [](std::string url) { open_uri_in_background(std::move(url)); };
  return opener;
}

void separator() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const ImVec2 at = window->DC.CursorPos;
  const ImRect line(at, ImVec2(std::max(at.x, window->WorkRect.Max.x), at.y + 1.0f));
  // A width of 0 keeps the line from widening the window's content, though it is drawn to the
  // right edge.
  ImGui::ItemSize(ImVec2(0.0f, 1.0f));
  if (!ImGui::ItemAdd(line, 0)) return;
  window->DrawList->AddLine(line.Min, ImVec2(line.Max.x, line.Min.y), ImGui::GetColorU32(ImGuiCol_Separator));
  ui::probe("separator", ui::Rect{line.Min, line.Max});
}

// A negative height moves the cursor up, which draw_window uses to pull the status bar closer to
// the top bar.
void vertical_space(float height) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height); }

}  // namespace lorvey
