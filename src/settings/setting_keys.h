#pragma once
// Every setting the program keeps, with its type and what it reads as when
// absent, and the typed reads and writes over the store. The keys are the
// file names in the settings folder: renaming one loses what users saved.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace lorvey {

// "on" or "off". Only the word opposite the default moves it: any other
// content (an old or mistyped file) reads as the default.
struct FlagSetting {
  std::string_view key;
  bool fallback;
  std::string_view what = {};  // for "Couldn't save {what} in …"
};

// Trimmed UTF-8 text; absent, unreadable or blank reads as the default.
struct TextSetting {
  std::string_view key;
  std::string_view fallback;
  std::string_view what = {};
};

// Bytes as stored, read with a cap of their own; the owner parses them.
struct BytesSetting {
  std::string_view key;
  std::size_t max_bytes;
  std::string_view what = {};
};

namespace setting {

// The TV connected last: its address.
inline constexpr TextSetting HOST{"host", "", "the TV you connected to"};
// The TV connected last for waking it: "{address} {mac}".
inline constexpr TextSetting WAKE{"wake", "", "how to wake your TV"};
// Pinned channel ids, one a line.
inline constexpr TextSetting FAVORITES{"favorites", "", "your pinned channels"};
// The theme's name; an unknown one is the first theme.
inline constexpr TextSetting THEME{"theme", "", "your theme"};
// The folder shared last.
inline constexpr TextSetting SHARE{"share", "", "the shared folder"};
inline constexpr FlagSetting ANIMATE{"animate", true, "your choice of animated buttons"};
inline constexpr FlagSetting UPDATES{"updates", true, "your choice of update checks"};
// The window opened out to channels and tools.
inline constexpr FlagSetting WIDE{"wide", false, "the window's layout"};
inline constexpr FlagSetting LIVE_TYPING{"live", false, "your choice of live typing"};
// Far more than any user's routines; a larger file is unreadable.
inline constexpr BytesSetting ROUTINES{"routines", 16 * 1024 * 1024, "your routines"};

inline constexpr std::array FLAGS{ANIMATE, UPDATES, WIDE, LIVE_TYPING};
inline constexpr std::array TEXTS{HOST, WAKE, FAVORITES, THEME, SHARE};

}  // namespace setting

// The writes fail as write_setting does, naming what the setting holds.
bool read(const FlagSetting& flag);
Result<void> write(const FlagSetting& flag, bool on);

std::string read(const TextSetting& text);
// The same with why a file that is there could not be read.
SettingRead read_checked(const TextSetting& text);
Result<void> write(const TextSetting& text, std::string_view value);

SettingRead read(const BytesSetting& bytes);
Result<void> write(const BytesSetting& bytes, std::string_view value);

}  // namespace lorvey
