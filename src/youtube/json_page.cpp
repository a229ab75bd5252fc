/*
 * Finds the results JSON in a page by plain text search and parses it, refusing text with anything
 * but blanks after the value; the cut text is a view into the page, while the parsed value owns
 * its strings.
 */
#include "youtube/json_page.h"

namespace lorvey {

namespace {

// The last marker is also the tail of the first, so it comes last, as the fallback for other forms
// of the assignment.
constexpr std::string_view MARKERS[] = {
    "var ytInitialData = ",
    "window[\"ytInitialData\"] = ",
    "ytInitialData = ",
};
constexpr std::string_view END_MARKER = ";</script>";

}  // namespace

std::optional<std::string_view> cut_results_json(std::string_view page) {
  for (std::string_view marker : MARKERS) {
    const std::size_t at = page.find(marker);
    if (at == std::string_view::npos) continue;
    const std::size_t start = at + marker.size();
    const std::size_t end = page.find(END_MARKER, start);
    if (end == std::string_view::npos) continue;
    return page.substr(start, end - start);
  }
  return std::nullopt;
}

std::optional<JsonValue> read_whole_json(std::string_view text) {
  JsonCursor cursor(text);
  std::optional<JsonValue> value = json_value(cursor, 0);
  if (!value) return std::nullopt;
  // json_value stops right after the value, so this is what tells trailing blanks from trailing
  // text.
  json_skip_blanks(cursor);
  if (!cursor.at_end()) return std::nullopt;
  return value;
}

std::optional<JsonValue> results_json_from_page(std::string_view page) {
  const std::optional<std::string_view> text = cut_results_json(page);
  if (!text) return std::nullopt;
  return read_whole_json(*text);
}

}  // namespace lorvey
