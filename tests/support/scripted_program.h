#pragma once
// A stand-in for an outside program that answers on standard output (zenity
// printing the chosen folder): a shell script in a folder of its own that
// records each argv, prints a fixed text and exits with a chosen code. Put
// dir() on PATH for the test.

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace lorvey::test {

class ScriptedProgram {
 public:
  ScriptedProgram(const std::string& name, const std::string& output, int exit_code = 0);

  const std::filesystem::path& dir() const { return dir_.path(); }
  // One entry per start, in order; each the arguments after the program name.
  std::vector<std::vector<std::string>> calls() const;

 private:
  TempDir dir_;
};

}  // namespace lorvey::test
