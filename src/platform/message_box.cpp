/*
 * Reports a fatal start-up problem twice, in a zenity dialog and as a line on a stream. Both
 * reports ignore whether the dialog worked, so the line is written even when none could be shown.
 */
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
  // Title and text each stay within one argument, whatever spaces or quotes they hold, and
  // --no-markup keeps a < or & in them from being read as Pango markup.
  auto run = spawn_program(
      {"zenity", "--error", "--no-markup", fmt::format("--title={}", title), fmt::format("--text={}", text)}, options);
  return run.ok();
}

namespace {

void write_line(std::FILE* err, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), err);
  std::fflush(err);
}

}  // namespace

void report_window_failure(std::string_view details, std::FILE* err) {
  // While the dialog is up this call waits, so the line reaches `err` only after it closes.
  show_error_box(WINDOW_FAILURE_TITLE, window_failure_text(details));
  write_line(err, fmt::format("Error: {}\n", details));
}

void report_start_failure(std::string_view sentence, std::FILE* err) {
  write_line(err, fmt::format("{}\n", sentence));  // at once: the box waits for the user
  show_error_box(START_FAILURE_TITLE, sentence);
}

}  // namespace lorvey
