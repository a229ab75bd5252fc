#pragma once
// A helper program that runs for the length of a test (a bus daemon, a fake
// D-Bus service): its standard output is read line by line, its standard
// error goes to the test's, and it is stopped when the object goes.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/test_time.h"

namespace lorvey::test {

// Starts argv[0] (a path) with its standard streams on /dev/null, so a
// long-running one can never fill a pipe; its pid, or -1 when it cannot
// start. The caller reaps it.
pid_t spawn_silent(const std::vector<std::string>& argv);

class ChildProcess {
 public:
  // Starts argv[0] (searched on PATH) with `env` ("NAME=value") added to the
  // test's environment. Throws std::runtime_error when it cannot start.
  // `keep_stderr` false sends its standard error to /dev/null, or to
  // `stderr_file` when one is named.
  explicit ChildProcess(std::vector<std::string> argv, std::vector<std::string> env = {}, bool keep_stderr = true,
                        const std::string& stderr_file = {});
  ~ChildProcess();  // stop()
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of standard output without its line feed; nothing when
  // none came in time or the output ended.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = scaled(std::chrono::seconds(10)));

  // SIGTERM, then SIGKILL after a second; returns the wait status. Idempotent.
  int stop();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = 0;
  std::string buffer_;
};

}  // namespace lorvey::test
