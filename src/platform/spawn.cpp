/*
 * Starts a child with posix_spawnp and stays with it until it ends or its time runs out. File
 * actions and attributes are prepared first, then one loop checks for exit, checks the deadline
 * and sleeps in poll on the child's pidfd and the captured pipes. Output is read as it arrives and
 * once more at the end, so a chatty child isn't stalled by a full pipe.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "base/unique_fd.h"

extern char** environ;

namespace lorvey {

namespace {

using steady = std::chrono::steady_clock;

// Leaves out each inherited variable that an override names, then appends the overrides, so the
// child doesn't see both values. With "LANG=C" given, an inherited "LANG=de_DE" is dropped, while
// "LANGUAGE=de" stays because whole names are compared.
std::vector<std::string> child_environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& o : overrides) {
      if (std::string_view(o).substr(0, o.find('=')) == name) {
        replaced = true;
        break;
      }
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& o : overrides) env.push_back(o);
  return env;
}

// The result points into `texts` and ends with the null that exec expects. The strings must stay
// alive and unchanged until the spawn call returns.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// A pidfd turns readable when the process ends, which lets poll wake for the exit as it does for
// output. With -1 the wait loop falls back to short sleeps.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Reads what is there now; false once the pipe is at its end.
bool read_some(int fd, std::string& into, std::size_t cap) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // Bytes past the cap are read but not kept: with a cap of 10 and 8 bytes held, a read of 5
      // keeps 2 and later reads keep none.
      std::size_t keep = into.size() < cap ? std::min(cap - into.size(), std::size_t(n)) : 0;
      into.append(buf, keep);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

void record_status(int status, SpawnResult& result) {
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
}

}  // namespace

Result<SpawnResult> spawn_program(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty() || argv[0].empty()) return fail("nothing to run");

  UniqueFd out_read, out_write, err_read, err_write;
  auto make_pipe = [](UniqueFd& r, UniqueFd& w) {
    int fds[2];
    // Close-on-exec keeps these ends out of programs started at the same time by other threads.
    // Non-blocking reads let read_some stop when the pipe is empty for now.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    r.reset(fds[0]);
    w.reset(fds[1]);
    // The child's end must block like an ordinary stdout.
    ::fcntl(fds[1], F_SETFL, 0);
    return true;
  };
  if (options.out == ChildOutput::capture && !make_pipe(out_read, out_write)) {
    return fail(fmt::format("couldn't start {}: {}", argv[0], std::strerror(errno)));
  }
  if (options.err == ChildOutput::capture && !make_pipe(err_read, err_write)) {
    return fail(fmt::format("couldn't start {}: {}", argv[0], std::strerror(errno)));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  auto route = [&](ChildOutput how, int target, const UniqueFd& pipe_end) {
    switch (how) {
      case ChildOutput::inherit:
        break;
      case ChildOutput::discard:
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
        break;
      case ChildOutput::capture:
        posix_spawn_file_actions_adddup2(&actions, pipe_end.get(), target);
        break;
    }
  };
  // File actions run in the order they were added, so the pipe ends must be duplicated onto 1 and
  // 2 before everything from 3 up is closed.
  route(options.out, 1, out_write);
  route(options.err, 2, err_write);
  // Sockets of the media server or the tray must not live on in a browser.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  init_spawn_attr_default_signals(&attr);

  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs = pointers(args);
  std::vector<std::string> env = child_environment(options.env);
  std::vector<char*> env_ptrs = pointers(env);

  pid_t pid = -1;
  // The error is the return value, not errno, hence strerror(rc) below.
  int rc = ::posix_spawnp(&pid, args[0].c_str(), &actions, &attr, arg_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(fmt::format("couldn't start {}: {}", argv[0], std::strerror(rc)));

  // While the parent holds a write end, its own reads would never see the end of the pipe.
  out_write.reset();
  err_write.reset();
  UniqueFd pidfd(open_pidfd(pid));

  SpawnResult result;
  std::optional<steady::time_point> deadline;
  if (options.timeout) deadline = steady::now() + *options.timeout;

  auto drain = [&] {
    if (out_read.valid()) read_some(out_read.get(), result.out, options.capture_cap);
    if (err_read.valid()) read_some(err_read.get(), result.err, options.capture_cap);
  };

  for (;;) {
    int status = 0;
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      record_status(status, result);
      // Whatever a grandchild still holds open is not waited for.
      drain();
      break;
    }
    if (w < 0 && errno != EINTR) {  // reaped elsewhere (SIGCHLD ignored)
      drain();
      break;
    }

    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - steady::now());
      if (left.count() <= 0) {
        ::kill(pid, SIGKILL);
        // SIGKILL doesn't remove the process entry; this wait reaps it, repeating if a signal
        // interrupts.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.timed_out = true;
        drain();
        break;
      }
      // The cast cuts fractions, so one is added to keep poll from waking just short of the
      // deadline: 1.7 ms left becomes 1, then a wait of 2. The cap keeps the value within an int,
      // and a longer wait simply goes round again.
      wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, 60'000));
    }
    if (!pidfd.valid()) wait_ms = wait_ms < 0 ? 10 : std::min(wait_ms, 10);

    pollfd fds[3];
    nfds_t n = 0;
    int out_slot = -1, err_slot = -1;
    if (pidfd.valid()) fds[n++] = {pidfd.get(), POLLIN, 0};
    if (out_read.valid()) {
      out_slot = static_cast<int>(n);
      fds[n++] = {out_read.get(), POLLIN, 0};
    }
    if (err_read.valid()) {
      err_slot = static_cast<int>(n);
      fds[n++] = {err_read.get(), POLLIN, 0};
    }
    int ready = ::poll(fds, n, wait_ms);
    // Without this pause a poll that keeps failing would spin the loop.
    if (ready < 0 && errno != EINTR) ::usleep(10'000);
    if (ready <= 0) continue;
    // Any event counts, as a closed pipe may report only a hang-up. The finished end is then
    // closed, otherwise poll would return at once on every round until the child exits.
    if (out_slot >= 0 && fds[out_slot].revents != 0 && !read_some(out_read.get(), result.out, options.capture_cap)) {
      out_read.reset();
    }
    if (err_slot >= 0 && fds[err_slot].revents != 0 && !read_some(err_read.get(), result.err, options.capture_cap)) {
      err_read.reset();
    }
  }
  return result;
}

// A blocked mask and ignored signals survive exec, so both are reset explicitly. The two sets take
// effect only through the flags set last.
void init_spawn_attr_default_signals(posix_spawnattr_t* attr) {
  posix_spawnattr_init(attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(attr, &none);
  posix_spawnattr_setsigdefault(attr, &all);
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace lorvey
