#pragma once
// Runs an external program the safe way: a fixed argv looked up on PATH, no
// shell, standard input from /dev/null, no inherited descriptors beyond the
// three standard ones, and a bounded wait after which the program is killed.

#include <spawn.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace lorvey {

enum class ChildOutput {
  inherit,  // the program writes to our own stream
  discard,  // /dev/null
  capture,  // collected into SpawnResult
};

struct SpawnOptions {
  ChildOutput out = ChildOutput::discard;
  ChildOutput err = ChildOutput::discard;
  // How long to wait before the program is killed; absent: as long as it
  // runs (a dialog that waits for the user).
  std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(10);
  // Bytes kept of each captured stream; the rest is read and dropped so the
  // program never blocks on a full pipe.
  std::size_t capture_cap = 1 << 20;
  // "NAME=value" entries that replace or extend the inherited environment.
  std::vector<std::string> env;
};

struct SpawnResult {
  std::optional<int> exit_code;  // absent when a signal (or the time-out) ended it
  bool timed_out = false;
  std::string out;  // captured standard output
  std::string err;  // captured standard error
};

// Starts argv[0] (searched on PATH unless it holds a '/') and waits for it.
// Fails only when the program could not be started at all.
Result<SpawnResult> spawn_program(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Initialises `attr` so the child starts with no signal blocked and every
// signal at its default action, whatever this process has set up.
void init_spawn_attr_default_signals(posix_spawnattr_t* attr);

}  // namespace lorvey
