#pragma once
// The two command threads and the executor. The first thread runs the quick
// commands in arrival order; the slow ones (a search, a volume walk, a
// routine) go to the second so the keys queued meanwhile do not wait.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "base/result.h"
#include "tv/command.h"
#include "tv/core_handle.h"

namespace lorvey {

// Thread body of the first command thread; starts the second one itself.
// After a failed key it discards the keys already queued for the same TV.
void command_worker(CoreHandle core, Receiver<Command> commands, Sender<Event> events);

// Thread body of the second command thread.
void secondary_worker(Receiver<Command> commands, CoreHandle core, Sender<Event> events);

// True for the commands that the first thread hands to the second one.
bool runs_on_second_thread(const Command& command);

// Carries out one command. `events` is used only by the wake path, which
// sends ev::Waking before its work.
Event execute_command(const CoreHandle& core, Command command, const Sender<Event>& events);

// Steps the TV's volume to `level` by counted VolumeUp/VolumeDown presses,
// pauses 0.6 s, reads the volume again and corrects once.
Result<void> set_volume_level(std::string_view host, std::uint32_t level, Clock& clock = *system_clock());

// The key names that type `text` on the TV, one per character: "Lit_" and
// every UTF-8 byte as "%XX".
std::vector<std::string> text_key_names(std::string_view text);

// "/search/browse?keyword=" with every byte of `keyword` as "%XX".
std::string search_path(std::string_view keyword);

}  // namespace lorvey
