#include "platform/message_box.h"

#include <fmt/format.h>

#include "platform/spawn.h"

namespace lorvey {

std::string window_failure_text(std::string_view details) {
  return fmt::format(
      "Lorvey Remote needs OpenGL 2.0 graphics to draw its window, and it couldn't start them.\n\n"
      "Updating your graphics driver (Mesa, or your graphics card maker's driver) usually fixes "
      "this. Remote sessions and some virtual machines don't provide OpenGL.\n\n"
      "Details: {}",
      details);
}

bool show_error_box(std::string_view title, std::string_view text) {
  SpawnOptions options;
  options.timeout.reset();  // the user closes it
  // GTK's warnings are no message for the user.
  options.err = ChildOutput::discard;
  auto run = spawn_program({"zenity", "--error", "--no-markup", fmt::format("--title={}", title),
                            fmt::format("--text={}", text)},
                           options);
  return run.ok();
}

void report_window_failure(std::string_view details, std::FILE* err) {
  show_error_box(WINDOW_FAILURE_TITLE, window_failure_text(details));
  std::string line = fmt::format("Error: {}\n", details);
  std::fwrite(line.data(), 1, line.size(), err);
  std::fflush(err);
}

}  // namespace lorvey
