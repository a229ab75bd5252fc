#include "tv/volume_walk.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "ecp/device_info.h"
#include "ecp/ecp_client.h"

namespace lorvey {

namespace {

constexpr auto VOLUME_SETTLE = std::chrono::milliseconds(600);
// While the levels asked for keep changing (a scroll over the desktop's
// volume), a walk waits for them to rest this long before it presses on:
// the TV goes to where they end, not along every level they passed.
constexpr auto VOLUME_REST = std::chrono::milliseconds(100);
constexpr std::uint32_t MAX_PRESSES = 100;

// A volume walk on its way: the level it heads for, and the volume as last
// read and moved since by every press the TV took.
class VolumeWalk {
 public:
  VolumeWalk(std::string_view host, std::uint32_t level, Clock& clock, const NewerLevel& newer)
      : host_(host), level_(level), clock_(clock), newer_(newer) {}

  Result<void> read() {
    auto audio = query_audio_device(host_);
    if (!audio) return fail(audio.error());
    volume_ = audio->volume;
    return {};
  }

  // Presses the key that moves the volume toward the level, as often as
  // they differ (at most 100). True when it stopped for a newer level.
  Result<bool> press() {
    const bool up = volume_ < level_;
    const std::string_view key = up ? "VolumeUp" : "VolumeDown";
    const std::uint32_t presses = std::min(up ? level_ - volume_ : volume_ - level_, MAX_PRESSES);
    for (std::uint32_t i = 0; i < presses; ++i) {
      if (take_newer()) return true;
      auto pressed = send_keypress(host_, key);
      if (!pressed) return pressed.failure();
      volume_ = up ? volume_ + 1 : volume_ - 1;
    }
    return false;
  }

  void settle() { clock_.sleep_for(VOLUME_SETTLE); }

  bool take_newer() {
    const std::optional<std::uint32_t> level = newer_ ? newer_() : std::nullopt;
    if (level) level_ = *level;
    return level.has_value();
  }

  // Waits until no newer level came for a whole rest.
  void rest() {
    do {
      clock_.sleep_for(VOLUME_REST);
    } while (take_newer());
  }

 private:
  std::string_view host_;
  std::uint32_t level_;
  std::uint32_t volume_ = 0;
  Clock& clock_;
  const NewerLevel& newer_;
};

}  // namespace

Result<void> set_volume_level(std::string_view host, std::uint32_t level, Clock& clock, const NewerLevel& newer) {
  VolumeWalk walk(host, level, clock, newer);
  if (auto read = walk.read(); !read) return read;
  // Each round presses toward the level, pauses, reads and corrects once. A
  // newer level met on the way ends the round; the next one starts once the
  // levels rest, from where the presses left the TV.
  for (;; walk.rest()) {
    auto stopped = walk.press();
    if (!stopped) return stopped.failure();
    if (*stopped) continue;
    walk.settle();
    if (walk.take_newer()) continue;
    if (auto read = walk.read(); !read) return read;
    stopped = walk.press();
    if (!stopped) return stopped.failure();
    if (!*stopped) return {};
  }
}

}  // namespace lorvey
