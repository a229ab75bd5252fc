/*
 * Runs real system programs through spawn_program and checks what comes back. A program that can't
 * be started gives an error, while one that started gives a result even if it fails, is killed or
 * times out. The exit code is empty in the last two cases, and timed_out tells them apart.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "support/test_time.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;

SpawnOptions capture_both() {
  SpawnOptions o;
  o.out = ChildOutput::capture;
  o.err = ChildOutput::capture;
  return o;
}

TEST(Spawn, ArgumentsReachTheProgramVerbatimWithoutAShell) {
  struct Case {
    std::vector<std::string> argv;
    std::string out;
  };
  // In the first case a shell would expand $HOME, split the command at the semicolon and run id.
  const Case cases[] = {
      {{"printf", "%s|%s|%s", "$HOME;*", "a b", "`id`"}, "$HOME;*|a b|`id`"},
      {{"printf", "[%s]", ""}, "[]"},
      {{"printf", "%s", "line1\nline2"}, "line1\nline2"},
  };
  for (const auto& c : cases) {
    auto run = spawn_program(c.argv, capture_both());
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->out, c.out);
    EXPECT_EQ(run->exit_code, 0);
  }
}

TEST(Spawn, ExitCodeAndBothStreams) {
  auto run = spawn_program({"sh", "-c", "printf out; printf err >&2; exit 3"}, capture_both());
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->out, "out");
  EXPECT_EQ(run->err, "err");
}

TEST(Spawn, MissingProgramIsAnError) {
  auto run = spawn_program({"lorvey-no-such-program"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "couldn't start lorvey-no-such-program: No such file or directory");
  // An empty argument list names no program, so it has to come back as an error too.
  EXPECT_FALSE(spawn_program({}));
}

TEST(Spawn, TimeOutKillsTheProgram) {
  SpawnOptions o;
  o.timeout = 200ms;
  auto start = std::chrono::steady_clock::now();
  auto run = spawn_program({"sleep", "10"}, o);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->timed_out);
  EXPECT_FALSE(run->exit_code);
  EXPECT_GE(took, 200ms);
  // Unscaled, the limit is 3 s, well short of the 10 s sleep, so passing means the program was
  // killed and not waited for.
  EXPECT_LT(took, 200ms + test::scaled(2800ms));
}

TEST(Spawn, ProgramEndedBySignalHasNoExitCode) {
  // $$ is the shell's own process id, so the program spawned is the one that dies.
  auto run = spawn_program({"sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->exit_code);
  EXPECT_FALSE(run->timed_out);
}

TEST(Spawn, GrandchildHoldingTheOutputDoesNotHoldUsUp) {
  // As xdg-open leaves a browser behind.
  auto start = std::chrono::steady_clock::now();
  // The background sleep inherits the captured output and keeps it open for 5 s. Waiting for end
  // of file would overrun the limit below, so the shell's own exit must be enough.
  auto run = spawn_program({"sh", "-c", "sleep 5 & echo started"}, capture_both());
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "started\n");
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::scaled(2s));
}

TEST(Spawn, LongOutputIsCappedWithoutBlockingTheProgram) {
  SpawnOptions o = capture_both();
  o.capture_cap = 1000;
  // A million bytes is more than a pipe normally holds. If reading stopped at the cap, head would
  // block or fail on its write, so the excess must be drained and dropped for it to exit with 0.
  auto run = spawn_program({"head", "-c", "1000000", "/dev/zero"}, o);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->out.size(), 1000u);
}

TEST(Spawn, CleanStartNoInputNoStrayDescriptorsDefaultSignals) {
  int stray = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(stray, 3);
  // An ignored signal stays ignored across exec, unlike one with a handler, so the child would
  // inherit this unless the spawn resets it.
  auto old = ::signal(SIGPIPE, SIG_IGN);
  // cat ends without output only if its input is empty. Anything it copied, or the word leaked,
  // would come before the SigIgn line and fail the prefix check.
  auto run = spawn_program({"sh", "-c",
                            "cat; [ -e /proc/self/fd/" + std::to_string(stray) +
                                " ] && echo leaked; "
                                "grep '^SigIgn' /proc/self/status"},
                           capture_both());
  ::signal(SIGPIPE, old);
  ::close(stray);
  ASSERT_TRUE(run);
  ASSERT_TRUE(run->out.starts_with("SigIgn:\t")) << run->out;
  // The C library keeps its own real-time signals (32, 33); 1 to 31 must be default.
  auto ignored = std::stoull(run->out.substr(8), nullptr, 16);
  // Bit n - 1 of the mask stands for signal n, so an inherited SIGPIPE (13) would show as 0x1000.
  EXPECT_EQ(ignored & 0x7FFFFFFFull, 0u) << run->out;
}

TEST(Spawn, EnvironmentOverridesAndAdditions) {
  SpawnOptions o = capture_both();
  o.env = {"LORVEY_SPAWN_TEST=added", "HOME=/nowhere"};
  auto run = spawn_program({"sh", "-c", "printf '%s %s' \"$LORVEY_SPAWN_TEST\" \"$HOME\""}, o);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "added /nowhere");
}

}  // namespace
}  // namespace lorvey
