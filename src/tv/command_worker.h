#pragma once
// The three command threads and how work is routed between them. The keys
// thread runs the quick commands in arrival order; the slow ones go to the
// two others, so that the keys queued meanwhile do not wait: volume walks
// and routines to the volume thread, searches for TVs to the search thread
// (a volume set at start-up does not wait out the first search). Each
// thread takes everything queued for it before it starts the next command,
// and a newer command takes the place of a waiting one it makes pointless
// (waiting_commands.h).

#include <cstdint>

#include "base/channel.h"
#include "tv/command.h"
#include "tv/core_handle.h"

namespace lorvey {

// Runs the keys thread here, once it has started the other two. After a
// failed key it discards the keys already queued for the same TV. A volume
// key for a TV whose volume the volume thread is still changing goes
// there, after that change.
void command_worker(CoreHandle core, Receiver<Command> commands, Sender<Event> events);

enum class CommandThread : std::uint8_t { keys, volume_and_routines, searches };
// The thread that runs `command`: a volume set and a routine the volume
// thread, a search for TVs the search thread, everything else the keys thread.
CommandThread thread_for(const Command& command);

}  // namespace lorvey
