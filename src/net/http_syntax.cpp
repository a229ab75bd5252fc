/*
 * Checks text against the HTTP token alphabet, and trims or splits it at blanks. The trimmed and
 * split results are views into the caller's text, so they must not outlive it.
 */
#include "net/http_syntax.h"

#include <cstring>

#include "base/text.h"

namespace lorvey {

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminator of the string it searches, so NUL has to be ruled out first.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!is_tchar(c)) return false;
  return true;
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && is_ows(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ows(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trim_xml_space(std::string_view text) {
  const std::size_t first = text.find_first_not_of(XML_SPACE);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(XML_SPACE) - first + 1);
}

std::vector<std::string_view> split_ows(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (true) {
    // Trimming on each round keeps runs of blanks from giving empty pieces; blank text gives an
    // empty list.
    text = trim_ows(text);
    if (text.empty()) return pieces;
    std::size_t end = 0;
    while (end < text.size() && !is_ows(text[end])) ++end;
    pieces.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
}

}  // namespace lorvey
