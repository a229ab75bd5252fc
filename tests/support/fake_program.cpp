/*
 * Writes a shell script that logs its arguments to the file "calls" beside it, and parses that log
 * back into one list per start.
 */
#include "support/fake_program.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace lorvey::test {

FakeProgram::FakeProgram(const std::string& name, int exit_code) {
  const auto script = dir_ / name;
  const auto log = (dir_ / "calls").string();
  // Arguments are NUL-terminated and each start ends with an extra NUL
  // (so an empty argument stays visible).
  std::ofstream(script) << "#!/bin/sh\n"
                        << "for a in \"$@\"; do printf 'a%s\\0' \"$a\" >> '" << log << "'; done\n"
                        << "printf 'e\\0' >> '" << log << "'\n"
                        << "exit " << exit_code << "\n";
  ::chmod(script.c_str(), 0755);
}

// Starting it with x and an empty argument logs "ax", "a" and "e", read back as {"x", ""}. The
// leading 'a' keeps an argument "e" apart from the end mark. Without any start the log cannot be
// opened and the result is empty.
std::vector<std::vector<std::string>> FakeProgram::calls() const {
  std::ifstream in(dir_ / "calls", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> current;
  std::size_t i = 0;
  while (i < all.size()) {
    std::size_t end = all.find('\0', i);
    // An item without its NUL is incomplete and is left out.
    if (end == std::string::npos) break;
    std::string item = all.substr(i, end - i);
    if (item == "e") {
      out.push_back(std::move(current));
      current.clear();
    } else if (!item.empty() && item[0] == 'a') {
      current.push_back(item.substr(1));
    }
    i = end + 1;
  }
  return out;
}

}  // namespace lorvey::test
