#pragma once
// The program's error dialogs: the window could not open (no OpenGL 2.0),
// or a start found an earlier instance that does not answer. Shown by
// zenity, started without a shell; the error line also goes to standard
// error, so a terminal or a log sees it without a desktop.

#include <cstdio>
#include <string>
#include <string_view>

namespace lorvey {

inline constexpr std::string_view WINDOW_FAILURE_TITLE = "Lorvey Remote couldn't open its window";
inline constexpr std::string_view START_FAILURE_TITLE = "Lorvey Remote couldn't start";

// The dialog's three paragraphs, the last one "Details: {details}".
std::string window_failure_text(std::string_view details);

// `zenity --error --no-markup --title=... --text=...`, waiting until the user
// closes it. False when zenity could not be started.
bool show_error_box(std::string_view title, std::string_view text);

// The dialog for a window that could not open, then "Error: {details}" and a
// line feed on `err`. The caller ends the program with exit code 1.
void report_window_failure(std::string_view details, std::FILE* err = stderr);

// The sentence and a line feed on `err`, then the dialog with the sentence
// as its text. The caller ends the program with exit code 1.
void report_start_failure(std::string_view sentence, std::FILE* err = stderr);

}  // namespace lorvey
