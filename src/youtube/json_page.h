#pragma once
// The results JSON that the video site embeds in a script of its results
// page, cut out and read whole.

#include <optional>
#include <string_view>

#include "youtube/json_reader.h"

namespace lorvey {

// The text between the first marker that has ";</script>" after it and that
// end marker. Markers are tried in a fixed order; once one yields a text the
// later ones are not tried.
std::optional<std::string_view> cut_results_json(std::string_view page);

// One value covering the whole text, blanks after it allowed.
std::optional<JsonValue> read_whole_json(std::string_view text);

// Both of the above: nothing when the page has no usable results JSON.
std::optional<JsonValue> results_json_from_page(std::string_view page);

}  // namespace lorvey
