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

// What a walk heard when it asked for a newer level.
enum class Heard : std::uint8_t { nothing, newer, end };

// A volume walk on its way: the level it heads for, and the volume as last
// read and moved since by every press the TV took.
class VolumeWalk {
 public:
  VolumeWalk(std::string_view host, std::uint32_t level, Clock& clock, const NewerLevels& newer)
      : host_(host), level_(level), clock_(clock), newer_(newer) {}

  Result<void> read() {
    auto audio = query_audio_device(host_);
    if (!audio) return fail(audio.error());
    volume_ = audio->volume;
    return {};
  }

  // Presses the key that moves the volume toward the level, as often as
  // they differ (at most 100), unless it hears of a newer level first.
  Result<Heard> press() {
    const bool up = volume_ < level_;
    const std::string_view key = up ? "VolumeUp" : "VolumeDown";
    const std::uint32_t presses = std::min(up ? level_ - volume_ : volume_ - level_, MAX_PRESSES);
    for (std::uint32_t i = 0; i < presses; ++i) {
      if (const Heard heard = take_newer(); heard != Heard::nothing) return heard;
      auto pressed = send_keypress(host_, key);
      if (!pressed) return pressed.failure();
      volume_ = up ? volume_ + 1 : volume_ - 1;
    }
    return Heard::nothing;
  }

  Heard settle() {
    clock_.sleep_for(VOLUME_SETTLE);
    return take_newer();
  }

  // Waits until no newer level came for a whole rest: nothing, or the end.
  Heard rest() {
    for (;;) {
      clock_.sleep_for(VOLUME_REST);
      if (const Heard heard = take_newer(); heard != Heard::newer) return heard;
    }
  }

 private:
  Heard take_newer() {
    const NewerLevel newer = newer_ ? newer_() : NewerLevel{};
    switch (newer.kind) {
      case NewerLevel::Kind::none:
        return Heard::nothing;
      case NewerLevel::Kind::head_for:
        level_ = newer.level;
        return Heard::newer;
      case NewerLevel::Kind::end_here:
        break;
    }
    return Heard::end;
  }

  std::string_view host_;
  std::uint32_t level_;
  std::uint32_t volume_ = 0;
  Clock& clock_;
  const NewerLevels& newer_;
};

}  // namespace

Result<void> set_volume_level(std::string_view host, std::uint32_t level, Clock& clock, const NewerLevels& newer) {
  VolumeWalk walk(host, level, clock, newer);
  if (auto read = walk.read(); !read) return read;
  // Each round presses toward the level, pauses, reads and corrects once. A
  // newer level met on the way ends the round; the next one starts once the
  // levels rest, from where the presses left the TV.
  for (;;) {
    auto heard = walk.press();
    if (!heard) return heard.failure();
    if (*heard == Heard::nothing) heard = walk.settle();
    if (*heard == Heard::nothing) {
      if (auto read = walk.read(); !read) return read;
      heard = walk.press();
      if (!heard) return heard.failure();
      if (*heard == Heard::nothing) return {};
    }
    if (*heard == Heard::end || walk.rest() == Heard::end) return {};
  }
}

}  // namespace lorvey
