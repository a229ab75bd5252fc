// The routines reader on arbitrary bytes as a routines file may hold them
// (any line ends, a byte-order mark, bytes that are not UTF-8): what it
// reads is valid text that survives the writer and reads back the same.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "base/text.h"
#include "settings/routines.h"

namespace {

bool one_valid_line(std::string_view text) {
  return lorvey::is_valid_utf8(text) && text.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto routines = lorvey::parse_routines(input);
  for (const auto& routine : routines) {
    if (!one_valid_line(routine.name)) __builtin_trap();
    for (const auto& step : routine.steps)
      if (const auto* launch = std::get_if<lorvey::step::Launch>(&step); launch && !one_valid_line(launch->name))
        __builtin_trap();
  }
  const std::string text = lorvey::format_routines(routines);
  if (!lorvey::is_valid_utf8(text)) __builtin_trap();
  const auto again = lorvey::parse_routines(text);
  if (again != routines) __builtin_trap();
  if (lorvey::format_routines(again) != text) __builtin_trap();
  return 0;
}
