/*
 * Looks up the variable on every call, and adds the newline after the escaping, which would
 * otherwise print it as \x0a.
 */
#include "base/debug_log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/text.h"

namespace lorvey {

void debug_log(std::string_view line) {
  if (std::getenv("LORVEY_REMOTE_LOG") == nullptr) return;
  const std::string text = terminal_safe(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace lorvey
