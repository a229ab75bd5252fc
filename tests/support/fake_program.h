#pragma once
// A stand-in for an outside program (zenity, xdg-open): a shell script in a
// folder of its own that records every argv it was started with and exits
// with a chosen code. Put dir() on PATH for the test.

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace lorvey::test {

class FakeProgram {
 public:
  explicit FakeProgram(const std::string& name, int exit_code = 0);

  const std::filesystem::path& dir() const { return dir_.path(); }
  // One entry per start, in order; each the arguments after the program name.
  std::vector<std::vector<std::string>> calls() const;

 private:
  TempDir dir_;
};

}  // namespace lorvey::test
