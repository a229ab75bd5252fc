/*
 * Keeps the running account of one decode: CPU time on the thread's clock and bytes reserved. A
 * refusal stores its reason, which failure() later words for the user. BudgetedInput draws on the
 * same account as it hands out bytes.
 */
#include "platform/image_budget.h"

#include <fmt/format.h>

#include <time.h>

#include <algorithm>
#include <array>

namespace lorvey::ui {
namespace {

// Indexed by the enum's value, so the names must keep ImageFormat's order.
const char* format_name(ImageFormat format) {
  static constexpr std::array<const char*, 4> names = {"PNG", "JPEG", "WebP", "BMP"};
  return names[static_cast<std::size_t>(format)];
}

std::int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

Error damaged(ImageFormat format) { return fail(fmt::format("The {} image is damaged.", format_name(format))); }

Result<ImageSize> checked_size(ImageSize size, const ImageLimits& limits) {
  const auto [w, h] = size;
  if (w <= 0 || h <= 0) return fail("The image has no pixels.");
  if (w > limits.max_width || h > limits.max_height)
    return fail(
        fmt::format("The image is too large ({} x {}; at most {} x {}).", w, h, limits.max_width, limits.max_height));
  return size;
}

// The clock starts here and is per thread, so ask on the constructing thread. The limits are held
// by reference and must outlive the budget.
DecodeBudget::DecodeBudget(ImageFormat format, const ImageLimits& limits)
    : format_(format), limits_(limits), cpu_start_ns_(thread_cpu_ns()) {}

bool DecodeBudget::cpu_left(std::int64_t next_step_ns) {
  if (thread_cpu_ns() - cpu_start_ns_ + next_step_ns <= limits_.cpu_budget.count()) return true;
  refuse("takes too long to decode");
  return false;
}

bool DecodeBudget::reserve(std::size_t bytes) {
  // Comparing with what is left, not adding first, keeps a huge request from wrapping the total.
  if (bytes > memory_left()) {
    refuse_memory();
    return false;
  }
  reserved_ += bytes;
  return cpu_left();
}

Error DecodeBudget::failure() const {
  return why_ ? fail(fmt::format("The {} image {}.", format_name(format_), why_)) : damaged(format_);
}

std::string_view BudgetedInput::take(std::size_t n) {
  if (counted_ >= INPUT_STEP) {
    counted_ = 0;
    spent_ = !budget_.cpu_left();
  }
  if (spent_) return {};
  // May return fewer than `n`, since a piece never crosses a step: with 65,000 counted, at most
  // 536 come back.
  const std::string_view out = bytes_.substr(at_, std::min(n, INPUT_STEP - counted_));
  at_ += out.size();
  counted_ += out.size();
  return out;
}

}  // namespace lorvey::ui
