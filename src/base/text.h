#pragma once
// Text helpers shared by the parsers: lossy UTF-8, Unicode white space and
// strict decimal numbers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvey {

// Raw bytes as they came off a socket or a file; not necessarily UTF-8.
using Bytes = std::string;

// "…", which ends a sentence and stands for text left out.
inline constexpr std::string_view ELLIPSIS = "\u2026";

// Appends `byte` as a URL escape: '%' and two upper-case hex digits.
void append_percent_escape(std::string& out, unsigned char byte);

// Decodes bytes as UTF-8, replacing every invalid sequence by U+FFFD
// (one replacement per maximal invalid subpart, as WHATWG and Unicode advise).
std::string utf8_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence at bytes[at] (`at` inside
// the text), its code point in `cp`; 0 when none starts there.
std::size_t utf8_char_at(std::string_view bytes, std::size_t at, char32_t& cp);

// The text as it may go to a terminal: control characters (C0, DEL, C1)
// and bytes that are not UTF-8 shown as \xHH (\u00HH for C1), everything
// else unchanged, so no escape sequence in a setting or a reply acts.
std::string terminal_safe(std::string_view text);

// True for a Unicode White_Space code point.
bool is_unicode_space(char32_t c);

// Strips Unicode white space at both ends of UTF-8 text. Invalid bytes are
// never white space.
std::string_view trim(std::string_view text);

// The text with trailing white space removed and a full stop added when it
// does not already end a sentence (".", "!", "?" or "…", closing quotes and
// brackets after them allowed). Empty text stays empty.
std::string as_ended_sentence(std::string_view text);

// Splits UTF-8 text at runs of Unicode white space; empty pieces skipped.
std::vector<std::string_view> split_whitespace(std::string_view text);

// The value of a hexadecimal digit (either case), or -1 for any other byte.
int hex_digit(char c);

// Strict unsigned decimal: one or more ASCII digits and nothing else (no
// sign, no spaces); nothing on overflow.
std::optional<std::uint16_t> parse_u16(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);

// The same after one optional leading '+', for the grammars that allow a
// sign: xsd's numbers, the levels a person writes, the TV's XML numbers.
// HTTP's numbers and the status code stay digits alone.
std::optional<std::uint32_t> parse_u32_plus(std::string_view text);
std::optional<std::uint64_t> parse_u64_plus(std::string_view text);

// ASCII letters lowered; other bytes unchanged.
std::string ascii_lower(std::string_view text);

// Full Unicode lower-case mapping of UTF-8 text (invalid bytes replaced):
// the C library's simple mappings plus the two that need context or grow,
// İ to "i" and a combining dot, and a word-final capital sigma to ς.
std::string unicode_lower(std::string_view text);

}  // namespace lorvey
