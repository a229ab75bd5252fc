#include "tv/waiting_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

namespace lorvey {
namespace {

const std::string TV_A = "10.0.0.7", TV_B = "10.0.0.8";

// Which newer command makes one asked for before it pointless: what it
// sets, the TV or the program sets anew, and a level sets the volume that
// steps only moved; any other press, a text or a routine counts each time.
TEST(WaitingCommands, ANewerCommandSupersedesOnlyWhatItSetsAnew) {
  const struct {
    const char* what;
    Command older, newer;
    bool supersedes;
  } cases[] = {
      {"a level, a level", cmd::SetVolume{30, TV_A}, cmd::SetVolume{40, TV_A, true}, true},
      {"levels of two TVs", cmd::SetVolume{30, TV_A}, cmd::SetVolume{40, TV_B}, false},
      {"a launch, a launch", cmd::Launch{TV_A, "12"}, cmd::Launch{TV_A, "13"}, true},
      {"a launch, a video", cmd::Launch{TV_A, "12"}, cmd::LaunchContent{TV_A, "v"}, true},
      {"a video, a search on the TV", cmd::LaunchContent{TV_A, "v"}, cmd::SearchOnTv{TV_A, "x"}, true},
      {"launches on two TVs", cmd::Launch{TV_A, "12"}, cmd::Launch{TV_B, "12"}, false},
      {"a connect, a connect to another TV", cmd::Connect{TV_A}, cmd::Connect{TV_B, true}, true},
      {"a search for TVs, another", cmd::Discover{}, cmd::Discover{}, true},
      {"a wake, a wake", cmd::Wake{{}, TV_A}, cmd::Wake{{}, TV_A}, true},
      {"wakes of two TVs", cmd::Wake{{}, TV_A}, cmd::Wake{{}, TV_B}, false},
      {"a volume key, a volume key", cmd::Key{"VolumeUp", TV_A}, cmd::Key{"VolumeUp", TV_A}, false},
      {"a text, a text", cmd::Text{TV_A, "x"}, cmd::Text{TV_A, "x"}, false},
      {"a routine, the same routine", cmd::RunRoutine{TV_A, {}}, cmd::RunRoutine{TV_A, {}}, false},
      {"a level, a launch", cmd::SetVolume{30, TV_A}, cmd::Launch{TV_A, "12"}, false},
      {"VolumeUp, a level", cmd::Key{"VolumeUp", TV_A}, cmd::SetVolume{30, TV_A}, true},
      {"VolumeDown, a level", cmd::Key{"VolumeDown", TV_A, true}, cmd::SetVolume{30, TV_A}, true},
      {"VolumeUp of another TV, a level", cmd::Key{"VolumeUp", TV_B}, cmd::SetVolume{30, TV_A}, false},
      {"a mute, a level", cmd::Key{"VolumeMute", TV_A}, cmd::SetVolume{30, TV_A}, false},
      {"another key, a level", cmd::Key{"Home", TV_A}, cmd::SetVolume{30, TV_A}, false},
      {"a level, VolumeUp", cmd::SetVolume{30, TV_A}, cmd::Key{"VolumeUp", TV_A}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(supersedes(c.newer, c.older), c.supersedes) << c.what;
}

std::string shown(const Command& c) {
  if (const auto* set = std::get_if<cmd::SetVolume>(&c)) return fmt::format("{}@{}", set->level, set->host);
  if (const auto* key = std::get_if<cmd::Key>(&c)) return key->key;
  if (const auto* launch = std::get_if<cmd::Launch>(&c)) return "launch " + launch->app_id;
  return "other";
}

std::vector<std::string> taken_all(WaitingCommands& waiting) {
  std::vector<std::string> out;
  while (!waiting.empty()) out.push_back(shown(waiting.take_front().command));
  return out;
}

// A level takes the place of every level and step of its TV before it,
// wherever they stand; a launch only of the launch just before it;
// everything else keeps its place and order.
TEST(WaitingCommands, ALevelTakesThePlacesOfItsTvsLevelsAndStepsAnywhere) {
  WaitingCommands waiting;
  for (Command c : std::vector<Command>{
           cmd::SetVolume{30, TV_A}, cmd::Key{"VolumeUp", TV_A}, cmd::Key{"Home", TV_A}, cmd::SetVolume{40, TV_A},
           cmd::Key{"VolumeMute", TV_A}, cmd::Key{"VolumeDown", TV_A}, cmd::Key{"VolumeUp", TV_B},
           cmd::SetVolume{50, TV_B}, cmd::Launch{TV_A, "12"}, cmd::Key{"Select", TV_A}, cmd::Launch{TV_A, "13"},
           cmd::Launch{TV_A, "14"}, cmd::SetVolume{60, TV_A}, cmd::Key{"VolumeUp", TV_A}})
    waiting.add(std::move(c));
  EXPECT_EQ(taken_all(waiting), (std::vector<std::string>{"Home", "VolumeMute", "50@" + TV_B, "launch 12", "Select",
                                                          "launch 14", "60@" + TV_A, "VolumeUp"}));
}

// The answer of a command that took the place of others goes to every
// surface that asked for any of them; one that took none keeps its own.
TEST(WaitingCommands, TheAnswerGoesToThoseWhoAskedForWhatItReplaced) {
  const struct {
    const char* what;
    std::vector<Command> added;
    bool from_tray, from_window;  // of the first command taken
  } cases[] = {
      {"a tray's step, a window's level", {cmd::Key{"VolumeUp", TV_A, true}, cmd::SetVolume{40, TV_A}}, true, true},
      {"a window's level, a tray's level", {cmd::SetVolume{30, TV_A}, cmd::SetVolume{40, TV_A, true}}, true, true},
      {"a tray's launch, a window's", {cmd::Launch{TV_A, "12", true}, cmd::Launch{TV_A, "13"}}, true, true},
      {"a tray's levels", {cmd::SetVolume{30, TV_A, true}, cmd::SetVolume{40, TV_A, true}}, true, false},
      {"a tray's mute, a window's level", {cmd::Key{"VolumeMute", TV_A, true}, cmd::SetVolume{40, TV_A}}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WaitingCommands waiting;
    for (const Command& command : c.added) waiting.add(command);
    const WaitingCommand first = waiting.take_front();
    EXPECT_EQ(first.answer_to.from_tray, c.from_tray);
    EXPECT_EQ(first.answer_to.from_window, c.from_window);
  }
}

// A walk toward a level heads for a newer level of its TV that is next in
// turn, and answers its askers too; with commands before that level, the
// walk ends and its askers hear from the level's walk, after them.
TEST(WaitingCommands, AWalkHeadsForTheNextLevelOrEndsForTheCommandsBeforeIt) {
  using Kind = NewerLevel::Kind;
  const struct {
    const char* what;
    std::vector<Command> waiting;
    Kind kind;
    std::uint32_t level;
    std::vector<std::string> left;
  } cases[] = {
      {"nothing waits", {}, Kind::none, 0, {}},
      {"a level next", {cmd::SetVolume{80, TV_A, true}}, Kind::head_for, 80, {}},
      {"a level of another TV", {cmd::SetVolume{80, TV_B}}, Kind::none, 0, {"80@" + TV_B}},
      {"a key after the level", {cmd::Key{"VolumeUp", TV_A}}, Kind::none, 0, {"VolumeUp"}},
      {"a level after a mute", {cmd::Key{"VolumeMute", TV_A}, cmd::SetVolume{80, TV_A, true}}, Kind::end_here, 0,
       {"VolumeMute", "80@" + TV_A}},
      {"a level after a routine", {cmd::RunRoutine{TV_A, {}}, cmd::SetVolume{80, TV_A, true}}, Kind::end_here, 0,
       {"other", "80@" + TV_A}},
      {"a level after another TV's", {cmd::SetVolume{50, TV_B}, cmd::SetVolume{80, TV_A, true}}, Kind::end_here, 0,
       {"50@" + TV_B, "80@" + TV_A}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WaitingCommands waiting;
    for (const Command& command : c.waiting) waiting.add(command);
    const Command running = cmd::SetVolume{20, TV_A};
    CommandSource answer_to = command_source(running);
    const NewerLevel heard = waiting.take_newer_level(running, answer_to);
    EXPECT_EQ(heard.kind, c.kind);
    if (c.kind == Kind::head_for) {
      EXPECT_EQ(heard.level, c.level);
    }
    // Every level here came from the tray, the walk from the window: who
    // hears of the walk's end and of the level's.
    EXPECT_EQ(answer_to.from_tray, c.kind == Kind::head_for);
    if (c.kind == Kind::end_here) {
      std::vector<WaitingCommand> rest;
      while (!waiting.empty()) rest.push_back(waiting.take_front());
      EXPECT_TRUE(rest.back().answer_to.from_window) << "the walk's askers hear from the level that ended it";
      std::vector<std::string> left;
      for (const auto& w : rest) left.push_back(shown(w.command));
      EXPECT_EQ(left, c.left);
    } else {
      EXPECT_EQ(taken_all(waiting), c.left);
    }
  }
}

}  // namespace
}  // namespace lorvey
