#include "youtube/json_reader.h"

#include <array>
#include <iterator>

#include "base/text.h"

namespace lorvey {

namespace {

constexpr bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes of a bare scalar: ASCII letters, digits, '+', '-' and '.'.
constexpr std::array<bool, 256> SCALAR_BYTES = [] {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  table['+'] = table['-'] = table['.'] = true;
  return table;
}();

// Puts the top bits in the lead byte and six bits in each byte after it: U+20AC becomes E2 82 AC.
// It doesn't check for surrogates, so callers must not pass one.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 2);
  } else if (cp < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                          static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 4);
  }
}

// The code point of a \u escape whose "\u" is already consumed, pairs
// combined; U+FFFD for anything that is no scalar value.
bool read_u_escape(JsonCursor& c, std::string& out) {
  const auto first = hex4(c);
  if (!first) return false;
  std::uint32_t cp = *first;
  // Joins a high surrogate with the escape right behind it: D83D and DE00 give 0x10000 + 0x3D *
  // 1024 + 0x200 = 0x1F600. A high surrogate without such an escape stays as it is and becomes
  // U+FFFD below.
  if (cp >= 0xD800 && cp <= 0xDBFF && c.length - c.position >= 2 && c.data[c.position] == '\\' &&
      c.data[c.position + 1] == 'u') {
    c.position += 2;
    const auto second = hex4(c);
    if (!second) return false;
    // Only the second escape's low ten bits count, low surrogate or not.
    cp = 0x10000 + (cp - 0xD800) * 1024 + (*second & 0x3FF);
  }
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  append_utf8(out, cp);
  return true;
}

// Copies whole runs of plain bytes and stops only at a quote or a backslash. It appends to out and
// validates all of it, so out must come in empty. An unterminated string leaves the cursor at the
// end of the input.
bool read_string(JsonCursor& c, std::string& out) {
  if (c.position >= c.length || c.data[c.position] != '"') return false;
  const char* const begin = c.data;
  const char* const end = c.data + c.length;
  const char* p = begin + c.position + 1;
  unsigned char raw_high = 0;  // any raw byte of 0x80 or more: validate at the end
  for (;;) {
    const char* run = p;
    while (p < end && *p != '"' && *p != '\\') raw_high |= static_cast<unsigned char>(*p++);
    if (p == end) {
      c.position = c.length;
      return false;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    if (*p == '"') {
      c.position = static_cast<std::size_t>(p + 1 - begin);
      // Bytes produced by escapes are whole sequences; only raw bytes can break UTF-8.
      return (raw_high & 0x80) == 0 || is_valid_utf8(out);
    }
    if (++p == end) {
      c.position = c.length;
      return false;
    }
    const auto letter = static_cast<unsigned char>(*p++);
    switch (letter) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u':
        // read_u_escape works on the cursor, not on p, so the position is handed over before the
        // call and taken back after it.
        c.position = static_cast<std::size_t>(p - begin);
        if (!read_u_escape(c, out)) return false;
        p = begin + c.position;
        break;
      default:
        // The quote, backslash and slash stand for themselves here, and so does any other ASCII
        // character without a case above: \q gives q.
        if (letter < 0x80) {
          out.push_back(static_cast<char>(letter));
        } else {
          append_utf8(out, letter);  // the byte's value as a code point, U+0080 to U+00FF
        }
    }
  }
}

}  // namespace

// Reads values depth first. Elements and members collect on two scratch
// stacks shared by every level, so each array and object is allocated once,
// at its final size.
struct JsonBuilder {
  JsonCursor& c;
  // Holds the finished elements of all arrays still open, the outermost array's lowest; members
  // does the same for objects.
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;

  bool value(std::size_t depth, JsonValue& out) {
    // Checked before any recursion, so the call depth stays bounded: depth 200 is still read, 201
    // fails.
    if (depth > JSON_MAX_DEPTH || c.position >= c.length) return false;
    json_skip_blanks(c);
    if (c.position >= c.length) return false;
    switch (c.data[c.position]) {
      case '"':
        return read_string(c, out.value_.emplace<std::string>());
      case '[':
        return array(depth, out);
      case '{':
        return object(depth, out);
      default: {
        // Only the byte set is checked, not the form, so 1.2.3 passes as a scalar. A byte outside
        // the set gives an empty run and fails, which is how the ] in [1,] is refused.
        const std::size_t start = c.position;
        while (c.position < c.length && SCALAR_BYTES[static_cast<unsigned char>(c.data[c.position])]) ++c.position;
        return c.position != start;  // out stays Other
      }
    }
  }

  bool array(std::size_t depth, JsonValue& out) {
    ++c.position;
    json_skip_blanks(c);
    if (c.position < c.length && c.data[c.position] == ']') {
      ++c.position;
      out.value_.emplace<JsonArray>();
      return true;
    }
    // Marks where this array's elements begin. In [1,[2,3]] the inner array starts at base 1,
    // moves 2 and 3 out and cuts the stack back to one element, onto which the outer array pushes
    // it. An index is kept because growth of the vector would invalidate an iterator.
    const std::size_t base = items.size();
    for (;;) {
      // Read into a local, not into a slot of items: a nested array pushes to items too and could
      // move that slot while it is being filled.
      JsonValue item;
      if (!value(depth + 1, item)) return false;
      items.push_back(std::move(item));
      json_skip_blanks(c);
      if (c.position >= c.length) return false;
      const char next = c.data[c.position++];
      if (next == ']') break;
      if (next != ',') return false;
    }
    const auto first = items.begin() + static_cast<std::ptrdiff_t>(base);
    out.value_.emplace<JsonArray>(std::make_move_iterator(first), std::make_move_iterator(items.end()));
    items.erase(first, items.end());
    return true;
  }

  bool object(std::size_t depth, JsonValue& out) {
    ++c.position;
    json_skip_blanks(c);
    if (c.position < c.length && c.data[c.position] == '}') {
      ++c.position;
      out.value_.emplace<JsonObject>();
      return true;
    }
    const std::size_t base = members.size();
    for (;;) {
      // Needed after a comma, since read_string expects the quote right at the cursor; value skips
      // blanks by itself.
      json_skip_blanks(c);
      JsonMember member;
      if (!read_string(c, member.first)) return false;
      json_skip_blanks(c);
      if (c.position >= c.length || c.data[c.position] != ':') return false;
      ++c.position;
      if (!value(depth + 1, member.second)) return false;
      members.push_back(std::move(member));
      json_skip_blanks(c);
      if (c.position >= c.length) return false;
      const char next = c.data[c.position++];
      if (next == '}') break;
      if (next != ',') return false;
    }
    const auto first = members.begin() + static_cast<std::ptrdiff_t>(base);
    out.value_.emplace<JsonObject>(std::make_move_iterator(first), std::make_move_iterator(members.end()));
    members.erase(first, members.end());
    return true;
  }
};

const JsonValue* JsonValue::find(std::string_view key) const {
  if (const JsonObject* members = as_object()) {
    for (const JsonMember& member : *members)
      if (member.first == key) return &member.second;
  }
  return nullptr;
}

void json_skip_blanks(JsonCursor& cursor) {
  while (cursor.position < cursor.length && is_blank(static_cast<unsigned char>(cursor.data[cursor.position])))
    ++cursor.position;
}

std::optional<JsonValue> json_value(JsonCursor& cursor, std::size_t depth) {
  JsonBuilder builder{cursor, {}, {}};
  JsonValue out;
  if (!builder.value(depth, out)) return std::nullopt;
  return out;
}

std::optional<std::string> json_string(JsonCursor& cursor) {
  std::string out;
  if (!read_string(cursor, out)) return std::nullopt;
  return out;
}

std::optional<std::uint32_t> hex4(JsonCursor& cursor) {
  // The first test keeps the unsigned subtraction from wrapping around.
  if (cursor.position > cursor.length || cursor.length - cursor.position < 4) return std::nullopt;
  const std::string_view four(cursor.data + cursor.position, 4);
  if (!is_valid_utf8(four)) return std::nullopt;
  // The cursor moves before the digits are checked, so a bad digit still consumes all four
  // characters.
  cursor.position += 4;
  // A leading plus is accepted and takes up one of the four places: +123 gives 0x123.
  std::size_t i = four[0] == '+' ? 1 : 0;
  std::uint32_t value = 0;
  for (; i < four.size(); ++i) {
    const int digit = hex_digit(four[i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

std::string json_text(const JsonValue& value) {
  if (value.as_object() == nullptr) return {};
  if (const JsonValue* simple = value.find("simpleText")) {
    // An empty or non-string simpleText falls through to the runs.
    if (const std::string* text = simple->as_string(); text != nullptr && !text->empty()) return *text;
  }
  const JsonValue* runs = value.find("runs");
  const JsonArray* pieces = runs != nullptr ? runs->as_array() : nullptr;
  if (pieces == nullptr) return {};
  std::string out;
  // Pieces that are no objects or have no string as text add nothing: texts a and b with such a
  // piece between them give ab.
  for (const JsonValue& piece : *pieces) {
    if (const JsonValue* text = piece.find("text")) {
      if (const std::string* s = text->as_string()) out += *s;
    }
  }
  return out;
}

}  // namespace lorvey
