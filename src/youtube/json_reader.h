#pragma once
// A small JSON reader for the video site's results page. It keeps strings,
// arrays and objects and reduces every other scalar (numbers, true, false,
// null and anything shaped like them) to one content-free kind, because the
// search never needs them. Nesting is capped so hostile input cannot exhaust
// the stack; any failure drops the whole value and says nothing more.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lorvey {

class JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonMember = std::pair<std::string, JsonValue>;
using JsonObject = std::vector<JsonMember>;  // text order; duplicate keys all kept

class JsonValue {
 public:
  enum class Kind : std::uint8_t { Other, String, Array, Object };

  JsonValue() = default;  // Other
  explicit JsonValue(std::string text) : value_(std::move(text)) {}
  explicit JsonValue(JsonArray items) : value_(std::move(items)) {}
  explicit JsonValue(JsonObject members) : value_(std::move(members)) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }

  // Null unless the value is of that kind.
  const std::string* as_string() const { return std::get_if<std::string>(&value_); }
  const JsonArray* as_array() const { return std::get_if<JsonArray>(&value_); }
  const JsonObject* as_object() const { return std::get_if<JsonObject>(&value_); }
  std::string* as_string() { return std::get_if<std::string>(&value_); }
  JsonArray* as_array() { return std::get_if<JsonArray>(&value_); }
  JsonObject* as_object() { return std::get_if<JsonObject>(&value_); }

  // The first member with exactly this key, in text order; null when there
  // is none or the value is no object.
  const JsonValue* find(std::string_view key) const;

 private:
  friend struct JsonBuilder;
  std::variant<std::monostate, std::string, JsonArray, JsonObject> value_;
};

// Borrowed input; every read advances `position` past what it consumed. A
// failed read leaves it wherever it stopped.
struct JsonCursor {
  const char* data = nullptr;
  std::size_t length = 0;
  std::size_t position = 0;

  JsonCursor() = default;
  explicit JsonCursor(std::string_view text) : data(text.data()), length(text.size()) {}
  bool at_end() const { return position >= length; }
};

// Values nested deeper than this below the top-level value fail the read.
inline constexpr std::size_t JSON_MAX_DEPTH = 200;

// One value at the cursor (leading blanks skipped, trailing ones not). The
// top-level call passes depth 0.
std::optional<JsonValue> json_value(JsonCursor& cursor, std::size_t depth);

// A quoted string; the cursor must stand on its opening quote. Escapes are
// decoded and the result must be valid UTF-8.
std::optional<std::string> json_string(JsonCursor& cursor);

// The four characters of a \u escape as a number.
std::optional<std::uint32_t> hex4(JsonCursor& cursor);

// Skips space, tab, line feed and carriage return.
void json_skip_blanks(JsonCursor& cursor);

// The display text of one of the site's text objects: its non-empty
// "simpleText", else the joined "text" members of its "runs". Empty when
// the value has neither.
std::string json_text(const JsonValue& value);

}  // namespace lorvey
