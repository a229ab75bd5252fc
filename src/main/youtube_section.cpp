// The YouTube section of the tools panel. Titles and channel names come
// from the site: they are drawn as data, and result rows take their ids
// from their place in the list.

#include "main/youtube_section.h"

#include <algorithm>
#include <cfloat>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "base/text.h"
#include "look/icons.h"
#include "look/spinner.h"
#include "look/text_line.h"
#include "look/theme.h"
#include "look/widgets.h"
#include "main/app_update.h"
#include "main/tools_card.h"
#include "main/window_widgets.h"
#include "main/youtube_search_ui.h"
#include "platform/ui/fonts.h"
#include "platform/ui/layout.h"
#include "platform/ui/probe.h"
#include "youtube/video_link.h"

namespace lorvey {
namespace {

using ui::Color;
using ui::Rect;

// The thumbnail runs from 6 to 60 points below the row's top, so 66 leaves the same 6 below it.
// The list clipper counts on this height too, so a row must not grow with its text.
constexpr float ROW_HEIGHT = 66.0f;
constexpr float ROW_GAP = 4.0f;
constexpr float ROW_RADIUS = 10.0f;
constexpr float THUMB_RADIUS = 6.0f;
constexpr float TITLE_SIZE = 13.0f;
constexpr float BYLINE_SIZE = 11.0f;
constexpr float BADGE_SIZE = 10.0f;
constexpr std::string_view BYLINE_JOIN = "  \xC2\xB7  ";

// `end` must not lie before `begin`: the cast would turn a negative length into a huge one.
std::string_view view(const char* begin, const char* end) {
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

// A style may carry no font. Drawing and word wrapping both need a real one, so they fall back to
// ImGui's current font here.
ImFont* font_for(const TextStyle& style) { return style.font != nullptr ? style.font : ImGui::GetFont(); }

// Laid-out lines drawn from `top_left`, each reported to the probe.
void paint_lines(const LaidOutText& text, float size, ImVec2 top_left, Color colour) {
  const TextStyle style = text_style(size);
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImVec2 at = top_left;
  for (const std::string& line : text.lines) {
    const ImVec2 extent = measure_text(style, line);
    list->AddText(font_for(style), size, at, ui::to_imgui(colour), line.data(), line.data() + line.size());
    ui::probe(line, Rect::from_min_size(at, extent));
    at.y += size;
  }
}

void youtube_help_toggle(bool& help_open) {
  const WidgetResponse toggle = text_button(26, 22, HELP_TOGGLE_TEXT, help_open);
  show_hover_text(toggle.hovered, "How this works");
  if (toggle.clicked) help_open = !help_open;
}

// Centres the quoted query in a row whose top and height the caller gives. The max keeps text
// taller than the row from starting above it; what does not fit in `room` is truncated.
void draw_quoted_query(const std::string& query, float room, float row_top, float row_height) {
  std::string quoted = "\u201C";
  quoted += query;
  quoted += "\u201D";
  const TextStyle style = strong_text_style();
  const float height = measure_text(style, "").y;
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row_top + std::max(0.0f, (row_height - height) / 2)));
  text_line_truncated(quoted, style, current_palette().text, room);
}

void youtube_results_header(bool& close, const std::string& query) {
  constexpr float HEIGHT = 22.0f;
  // Kept because placing the button from the right moves the cursor; the query is then drawn from
  // this same point.
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ui::RightToLeft right(HEIGHT);
  right.place(ImVec2(26, HEIGHT));
  const WidgetResponse button = text_button(26, HEIGHT, CLOSE_RESULTS_TEXT, false);
  show_hover_text(button.hovered, "Close the results");
  if (button.clicked) close = true;
  // The query takes what is left of the row, so the button stays in view.
  ImGui::SetCursorScreenPos(start);
  draw_quoted_query(query, right.remaining() - ImGui::GetStyle().ItemSpacing.x, start.y, HEIGHT);
}

void youtube_searching_row(Color weak_text) {
  const TextStyle style = body_text_style();
  const float text_height = measure_text(style, SEARCHING_YOUTUBE_TEXT).y;
  ui::CenteredRow row(std::max(SPINNER_SIZE, text_height));
  row.next(SPINNER_SIZE);
  busy_spinner();
  row.next(text_height);
  text_line(SEARCHING_YOUTUBE_TEXT, style, weak_text);
}

// Draws at most one status. A running search wins over an error, and an error wins over the empty
// list, so "No videos found." shows only after a search that ended without one. With results and
// no error nothing is drawn.
void draw_status(YoutubeRequests& requests, const std::vector<VideoResult>& results, bool searching,
                 const std::optional<std::string>& error, Color weak_text) {
  const float width = ImGui::GetContentRegionAvail().x;
  if (searching) {
    youtube_searching_row(weak_text);
  } else if (!error && results.empty()) {
    text_wrapped(NO_VIDEOS_TEXT, body_text_style(), weak_text, width);
  } else if (error) {
    text_wrapped(*error, body_text_style(), youtube_warning_colour(current_palette().light), width);
    // Only records the wish; the caller acts on it after the block is drawn, so the results are
    // not replaced while they are being read.
    if (text_button(84, 24, TRY_AGAIN_TEXT, false).clicked) requests.retry = true;
  }
}

// Sits 3 points in from the thumbnail's bottom right corner, with 3 points beside the text and 1
// above and below. Text of 24 by 10 gives a box of 30 by 12.
void paint_length_badge(const Rect& thumb, std::string_view length) {
  const TextStyle style = text_style(BADGE_SIZE);
  const ImVec2 size = measure_text(style, length);
  const Rect badge{ImVec2(thumb.max.x - size.x - 9, thumb.max.y - size.y - 5),
                   ImVec2(thumb.max.x - 3, thumb.max.y - 3)};
  ui::Painter::window().fill_rect(badge, 3, Color::premul(0, 0, 0, 200));
  const ImVec2 at(badge.min.x + 3, badge.min.y + 1);
  ImGui::GetWindowDrawList()->AddText(font_for(style), BADGE_SIZE, at, ui::to_imgui(Color::white()), length.data(),
                                      length.data() + length.size());
  ui::probe(length, Rect::from_min_size(at, size));
}

// Draws one result as a single clickable item built on ImGui's internals: it reserves the space,
// registers the id, then paints over it. The thumbnail and texts are painted only, so a click
// anywhere on the row counts. A click is passed back through `open_request`, which is otherwise
// left as it was.
void draw_result_row(const VideoResult& video, int index, const ImageBytesMap& thumbnails, ui::ImageCache* images,
                     const Palette& p, Color weak_text, std::optional<std::string>& open_request) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The id comes from the index, so two results with the same title or even the same video still
  // get separate ids.
  ImGui::PushID(index);
  const ImGuiID id = window->GetID("row");
  ImGui::PopID();
  const Rect row = Rect::from_min_size(window->DC.CursorPos, ImVec2(ImGui::GetContentRegionAvail().x, ROW_HEIGHT));
  const ImRect bb(row.min, row.max);
  // Comes before ItemAdd so that the row takes its room even when ItemAdd reports it clipped and
  // the function returns early.
  ImGui::ItemSize(row.size());
  if (!ImGui::ItemAdd(bb, id)) return;
  ui::probe(VIDEO_ROW_NAME, row, id);

  bool hovered = false, held = false;
  const bool clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held);
  if (ImGui::IsItemHovered()) {
    std::string tip = video.title;
    tip += "\nClick to play on the TV";
    show_hover_text(true, tip);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }

  ui::Painter painter = ui::Painter::window();
  if (hovered || held) painter.fill_rect(row, ROW_RADIUS, p.button);

  // 96 by 54 points, which is 16:9. The filled backdrop below shows through until an image is
  // ready.
  const Rect thumb{ImVec2(row.min.x + 6, row.min.y + 6), ImVec2(row.min.x + 102, row.min.y + 60)};
  painter.fill_rect(thumb, THUMB_RADIUS, p.button);
  // Stays true when there is no entry, the entry holds no bytes, or there is no cache. While the
  // image is neither ready nor failed it turns false, so only the backdrop shows and the play icon
  // does not flash up before the picture.
  bool placeholder = true;
  const auto bytes = thumbnails.find(video.video_id);
  if (bytes != thumbnails.end() && bytes->second && images != nullptr) {
    const ui::ImageCache::Image image =
        images->request(youtube_thumbnail_id(video.video_id), bytes->second, thumb.size());
    // Bytes that cannot be decoded leave the placeholder, as if none came.
    placeholder = image.state == ui::ImageCache::State::Failed;
    if (image.state == ui::ImageCache::State::Ready)
      window->DrawList->AddImageRounded(image.texture, thumb.min, thumb.max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE,
                                        THUMB_RADIUS);
  }
  // The insets leave a 24 by 24 square in the middle: 96 - 2 * 36 across and 54 - 2 * 15 down.
  if (placeholder)
    paint_icon(painter, Rect{ImVec2(thumb.min.x + 36, thumb.min.y + 15), ImVec2(thumb.max.x - 36, thumb.max.y - 15)},
               IconKind::Play, 0, weak_text);
  if (!video.length.empty()) paint_length_badge(thumb, video.length);

  const float x = thumb.max.x + 10;
  // A row 330 wide has its text at 112 and leaves 330 - 6 - 112 = 212 for it. Rows narrower than
  // 158 keep a column of 40, which may then run past the row's edge.
  const float width = std::max(row.max.x - 6 - x, 40.0f);
  const LaidOutText title = lay_out_lines(video.title, TITLE_SIZE, width, 2);
  paint_lines(title, TITLE_SIZE, ImVec2(x, row.min.y + 6), p.text);
  const LaidOutText byline = lay_out_lines(video_byline(video), BYLINE_SIZE, width, 1);
  // Follows the title's real height: after two lines it starts at 6 + 26 + 3 = 35, after one at
  // 22, and an empty title gives 9.
  paint_lines(byline, BYLINE_SIZE, ImVec2(x, row.min.y + 6 + title.size.y + 3), weak_text);

  if (clicked) open_request = video.video_id;
}

}  // namespace

std::string video_byline(const VideoResult& video) {
  if (video.channel.empty()) return video.views;
  if (video.views.empty()) return video.channel;
  std::string out = video.channel;
  out += BYLINE_JOIN;
  out += video.views;
  return out;
}

ui::Color youtube_warning_colour(bool light) { return light ? Color::rgb(0x9D5D00) : Color::rgb(0xFCE100); }

// Works through the text one paragraph at a time, a newline ending each, and wraps greedily. `pos`
// marks the first byte not yet placed and moves forward on every pass, which is what ends the
// loop. Empty text or no lines allowed gives no lines and a zero size.
LaidOutText lay_out_lines(std::string_view text, float size, float width, int max_lines) {
  LaidOutText out;
  if (text.empty() || max_lines <= 0) return out;
  const TextStyle style = text_style(size);
  ImFont* font = font_for(style);
  // ImGui's wrap call takes a scale relative to the font's own size, not a point size: a font of
  // 26 drawn at 13 has scale 0.5.
  const float scale = size / font->FontSize;
  const float wrap = std::max(1.0f, width);
  auto width_of = [&](std::string_view t) { return measure_text(style, t).x; };

  const char* pos = text.data();
  const char* const end = text.data() + text.size();
  while (pos < end && static_cast<int>(out.lines.size()) < max_lines) {
    if (static_cast<int>(out.lines.size()) == max_lines - 1) {
      // The last line allowed: the rest of its paragraph, cut to fit, and
      // an ellipsis whenever anything is left out.
      const char* paragraph_end = std::find(pos, end, '\n');
      const std::string_view paragraph = view(pos, paragraph_end);
      // Text after a newline can no longer be shown, so the ellipsis is due even when this
      // paragraph fits: "A\nB" limited to one line becomes "A…".
      const bool more = paragraph_end != end;
      std::string whole(paragraph);
      if (more) whole += ELLIPSIS;
      if (width_of(whole) <= wrap)
        out.lines.push_back(std::move(whole));
      else
        out.lines.push_back(ellipsize(paragraph, wrap, [&](std::string_view t) {
          return more && t.data() == paragraph.data() ? FLT_MAX : width_of(t);
        }));
      break;
    }
    const char* paragraph_end = std::find(pos, end, '\n');
    const char* cut = font->CalcWordWrapPositionA(scale, pos, paragraph_end, wrap);
    // Forcing one byte keeps the loop moving, but may land inside a UTF-8 character, so the cut
    // then skips continuation bytes (binary 10xxxxxx). For the two bytes C3 A9 it moves from A9 to
    // just after it.
    if (cut <= pos) cut = pos + 1;  // a character wider than the column
    while (cut < paragraph_end && (static_cast<unsigned char>(*cut) & 0xC0) == 0x80) ++cut;
    // The rest of the paragraph fits. An empty paragraph also ends up here, its forced cut being
    // one past the end, and yields an empty line: "A\n\nB" gives three lines if the limit allows.
    if (cut >= paragraph_end) {
      out.lines.emplace_back(view(pos, paragraph_end));
      pos = paragraph_end == end ? end : paragraph_end + 1;
    } else {
      // Blanks at the break are dropped on both sides, from the end of this line and from the
      // start of the next, so they neither widen the block nor indent the text.
      std::string_view line = view(pos, cut);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
      out.lines.emplace_back(line);
      pos = cut;
      while (pos < paragraph_end && (*pos == ' ' || *pos == '\t')) ++pos;
    }
  }
  for (const std::string& line : out.lines) out.size.x = std::max(out.size.x, width_of(line));
  out.size.y = size * static_cast<float>(out.lines.size());
  return out;
}

void draw_youtube_header(bool& help_open) {
  ImGui::PushID("youtube header");
  {
    // The inner block makes `right` and then `row` go out of scope before the ID is popped.
    ui::CenteredRow row;
    draw_section_title(row, "YOUTUBE");
    row.next(row.height());
    ui::RightToLeft right(row.height());
    right.place(ImVec2(26, 22));
    youtube_help_toggle(help_open);
  }
  ImGui::PopID();
}

void draw_youtube_help() {
  const Palette p = current_palette();
  const float width = ImGui::GetContentRegionAvail().x;
  const TextStyle body = body_text_style();
  const Color warning = youtube_warning_colour(p.light);
  // Only the vertical spacing changes, for closer paragraphs. The matching pop is at the end, so
  // an early return in between would leave the style stack unbalanced.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6));
  text_line("Searching", strong_text_style(), p.text);
  text_wrapped("Type what you want to watch and press Enter. Click a result and it plays in YouTube on the TV.", body,
               p.weak_text, width);
  text_line("Pasting a link", strong_text_style(), p.text);
  text_wrapped(
      "Copy the video's link (in a browser, from the address bar; in the YouTube app, Share > Copy "
      "link). Then click the box below and press Ctrl+V to paste it.",
      body, p.weak_text, width);
  text_wrapped("Right-click Paste doesn't work in this box. Use Ctrl+V.", body, warning, width);
  text_wrapped("Then press Enter or the play button.", body, p.weak_text, width);
  ImGui::PopStyleVar();
}

// Draws the field and its button first and acts afterwards, once the row has ended and the ID and
// style stacks are restored. Enter and the button do the same: a recognised link opens on the TV,
// other text starts a search.
void draw_youtube_box(AppState& app) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // With 300 available and a spacing of 8 the field gets 300 - 44 - 8 = 248. The floor of 1
  // matters because ImGui reads a negative item width as a distance from the right edge.
  const float field_width = std::max(1.0f, ImGui::GetContentRegionAvail().x - FIELD_BUTTON_ROOM - spacing);
  bool entered = false;
  WidgetResponse button;
  std::optional<std::string> video_id;
  ImGui::PushID("youtube box");
  {
    ui::CenteredRow row(FIELD_BUTTON_SIDE, spacing);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 9));
    // The frame height includes the padding pushed just above, so it has to be asked for after the
    // push or the field would be centred by the wrong height.
    row.next(ImGui::GetFrameHeight());
    ImGui::SetNextItemWidth(field_width);
    ImGui::InputTextWithHint("##youtube", YOUTUBE_BOX_HINT.data(), &app.video.input);
    ui::probe_last_item(YOUTUBE_BOX_NAME);
    entered = field_entered();
    ImGui::PopStyleVar();

    // Read after the field has taken this frame's typing, so the icon, the tip and the action
    // below all follow the same text.
    video_id = video_id_from_link(app.video.input);
    row.next(FIELD_BUTTON_SIDE);
    button = icon_button(FIELD_BUTTON_SIDE, FIELD_BUTTON_SIDE, video_id ? IconKind::Play : IconKind::Search, 0, false,
                         current_palette().accent);
    show_hover_text(button.hovered, video_id ? PLAY_ON_TV_TIP : SEARCH_YOUTUBE_TIP);
  }
  ImGui::PopID();

  if (!(button.clicked || entered)) return;
  if (trim(app.video.input).empty()) return;
  if (video_id) {
    // A link that could not be opened stays for another try.
    if (open_youtube_video(app, std::move(*video_id))) app.video.input.clear();
    return;
  }
  // Empties the box while `text` keeps the characters alive for the call, which takes its query as
  // a view. The box stays empty even if the search cannot start; that failure shows in the results
  // block.
  const std::string text = std::exchange(app.video.input, std::string());
  start_youtube_search(app.video, app.core, trim(text));
}

void draw_youtube_results(YoutubeRequests& requests, const std::string& query, const std::vector<VideoResult>& results,
                          bool searching, const std::optional<std::string>& error, const ImageBytesMap& thumbnails,
                          ui::Color weak_text, ui::ImageCache* images) {
  const Palette p = current_palette();
  ImGui::PushID("youtube results");
  youtube_results_header(requests.close, query);
  draw_status(requests, results, searching, error, weak_text);
  // Pushed after the status so that only the rows get this gap. Each row then takes 66 + 4 = 70
  // points, exactly what the clipper is told below; if the two differed, rows would shift or
  // vanish while scrolling.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, ROW_GAP));
  // Only the rows in view are drawn; the others keep their room.
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(results.size()), ROW_HEIGHT + ROW_GAP);
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
      draw_result_row(results[static_cast<std::size_t>(i)], i, thumbnails, images, p, weak_text, requests.open_video);
  ImGui::PopStyleVar();
  ImGui::PopID();
}

void draw_youtube_results(YoutubeRequests& requests, const std::string& query, const std::vector<VideoResult>& results,
                          bool searching, const std::optional<std::string>& error, const ImageBytesMap& thumbnails,
                          ui::Color weak_text) {
  draw_youtube_results(requests, query, results, searching, error, thumbnails, weak_text, frame_images());
}

}  // namespace lorvey
