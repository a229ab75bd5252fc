/*
 * Pins down the routines text format and the rules for editing its file. Text goes through
 * parse_routines into a list of named routines with typed steps, and format_routines turns such a
 * list back into text. The first tests feed strings to these two; the later ones go through
 * load_routines, read_routines and save_routines on files in a temporary home or scene. The file
 * tests read, add one routine and save, then compare the whole folder tree, because a save must
 * leave the disk alone when the read before it failed or was cut short.
 */
#include "settings/routines.h"

#include <functional>

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "settings/settings_fixture.h"
#include "support/file_permissions.h"
#include "support/temp_dir.h"

namespace lorvey {
namespace {

namespace fs = std::filesystem;
using step::Key;
using step::Launch;
using step::SleepTimer;
using step::Volume;
using step::Wait;

TEST(Routines, ReadsAHeaderAndItsSteps) {
  const auto routines = parse_routines("[Evening]\nkey PowerOn\nlaunch 12 Movie Club\nwait 5\n");
  const std::vector<Routine> expected{{"Evening", {Key{"PowerOn"}, Launch{"12", "Movie Club"}, Wait{5}}}};
  EXPECT_EQ(routines, expected);
}

// One line under a header: the step it gives, or nothing when it is skipped.
TEST(Routines, StepLines) {
  // The command word ends at the first space, and what follows is trimmed for keys and numbers, so
  // "key  PowerOn" works. A launch id ends at its first space, so "launch  12" has an empty id and
  // is skipped. A tab does not separate: in "launch 12\tFoo" it would belong to the id, where it
  // is not allowed. 4294967296 is 2 to the 32nd and would wrap to a valid 0 in 32 bits; it must be
  // refused instead. A minus sign is refused even before 0.
  struct Case {
    std::string line;
    std::optional<RoutineStep> step;
  } cases[] = {
      // keys: the eight names exactly, argument trimmed
      {"key PowerOn", Key{"PowerOn"}},
      {"key  PowerOn", Key{"PowerOn"}},
      {"key PowerOn \t", Key{"PowerOn"}},
      {"   volume 5   ", Volume{5}},
      {"key PowerOff", Key{"PowerOff"}},
      {"key InputHDMI1", Key{"InputHDMI1"}},
      {"key InputHDMI2", Key{"InputHDMI2"}},
      {"key InputHDMI3", Key{"InputHDMI3"}},
      {"key InputHDMI4", Key{"InputHDMI4"}},
      {"key InputAV1", Key{"InputAV1"}},
      {"key InputTuner", Key{"InputTuner"}},
      {"key poweron", std::nullopt},
      {"key Home", std::nullopt},
      {"key InputHDMI5", std::nullopt},
      {"Key PowerOn", std::nullopt},
      {"key\tPowerOn", std::nullopt},  // only the byte 32 separates
      {"key", std::nullopt},
      // launches: id of [A-Za-z0-9._], then the trimmed display name
      {"launch 12", Launch{"12", ""}},
      {"launch 12 ", Launch{"12", ""}},
      {"launch tvinput.hdmi1 HDMI 1", Launch{"tvinput.hdmi1", "HDMI 1"}},
      {"launch a_B.9 x", Launch{"a_B.9", "x"}},
      {"launch 12   Movie Club   ", Launch{"12", "Movie Club"}},
      {"launch 12/3 Foo", std::nullopt},
      {"launch 12\tFoo", std::nullopt},
      {"launch", std::nullopt},
      {"launch ", std::nullopt},
      {"launch  12", std::nullopt},  // empty id
      {"launch caf\xC3\xA9 x", std::nullopt},
      // numbers: optional '+', digits only, within range
      {"volume 0", Volume{0}},
      {"volume 100", Volume{100}},
      {"volume +20", Volume{20}},
      {"volume 007", Volume{7}},
      {"volume  5", Volume{5}},
      {"volume 101", std::nullopt},
      {"volume 4294967296", std::nullopt},
      {"volume -0", std::nullopt},
      {"volume 1 2", std::nullopt},
      {"volume", std::nullopt},
      {"volume\xC2\xA0"
       "5",
       std::nullopt},  // a no-break space does not separate
      {"sleep 0", SleepTimer{0}},
      {"sleep 1440", SleepTimer{1440}},
      {"sleep 1441", std::nullopt},
      {"sleep -5", std::nullopt},
      {"sleep 1e3", std::nullopt},
      {"wait 0", Wait{0}},
      {"wait 60", Wait{60}},
      {"wait 61", std::nullopt},
      {"wait 5s", std::nullopt},
      {"wait \xEF\xBC\x95", std::nullopt},  // a full-width digit
      {"Wait 5", std::nullopt},
      {"power on", std::nullopt},
      {"", std::nullopt},
  };
  // A skipped line costs only itself: the routine is still there, with no steps.
  for (const auto& c : cases) {
    const auto routines = parse_routines("[R]\n" + c.line + "\n");
    ASSERT_EQ(routines.size(), 1u) << c.line;
    std::vector<RoutineStep> expected;
    if (c.step) expected.push_back(*c.step);
    EXPECT_EQ(routines[0].steps, expected) << c.line;
  }
}

TEST(Routines, Headers) {
  // A header is a line that, once trimmed, starts with [ and ends with a separate ], so a lone "["
  // is none. The name is everything between the outer two, untrimmed: "[a] [b]" gives "a] [b" and
  // "[ Morning ]" keeps its spaces. Brackets win over step words, as in "[key PowerOn]".
  struct Case {
    std::string line;
    std::optional<std::string> name;  // nothing: not a header
  } cases[] = {
      {"[Evening]", "Evening"}, {"[]", ""},           {"[ Morning ]", " Morning "},
      {"  [Night]\t", "Night"}, {"[[x]]", "[x]"},     {"[key PowerOn]", "key PowerOn"},
      {"[a] [b]", "a] [b"},     {"[", std::nullopt},  {"]", std::nullopt},
      {"[a", std::nullopt},     {"a]", std::nullopt}, {"x [a]", std::nullopt},
  };
  for (const auto& c : cases) {
    // The wait step shows which routine is open after the line: a new second one if it was a
    // header, otherwise still [first].
    const auto routines = parse_routines("[first]\n" + c.line + "\nwait 1\n");
    if (c.name) {
      ASSERT_EQ(routines.size(), 2u) << c.line;
      EXPECT_EQ(routines[1].name, *c.name) << c.line;
      EXPECT_EQ(routines[1].steps, std::vector<RoutineStep>{Wait{1}}) << c.line;
    } else {
      ASSERT_EQ(routines.size(), 1u) << c.line;
      EXPECT_EQ(routines[0].steps, std::vector<RoutineStep>{Wait{1}}) << c.line;
    }
  }
}

TEST(Routines, FileStructure) {
  // Line ends are found before headers, so "[A\r]" is the two lines "[A" and "]", neither a
  // header. A carriage return followed by a line feed counts once. One byte-order mark is dropped
  // at the very start; a second one stays in its line, which then no longer begins with [ and is
  // skipped. Each invalid byte becomes U+FFFD: "PowerOn\xFF" is then no known key, while a name
  // simply keeps the replacement. The three bytes of an encoded surrogate give three of them.
  struct Case {
    std::string text;
    std::vector<Routine> routines;
  } cases[] = {
      {"", {}},
      {"key PowerOn\nwait 3\n", {}},                      // steps before any header are dropped
      {"volume 5\n[A]\nvolume 6", {{"A", {Volume{6}}}}},  // last line without a line feed
      {"[A]\r\nkey PowerOn\r\n\r\n[B]\r\n", {{"A", {Key{"PowerOn"}}}, {"B", {}}}},
      {"[A]\n\n  \nnonsense\nwait 2\n[A]\nwait 3\n",
       {{"A", {Wait{2}}}, {"A", {Wait{3}}}}},  // same names stay separate, file order kept
      {"[A]\nwait 1\nwait 99\nsleep 30\nkey Home\nvolume 10\n", {{"A", {Wait{1}, SleepTimer{30}, Volume{10}}}}},
      {"[A\r]\n", {}},  // a carriage return alone ends a line too
      {"[A]\r\r\n", {{"A", {}}}},
      {"[A]\rkey PowerOn\r[B]\rwait 2", {{"A", {Key{"PowerOn"}}}, {"B", {Wait{2}}}}},
      {"[A]\n\rwait 1\r\n\n\rwait 2\r", {{"A", {Wait{1}, Wait{2}}}}},  // all three, mixed
      {"\xEF\xBB\xBF[A]\nwait 1\n", {{"A", {Wait{1}}}}},               // a byte-order mark first
      {"\xEF\xBB\xBF\xEF\xBB\xBF[A]\n[B]\n", {{"B", {}}}},             // only the first one
      {"[A]\n\xEF\xBB\xBF[B]\n", {{"A", {}}}},                         // not further down
      // Bytes that are not UTF-8 spoil nothing but where they stand.
      {"[Soir\xE9"
       "e]\nlaunch 12 Caf\xE9\n[B]\nwait 1\n",
       {{"Soir\uFFFD"
         "e",
         {Launch{"12", "Caf\uFFFD"}}},
        {"B", {Wait{1}}}}},
      {"[A]\nkey PowerOn\xFF\nwait\xC0 2\nwait 3\n", {{"A", {Wait{3}}}}},  // bad arguments skip their line
      {"[A]\n\xFF\xFE\n[B]\n", {{"A", {}}, {"B", {}}}},
      {"[\xED\xA0\x80]\n", {{"\uFFFD\uFFFD\uFFFD", {}}}},  // an encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(parse_routines(c.text), c.routines) << c.text;
}

TEST(Routines, WriterGrammar) {
  const std::vector<Routine> routines{
      {"Evening", {Key{"PowerOn"}, Launch{"12", "Movie Club"}, Volume{20}, SleepTimer{30}, Wait{5}}},
      {"Two\nLines", {Launch{"837", "You\nTube"}, Launch{"tvinput.dtv", ""}}},
      {"", {}},
  };
  // Line feeds in names become spaces, since a raw one would start a new line. A launch without a
  // name keeps the space after its id, and a routine without a name is written as [].
  EXPECT_EQ(format_routines(routines),
            "[Evening]\n"
            "key PowerOn\n"
            "launch 12 Movie Club\n"
            "volume 20\n"
            "sleep 30\n"
            "wait 5\n"
            "[Two Lines]\n"
            "launch 837 You Tube\n"
            "launch tvinput.dtv \n"
            "[]\n");
  EXPECT_EQ(format_routines({}), "");
}

TEST(Routines, WrittenTextReadsBackTheSame) {
  // Only values the reader accepts. Inner double spaces in a launch name and outer spaces in a
  // routine name are here because the reader trims the first only at its ends and the second not
  // at all.
  const std::vector<std::vector<Routine>> lists{
      {},
      {{"Evening", {Key{"PowerOn"}, Launch{"12", "Movie Club"}, Wait{5}}}},
      {{"", {}}, {" spaced ", {Volume{0}, Volume{100}}}, {"[x]", {SleepTimer{1440}, Wait{60}}}},
      {{"Caf\xC3\xA9 \xE2\x98\x85", {Launch{"a.b_C", "R\xC3\xA9sum\xC3\xA9  twice"}, Launch{"1", ""}}}},
      {{"Inputs",
        {Key{"InputHDMI1"}, Key{"InputHDMI2"}, Key{"InputHDMI3"}, Key{"InputHDMI4"}, Key{"InputAV1"}, Key{"InputTuner"},
         Key{"PowerOff"}}}},
  };
  for (const auto& routines : lists) {
    const std::string text = format_routines(routines);
    EXPECT_EQ(parse_routines(text), routines) << text;
  }
  // Line feeds in names do not survive, but nothing else breaks.
  const auto read = parse_routines(format_routines({{"a\nb", {Launch{"9", "c\nd"}, Wait{1}}}}));
  EXPECT_EQ(read, (std::vector<Routine>{{"a b", {Launch{"9", "c d"}, Wait{1}}}}));
  // A channel id from the TV cannot smuggle in a step of its own.
  const auto smuggled =
      parse_routines(format_routines({{"R", {Launch{"12\nkey PowerOff", "x"}, Key{"PowerOn\nwait 9"}}}}));
  // The line feeds are written as spaces. The launch becomes "launch 12 key PowerOff x", read as
  // id 12 with the rest as its name; the key becomes "key PowerOn wait 9", which is none of the
  // eight names, so it is skipped.
  EXPECT_EQ(smuggled, (std::vector<Routine>{{"R", {Launch{"12", "key PowerOff x"}}}}));
}

TEST(Routines, LoadsTheRoutinesSetting) {
  test::TempDir dir;
  test::ScopedHome home(dir);
  EXPECT_TRUE(load_routines().empty());
  // The blank lines around the text are ignored when it is read.
  EXPECT_TRUE(write_setting("routines", "\n[Evening]\nkey PowerOn\nwait 5\n\n").ok());
  EXPECT_EQ(load_routines(), (std::vector<Routine>{{"Evening", {Key{"PowerOn"}, Wait{5}}}}));
  EXPECT_TRUE(write_setting("routines", "[Evening]\nkey PowerOn\n[Bad \xFF]\n").ok());
  EXPECT_EQ(load_routines(), (std::vector<Routine>{{"Evening", {Key{"PowerOn"}}}, {"Bad \uFFFD", {}}}));
}

// The Latin-1 routines with other line ends.
constexpr std::string_view THREE_LF = test::LATIN1_ROUTINES;
// The same three routines as THREE_LF. The literal is split after \xE9 because a hex escape takes
// in every hex digit that follows, and the next letter is an e.
constexpr std::string_view THREE_BOM_CRLF =
    "\xEF\xBB\xBF[Evening]\r\nkey PowerOn\r\nlaunch 12 Soir\xE9"
    "e\r\n[Morning]\r\nkey PowerOff\r\n"
    "[Night]\r\nsleep 30\r\n";
// The last line has no line end, so the end of the text must finish it.
constexpr std::string_view THREE_CR =
    "[Evening]\rkey PowerOn\rlaunch 12 Soir\xE9"
    "e\r[Morning]\rkey PowerOff\r[Night]\rsleep 30";
// One expected text for all three sources: their differing line ends and byte-order mark make no
// difference to what a save writes.
constexpr std::string_view FOUR_WRITTEN = test::LATIN1_ROUTINES_AND_A_NEW_ONE;

// The routines file in every odd place: what is read, and what an edit
// (one routine added) leaves on disk. Only a file that was read, or that
// is not there, is ever replaced.
TEST(RoutinesFile, EditsReplaceOnlyWhatWasRead) {
  using test::Scene;
  const std::vector<Routine> three{{"Evening",
                                    {Key{"PowerOn"}, Launch{"12",
                                                            "Soir\uFFFD"
                                                            "e"}}},
                                   {"Morning", {Key{"PowerOff"}}},
                                   {"Night", {SleepTimer{30}}}};
  auto file = [](const Scene& s) { return s.folder() / "routines"; };
  // The returned function outlives this call, so it holds its own copy of the text view; the views
  // given to it point at string literals.
  auto put_file = [&](std::string_view text) { return [&, text](const Scene& s) { test::put(file(s), text); }; };
  // An empty reason goes with a place for the edit to land, and a filled one with null.
  // folder_failed says whether the failure names the folder or the file in it.
  struct Case {
    const char* what;
    std::function<void(const Scene&)> make;
    std::vector<Routine> read;
    std::string reason;  // empty: it reads
    bool folder_failed;
    std::function<fs::path(const Scene&)> written;  // where the edit lands; null: nowhere
    std::string_view written_text;
  };
  // A missing and an empty file both count as read, with no routines, so an edit may write them.
  // Through a link the edit lands in the target, and the link itself has to stay. The oversized
  // file is 16 MiB plus one byte, the first size past the limit.
  const Case cases[] = {
      {"Latin-1 byte", put_file(THREE_LF), three, "", false, file, FOUR_WRITTEN},
      {"byte-order mark and CRLF", put_file(THREE_BOM_CRLF), three, "", false, file, FOUR_WRITTEN},
      {"carriage returns alone", put_file(THREE_CR), three, "", false, file, FOUR_WRITTEN},
      {"no file yet",
       [](const Scene& s) { fs::create_directories(s.folder()); },
       {},
       "",
       false,
       file,
       "[New routine]\n"},
      {"empty file", put_file(""), {}, "", false, file, "[New routine]\n"},
      {"link into a dotfile folder", [](const Scene& s) { test::link_to_elsewhere(s, "routines", THREE_LF); }, three,
       "", false, [](const Scene& s) { return s.elsewhere() / "routines"; }, FOUR_WRITTEN},
      {"a folder in its place",
       [&](const Scene& s) { test::put(file(s) / "inside", THREE_LF); },
       {},
       "Is a directory",
       false,
       nullptr,
       ""},
      {"a file the user may not read",
       [&](const Scene& s) { test::make_unreadable(file(s), THREE_LF); },
       {},
       "Permission denied",
       false,
       nullptr,
       ""},
      {"a folder the user may not open",
       [&](const Scene& s) { test::make_folder_unreadable(s.folder(), file(s), THREE_LF); },
       {},
       "Permission denied",
       true,
       nullptr,
       ""},
      {"over 16 MiB",
       [&](const Scene& s) { test::put_sparse(file(s), 16 * 1024 * 1024 + 1); },
       {},
       "larger than 16 MiB",
       false,
       nullptr,
       ""},
      {"an I/O error",
       [&](const Scene& s) { test::make_io_error(file(s)); },
       {},
       "Input/output error",
       false,
       nullptr,
       ""},
      {"loop of links",
       [](const Scene& s) { test::link_loop(s, "routines"); },
       {},
       "Too many levels of symbolic links",
       false,
       nullptr,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    c.make(scene);
    // Taken before anything is read, and changed below only for the one file an edit may write.
    auto expected = scene.tree();
    std::optional<ReadFailure> failure;
    if (!c.reason.empty())
      failure = ReadFailure{scene.folder(), c.folder_failed ? scene.folder() : file(scene), c.reason};
    {
      test::FilePermissionsBind bind;
      ASSERT_TRUE(bind.ok());
      RoutinesRead read = read_routines();
      EXPECT_EQ(read.routines, c.read);
      EXPECT_EQ(read.failure, failure);
      EXPECT_EQ(load_routines(), c.read);
      // After a failed read this list holds the new routine alone; saving it would wipe out the
      // contents that could not be read, so the save has to refuse with the same failure.
      std::vector<Routine> edited = read.routines;
      edited.push_back({"New routine", {}});
      const RoutinesSave save = save_routines(edited);
      EXPECT_EQ(save.unreadable, failure);
      EXPECT_EQ(save.ok(), !failure) << save.written.error();
    }
    if (c.written) {
      const std::string name = scene.name_of(c.written(scene));
      expected[name] = test::written_entry(expected, name, c.written_text);
    }
    // Comparing the whole tree also catches a stray file left beside the routines, or a link
    // replaced by a plain file.
    EXPECT_EQ(scene.tree(), expected);
  }
}

// A file with more routines, or more steps in one, than anyone keeps: the
// reader keeps the first ones and counts the rest, and a save writes
// nothing over what it did not read.
TEST(RoutinesFile, PastTheCountCapsTheRestIsCountedAndNothingIsWritten) {
  auto headers = [](std::size_t n, std::string_view header = "[r]") {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) (text += header) += '\n';
    return text;
  };
  auto waits = [](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "wait 1\n";
    return text;
  };
  // `kept` counts routines, while left_out holds routines first and steps second.
  struct Case {
    const char* what;
    std::string text;
    std::size_t kept;
    RoutinesLeftOut left_out;
    std::size_t last_steps;  // of the last routine kept
  };
  // "[]" with its line feed takes 3 bytes, so 5592405 headers make 16777215 bytes, one under the
  // size limit. The file is read, and 5582405 routines are left out.
  const std::size_t lines_in_16_mib = 16 * 1024 * 1024 / 3;
  // The caps are 10000 routines and 1000 steps in each. Steps of a routine that was itself left
  // out are not counted: the second case gives {1, 0} despite five of them. Too many steps do not
  // stop the reader either: after 1003 it reports 3 left out and still reads [next] with its one
  // step.
  const Case cases[] = {
      {"at both caps", headers(9'999) + "[last]\n" + waits(1'000), 10'000, {}, 1'000},
      {"one routine more, with steps", headers(10'000) + "[more]\n" + waits(5), 10'000, {1, 0}, 0},
      {"three steps more, then a routine", "[long]\n" + waits(1'003) + "[next]\nwait 2\n", 2, {0, 3}, 1},
      {"16 MiB of empty headers", headers(lines_in_16_mib, "[]"), 10'000, {lines_in_16_mib - 10'000, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Scene scene;
    test::put(scene.folder() / "routines", c.text);
    const auto before = scene.tree();
    RoutinesRead read = read_routines();
    // Passing a cap is reported in left_out, not as a read failure, and the routines that were
    // kept are still returned.
    EXPECT_EQ(read.failure, std::nullopt);
    ASSERT_EQ(read.routines.size(), c.kept);
    EXPECT_EQ(read.routines.back().steps.size(), c.last_steps);
    EXPECT_EQ(read.left_out, c.left_out);
    read.routines.push_back({"New routine", {}});
    const RoutinesSave save = save_routines(read.routines);
    EXPECT_EQ(save.left_out, c.left_out);
    // What blocks a save is what the read left out, not the length of the new list: the first case
    // saves 10001 routines and succeeds.
    EXPECT_EQ(save.ok(), !c.left_out.any());
    if (c.left_out.any()) {
      EXPECT_EQ(scene.tree(), before);
    }
  }
  // left_out_text gets only the counts but names the file, so a scene must exist while it is
  // called.
  test::Scene scene;
  const std::string file = (scene.folder() / "routines").string();
  EXPECT_EQ(left_out_text({}), "");
  EXPECT_EQ(left_out_text({1, 0}), "Only the first 10000 routines in " + file +
                                       " were read: 1 more routine was left out, so editing is off until the file "
                                       "holds fewer.");
  EXPECT_EQ(left_out_text({0, 3}), "Routines in " + file +
                                       " may have 1000 steps each: 3 more steps were left out, so editing is off "
                                       "until the file holds fewer.");
  // With both counts set, the two parts join into one sentence, each with its own singular or
  // plural.
  EXPECT_EQ(left_out_text({2, 1}), "Only the first 10000 routines in " + file +
                                       " were read: 2 more routines were left out, and 1 more step was left out, so "
                                       "editing is off until the file holds fewer.");
}

}  // namespace
}  // namespace lorvey
