#pragma once
// The program's debug log: a line on standard error while LORVEY_REMOTE_LOG
// is set (to anything), nothing otherwise. What the user is not told, such
// as the share's requests and why the tray or the media controls did not
// start, shows there for whoever asks.

#include <string_view>

namespace lorvey {

// Control characters reach the terminal escaped; one write per line, so
// lines from several threads do not mix.
void debug_log(std::string_view line);

}  // namespace lorvey
