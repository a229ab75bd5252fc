#pragma once
// Everything remembered between runs: one small UTF-8 file per key in the
// settings folder ($XDG_CONFIG_HOME/lorvey-remote, else
// $HOME/.config/lorvey-remote). No cache and no lock: read a key when it is
// needed, write it when it changes. Symbolic links (a dotfile manager's
// folder or files) are followed, and writes go through them to their targets.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lorvey {

// The most a single-value setting may hold; a larger file is unreadable.
inline constexpr std::size_t SETTING_MAX_BYTES = 64 * 1024;

// Why a setting that is there could not be read.
struct ReadFailure {
  std::filesystem::path folder;  // the settings folder
  std::filesystem::path path;    // what failed: the folder itself or the key's file
  std::string reason;            // the system's words ("Permission denied") or the cap
  bool operator==(const ReadFailure&) const = default;
};

// What reading a key found: a value, nothing (no store, no file, or only
// white space), or why it could not be read.
struct SettingRead {
  std::optional<std::string> value;
  std::optional<ReadFailure> failure;
};

// The file of `key` in the settings folder, or nothing without a store.
// Moves the older "quarnel" folder into place first.
std::optional<std::filesystem::path> data_path(std::string_view key);

// The key's bytes as stored (not trimmed, not checked as UTF-8). A file over
// `max_bytes`, one that is no regular file, and any error of the system
// other than "no such file" give a failure.
SettingRead read_setting_bytes(std::string_view key, std::size_t max_bytes);

// The trimmed value; a failure also when the file is over
// SETTING_MAX_BYTES or not UTF-8.
SettingRead read_setting_checked(std::string_view key);

// The trimmed value; nothing when there is no store, the file is missing,
// unreadable or not UTF-8, or holds only white space.
std::optional<std::string> read_setting(std::string_view key);

// Replaces the whole value through a temporary file beside the key's file
// (beside the end of its links), flushed and renamed over it. Where no
// temporary file can be made or put in place, the file there is written in
// place once its new length is reserved. A write that fails leaves the old
// bytes and no temporary file, and says why: "Couldn't save {what} in
// {path}: {reason}." (`what` empty: the setting's name). A file that may
// not be written is never replaced.
Result<void> write_setting(std::string_view key, std::string_view value, std::string_view what = {});

// "Couldn't read the settings in {folder}: {reason}", the file's name
// before the reason when the file was the cause.
std::string read_failure_text(const ReadFailure& failure);

}  // namespace lorvey
