#pragma once
// The pieces of HTTP/1.1's grammar (RFC 9110 section 5.6, RFC 9112) that
// every reader of protocol text shares (the share's requests, SSDP
// datagrams, the TV's replies): white space is SP and HTAB alone, names are
// tokens, numbers are plain digits (base's parse_u64); and XML's white
// space, for the values of the TV's replies and of SOAP actions. Never
// Unicode white space.

#include <string_view>
#include <vector>

namespace lorvey {

// SP or HTAB: the only white space between the parts of a line.
constexpr bool is_ows(char c) { return c == ' ' || c == '\t'; }

// A tchar: the letters, digits and "!#$%&'*+-.^_`|~".
bool is_tchar(char c);
// One or more tchars.
bool is_token(std::string_view text);

// `text` without SP and HTAB at either end.
std::string_view trim_ows(std::string_view text);

// The pieces of `text` between runs of SP and HTAB; empty pieces skipped.
std::vector<std::string_view> split_ows(std::string_view text);

// XML's white space (the S of XML 1.0): SP, HTAB, CR and LF.
inline constexpr std::string_view XML_SPACE = " \t\r\n";
// `text` without XML_SPACE at either end, as a value in a reply or an
// action is read; other white space is part of the value.
std::string_view trim_xml_space(std::string_view text);

}  // namespace lorvey
