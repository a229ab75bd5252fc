/*
 * Tests the command line from arguments to exit code, both output streams and the requests a fake
 * TV receives. The fixture prepares a temporary home with routines and, when a case wants it, the
 * fake TV's address as the setting "host"; the spawned program finds both there. Tests that need a
 * manual clock or binding file permissions call run_command_line in this process instead. The TV's
 * request log grows through a whole test, so the loops note its length before a run and compare
 * just what was added.
 */
#include "main/command_line.h"
#include "support/manual_clock.h"

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "ecp/ecp_client.h"
#include "platform/spawn.h"
#include "settings/settings.h"
#include "settings/settings_fixture.h"
#include "support/fake_tv.h"
#include "support/file_permissions.h"
#include "support/netns.h"
#include "support/skip.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::FakeTv;
using test::Reply;
namespace fs = std::filesystem;

// Compared with the whole of standard output, so a change to the help text has to be made here as
// well, down to the last newline.
constexpr std::string_view USAGE =
    "Lorvey Remote\n"
    "\n"
    "  lorvey-remote                 open the remote\n"
    "  lorvey-remote --hidden        start in the tray\n"
    "  lorvey-remote --key NAME      press a key on the TV connected last\n"
    "  lorvey-remote --volume 0-100  set the TV's volume\n"
    "  lorvey-remote --launch ID     open a channel by its id\n"
    "  lorvey-remote --routine NAME  run one of your routines\n"
    "\n"
    "Keys: Home Back Select Up Down Left Right Play Rev Fwd InstantReplay Info\n"
    "Backspace Enter Search VolumeUp VolumeDown Mute Power PowerOn PowerOff\n"
    "ChannelUp ChannelDown InputHDMI1-4 InputAV1 InputTuner FindRemote\n";

constexpr std::string_view NO_TV = "lorvey-remote: No TV yet: open Lorvey Remote and connect to one first\n";
// Given for an unknown option, an option without its value and a channel id with characters that
// are not allowed.
constexpr std::string_view UNKNOWN = "lorvey-remote: unknown command; see --help\n";
constexpr std::string_view BAD_VOLUME = "lorvey-remote: the volume is a number from 0 to 100\n";
// Written to standard error although the run goes on and exits with 0: the step is passed over,
// not failed.
constexpr std::string_view SLEEP_NOTE =
    "lorvey-remote: the sleep timer step needs the app; run the routine from its window or tray\n";
// Expected whenever the TV answers 403. Other HTTP errors are reported by address and status
// number.
constexpr std::string_view REFUSED =
    "lorvey-remote: TV refused the command. On the TV, set Settings > System > Advanced system "
    "settings > Control by mobile apps to Enabled.\n";

// "Movie Night" comes before "movie night", so a name in any case finds the first.
constexpr std::string_view ROUTINES =
    "[Movie Night]\n"
    "key PowerOn\n"
    "launch 12 Movie Club\n"
    "volume 20\n"
    "[Sleepy]\n"
    "key InputHDMI1\n"
    "sleep 30\n"
    "key PowerOff\n"
    "[Empty]\n"
    "[movie night]\n"
    "key PowerOff\n";

// The reply to a volume query. A case that lists two of these sets the level found before the
// presses and the level found after them.
Reply volume_reply(int volume) {
  return Reply::ok(
      fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<audio-device><global><muted>false</muted>"
                  "<volume>{}</volume></global></audio-device>",
                  volume));
}

// Gives the whole log in order of arrival, from the TV's start. Callers that run more than once
// cut off what earlier runs sent.
std::vector<std::string> seen_by(const FakeTv& tv) {
  std::vector<std::string> seen;
  for (const auto& r : tv.requests()) seen.push_back(r.method + " " + r.path);
  return seen;
}

std::vector<std::string> repeat(const std::string& request, int n) {
  return std::vector<std::string>(static_cast<std::size_t>(n), request);
}

// Lets an expected log be written as a sum, such as a query, 15 presses and a query. The left side
// is taken by value, so it can be extended and returned.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Fills in the address when a case is compared, since the table is written without knowing it. The
// search restarts from the beginning after each replacement and ends when no mark is left; 4 is
// the length of the mark.
std::string with_tv(std::string_view text, const FakeTv& tv) {
  std::string out(text);
  for (std::size_t at; (at = out.find("{tv}")) != std::string::npos;) out.replace(at, 4, tv.address());
  return out;
}

// A temporary home with the routines above, and "host" naming the fake TV
// when a case asks for a saved TV.
class CommandLine : public ::testing::Test {
 protected:
  void save_tv() { EXPECT_TRUE(write_setting("host", tv.address()).ok()); }

  // Runs the real program with its output captured. The 60 s time-out keeps a program that hangs
  // from hanging the test. If it can't be started, the failure is recorded and an empty result
  // returned, so the caller's checks still run.
  SpawnResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {LORVEY_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions options;
    options.out = ChildOutput::capture;
    options.err = ChildOutput::capture;
    options.timeout = 60s;
    auto result = spawn_program(argv, options);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : SpawnResult{};
  }

  // The order matters: home is built on dir, so dir must come first and be destroyed last. Both
  // exist before SetUp writes the routines.
  test::TempDir dir;
  test::ScopedHome home{dir};
  FakeTv tv;
  void SetUp() override { EXPECT_TRUE(write_setting("routines", ROUTINES).ok()); }
};

// The replies answer successive requests for the same method and path.
struct Route {
  std::string method, path;
  std::vector<Reply> replies;
};

// One run of the program. saved_tv says whether "host" exists, and seen is the full list of
// requests in order, so an empty one requires that the TV was not contacted.
struct Case {
  std::vector<std::string> args;
  bool saved_tv;
  // Left empty, the TV gives its default answer, which the plain keypress and launch cases count
  // on as success.
  std::vector<Route> tv_replies;
  int exit_code;
  std::string_view out;
  std::string err;  // "{tv}" stands for the fake TV's address
  std::vector<std::string> seen;
};

// What was typed is checked before the saved TV is looked up: "4x", "a b" and the routine "nope"
// are reported as such without a TV, while valid arguments then give the message about the missing
// TV. An empty routine still needs a TV.
const std::vector<Case>& cases() {
  // Volume cases trace the presses: from 25 to 40 takes 15 up, and a second reading of 40 ends it.
  // From 38 it takes 2, the second reading of 39 adds one more, and there is no third reading. At
  // 100 already, both readings happen with no press between. A leading plus or zero is accepted;
  // blanks, a minus or trailing letters are not.
  static const std::vector<Case> all = {
      // Usage, with or without a TV, whatever follows.
      {{"--help"}, false, {}, 0, USAGE, "", {}},
      {{"-h", "--key", "Home"}, true, {}, 0, USAGE, "", {}},
      // Unknown options and options without their value.
      {{"--Help"}, true, {}, 1, "", std::string(UNKNOWN), {}},
      {{"--keys", "Home"}, true, {}, 1, "", std::string(UNKNOWN), {}},
      {{"home"}, true, {}, 1, "", std::string(UNKNOWN), {}},
      {{"--key"}, true, {}, 1, "", std::string(UNKNOWN), {}},
      {{"--volume"}, true, {}, 1, "", std::string(UNKNOWN), {}},
      {{"--launch"}, true, {}, 1, "", std::string(UNKNOWN), {}},
      {{"--routine"}, true, {}, 1, "", std::string(UNKNOWN), {}},
      // Keys: a bad name is reported before a missing TV.
      {{"--key", "Volume"}, false, {}, 1, "", "lorvey-remote: unknown key Volume; see --help\n", {}},
      {{"--key", ""}, true, {}, 1, "", "lorvey-remote: unknown key ; see --help\n", {}},
      {{"--key", "Home "}, true, {}, 1, "", "lorvey-remote: unknown key Home ; see --help\n", {}},
      {{"--key", "Home"}, false, {}, 1, "", std::string(NO_TV), {}},
      {{"--key", "Home", "ignored"}, true, {}, 0, "", "", {"POST /keypress/Home"}},
      {{"--key", "Home"},
       true,
       {{"POST", "/keypress/Home", {Reply::http(403)}}},
       1,
       "",
       std::string(REFUSED),
       {"POST /keypress/Home"}},
      {{"--key", "Up"},
       true,
       {{"POST", "/keypress/Up", {Reply::http(500)}}},
       1,
       "",
       "lorvey-remote: {tv}: HTTP 500\n",
       {"POST /keypress/Up"}},
      // Volume: counted presses toward the level, a pause, one correction.
      {{"--volume", "40"},
       true,
       {{"GET", "/query/audio-device", {volume_reply(25), volume_reply(40)}}},
       0,
       "",
       "",
       std::vector<std::string>{"GET /query/audio-device"} + repeat("POST /keypress/VolumeUp", 15) +
           std::vector<std::string>{"GET /query/audio-device"}},
      {{"--volume", "+40"},
       true,
       {{"GET", "/query/audio-device", {volume_reply(38), volume_reply(39)}}},
       0,
       "",
       "",
       std::vector<std::string>{"GET /query/audio-device"} + repeat("POST /keypress/VolumeUp", 2) +
           std::vector<std::string>{"GET /query/audio-device", "POST /keypress/VolumeUp"}},
      {{"--volume", "040"},
       true,
       {{"GET", "/query/audio-device", {volume_reply(43), volume_reply(40)}}},
       0,
       "",
       "",
       std::vector<std::string>{"GET /query/audio-device"} + repeat("POST /keypress/VolumeDown", 3) +
           std::vector<std::string>{"GET /query/audio-device"}},
      {{"--volume", "100"},
       true,
       {{"GET", "/query/audio-device", {volume_reply(100)}}},
       0,
       "",
       "",
       {"GET /query/audio-device", "GET /query/audio-device"}},
      {{"--volume", "0"},
       true,
       {{"GET", "/query/audio-device", {Reply::ok("<audio-device/>")}}},
       1,
       "",
       "lorvey-remote: no volume reported\n",
       {"GET /query/audio-device"}},
      {{"--volume", "30"},
       true,
       {{"GET", "/query/audio-device", {Reply::http(404)}}},
       1,
       "",
       "lorvey-remote: {tv}: HTTP 404\n",
       {"GET /query/audio-device"}},
      {{"--volume", "101"}, true, {}, 1, "", std::string(BAD_VOLUME), {}},
      {{"--volume", "-1"}, true, {}, 1, "", std::string(BAD_VOLUME), {}},
      {{"--volume", "4x"}, false, {}, 1, "", std::string(BAD_VOLUME), {}},
      {{"--volume", ""}, true, {}, 1, "", std::string(BAD_VOLUME), {}},
      {{"--volume", "+"}, true, {}, 1, "", std::string(BAD_VOLUME), {}},
      {{"--volume", " 40"}, true, {}, 1, "", std::string(BAD_VOLUME), {}},
      {{"--volume", "4294967336"}, true, {}, 1, "", std::string(BAD_VOLUME), {}},  // 40 after overflow
      {{"--volume", "50"}, false, {}, 1, "", std::string(NO_TV), {}},
      // Launch: the id is checked before the saved TV.
      {{"--launch", "12"}, true, {}, 0, "", "", {"POST /launch/12"}},
      {{"--launch", "dev.app_1"}, true, {}, 0, "", "", {"POST /launch/dev.app_1"}},
      {{"--launch", "12/34"}, true, {}, 1, "", std::string(UNKNOWN), {}},
      {{"--launch", ""}, true, {}, 1, "", std::string(UNKNOWN), {}},
      {{"--launch", "12?x=1"}, true, {}, 1, "", std::string(UNKNOWN), {}},
      {{"--launch", "a b"}, false, {}, 1, "", std::string(UNKNOWN), {}},
      {{"--launch", "12"}, false, {}, 1, "", std::string(NO_TV), {}},
      {{"--launch", "999"},
       true,
       {{"POST", "/launch/999", {Reply::http(404)}}},
       1,
       "",
       "lorvey-remote: {tv}: HTTP 404\n",
       {"POST /launch/999"}},
      // Routines: by name in any case, the sleep step's note, a failing step stops the rest.
      {{"--routine", "SLEEPY"},
       true,
       {},
       0,
       "",
       std::string(SLEEP_NOTE),
       {"POST /keypress/InputHDMI1", "POST /keypress/PowerOff"}},
      {{"--routine", "sleepy"},
       true,
       {{"POST", "/keypress/InputHDMI1", {Reply::http(403)}}},
       1,
       "",
       std::string(REFUSED),
       {"POST /keypress/InputHDMI1"}},
      {{"--routine", "Empty"}, true, {}, 0, "", "", {}},
      {{"--routine", "Empty"}, false, {}, 1, "", std::string(NO_TV), {}},
      {{"--routine", "nope"}, false, {}, 1, "", "lorvey-remote: no routine called nope\n", {}},
      {{"--routine", "Sleepy "}, true, {}, 1, "", "lorvey-remote: no routine called Sleepy \n", {}},
  };
  return all;
}

TEST_F(CommandLine, ArgumentsSavedTvAndRepliesGiveExitCodeOutputAndRequests) {
  // Tells whether "host" is on disk now, so the file is written or removed just when a case
  // differs from the one before.
  bool saved = false;
  for (const auto& c : cases()) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + (c.saved_tv ? " with a saved TV" : " without a TV"));
    if (c.saved_tv != saved) {
      if (c.saved_tv) {
        save_tv();
      } else {
        std::filesystem::remove(*data_path("host"));
      }
      saved = c.saved_tv;
    }
    // Without this a reply set for an earlier case, such as the 403 for Home, would answer later
    // ones.
    tv.clear_routes();
    for (const auto& r : c.tv_replies) tv.on(r.method, r.path, r.replies);
    const std::size_t before = tv.request_count();

    auto result = run(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, with_tv(c.err, tv));
    auto seen = seen_by(tv);
    // Drops the requests of earlier cases, so that the comparison covers this run alone.
    seen.erase(seen.begin(), seen.begin() + static_cast<long>(before));
    EXPECT_EQ(seen, c.seen);
  }
}

TEST_F(CommandLine, EveryKeyNameAndAliasInAnyLetterCase) {
  // As typed, and the key the TV must see.
  const std::pair<std::string, std::string> keys[] = {
      {"Home", "Home"},
      {"home", "Home"},
      {"HOME", "Home"},
      {"back", "Back"},
      {"Select", "Select"},
      {"up", "Up"},
      {"DOWN", "Down"},
      {"Left", "Left"},
      {"rIGHT", "Right"},
      {"Play", "Play"},
      {"rev", "Rev"},
      {"fwd", "Fwd"},
      {"instantreplay", "InstantReplay"},
      {"Info", "Info"},
      {"BACKSPACE", "Backspace"},
      {"Enter", "Enter"},
      {"search", "Search"},
      {"volumeup", "VolumeUp"},
      {"VolumeDown", "VolumeDown"},
      {"VOLUMEMUTE", "VolumeMute"},
      {"PowerToggle", "PowerToggle"},
      {"poweron", "PowerOn"},
      {"PowerOff", "PowerOff"},
      {"channelup", "ChannelUp"},
      {"ChannelDown", "ChannelDown"},
      {"inputhdmi1", "InputHDMI1"},
      {"InputHDMI2", "InputHDMI2"},
      {"INPUTHDMI3", "InputHDMI3"},
      {"InputHdmi4", "InputHDMI4"},
      {"inputav1", "InputAV1"},
      {"InputTuner", "InputTuner"},
      {"findremote", "FindRemote"},
      // The aliases.
      {"Mute", "VolumeMute"},
      {"mute", "VolumeMute"},
      {"Power", "PowerToggle"},
      {"POWER", "PowerToggle"},
      {"OK", "Select"},
      {"ok", "Select"},
      {"PlayPause", "Play"},
      {"playpause", "Play"},
  };
  save_tv();
  // What is typed may be in any case, but the TV must see the exact spelling in the second column.
  // Each of the thirty names has a row, so a key added to the program needs one here as well as a
  // new count below.
  for (const auto& [typed, sent] : keys) {
    SCOPED_TRACE(typed);
    const std::size_t before = tv.request_count();
    auto result = run({"--key", typed});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    auto seen = seen_by(tv);
    // Compares the whole list, so a key sent twice fails too.
    EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<long>(before), seen.end()),
              std::vector<std::string>{"POST /keypress/" + sent});
  }
  // Thirty names and four aliases; nothing else is a key.
  EXPECT_EQ(CLI_KEY_NAMES.size(), 30u);
  // Near misses, asked of the resolver directly: a name cut short, one without its prefix, one
  // with a digit too many and one with a letter outside ASCII.
  for (auto name : {"Lit_a", "Volume", "Input", "HDMI1", "Backspace2", "Sleep", "K\xC3\xA9y"}) {
    EXPECT_EQ(resolve_cli_key(name), std::nullopt) << name;
  }
}

TEST_F(CommandLine, RoutineWaitsThreeSecondsAfterPowerOn) {
  save_tv();
  // The routine wants 20: a first reading of 18 makes two presses, and the second reading of 20
  // needs no correction.
  tv.on("GET", "/query/audio-device", std::vector<Reply>{volume_reply(18), volume_reply(20)});
  auto result = run({"--routine", "movie night"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  // The first "Movie Night" in file order, not the later "movie night".
  const auto requests = tv.requests();
  EXPECT_EQ(seen_by(tv), (std::vector<std::string>{"POST /keypress/PowerOn", "POST /launch/12",
                                                   "GET /query/audio-device", "POST /keypress/VolumeUp",
                                                   "POST /keypress/VolumeUp", "GET /query/audio-device"}));
  ASSERT_GE(requests.size(), 2u);
  // Taken from the times the TV received the requests, so the start of the program is not counted.
  // The lower bound is strict because the wait must be complete before the launch is sent; the
  // upper one has slack for slow machines.
  EXPECT_GE(requests[1].at - requests[0].at, 3s);
  EXPECT_LT(requests[1].at - requests[0].at, 3s + test::scaled(1s));
}

// In the same process with a manual clock: the waits a routine makes.
TEST_F(CommandLine, RoutineWaitsGoThroughTheClock) {
  save_tv();
  // Replaces the routines from SetUp. "Timed" mixes steps that wait with steps that don't, and
  // "Cold" begins with the step that will fail.
  EXPECT_TRUE(write_setting("routines",
                            "[Timed]\nkey PowerOn\nwait 5\nkey PowerOff\nvolume 10\nsleep 20\nwait 0\nkey InputTuner\n"
                            "[Cold]\nkey PowerOn\nkey InputAV1\n")
                  .ok());
  // The level asked for is already set, so the volume step makes its two queries and no presses.
  tv.on("GET", "/query/audio-device", volume_reply(10));

  struct Run {
    std::string routine;
    std::vector<Route> replies;
    int exit_code;
    std::string err;
    // The waits asked of the clock, in order. The manual clock records them, so the test checks
    // exact lengths without spending the time.
    std::vector<Clock::duration> sleeps;
    std::vector<std::string> seen;
  };
  // In "timed", 3 s follow PowerOn, 5 s come from "wait 5", 600 ms part the two volume readings,
  // and "wait 0" still asks for a wait of 0 s. The sleep step adds no wait, just the note, and
  // neither PowerOff nor InputTuner is followed by one.
  const Run runs[] = {
      {"timed",
       {},
       0,
       std::string(SLEEP_NOTE),
       {3s, 5s, 600ms, 0s},
       {"POST /keypress/PowerOn", "POST /keypress/PowerOff", "GET /query/audio-device", "GET /query/audio-device",
        "POST /keypress/InputTuner"}},
      // A PowerOn that fails waits for nothing and ends the run.
      {"COLD",
       {{"POST", "/keypress/PowerOn", {Reply::http(503)}}},
       1,
       "lorvey-remote: {tv}: HTTP 503\n",
       {},
       {"POST /keypress/PowerOn"}},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.routine);
    // Routes stay set for the runs that follow. "timed" presses PowerOn as well, so it has to come
    // before the run that makes PowerOn fail.
    for (const auto& route : r.replies) tv.on(route.method, route.path, route.replies);
    const std::size_t before = tv.request_count();
    // A new clock for each run, so the recorded waits start empty.
    ManualClock clock;
    std::ostringstream out, err;
    // The arguments go in without the program's name, which run() adds for the spawned program.
    EXPECT_EQ(run_command_line({"--routine", r.routine}, out, err, clock), r.exit_code);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), with_tv(r.err, tv));
    EXPECT_EQ(clock.sleeps(), r.sleeps);
    auto seen = seen_by(tv);
    EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<long>(before), seen.end()), r.seen);
  }
}

// The saved TV and the routines where the settings folder holds them in odd
// ways: what the command line does and says, and that it changes nothing on
// disk. In this process, so that file permissions bind it even under root.
TEST(CommandLineSettings, FoundThroughLinksOrTheReasonIsSaid) {
  using test::Scene;
  // One TV serves the whole table, while each case gets a settings folder of its own.
  FakeTv tv;
  struct Case {
    const char* what;
    // Lays out the settings folder before the run. It is called while the test is still in charge,
    // so it can create files that the command line will then be unable to read.
    std::function<void(const Scene&)> make;
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // "{folder}" stands for the settings folder, "{tv}" for the TV's address
    std::vector<std::string> seen;
  };
  auto in_folder = [](const Scene& s, const char* key) { return s.folder() / key; };
  // The start of the messages for settings that can't be read. The name of the setting follows,
  // except where the folder itself can't be opened.
  const std::string failed = "lorvey-remote: Couldn't read the settings in {folder}: ";
  // A setting that is absent or blank counts as no TV, but one that can't be read is reported with
  // its reason. Host and routines differ in two ways: host is limited to 64 KiB and must be UTF-8,
  // while routines may reach 16 MiB and a stray byte in them reads as U+FFFD. Control characters
  // are shown as text like \x1b, so that a terminal does not act on them.
  const Case cases[] = {
      {"the folder a link into another",
       [&](const Scene& s) {
         // Makes the settings folder a link, so the host file put in the other folder is what the
         // program must find through it.
         test::folder_link(s);
         test::put(s.elsewhere() / "host", tv.address());
       },
       {"--key", "Home"},
       0,
       "",
       {"POST /keypress/Home"}},
      {"host a link to a file elsewhere",
       [&](const Scene& s) { test::link_to_elsewhere(s, "host", tv.address() + "\n"); },
       {"--key", "Home"},
       0,
       "",
       {"POST /keypress/Home"}},
      {"no host", [](const Scene&) {}, {"--key", "Home"}, 1, std::string(NO_TV), {}},
      {"host of white space only",
       [&](const Scene& s) { test::put(in_folder(s, "host"), " \n"); },
       {"--key", "Home"},
       1,
       std::string(NO_TV),
       {}},
      {"a folder the user may not open",
       [&](const Scene& s) { test::make_folder_unreadable(s.folder(), in_folder(s, "host"), tv.address()); },
       {"--key", "Home"},
       1,
       failed + "Permission denied\n",
       {}},
      {"a host file the user may not read",
       [&](const Scene& s) { test::make_unreadable(in_folder(s, "host"), tv.address()); },
       {"--volume", "20"},
       1,
       failed + "host: Permission denied\n",
       {}},
      {"host a folder",
       [&](const Scene& s) { fs::create_directories(in_folder(s, "host")); },
       {"--launch", "12"},
       1,
       failed + "host: Is a directory\n",
       {}},
      {"host of 100 MB",
       [&](const Scene& s) { test::put_sparse(in_folder(s, "host"), 100'000'000); },
       {"--key", "Home"},
       1,
       failed + "host: larger than 64 KiB\n",
       {}},
      {"host not UTF-8",
       [&](const Scene& s) { test::put(in_folder(s, "host"), "10.0.0.\xFF"); },
       {"--key", "Home"},
       1,
       failed + "host: not UTF-8 text\n",
       {}},
      {"host with escape sequences",
       [&](const Scene& s) { test::put(in_folder(s, "host"), "\x1B]0;owned\x07\x1B[2J:x"); },
       {"--key", "Home"},
       1,
       "lorvey-remote: Couldn't find \\x1b]0;owned\\x07\\x1b[2J:x on the network. Check the address and that "
       "the TV is on.\n",
       {}},
      {"routines with a Latin-1 byte",
       [&](const Scene& s) {
         // The TV has to be saved too, because this routine is meant to run and send its key.
         test::put(in_folder(s, "host"), tv.address());
         // The name holds one Latin-1 byte. The routine is then asked for with U+FFFD in that
         // place, the way the name reads once loaded. The literal is split so that the e after the
         // escape is not taken as a hex digit.
         test::put(in_folder(s, "routines"),
                   "[Soir\xE9"
                   "e]\nkey PowerOff\n");
       },
       {"--routine",
        "Soir\uFFFD"
        "e"},
       0,
       "",
       {"POST /keypress/PowerOff"}},
      {"routines the user may not read",
       [&](const Scene& s) {
         // With a readable host, the routines are the one thing left that can fail.
         test::put(in_folder(s, "host"), tv.address());
         test::make_unreadable(in_folder(s, "routines"), "[Evening]\nkey PowerOff\n");
       },
       {"--routine", "Evening"},
       1,
       failed + "routines: Permission denied\n",
       {}},
      {"routines over 16 MiB",
       [&](const Scene& s) {
         test::put(in_folder(s, "host"), tv.address());
         // One MiB over the limit. The file is sparse, so its size is reported in full while it
         // takes hardly any room on disk.
         test::put_sparse(in_folder(s, "routines"), 17 * 1024 * 1024);
       },
       {"--routine", "Evening"},
       1,
       failed + "routines: larger than 16 MiB\n",
       {}},
      {"a routine name with escape sequences asked for",
       [](const Scene&) {},
       {"--routine", "\x1B[2J"},
       1,
       "lorvey-remote: no routine called \\x1b[2J\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so no links or permissions carry over from the one before.
    Scene scene;
    c.make(scene);
    // Taken after the case has laid out its files and before the run, so a difference at the end
    // can come from the run alone.
    const auto before = scene.tree();
    const std::size_t requests = tv.request_count();
    ManualClock clock;
    std::ostringstream out, err;
    {
      // Held for the call and no longer: the folder is laid out before it and read again after it.
      // Under root the unreadable files could otherwise be read and those cases would fail.
      test::FilePermissionsBind bind;
      ASSERT_TRUE(bind.ok());
      EXPECT_EQ(run_command_line(c.args, out, err, clock), c.exit_code);
    }
    std::string expected_err = with_tv(c.err, tv);
    // The folder is known once the scene exists, so it is filled in here. One replacement is
    // enough, as no message names the folder twice; 8 is the length of the mark.
    if (const auto at = expected_err.find("{folder}"); at != std::string::npos)
      expected_err.replace(at, 8, scene.folder().string());
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), expected_err);
    auto seen = seen_by(tv);
    EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<long>(requests), seen.end()), c.seen);
    // Reading the settings must leave the folder as it was, also when it fails: no file created,
    // mended or removed.
    EXPECT_EQ(scene.tree(), before);
  }
}

TEST_F(CommandLine, UnreachableTvGivesTheClientSentence) {
  save_tv();
  // The address stays saved while nothing listens on it any more, so the connection is refused at
  // once and not timed out.
  tv.stop_listening();
  auto result = run({"--key", "Home"});
  EXPECT_EQ(result.exit_code, 1);
  // The client's own sentence, with the address, follows the program's name.
  EXPECT_EQ(result.err, fmt::format("lorvey-remote: {}: Connection refused\n", tv.address()));
}

// The real limit, in the real program: a TV that sends its reply one byte
// every 2 s (never long enough for the per-read time-out) is given up on
// 10 s after the connect.
TEST(CommandLineLimit, ATricklingTvIsGivenUpOnAtTheExchangeLimit) {
  // The test runs in a network namespace of its own. Where the system doesn't allow one, it is
  // skipped and not failed.
  test::NetNs ns;
  if (!ns.ok()) LORVEY_SKIP() << ns.error();
  // Kept until the end of the test, because the TV's socket and the program started later both
  // have to be inside. The TV is therefore created after this line.
  auto inside = ns.enter();
  test::TempDir dir;
  test::ScopedHome home(dir);
  FakeTv tv;
  // Each byte arrives before a single read would give up, so just a limit on the whole exchange
  // can end it.
  tv.on("POST", "/keypress/Home", Reply::ok().trickled(2s));
  EXPECT_TRUE(write_setting("host", tv.address()).ok());

  SpawnOptions options;
  options.out = ChildOutput::capture;
  options.err = ChildOutput::capture;
  // Far above the 10 s limit under test, so the program must stop by itself and is not stopped by
  // this.
  options.timeout = 60s;
  auto result = spawn_program({LORVEY_PROGRAM, "--key", "Home"}, options);
  // Read as soon as the program has ended, before the checks, so that they add nothing to the time
  // measured.
  const auto end = std::chrono::steady_clock::now();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_code, 1);
  EXPECT_EQ(result->err, fmt::format("lorvey-remote: {}: Connection timed out\n", tv.address()));
  // Timed from the request's arrival, just after the connect: the start of
  // a sanitized program on a busy machine is no part of the limit.
  ASSERT_EQ(tv.request_count(), 1u);
  const auto took = end - tv.requests()[0].at;
  // The limit runs from the connect, a little before the request arrives, so the time measured
  // here may fall slightly short of it. The 200 ms allow for that, and the scaled 2 s for the
  // program's way out on a slow machine.
  EXPECT_GE(took, ECP_EXCHANGE_LIMIT - 200ms);
  EXPECT_LT(took, ECP_EXCHANGE_LIMIT + test::scaled(2s));
}

}  // namespace
}  // namespace lorvey
