#pragma once
// Layout that ImGui lacks: rows with vertically centred items, placement
// from the right edge, centring, wrapping rows and framed sections.
// All sizes in logical points; UI thread, inside an ImGui window.

#include <imgui.h>

#include "platform/ui/painter.h"

namespace lorvey::ui {

// Items left to right, each centred vertically in a row of `height`
// (0: ImGui's frame height, the minimum interactive height).
class CenteredRow {
 public:
  explicit CenteredRow(float height = 0, float spacing = -1);  // -1: style spacing
  ~CenteredRow();
  CenteredRow(const CenteredRow&) = delete;
  CenteredRow& operator=(const CenteredRow&) = delete;

  // Puts the cursor where the next item of `item_height` goes.
  void next(float item_height);
  // For a line of text in the current font.
  void next_text() { next(ImGui::GetTextLineHeight()); }
  float height() const { return height_; }
  float top() const { return top_; }

 private:
  ImVec2 start_;
  float top_;
  float height_;
  float spacing_;
  float right_;
  int count_ = 0;
};

// Items placed leftwards from a right edge, each centred vertically in a
// strip of `height`; the strip takes the full width of its line.
class RightToLeft {
 public:
  // Right edge = the right end of the content region at the cursor.
  explicit RightToLeft(float height = 0, float spacing = -1);
  ~RightToLeft();
  RightToLeft(const RightToLeft&) = delete;
  RightToLeft& operator=(const RightToLeft&) = delete;

  // Moves the cursor to the top-left of the next item of `size` and
  // returns that point.
  ImVec2 place(ImVec2 size);
  // Room left between the line start and the last placed item.
  float remaining() const { return left_ - start_.x; }

 private:
  ImVec2 start_;
  float left_;
  float height_;
  float spacing_;
  int count_ = 0;
};

// The x at which an item `width` wide is centred in the available width,
// and SetCursorPosX to it.
float centred_x(float width);
void centre_next(float width);

// Items left to right that wrap to a new line when the next one would pass
// the right edge of the content region.
class WrapRow {
 public:
  explicit WrapRow(float spacing_x = -1, float spacing_y = -1);
  ~WrapRow();
  WrapRow(const WrapRow&) = delete;
  WrapRow& operator=(const WrapRow&) = delete;

  // Moves the cursor to where an item of `size` goes; returns that point.
  ImVec2 next(ImVec2 size);
  int lines() const { return count_ == 0 ? 0 : lines_; }

 private:
  ImVec2 start_;
  float right_;
  float sx_, sy_;
  float x_ = 0, line_top_ = 0, line_height_ = 0, bottom_ = 0, max_x_ = 0;
  int count_ = 0;
  int lines_ = 1;
};

struct Margins {
  float left = 0, right = 0, top = 0, bottom = 0;
  static constexpr Margins all(float m) { return Margins{m, m, m, m}; }
  static constexpr Margins symmetric(float x, float y) { return Margins{x, x, y, y}; }
};

struct FrameStyle {
  Color fill = Color::transparent();
  Color outline = Color::transparent();
  float outline_width = 0;  // inside the frame's edge
  float radius = 0;
  Margins inner;
  Margins outer;
  // Take the whole available width (else shrink to the contents).
  bool full_width = true;
};

// A framed section: contents drawn inside the margins, the fill and the
// outline painted behind them once their size is known. The content
// region's right end is moved in by the right margin while it lasts, and
// text wraps there.
class FrameScope {
 public:
  explicit FrameScope(const FrameStyle& style);
  ~FrameScope();
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;

  // Width inside the margins (full-width frames).
  float content_width() const { return content_width_; }

 private:
  FrameStyle style_;
  ImDrawListSplitter splitter_;
  ImDrawList* list_;
  ImVec2 outer_min_;
  float content_width_;
  float saved_work_max_x_;
  float saved_content_max_x_;
};

}  // namespace lorvey::ui
