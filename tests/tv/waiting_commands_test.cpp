#include "tv/waiting_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lorvey {
namespace {

// Which newer command makes the one asked for just before it pointless:
// what it sets, the TV or the program sets anew; a press, a text or a
// routine counts each time.
TEST(WaitingCommands, ANewerCommandSupersedesOnlyWhatItSetsAnew) {
  const std::string a = "10.0.0.7", b = "10.0.0.8";
  const struct {
    const char* what;
    Command older, newer;
    bool supersedes;
  } cases[] = {
      {"a level, a level", cmd::SetVolume{30, a}, cmd::SetVolume{40, a, true}, true},
      {"levels of two TVs", cmd::SetVolume{30, a}, cmd::SetVolume{40, b}, false},
      {"a launch, a launch", cmd::Launch{a, "12"}, cmd::Launch{a, "13"}, true},
      {"a launch, a video", cmd::Launch{a, "12"}, cmd::LaunchContent{a, "v"}, true},
      {"a video, a search on the TV", cmd::LaunchContent{a, "v"}, cmd::SearchOnTv{a, "x"}, true},
      {"launches on two TVs", cmd::Launch{a, "12"}, cmd::Launch{b, "12"}, false},
      {"a connect, a connect to another TV", cmd::Connect{a}, cmd::Connect{b, true}, true},
      {"a search for TVs, another", cmd::Discover{}, cmd::Discover{}, true},
      {"a wake, a wake", cmd::Wake{{}, a}, cmd::Wake{{}, a}, true},
      {"wakes of two TVs", cmd::Wake{{}, a}, cmd::Wake{{}, b}, false},
      {"a volume key, a volume key", cmd::Key{"VolumeUp", a}, cmd::Key{"VolumeUp", a}, false},
      {"a text, a text", cmd::Text{a, "x"}, cmd::Text{a, "x"}, false},
      {"a routine, the same routine", cmd::RunRoutine{a, {}}, cmd::RunRoutine{a, {}}, false},
      {"a level, a launch", cmd::SetVolume{30, a}, cmd::Launch{a, "12"}, false},
      {"a volume key, a level", cmd::Key{"VolumeUp", a}, cmd::SetVolume{30, a}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(supersedes(c.newer, c.older), c.supersedes) << c.what;
}

// Only the newest waiting command can be replaced: everything else keeps
// its place, and a running walk takes only the very next level.
TEST(WaitingCommands, ANewerOneTakesTheLastPlaceOnly) {
  const std::string a = "10.0.0.7";
  const auto levels = [](WaitingCommands& waiting) {
    std::vector<std::string> out;
    while (!waiting.empty()) {
      const Command c = waiting.take_front();
      const auto* set = std::get_if<cmd::SetVolume>(&c);
      out.push_back(set ? std::to_string(set->level) : "other");
    }
    return out;
  };
  WaitingCommands waiting;
  for (std::uint32_t level : {30u, 40u, 50u}) waiting.add(cmd::SetVolume{level, a});
  waiting.add(cmd::Key{"Home", a});
  for (std::uint32_t level : {60u, 70u}) waiting.add(cmd::SetVolume{level, a});
  EXPECT_EQ(levels(waiting), (std::vector<std::string>{"50", "other", "70"}));

  const Command running = cmd::SetVolume{20, a};
  waiting.add(cmd::RunRoutine{a, {}});
  waiting.add(cmd::SetVolume{80, a});
  EXPECT_FALSE(waiting.take_superseding(running));
  EXPECT_EQ(waiting.size(), 2u);
  (void)waiting.take_front();
  const auto taken = waiting.take_superseding(running);
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::get<cmd::SetVolume>(*taken).level, 80u);
  EXPECT_TRUE(waiting.empty());
}

}  // namespace
}  // namespace lorvey
