#pragma once
// Once per start, asks the code host for the latest release and, when it is
// newer than this program, stores its version for the status bar.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/version.h"
#include "tv/core_handle.h"

namespace lorvey {

inline constexpr std::string_view RELEASE_URL = "https://api.github.com/repos/mervale/lorvey-remote/releases/latest";
inline constexpr std::size_t RELEASE_BODY_CAP = 10 * 1024 * 1024;

// Only tests change these.
struct UpdateCheckOptions {
  std::string url{RELEASE_URL};
  std::string extra_ca_file;
  std::chrono::milliseconds timeout{10000};
};

// Thread body: one request; on a newer release stores update_version and
// asks for a repaint. Silent on every failure.
void update_check(CoreHandle core, UpdateCheckOptions options = {});

// Dot-separated unsigned 32-bit decimal numbers (each may start with '+');
// nothing when any piece is empty or not such a number.
std::optional<std::vector<std::uint32_t>> parse_version(std::string_view text);

// The text of the first "tag_name" member: between the first and second
// double quote after it (to the end without a second one), looked for only
// up to the next "tag_name". Nothing without the member or a quote.
std::optional<std::string_view> release_tag(std::string_view body);

// The version to announce: the tag without its leading 'v's, when it parses
// and is strictly newer than `own`.
std::optional<std::string> newer_version(std::string_view body, std::string_view own = OWN_VERSION);

}  // namespace lorvey
