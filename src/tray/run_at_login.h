#pragma once
// Start at login, tucked in the tray: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/io.github.mervale.LorveyRemote.desktop (else
// ~/.config/autostart/...), whose Exec line starts this program's own file
// with --hidden. Written through a temporary file and a rename; reading it
// quietly re-registers this program when the entry points to a file that
// no longer exists.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lorvey::autostart {

inline constexpr const char* FAILURE = "Couldn't change starting at login";

// Where the entry lives and what the running program is; the defaults are
// the user's autostart folder and /proc/self/exe.
struct LoginPlace {
  std::optional<std::filesystem::path> file;      // none: nowhere to keep it
  std::function<Result<std::string>()> own_path;  // the running program's file
};
LoginPlace default_place();

// $XDG_CONFIG_HOME/autostart/<app id>.desktop, else under $HOME/.config;
// none when neither is an absolute path.
std::optional<std::filesystem::path> autostart_file();

// The running program's file, from /proc/self/exe; the system's sentence
// when it cannot be had.
Result<std::string> own_program_path();

// `path` as one quoted argument of an Exec value, escaped for the Desktop
// Entry format: "…" around it, \ " ` $ escaped inside, then every backslash
// doubled, % written %%, and line breaks and tabs as \n \r \t.
std::string exec_argument(std::string_view path);

// The whole entry for a program at `path`.
std::string desktop_entry(std::string_view path);

// The program that an entry's text starts: the first quoted argument of its
// Exec value with the escapes undone, or, when the value does not begin
// with a quote, the whole value. None without an Exec line, or when the
// entry is hidden (turned off by the desktop's own settings).
std::optional<std::string> registered_program(std::string_view entry_text);

// Turns starting at login on or off. The only failure sentence is FAILURE,
// or the system's own when this program's file cannot be had.
Result<void> set_run_at_login(bool on);
Result<void> set_run_at_login(bool on, const LoginPlace& place);

// Whether the program counts as starting at login. Never fails: a doubt is
// false, except that not knowing this program's own file is true.
bool read_run_at_login();
bool read_run_at_login(const LoginPlace& place);

}  // namespace lorvey::autostart
