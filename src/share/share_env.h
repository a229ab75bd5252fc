#pragma once
// What the media share takes from the computer's environment.

#include <filesystem>
#include <optional>
#include <string>

namespace lorvey {

// The computer's name (the host name), trimmed of white space; "PC" when it
// is unknown, blank or not valid UTF-8. Names the server and seeds its UUID.
std::string computer_name();

// The user's home folder ($HOME), for shortening shown paths; nothing when
// HOME is unset or empty.
std::optional<std::filesystem::path> user_profile_folder();

}  // namespace lorvey
