#pragma once
// What one decode may spend, whatever the format, and the picture's bytes
// read under it: each decoder asks the budget before each of its steps and
// stops at the first no. The refusals and damage a decode reports.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "platform/image_decode.h"

namespace lorvey::ui {

// "The PNG image is damaged."
Error damaged(ImageFormat format);

// Sizes over the limits and sizes of no pixels are refused.
Result<ImageSize> checked_size(ImageSize size, const ImageLimits& limits);

// The bytes of a picture of that size decoded to RGBA.
inline std::size_t rgba_bytes(ImageSize s) {
  return static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height) * 4;
}

// The decoding thread's CPU time since it began, and the bytes of the
// buffers as large as the picture (its output, a decoder's own full-size
// buffers), counted before they are made. A decode ends within the budget
// and one step: every step is small (a row, a few rows of blocks,
// INPUT_STEP bytes read, the full-size buffers' making), or else is asked
// for with the most it can cost (a WebP's call to its decoder).
class DecodeBudget {
 public:
  DecodeBudget(ImageFormat format, const ImageLimits& limits);

  // Reads the thread's clock (a system call); false once the time spent,
  // and the most the next step may cost, pass the budget.
  bool cpu_left(std::int64_t next_step_ns = 0);
  // Counts buffers about to be made, then asks the clock: zeroing them at a
  // picture's own size (up to the 64 MB of the memory budget) is a step of
  // its own.
  bool reserve(std::size_t bytes);
  std::size_t memory_left() const { return limits_.memory_budget > reserved_ ? limits_.memory_budget - reserved_ : 0; }
  void refuse_memory() { refuse("needs too much memory to decode"); }
  // The first reason given is kept. `why` must outlive the budget.
  void refuse(const char* why) {
    if (!why_) why_ = why;
  }
  // Why the decode stopped: a refusal, or else damage.
  Error failure() const;
  const ImageLimits& limits() const { return limits_; }

 private:
  ImageFormat format_;
  const ImageLimits& limits_;
  std::int64_t cpu_start_ns_;
  std::size_t reserved_ = 0;
  const char* why_ = nullptr;
};

// What a decoder that reads through a hook is handed between two questions
// to the budget: empty deflate blocks, chunks or markers by the thousand
// cost CPU with no row to show for it (8 MB of them, 11 to 27 ms).
inline constexpr std::size_t INPUT_STEP = 64 << 10;

// The picture's bytes as a decoder reads them, the budget asked at every
// INPUT_STEP.
class BudgetedInput {
 public:
  BudgetedInput(std::string_view bytes, DecodeBudget& budget) : bytes_(bytes), budget_(budget) {}

  // The next `n` bytes at most; none at the end, or once the budget is
  // spent (spent() then says so).
  std::string_view take(std::size_t n);
  bool spent() const { return spent_; }

 private:
  std::string_view bytes_;
  DecodeBudget& budget_;
  std::size_t at_ = 0;
  std::size_t counted_ = 0;  // since the budget was last asked
  bool spent_ = false;
};

}  // namespace lorvey::ui
