// The results-page JSON reader on arbitrary bytes, both as a whole page (the
// embedded JSON cut out first) and as JSON text: no crash, no runaway stack,
// and every string it keeps, and every display text, is valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "youtube/json_page.h"

namespace {

void check(const lorvey::JsonValue& value) {
  if (!lorvey::is_valid_utf8(lorvey::json_text(value))) __builtin_trap();
  if (const std::string* text = value.as_string()) {
    if (!lorvey::is_valid_utf8(*text)) __builtin_trap();
  } else if (const lorvey::JsonArray* items = value.as_array()) {
    for (const auto& item : *items) check(item);
  } else if (const lorvey::JsonObject* members = value.as_object()) {
    for (const auto& [key, member] : *members) {
      if (!lorvey::is_valid_utf8(key)) __builtin_trap();
      if (value.find(key) == nullptr) __builtin_trap();
      check(member);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const auto cut = lorvey::cut_results_json(input)) {
    if (cut->data() < input.data() || cut->data() + cut->size() > input.data() + input.size()) __builtin_trap();
  }
  if (const auto page = lorvey::results_json_from_page(input)) check(*page);

  lorvey::JsonCursor cursor(input);
  const auto value = lorvey::json_value(cursor, 0);
  if (cursor.position > input.size()) __builtin_trap();
  if (value) {
    if (cursor.position == 0) __builtin_trap();  // a value is never empty
    check(*value);
    // Whatever follows the value does not change how the value reads.
    if (!lorvey::read_whole_json(input.substr(0, cursor.position))) __builtin_trap();
  }
  return 0;
}
