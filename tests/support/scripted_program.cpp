/*
 * Writes a shell script that logs its arguments to one file and prints another, then reads the log
 * back into argument lists. The constructor and calls() share the log's format, so a change to one
 * needs the other changed too.
 */
#include "support/scripted_program.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace lorvey::test {

ScriptedProgram::ScriptedProgram(const std::string& name, const std::string& output, int exit_code) {
  const auto script = dir_ / name;
  const auto out = (dir_ / "output").string();
  const auto log = (dir_ / "calls").string();
  std::ofstream(out, std::ios::binary) << output;
  // Arguments are NUL-terminated with an 'a' in front, and each start ends
  // with "e" (so an empty argument stays visible).
  std::ofstream(script) << "#!/bin/sh\n"
                        << "for a in \"$@\"; do printf 'a%s\\0' \"$a\" >> '" << log << "'; done\n"
                        << "printf 'e\\0' >> '" << log << "'\n"
                        << "cat '" << out << "'\n"
                        << "exit " << exit_code << "\n";
  ::chmod(script.c_str(), 0755);
}

// A start with the arguments x and "" logs ax, a, e, each followed by NUL, and is read back as
// {"x", ""}. An argument "e" is logged as "ae", so it is not taken for the end mark. Without a log
// the result is empty.
std::vector<std::vector<std::string>> ScriptedProgram::calls() const {
  std::ifstream in(dir_ / "calls", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> current;
  std::size_t i = 0;
  for (std::size_t end; (end = all.find('\0', i)) != std::string::npos; i = end + 1) {
    const std::string item = all.substr(i, end - i);
    if (item == "e") {
      out.push_back(std::move(current));
      current.clear();
    } else if (item.starts_with('a')) {
      current.push_back(item.substr(1));
    }
  }
  return out;
}

}  // namespace lorvey::test
