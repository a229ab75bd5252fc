#pragma once
// Everything remembered between runs: one small UTF-8 file per key in the
// settings folder ($XDG_CONFIG_HOME/lorvey-remote, else
// $HOME/.config/lorvey-remote). No cache and no lock: read a key when it is
// needed, write it when it changes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lorvey {

// The file of `key` in the settings folder, or nothing without a store.
// Moves the older "quarnel" folder into place first.
std::optional<std::filesystem::path> data_path(std::string_view key);

// The trimmed value; nothing when there is no store, the file is missing,
// unreadable or not UTF-8, or holds only white space.
std::optional<std::string> read_setting(std::string_view key);

// Replaces the whole value; failures are dropped.
void write_setting(std::string_view key, std::string_view value);

}  // namespace lorvey
