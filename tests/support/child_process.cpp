/*
 * Starts helper programs for tests and looks after their output and their end. The constructor
 * gives the child a merged environment and a pipe for standard output; read_line collects what
 * arrives in buffer_ and hands it out line by line. stop ends and reaps the child, closes the pipe
 * and keeps the wait status for later calls. A pid_ or out_ of -1 means that there is nothing left
 * to signal or to read.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "platform/spawn.h"

extern char** environ;

namespace lorvey::test {

pid_t spawn_silent(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Unlike posix_spawnp in the constructor below, this does not search PATH. The pointers in args
  // borrow from argv, which outlives the call.
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> env, bool keep_stderr,
                           const std::string& stderr_file) {
  // The additions replace what the test's environment holds under their names.
  std::vector<std::string> environment = env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // Names are compared up to the equals sign: adding "A=1" to "A=0" and "B=2" leaves "A=1" and
    // "B=2".
    for (const auto& add : env) replaced = replaced || std::string_view(add).substr(0, add.find('=')) == name;
    if (!replaced) environment.emplace_back(entry);
  }

  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  // Close-on-exec keeps both pipe ends out of spawned programs; the copy that dup2 makes on
  // descriptor 1 does not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (!keep_stderr) {
    const char* to = stderr_file.empty() ? "/dev/null" : stderr_file.c_str();
    posix_spawn_file_actions_addopen(&actions, 2, to, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawnattr_t attr;
  init_spawn_attr_default_signals(&attr);
  int rc = ::posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  // The parent's write end is closed by now, otherwise read_line would never see the end of the
  // output. The read end needs closing by hand on failure, as no destructor runs after a throwing
  // constructor.
  if (rc != 0) {
    ::close(fds[0]);
    pid_ = -1;
    throw std::runtime_error("couldn't start " + argv[0] + ": " + std::strerror(rc));
  }
  out_ = fds[0];
}

ChildProcess::~ChildProcess() { stop(); }

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered lines come first, so they are returned even with a zero timeout or after stop()
    // closed the pipe.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of output and read errors both close the pipe. Text after the last line feed stays in
    // buffer_ and is not returned.
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      continue;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

int ChildProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
      pid_t w = ::waitpid(pid_, &status_, WNOHANG);
      // Zero means the child still runs. An error other than EINTR leaves nothing to wait for.
      if (w == pid_ || (w < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A second call then skips the signals, which could otherwise hit an unrelated process that
    // got the same number.
    pid_ = -1;
  }
  if (out_ >= 0) {
    ::close(out_);
    out_ = -1;
  }
  return status_;
}

}  // namespace lorvey::test
