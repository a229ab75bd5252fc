// Placeholders for the tools panel's YouTube and share sections until they
// exist: they draw nothing and change nothing.
#include "main/share_section.h"
#include "main/youtube_section.h"

namespace lorvey {

// YouTube section.
void draw_youtube_header(bool&) {}
void draw_youtube_help() {}
void draw_youtube_box(AppState&) {}
void draw_youtube_results(YoutubeRequests&, const std::string&, const std::vector<VideoResult>&, bool,
                          const std::optional<std::string>&, const ImageBytesMap&, ui::Color) {}
bool open_youtube_video(AppState&, std::string) { return false; }
void start_youtube_search(AppState&, std::string_view) {}
void clear_youtube_results(AppState&) {}

// Share section.
std::optional<std::chrono::steady_clock::time_point> share_last_request(const RunningShare&,
                                                                         std::string_view) {
  return std::nullopt;
}
void draw_share_header(bool&) {}
void draw_share_section(const ShareSnapshot&, AppState&) {}
void draw_share_help(MediaPlayer, bool, const FirewallAdvice*) {}

}  // namespace lorvey
