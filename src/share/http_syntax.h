#pragma once
// The pieces of HTTP/1.1's grammar (RFC 9110 section 5.6, RFC 9112) that
// every reader of a request shares: white space is SP and HTAB alone, names
// are tokens, numbers are plain digits.

#include <cstdint>
#include <optional>
#include <string_view>

namespace lorvey {

// SP or HTAB: the only white space between the parts of a line.
constexpr bool is_ows(char c) { return c == ' ' || c == '\t'; }

// A tchar: the letters, digits and "!#$%&'*+-.^_`|~".
bool is_tchar(char c);
// One or more tchars.
bool is_token(std::string_view text);

// `text` without SP and HTAB at either end.
std::string_view trim_ows(std::string_view text);

// 1*DIGIT, nothing else: no sign, no white space; nothing on overflow.
std::optional<std::uint64_t> parse_digits(std::string_view text);

}  // namespace lorvey
