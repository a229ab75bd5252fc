#pragma once
// The command threads and the executor. The first thread runs the quick
// commands in arrival order; the slow ones go to two others, so that the
// keys queued meanwhile do not wait: a volume walk and a routine to the
// second, a search for TVs to the third (a volume set at start-up does not
// wait out the first search). Each thread takes everything queued for it
// before it starts the next command, and a newer command takes the place of
// a waiting one it makes pointless (waiting_commands.h).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "base/result.h"
#include "tv/command.h"
#include "tv/core_handle.h"

namespace lorvey {

// Thread body of the first command thread; starts the other two itself.
// After a failed key it discards the keys already queued for the same TV.
// A volume key for a TV whose volume the second thread is still changing
// goes there, after that change.
void command_worker(CoreHandle core, Receiver<Command> commands, Sender<Event> events);

enum class CommandThread : std::uint8_t { first, second, search };
// The thread that runs `command`: a volume set and a routine the second, a
// search for TVs the third, everything else the first.
CommandThread thread_for(const Command& command);

// Carries out one command. `events` is used only by the wake path, which
// sends ev::Waking before its work.
Event execute_command(const CoreHandle& core, Command command, const Sender<Event>& events);

// A newer level asked for the TV while a walk is on its way, taken once.
using NewerLevel = std::function<std::optional<std::uint32_t>()>;

// Steps the TV's volume to `level` by counted VolumeUp/VolumeDown presses,
// pauses 0.6 s, reads the volume again and corrects once. Before each press
// and after the pause it asks `newer`: once that gives a level, it waits
// until the levels rest (0.1 s without a newer one) and goes on toward the
// last from where its presses left the TV, as a walk of its own.
Result<void> set_volume_level(std::string_view host, std::uint32_t level, Clock& clock = *system_clock(),
                              const NewerLevel& newer = {});

// The key names that type `text` on the TV, one per character: "Lit_" and
// every UTF-8 byte as "%XX".
std::vector<std::string> text_key_names(std::string_view text);

// "/search/browse?keyword=" with every byte of `keyword` as "%XX".
std::string search_path(std::string_view keyword);

}  // namespace lorvey
