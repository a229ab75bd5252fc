#pragma once
// One command carried out, whichever command thread runs it: keys, text,
// launches and searches on the TV, connects, wakes, searches for TVs,
// volume walks and routines.

#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/result.h"
#include "tv/command.h"
#include "tv/core_handle.h"

namespace lorvey {

// Carries out one command. `events` is used only by the wake path, which
// sends ev::Waking before its work.
Event execute_command(const CoreHandle& core, Command command, const Sender<Event>& events);

// The answer of a command that ends in `result`: ev::Done, or the failure's ev::Status.
Event event_of(const Result<void>& result);

// The key names that type `text` on the TV, one per character: "Lit_" and
// every UTF-8 byte as "%XX".
std::vector<std::string> text_key_names(std::string_view text);

// "/search/browse?keyword=" with every byte of `keyword` as "%XX".
std::string search_path(std::string_view keyword);

}  // namespace lorvey
