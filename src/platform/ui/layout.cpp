/*
 * Places ImGui items by moving the cursor, then hands the used area back to ImGui as one item. The
 * row types save the cursor when built, move it for each item, and on destruction go back to the
 * start and submit a Dummy over the whole extent, so later widgets flow after it. The caller
 * submits its item straight after each placement. CenteredRow measures that item afterwards, while
 * RightToLeft and WrapRow rely on the size passed in. FrameScope also narrows the window's content
 * region and splits the draw list, and undoes both when it ends.
 */
#include "platform/ui/layout.h"

#include <algorithm>

#include <imgui_internal.h>

namespace lorvey::ui {
namespace {

float spacing_x(float s) { return s >= 0 ? s : ImGui::GetStyle().ItemSpacing.x; }
float spacing_y(float s) { return s >= 0 ? s : ImGui::GetStyle().ItemSpacing.y; }

// The available width is counted from the cursor, so adding the cursor's x gives a fixed screen
// edge wherever the cursor stands.
float content_right() { return ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x; }

}  // namespace

CenteredRow::CenteredRow(float height, float spacing)
    : start_(ImGui::GetCursorScreenPos()),
      top_(start_.y),
      height_(height > 0 ? height : ImGui::GetFrameHeight()),
      spacing_(spacing_x(spacing)),
      right_(start_.x) {}

// The previous item's width is known only now, from ImGui's last item rectangle, so one item (or
// group) must be submitted between two calls. In a row 30 high an item of 20 starts 5 down; one
// taller than the row starts at its top.
void CenteredRow::next(float item_height) {
  float x = start_.x;
  if (count_ > 0) x = std::max(right_, ImGui::GetItemRectMax().x) + spacing_;
  if (count_ > 0) right_ = std::max(right_, ImGui::GetItemRectMax().x);
  ImGui::SetCursorScreenPos(ImVec2(x, top_ + std::max(0.0f, (height_ - item_height) / 2)));
  ++count_;
}

CenteredRow::~CenteredRow() {
  // next() measures only the item before it, so the last one is added here, before Dummy replaces
  // it as ImGui's last item.
  if (count_ > 0) right_ = std::max(right_, ImGui::GetItemRectMax().x);
  ImGui::SetCursorScreenPos(start_);
  ImGui::Dummy(ImVec2(std::max(0.0f, right_ - start_.x), height_));
}

RightToLeft::RightToLeft(float height, float spacing)
    : start_(ImGui::GetCursorScreenPos()),
      left_(content_right()),
      height_(height > 0 ? height : ImGui::GetFrameHeight()),
      spacing_(spacing_x(spacing)) {}

// With the edge at 500 and a spacing of 8, widths of 100 and 50 land at x 400 and 342. Nothing
// stops at the line start, so remaining() can turn negative.
ImVec2 RightToLeft::place(ImVec2 size) {
  float right = count_ > 0 ? left_ - spacing_ : left_;
  left_ = right - size.x;
  ImVec2 pos(left_, start_.y + std::max(0.0f, (height_ - size.y) / 2));
  ImGui::SetCursorScreenPos(pos);
  ++count_;
  return pos;
}

RightToLeft::~RightToLeft() {
  ImGui::SetCursorScreenPos(start_);
  ImGui::Dummy(ImVec2(std::max(0.0f, content_right() - start_.x), height_));
}

// The result is in window coordinates, as SetCursorPosX expects, not screen ones. An item wider
// than the room stays at the cursor.
float centred_x(float width) {
  float avail = ImGui::GetContentRegionAvail().x;
  return ImGui::GetCursorPosX() + std::max(0.0f, (avail - width) / 2);
}

void centre_next(float width) { ImGui::SetCursorPosX(centred_x(width)); }

WrapRow::WrapRow(float sx, float sy)
    : start_(ImGui::GetCursorScreenPos()), right_(content_right()), sx_(spacing_x(sx)), sy_(spacing_y(sy)) {
  x_ = start_.x;
  line_top_ = start_.y;
  bottom_ = start_.y;
  max_x_ = start_.x;
}

ImVec2 WrapRow::next(ImVec2 size) {
  float x = count_ == 0 ? start_.x : x_ + sx_;
  // With 200 of room and a spacing of 10, two items of 90 end at 190 and a third wraps. The first
  // item never wraps, so an overwide one leaves no blank line above it.
  if (count_ > 0 && x + size.x > right_) {
    line_top_ = line_top_ + line_height_ + sy_;
    line_height_ = 0;
    x = start_.x;
    ++lines_;
  }
  ImVec2 pos(x, line_top_);
  ImGui::SetCursorScreenPos(pos);
  x_ = x + size.x;
  line_height_ = std::max(line_height_, size.y);
  bottom_ = std::max(bottom_, line_top_ + line_height_);
  max_x_ = std::max(max_x_, x_);
  ++count_;
  return pos;
}

WrapRow::~WrapRow() {
  ImGui::SetCursorScreenPos(start_);
  ImGui::Dummy(ImVec2(std::max(0.0f, max_x_ - start_.x), std::max(0.0f, bottom_ - start_.y)));
}

FrameScope::FrameScope(const FrameStyle& style) : style_(style) {
  list_ = ImGui::GetWindowDrawList();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  saved_work_max_x_ = window->WorkRect.Max.x;
  saved_content_max_x_ = window->ContentRegionRect.Max.x;

  ImVec2 cursor = ImGui::GetCursorScreenPos();
  outer_min_ = ImVec2(cursor.x + style_.outer.left, cursor.y + style_.outer.top);
  const float right_edge = content_right() - style_.outer.right;
  // From x 0 with 300 available, outer margins of 10 and inner ones of 8 leave 290 - 8 - 18 = 264.
  content_width_ = std::max(0.0f, right_edge - style_.inner.right - (outer_min_.x + style_.inner.left));

  // The contents go to channel 1 and the background later to channel 0, which Merge puts
  // underneath. Each frame has its own splitter, so frames can nest.
  splitter_.Split(list_, 2);
  splitter_.SetCurrentChannel(list_, 1);
  // Inner content stops at the right margin for everything that asks for
  // the available width, and text wraps there.
  const float inner_right = right_edge - style_.inner.right;
  // Both rectangles are moved because ImGui takes the right edge from WorkRect inside tables and
  // columns and from ContentRegionRect elsewhere. The min keeps a frame from widening the region.
  window->WorkRect.Max.x = std::min(window->WorkRect.Max.x, inner_right);
  window->ContentRegionRect.Max.x = std::min(window->ContentRegionRect.Max.x, inner_right);
  ImGui::SetCursorScreenPos(ImVec2(outer_min_.x + style_.inner.left, outer_min_.y + style_.inner.top));
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(0.0f);  // wrap at the (moved) content edge
}

FrameScope::~FrameScope() {
  ImGui::PopTextWrapPos();
  // ImGui floors the group's extent; the last item keeps its fraction.
  const float last_bottom = ImGui::GetItemRectMax().y;
  // EndGroup makes the group the last item, so the inner item's bottom has to be read before it
  // and the group's extent after it.
  ImGui::EndGroup();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->WorkRect.Max.x = saved_work_max_x_;
  window->ContentRegionRect.Max.x = saved_content_max_x_;

  ImVec2 content_max = ImGui::GetItemRectMax();
  content_max.y = std::max(content_max.y, last_bottom);
  float right = style_.full_width ? outer_min_.x + style_.inner.left + content_width_ : content_max.x;
  Rect frame{outer_min_, ImVec2(right + style_.inner.right, content_max.y + style_.inner.bottom)};

  splitter_.SetCurrentChannel(list_, 0);
  Painter painter(list_);
  if (style_.fill.a) painter.fill_rect(frame, style_.radius, style_.fill);
  if (style_.outline.a && style_.outline_width > 0)
    painter.stroke_rect(frame, style_.radius, style_.outline_width, style_.outline, StrokeAlign::Inside);
  splitter_.Merge(list_);

  // Reserve the frame and its outer margins as one item.
  ImGui::SetCursorScreenPos(ImVec2(outer_min_.x - style_.outer.left, outer_min_.y - style_.outer.top));
  ImGui::Dummy(ImVec2(frame.max.x + style_.outer.right - (outer_min_.x - style_.outer.left),
                      frame.max.y + style_.outer.bottom - (outer_min_.y - style_.outer.top)));
}

}  // namespace lorvey::ui
