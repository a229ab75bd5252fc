#include <cstdio>
#include <string>
#include <vector>

#include "main/command_line.h"

namespace {

// The window comes with the application shell; until then say so and end.
int run_window(const std::vector<std::string>&) {
  std::printf("Lorvey Remote %s: the window is not part of this build yet\n", LORVEY_VERSION);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // No argument, or "--hidden" first: the window. Anything else is a
  // command-line action, which runs beside any open window.
  if (args.empty() || args[0] == "--hidden") return run_window(args);
  return lorvey::run_command_line(args);
}
