// Placeholders for the tools panel's share section until it
// exists: they draw nothing and change nothing.
#include "main/share_section.h"

namespace lorvey {

// Share section.
std::optional<std::chrono::steady_clock::time_point> share_last_request(const RunningShare&,
                                                                         std::string_view) {
  return std::nullopt;
}
void draw_share_header(bool&) {}
void draw_share_section(const ShareSnapshot&, AppState&) {}
void draw_share_help(MediaPlayer, bool, const FirewallAdvice*) {}

}  // namespace lorvey
