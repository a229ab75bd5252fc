// The routines reader on arbitrary text; what it reads must survive the
// writer and read back the same.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/routines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto routines = lorvey::parse_routines(input);
  const std::string text = lorvey::format_routines(routines);
  const auto again = lorvey::parse_routines(text);
  if (again != routines) __builtin_trap();
  if (lorvey::format_routines(again) != text) __builtin_trap();
  return 0;
}
