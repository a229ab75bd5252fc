#include <string>
#include <vector>

#include "main/command_line.h"
#include "main/program.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // No argument, or "--hidden" first: the window. Anything else is a
  // command-line action, which runs beside any open window.
  if (args.empty() || args[0] == "--hidden") return lorvey::run_window(args);
  return lorvey::run_command_line(args);
}
