/*
 * Turns what the system says about the host name and HOME into values ready for use, with every
 * failure folded into the fallback.
 */
#include "share/share_env.h"

#include <limits.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "base/text.h"

namespace lorvey {

std::string computer_name() {
  std::array<char, HOST_NAME_MAX + 2> buf{};
  // One byte less than the zeroed buffer is offered, so the text ends in a null even if the name
  // is cut.
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return "PC";
  const std::string_view name(buf.data());
  if (!is_valid_utf8(name)) return "PC";
  const auto trimmed = trim(name);
  if (trimmed.empty()) return "PC";
  return std::string(trimmed);
}

std::optional<std::filesystem::path> user_profile_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home);
}

}  // namespace lorvey
