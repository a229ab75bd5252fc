/*
 * Drives the YouTube box, its results block and the launch of a video through a headless tools
 * panel, with search threads replaced by a list of recorded jobs. A search started by a click, a
 * key or start_youtube_search lands in `jobs`; the test answers by sending messages on that job's
 * own channel, and the next h.step() takes them into app.video before it draws. Launches are read
 * back as text from the commands the panel sent. The last tests check line layout and the byline
 * directly, and a second fixture draws only the results to follow their images through the cache.
 */
#include "main/youtube_section.h"

#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <string>
#include <utility>
#include <vector>

#include "look/text_line.h"
#include "look/theme.h"
#include "main/event_handover.h"
#include "main/panels.h"
#include "main/youtube_search_ui.h"
#include "tools_fixture.h"
#include "tv/tv_fakes.h"

namespace lorvey::test::tools {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The "&t=42" tail is there to be cut off: the launch expected for this link carries LINKED_ID
// alone.
const std::string LINK = "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42";
const std::string LINKED_ID = "dQw4w9WgXcQ";

VideoResult video(std::string id, std::string title, std::string channel = "Nature Films", std::string length = "12:04",
                  std::string views = "1.2M views") {
  return VideoResult{std::move(id), std::move(title), std::move(channel), std::move(length), std::move(views)};
}

// Write callback for stb_image_write. `out` is the context pointer handed to
// stbi_write_png_to_func, here the Bytes that gathers the encoded file.
void append(void* out, void* data, int size) {
  static_cast<Bytes*>(out)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// Fills all four channels, alpha included, with `shade`, so two shades of one size give different
// files. The thumbnail test relies on that to tell png(4, 10) from png(4, 20).
std::shared_ptr<const Bytes> png(int side, std::uint8_t shade) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(side * side * 4), shade);
  Bytes out;
  stbi_write_png_to_func(append, &out, side, side, 4, px.data(), side * 4);
  return std::make_shared<const Bytes>(std::move(out));
}

// Spells out the video id and the host of a launch. Other commands go through describe(), so an
// unexpected one still turns up in the list a test compares.
std::string describe_launch(const Command& c) {
  if (const auto* l = std::get_if<cmd::LaunchContent>(&c)) return "LaunchContent " + l->video_id + " @" + l->host;
  return describe(c);
}

// The tools panel on its own frame, after the frame's hand-over, with the
// search threads replaced by a list of the jobs they were given.
class YoutubeSection : public ToolsUi {
 protected:
  YoutubeSection() {
    auto [tx, rx] = make_channel<YoutubeMessage>();
    app.video.tx = std::move(tx);
    app.video.rx = std::move(rx);
    // Installs the recorder and keeps the starter that was there. The job is listed before the
    // answer is given, so a start that reports failure is recorded too.
    saved_starter = std::exchange(youtube_search_starter(), [this](YoutubeSearchJob job) {
      jobs.push_back(std::move(job));
      return starts_work;
    });
  }
  // The recorder holds `this`, and the starter it was put into outlives the fixture, so the former
  // one has to go back before the members are gone.
  ~YoutubeSection() override { youtube_search_starter() = std::move(saved_starter); }

  void SetUp() override {
    // Polling comes before drawing, so a message sent before a step is already visible in the
    // frame that step draws.
    show([](AppState& a) {
      poll_core_events(a);
      draw_tools_panel(a);
    });
  }

  // Takes the commands out as it lists them: a second call shows only what was sent since the
  // first, which the tests use to prove that a later click sent nothing.
  std::vector<std::string> launches() {
    std::vector<std::string> out;
    for (const Command& c : taken()) out.push_back(describe_launch(c));
    return out;
  }

  // What a search thread of `job` would send.
  static void answer(const YoutubeSearchJob& job, Result<std::vector<VideoResult>> outcome) {
    // The answer carries the generation of the job it belongs to, not the current one, so
    // answering an older job gives a stale message.
    ASSERT_TRUE(job.results_tx.send(YoutubeMessage{job.generation, yt::Results{std::move(outcome)}}));
  }
  static void thumbnail(const YoutubeSearchJob& job, std::string id, std::shared_ptr<const Bytes> bytes) {
    ASSERT_TRUE(job.results_tx.send(YoutubeMessage{job.generation, yt::Thumbnail{std::move(id), std::move(bytes)}}));
  }

  // A search typed into the box and answered with `results`.
  void search_and_answer(const std::string& query, std::vector<VideoResult> results) {
    app.video.input = query;
    ASSERT_TRUE(click("Search", 1));  // the type box's own search button comes first
    ASSERT_FALSE(jobs.empty());
    // The click has just added its job, so the last one is the search to answer.
    answer(jobs.back(), std::move(results));
    h.step();
  }

  YoutubeSearchStarter saved_starter;
  std::vector<YoutubeSearchJob> jobs;
  // What the recorder returns as "the thread was started". It is read at each call, so a test can
  // change it between two searches.
  bool starts_work = true;
};

// Every field of the former search is filled first, so that the checks for empty results, error
// and thumbnails show that the start cleared them.
TEST_F(YoutubeSection, ASearchHandsItsThreadAJobOfANewGenerationWiredToTheWindow) {
  app.video.query = "old";
  app.video.results = {video("oldvideo001", "Old")};
  app.video.error = "old error";
  app.video.thumbnails["oldvideo001"] = png(2, 9);
  const std::uint64_t before = app.video.generation;

  start_youtube_search(app.video, app.core, "cats", nullptr);
  ASSERT_EQ(jobs.size(), 1u);
  const YoutubeSearchJob& job = jobs[0];
  EXPECT_EQ(job.query, "cats");
  EXPECT_EQ(job.generation, before + 1);
  EXPECT_EQ(app.video.generation, before + 1);
  {  // its repaints reach whichever window is open when the thread asks
    // The job was made before this link was put in, so the repaint can reach it only by looking
    // ui_context up when called, not by keeping the one from the start.
    auto link = std::make_shared<FakeUiLink>();
    const auto before_link = std::exchange(app.core.shared->lock()->ui_context, link);
    ASSERT_TRUE(job.repaint);
    job.repaint();
    EXPECT_EQ(link->repaints, 1);
    app.core.shared->lock()->ui_context = before_link;
  }
  EXPECT_EQ(app.video.query, "cats");
  EXPECT_TRUE(app.video.searching);
  EXPECT_THAT(app.video.results, IsEmpty());
  EXPECT_FALSE(app.video.error.has_value());
  EXPECT_THAT(app.video.thumbnails, IsEmpty());

  // What the thread sends reaches the window's hand-over.
  answer(job, std::vector<VideoResult>{video("AAAAAAAAAA1", "Cats")});
  h.step();
  EXPECT_FALSE(app.video.searching);
  EXPECT_EQ(app.video.results, std::vector<VideoResult>{video("AAAAAAAAAA1", "Cats")});
}

// Messages count only when their generation is that of the search on show. Starting a newer search
// or closing the block makes all earlier jobs stale, whatever order their answers come in.
TEST_F(YoutubeSection, OnlyTheSearchShownIsAnsweredAndAClosedOneStaysClosed) {
  start_youtube_search(app.video, app.core, "first", nullptr);
  start_youtube_search(app.video, app.core, "second", nullptr);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_NE(jobs[0].generation, jobs[1].generation);
  // The newer job answers first and both answers are taken in the same frame, so simply keeping
  // the last message would leave "First" on screen.
  answer(jobs[1], std::vector<VideoResult>{video("second00001", "Second")});
  answer(jobs[0], std::vector<VideoResult>{video("first000001", "First")});  // later, but stale
  thumbnail(jobs[0], "first000001", png(2, 1));
  h.step();
  EXPECT_EQ(app.video.query, "second");
  EXPECT_EQ(app.video.results, std::vector<VideoResult>{video("second00001", "Second")});
  EXPECT_THAT(app.video.thumbnails, IsEmpty());
  EXPECT_EQ(count("Second"), 1);
  EXPECT_EQ(count("First"), 0);

  // Closed while searching: hidden at once, its answers dropped.
  start_youtube_search(app.video, app.core, "third", nullptr);
  h.step();
  ASSERT_TRUE(click(CLOSE_RESULTS_TEXT));
  EXPECT_FALSE(app.video.query.has_value());
  EXPECT_FALSE(app.video.searching);
  // jobs[2] is the third search, closed by now. Its failure must not bring back the block or leave
  // an error for the next search.
  answer(jobs[2], Result<std::vector<VideoResult>>(fail("Couldn't reach YouTube.")));
  thumbnail(jobs[2], "third000001", png(2, 1));
  h.step();
  EXPECT_FALSE(app.video.query.has_value());
  EXPECT_FALSE(app.video.error.has_value());
  EXPECT_THAT(app.video.thumbnails, IsEmpty());
  EXPECT_EQ(count(CLOSE_RESULTS_TEXT), 0);
}

// A refused start has to end the searching state at once, since no thread will ever answer. The
// query is kept, which is what "Try again" searches for.
TEST_F(YoutubeSection, ASearchWithoutAThreadShowsItsSentenceAndCanBeTriedAgain) {
  starts_work = false;
  start_youtube_search(app.video, app.core, "cats", nullptr);
  EXPECT_FALSE(app.video.searching);
  EXPECT_EQ(app.video.error, std::string(SEARCH_NOT_STARTED_TEXT));
  h.step();
  EXPECT_EQ(count(SEARCH_NOT_STARTED_TEXT), 1);
  starts_work = true;
  ASSERT_TRUE(click(TRY_AGAIN_TEXT));
  // Two, because the refused first start was recorded as well.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1].query, "cats");
  EXPECT_TRUE(app.video.searching);
}

// An empty channel list means "not known" and lets the launch go ahead; a list that has channels
// but not YouTube stops it with a notice. Without a chosen TV nothing is sent and the status stays
// as it was. The id "8370" begins with YouTube's "837", so a match on the beginning alone would
// fail the last case.
TEST_F(YoutubeSection, OpeningAVideoFollowsTheTvsChannelList) {
  const ChannelInfo youtube{"837", "YouTube"}, netflix{"12", "Netflix"};
  struct Case {
    const char* what;
    bool tv;
    std::vector<ChannelInfo> channels;
    bool sent;
    bool notice;
    std::string status;
  } cases[] = {
      {"no TV chosen", false, {}, false, false, "unchanged"},
      {"no channel list known", true, {}, true, false, std::string(OPENING_VIDEO_TEXT)},
      {"YouTube listed", true, {netflix, youtube}, true, false, std::string(OPENING_VIDEO_TEXT)},
      {"YouTube missing",
       true,
       {netflix, ChannelInfo{"8370", "Not it"}},
       false,
       true,
       std::string(YOUTUBE_MISSING_TEXT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one app, so the TV, the status and the notice are set back before each;
    // otherwise a notice or text from one case could pass for the next one's.
    app.connection.current_tv.reset();
    if (c.tv) choose("192.168.1.40");
    app.channels.list = c.channels;
    app.status.text = "unchanged";
    app.status.notice_shown = false;
    EXPECT_EQ(open_youtube_video(app, LINKED_ID), c.sent);
    EXPECT_EQ(launches(), c.sent ? std::vector<std::string>{"LaunchContent " + LINKED_ID + " @192.168.1.40"}
                                 : std::vector<std::string>{});
    EXPECT_EQ(app.status.notice_shown, c.notice);
    EXPECT_EQ(app.status.text, c.status);
  }

  // A core that is gone drops the command; the launch still counts as handed over.
  core.commands.reset();
  // The last case left a list without YouTube, which would stop the launch before it reached the
  // missing core. Emptied, the list is unknown again, and the TV chosen in that case is still set.
  app.channels.list.clear();
  EXPECT_TRUE(open_youtube_video(app, LINKED_ID));
  EXPECT_EQ(app.status.text, OPENING_VIDEO_TEXT);
}

// Trimming decides both what is searched and whether anything is: blanks and tabs alone start no
// job and leave the box as typed, while a real search empties it.
TEST_F(YoutubeSection, EnterSearchesForTheTrimmedWordsAndIgnoresABlankBox) {
  for (const char* blank : {"", "   ", " \t "}) {
    app.video.input = blank;
    ASSERT_TRUE(click(YOUTUBE_BOX_NAME));
    h.press_key(GLFW_KEY_ENTER);
    EXPECT_THAT(jobs, IsEmpty()) << '[' << blank << ']';
    EXPECT_FALSE(app.video.query.has_value());
    EXPECT_EQ(app.video.input, blank);
    h.press_key(GLFW_KEY_ESCAPE);  // the box keeps the keyboard after Enter until left
  }

  // Blanks on both sides and a tab: "  cats\t " has to reach the job and the heading as "cats".
  app.video.input = "  cats\t ";
  ASSERT_TRUE(click(YOUTUBE_BOX_NAME));
  h.press_key(GLFW_KEY_ENTER);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].query, "cats");
  EXPECT_EQ(app.video.query, "cats");
  EXPECT_EQ(app.video.input, "");
  EXPECT_THAT(launches(), IsEmpty());

  // While it runs: the query, the close button and the spinner row, no rows.
  h.step();
  EXPECT_EQ(count("\u201C"
                  "cats\u201D"),
            1);
  EXPECT_EQ(count(CLOSE_RESULTS_TEXT), 1);
  EXPECT_EQ(count("spinner"), 1);
  EXPECT_EQ(count(SEARCHING_YOUTUBE_TEXT), 1);
  EXPECT_EQ(count(NO_VIDEOS_TEXT), 0);
}

// When the box holds a link, its button turns from "Search" into "Play", and Enter sends the
// launch instead of starting a job. The box is emptied only if the launch was sent.
TEST_F(YoutubeSection, APastedLinkPlaysOnTheTvWithoutASearch) {
  choose("192.168.1.40");
  h.step();
  EXPECT_EQ(count("Search"), 2);  // the type box's and the YouTube box's
  ASSERT_TRUE(click(YOUTUBE_BOX_NAME));
  h.type_text(LINK);
  h.step();  // the frame that takes the paste already shows the play button
  // The YouTube box's button is now "Play", so of the two "Search" buttons only the type box's is
  // left.
  EXPECT_EQ(count("Play"), 1);
  EXPECT_EQ(count("Search"), 1);
  h.press_key(GLFW_KEY_ENTER);
  EXPECT_THAT(launches(), ElementsAre("LaunchContent " + LINKED_ID + " @192.168.1.40"));
  EXPECT_THAT(jobs, IsEmpty());
  EXPECT_EQ(app.video.input, "");
  EXPECT_EQ(app.status.text, OPENING_VIDEO_TEXT);
  EXPECT_FALSE(app.video.query.has_value());

  // A TV without the YouTube channel: nothing sent, the link stays. The
  // box kept the keyboard after Enter: the link is typed straight in.
  app.channels.list = {ChannelInfo{"12", "Netflix"}};
  // The blanks around the link show that it is recognised untrimmed, and that a refused launch
  // leaves the text exactly as typed.
  h.type_text("  " + LINK + " ");
  h.step();
  ASSERT_TRUE(click("Play"));
  EXPECT_THAT(launches(), IsEmpty());
  EXPECT_EQ(app.video.input, "  " + LINK + " ");
  EXPECT_TRUE(app.status.notice_shown);
  EXPECT_EQ(app.status.text, YOUTUBE_MISSING_TEXT);
  EXPECT_THAT(jobs, IsEmpty());
}

TEST_F(YoutubeSection, ResultRowsPlayTheirVideoAndTheBlockStays) {
  choose("192.168.1.40");
  search_and_answer("nature", {video("AAAAAAAAAA1", "Forest walk"), video("BBBBBBBBBB2", "Ocean waves")});
  EXPECT_EQ(count(NO_VIDEOS_TEXT), 0);
  EXPECT_EQ(count("spinner"), 0);
  ASSERT_TRUE(click("Ocean waves"));
  EXPECT_THAT(launches(), ElementsAre("LaunchContent BBBBBBBBBB2 @192.168.1.40"));
  // A launch does not end the search: the next frame still has the query and both rows, so another
  // video can be picked.
  h.step();
  EXPECT_EQ(app.video.query, "nature");
  EXPECT_EQ(count("Forest walk"), 1);
  EXPECT_EQ(count("Ocean waves"), 1);

  // The rows go through the same channel check as a pasted link, so this list makes the next click
  // send nothing.
  app.channels.list = {ChannelInfo{"12", "Netflix"}};
  ASSERT_TRUE(click("Forest walk"));
  EXPECT_THAT(launches(), IsEmpty());
  EXPECT_EQ(app.status.text, YOUTUBE_MISSING_TEXT);
}

TEST_F(YoutubeSection, AnsweredStatesShowTheirTexts) {
  // An empty list is a valid answer, not a failure: it has its own text and offers no second try.
  search_and_answer("zzzz", {});
  EXPECT_EQ(count(NO_VIDEOS_TEXT), 1);
  EXPECT_EQ(count(TRY_AGAIN_TEXT), 0);

  app.video.input = "cats";
  ASSERT_TRUE(click("Search", 1));
  answer(jobs.back(), Result<std::vector<VideoResult>>(fail("Couldn't reach YouTube.")));
  h.step();
  EXPECT_EQ(count("Couldn't reach YouTube."), 1);
  EXPECT_EQ(count(NO_VIDEOS_TEXT), 0);
  // The retry must get a higher number than the failed search, or late messages of the failed one
  // would be taken for its own.
  const std::uint64_t failed = jobs.back().generation;
  ASSERT_TRUE(click(TRY_AGAIN_TEXT));
  EXPECT_EQ(jobs.back().query, "cats");
  EXPECT_GT(jobs.back().generation, failed);
  EXPECT_TRUE(app.video.searching);
  EXPECT_FALSE(app.video.error.has_value());
}

TEST_F(YoutubeSection, HelpToggleShowsTheHelpText) {
  EXPECT_EQ(count("YOUTUBE"), 1);
  EXPECT_EQ(count("Pasting a link"), 0);
  ASSERT_TRUE(click(HELP_TOGGLE_TEXT));  // the share section's "?" comes after
  EXPECT_TRUE(app.pages.youtube_help);
  // The click sets the flag; this step draws a frame with it set, and only then is the text there
  // to count.
  h.step();
  EXPECT_EQ(count("Pasting a link"), 1);
  EXPECT_EQ(count("Right-click Paste doesn't work in this box. Use Ctrl+V."), 1);
  ASSERT_TRUE(click(HELP_TOGGLE_TEXT));
  EXPECT_FALSE(app.pages.youtube_help);
}

TEST_F(YoutubeSection, RowsCutLongTextsAndLeaveOutWhatIsMissing) {
  // One word of 300 letters has no blank to wrap at, so it must be broken inside the word to stay
  // within the row.
  const std::string long_title(300, 'w');
  std::string long_query = "a very long query";
  // 17 characters plus six times 20 make 137, too long to stand beside the close button.
  for (int i = 0; i < 6; ++i) long_query += " that goes on and on";
  // The first row lacks channel and length, the second the views, so each missing part is tested
  // next to a row that has it.
  search_and_answer(long_query, {video("AAAAAAAAAA1", long_title, "", "", "3 views"),
                                 video("BBBBBBBBBB2", "Short", "Chan Two", "1:02:03", "")});

  const ui::Rect close = rect_of(CLOSE_RESULTS_TEXT);
  EXPECT_LE(close.max.x, h.io().DisplaySize.x);
  bool query_cut = false;
  for (const auto& w : h.probe().widgets()) {
    // rfind with position 0 tests only the beginning. The end of the name can't be compared, since
    // it depends on where the heading was cut.
    if (w.name.rfind("\u201C"
                     "a very long",
                     0) == 0) {
      query_cut = w.name.ends_with("\u2026");
      EXPECT_LE(w.rect.max.x, close.min.x);
    }
  }
  EXPECT_TRUE(query_cut);

  // Two title lines, the second elided; the views stand alone.
  const ui::Rect row = rect_of(VIDEO_ROW_NAME);
  // Only the long title contains "www", and only texts whose upper left corner lies in the row are
  // counted.
  int title_lines = 0;
  for (const auto& w : h.probe().widgets())
    if (w.name.find("www") != std::string::npos && row.contains(w.rect.min)) {
      ++title_lines;
      EXPECT_LE(w.rect.max.x, row.max.x);
    }
  EXPECT_EQ(title_lines, 2);
  EXPECT_EQ(count("3 views"), 1);
  EXPECT_EQ(count("Chan Two"), 1);
  EXPECT_EQ(count("1:02:03"), 1);  // only the row with a length has a badge
  EXPECT_EQ(count("12:04"), 0);
}

TEST(LayOutLines, WrapsAtWordsAndElidesTheLastLine) {
  ui::HeadlessHarness h;
  h.frame([] {
    // Room for "www www" and not for another " w".
    const float width = measure_text(text_style(13.0f), "www www").x + 1.0f;
    struct Case {
      std::string text;
      int max_lines;
      // For an elided text these are just the lines known exactly. In the case of six "www", three
      // lines would be needed and two are allowed: the first is compared, the second only has to
      // end in the ellipsis.
      std::vector<std::string> lines;
      bool elided;
    } cases[] = {
        {"", 2, {}, false},
        {"short", 2, {"short"}, false},
        {"www www www www", 2, {"www www", "www www"}, false},
        {"www www www www www www www", 2, {"www www"}, true},
        {"one\ntwo\nthree", 2, {"one", "two\u2026"}, true},
        {"one\ntwo", 3, {"one", "two"}, false},
        {std::string(40, 'w'), 1, {}, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      const LaidOutText out = lay_out_lines(c.text, 13.0f, width, c.max_lines);
      ASSERT_LE(out.lines.size(), static_cast<std::size_t>(c.max_lines));
      for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(out.lines[i], c.lines[i]);
      if (c.elided) {
        ASSERT_FALSE(out.lines.empty());
        EXPECT_TRUE(out.lines.back().ends_with("\u2026")) << out.lines.back();
      } else {
        EXPECT_EQ(out.lines.size(), c.lines.size());
      }
      // Lines are stacked without extra spacing: two lines of 13 are 26 high, and an empty text
      // has height 0.
      EXPECT_EQ(out.size.y, 13.0f * static_cast<float>(out.lines.size()));
      // The small allowance is for rounding in the summed glyph widths.
      EXPECT_LE(out.size.x, width + 0.01f);
    }
  });
}

// The dot stands only between two parts, so a missing channel or view count leaves no separator at
// either end, and with both missing the line is empty.
TEST(VideoByline, JoinsWhatIsThere) {
  EXPECT_EQ(video_byline(video("a", "t", "Chan", "", "5 views")), "Chan  \u00B7  5 views");
  EXPECT_EQ(video_byline(video("a", "t", "Chan", "", "")), "Chan");
  EXPECT_EQ(video_byline(video("a", "t", "", "", "5 views")), "5 views");
  EXPECT_EQ(video_byline(video("a", "t", "", "", "")), "");
}

// Thumbnails go to the image cache under their video id and are forgotten
// with the search, so the same video in a new search shows its new image.
class YoutubeThumbnails : public YoutubeSection {
 protected:
  void SetUp() override {
    show([this](AppState& a) {
      poll_core_events(a);
      // Without a query there is nothing to draw, but the messages have been polled all the same.
      if (!a.video.query) return;
      // What the block asks for is dropped with this local, so nothing drawn here can start a
      // search or a launch.
      YoutubeRequests requests;
      draw_youtube_results(requests, *a.video.query, a.video.results, a.video.searching, a.video.error,
                           a.video.thumbnails, current_palette().weak_text, &h.images());
    });
  }
  // Frames until the cache has uploaded what it decoded.
  void settle() {
    // The first step takes the messages and draws the rows that ask for their images, wait_idle
    // lets the decoding finish, and the second step uploads the result. With one step less the
    // texture would not be there yet.
    h.step();
    h.images().wait_idle();
    h.step();
  }
};

TEST_F(YoutubeThumbnails, ArriveInTheCacheAndLeaveWithTheSearch) {
  const std::string id = "AAAAAAAAAA1";
  start_youtube_search(app.video, app.core, "cats", &h.images());
  answer(jobs.back(), std::vector<VideoResult>{video(id, "Cat"), video("BBBBBBBBBB2", "Dog")});
  settle();
  // The results are shown, but no image bytes have come for this id.
  EXPECT_EQ(h.images().lookup(youtube_thumbnail_id(id)).state, ui::ImageCache::State::Missing);

  thumbnail(jobs.back(), id, png(4, 10));
  thumbnail(jobs.back(), id, png(4, 20));  // the later bytes replace the earlier
  settle();
  EXPECT_EQ(*app.video.thumbnails.at(id), *png(4, 20));
  EXPECT_EQ(h.images().lookup(youtube_thumbnail_id(id)).state, ui::ImageCache::State::Ready);
  EXPECT_EQ(h.textures().live(), 1);  // the row without bytes keeps its placeholder

  start_youtube_search(app.video, app.core, "cats", &h.images());  // as "Try again" does
  // Checked before any further frame: starting the search itself removes the old image. Left in
  // the cache under the same video id, it would be shown for the new search.
  EXPECT_EQ(h.images().lookup(youtube_thumbnail_id(id)).state, ui::ImageCache::State::Missing);
  EXPECT_EQ(h.textures().live(), 0);
  answer(jobs.back(), std::vector<VideoResult>{video(id, "Cat")});
  thumbnail(jobs.back(), id, png(4, 30));
  // Read after the bytes are sent but before a frame has taken them, so the one extra upload below
  // belongs to the new image.
  const int uploaded = h.textures().uploaded();
  settle();
  EXPECT_EQ(h.textures().uploaded(), uploaded + 1);  // decoded afresh, not the old image
  EXPECT_EQ(h.images().lookup(youtube_thumbnail_id(id)).state, ui::ImageCache::State::Ready);

  clear_youtube_results(app.video, &h.images());
  EXPECT_EQ(h.textures().live(), 0);
}

}  // namespace
}  // namespace lorvey::test::tools
