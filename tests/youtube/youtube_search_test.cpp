/*
 * Tests a video search at two levels: the functions that pick results out of JSON and build
 * request addresses, and whole searches against a local HTTPS server run as a child process.
 * VideoSite owns that process and works with it through files in a temporary directory, where a
 * scenario goes in and a request log comes out. The YoutubeSearch fixture points a search at this
 * server and hands it a channel sender and a repaint callback. The tests then compare the received
 * messages, the repaint count and the logged requests. A scenario has to be written before the
 * search that depends on it.
 */
#include "youtube/youtube_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/ui_link.h"
#include "support/child_process.h"
#include "support/fake_ui_link.h"
#include "support/gcc_warnings.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/test_time.h"
#include "tv/core_handle.h"
#include "youtube/json_page.h"
#include "youtube/youtube_fetch.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Result collection

std::vector<VideoResult> collect(const std::string& json) {
  const auto value = read_whole_json(json);
  // EXPECT_TRUE records a failure but carries on, so the value is tested again before it is
  // dereferenced; text that does not parse gives an empty list.
  EXPECT_TRUE(value) << json;
  std::vector<VideoResult> results;
  if (value) collect_video_results(*value, results);
  return results;
}

// Keeps the order of the results, so comparing the ids also checks the order in which they were
// found.
std::vector<std::string> ids_of(const std::vector<VideoResult>& results) {
  std::vector<std::string> ids;
  for (const auto& r : results) ids.push_back(r.video_id);
  return ids;
}

// The id is pasted in as raw JSON, so a caller who wants a string must bring the quotes. That lets
// a row pass null or a bare number. Any extra members must start with a comma, as they follow the
// id directly.
std::string renderer(const std::string& id, const std::string& extra = "") {
  return R"({"videoRenderer": {"videoId": )" + id + extra + "}}";
}

// Pads to the eleven characters of a valid id: 7 gives video000007 and 12 gives video000012. This
// holds for 0 to 99; a three-digit number would make the id too long.
std::string numbered_id(int n) { return "video" + std::string(n < 10 ? "00000" : "0000") + std::to_string(n); }

// The bad ids fail in different ways: ten characters, a number of eleven digits, null, no id at
// all, and a percent sign. Only the last renderer of that row is good, which shows that a skipped
// one does not end the walk. A videoRenderer that is an object is never searched inside, whether
// taken or skipped, while an array under the same key is.
TEST(CollectVideoResults, WhichRenderersCountTable) {
  std::string thirty = "[";
  std::vector<std::string> first25;
  // Builds five more renderers than the limit of 25, and notes the ids of the first 25 as the
  // expected answer.
  for (int i = 0; i < 30; ++i) {
    // g++ 12 at -O2 and above takes "text" + std::string for overlapping
    // copies: a false -Wrestrict (GCC bug 105651), here and below.
    LORVEY_GCC_WARNING_OFF("-Wrestrict")
    thirty += (i ? "," : "") + renderer('"' + numbered_id(i) + '"');
    LORVEY_GCC_WARNING_ON()
    if (i < 25) first25.push_back(numbered_id(i));
  }
  thirty += "]";

  LORVEY_GCC_WARNING_OFF("-Wrestrict")
  const struct {
    const char* what;
    std::string json;
    std::vector<std::string> ids;
  } cases[] = {
      {"no renderer", R"({"contents": [{"channelRenderer": {"videoId": "AAAAAAAAAA1"}}]})", {}},
      {"thirty give the first 25", thirty, first25},
      {"bad ids are skipped",
       "[" + renderer(R"("AAAAAAAAAA")") + "," + renderer("12345678901") + "," + renderer("null") + "," +
           R"({"videoRenderer": {"title": {"simpleText": "no id"}}},)" + renderer(R"("AAAAAAAAA%A")") + "," +
           renderer(R"("AAAAAAAAAA1")") + "]",
       {"AAAAAAAAAA1"}},
      {"renderers inside a renderer are not reached",
       R"({"videoRenderer": {"videoId": "outer000001", "menu": {"videoRenderer": {"videoId": "inner000001"}}}})",
       {"outer000001"}},
      {"nor are those inside a skipped renderer",
       R"({"videoRenderer": {"videoId": "bad", "more": {"videoRenderer": {"videoId": "inner000001"}}}})",
       {}},
      {"a renderer that is an array is walked",
       R"({"videoRenderer": [{"videoRenderer": {"videoId": "inarray0001"}}]})",
       {"inarray0001"}},
      {"the first videoId of a renderer counts",
       R"({"videoRenderer": {"videoId": "first000001", "videoId": "second00001"}})",
       {"first000001"}},
      {"deep and in text order",
       R"({"a": [[{"b": {"videoRenderer": {"videoId": "deep0000001"}}}]], "c": )" + renderer(R"("late0000001")") + "}",
       {"deep0000001", "late0000001"}},
  };
  LORVEY_GCC_WARNING_ON()
  for (const auto& c : cases) EXPECT_EQ(ids_of(collect(c.json)), c.ids) << c.what;
}

TEST(CollectVideoResults, DuplicateIdsKeepTheFirst) {
  // The same false -Wrestrict of g++ 12 as above (GCC bug 105651).
  LORVEY_GCC_WARNING_OFF("-Wrestrict")
  const auto results = collect("[" + renderer(R"("AAAAAAAAAA1")", R"(, "title": {"simpleText": "first"})") + "," +
                               renderer(R"("AAAAAAAAAA1")", R"(, "title": {"simpleText": "second"})") + "]");
  LORVEY_GCC_WARNING_ON()
  ASSERT_EQ(results.size(), 1u);
  // Both renderers have the same id, so only the title can tell which one was kept.
  EXPECT_EQ(results[0].title, "first");

  // A list that already holds the id, or 25 results, takes no more.
  std::vector<VideoResult> list(1, VideoResult{"AAAAAAAAAA1", "kept", "", "", ""});
  collect_video_results(*read_whole_json(renderer(R"("AAAAAAAAAA1")")), list);
  EXPECT_EQ(list.size(), 1u);
  // The 25 entries have empty ids, so the new id is no duplicate and only the full list can be the
  // reason for refusing it.
  list.assign(25, VideoResult{});
  collect_video_results(*read_whole_json(renderer(R"("AAAAAAAAAA2")")), list);
  EXPECT_EQ(list.size(), 25u);
}

// The owner comes from ownerText, with longBylineText used when that is empty; the short view
// count goes before the long one in the same way. A count that already ends in view, views or
// watching, in either case, stays as it is, and other text gets " views" added. So 12K becomes
// "12K views", and "Watching 5" becomes "Watching 5 views" because the word is not at the end.
TEST(CollectVideoResults, FieldsTable) {
  const struct {
    std::string members;
    VideoResult video;
  } cases[] = {
      {R"("title": {"runs": [{"text": "A "}, {"text": "title"}]}, "ownerText": {"runs": [{"text": "Owner"}]},
          "longBylineText": {"runs": [{"text": "Byline"}]}, "lengthText": {"simpleText": "3:21"},
          "shortViewCountText": {"simpleText": "12K"}, "viewCountText": {"simpleText": "12,345 views"})",
       {"AAAAAAAAAA1", "A title", "Owner", "3:21", "12K views"}},
      {R"("ownerText": {"runs": []}, "longBylineText": {"runs": [{"text": "Byline"}]},
          "shortViewCountText": {"simpleText": ""}, "viewCountText": {"simpleText": "12K views"})",
       {"AAAAAAAAAA1", "", "Byline", "", "12K views"}},
      {R"("viewCountText": {"simpleText": "1 view"})", {"AAAAAAAAAA1", "", "", "", "1 view"}},
      {R"("viewCountText": {"simpleText": "3 VIEWS"})", {"AAAAAAAAAA1", "", "", "", "3 VIEWS"}},
      {R"("viewCountText": {"runs": [{"text": "1,234"}, {"text": " watching"}]})",
       {"AAAAAAAAAA1", "", "", "", "1,234 watching"}},
      {R"("viewCountText": {"simpleText": "Watching 5"})", {"AAAAAAAAAA1", "", "", "", "Watching 5 views"}},
      {R"("viewCountText": {"simpleText": "No"})", {"AAAAAAAAAA1", "", "", "", "No views"}},
      {R"("title": "not a text object", "lengthText": 5)", {"AAAAAAAAAA1", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    const auto results = collect(renderer(R"("AAAAAAAAAA1")", ", " + c.members));
    ASSERT_EQ(results.size(), 1u) << c.members;
    // Compares the whole struct, so a field the row leaves out, or gives with the wrong JSON type,
    // must come back as an empty string.
    EXPECT_EQ(results[0], c.video) << c.members;
  }
}

// Encoding goes byte by byte, so the two bytes of an accented letter become two escapes, %C3%A9. A
// plus sign must become %2B, since a bare one in a query is commonly read as a space. The row with
// a zero byte gives its length of 3, because a string built from the literal alone would end at
// that byte.
TEST(YoutubeFetch, PercentEncodingTable) {
  const struct {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"a \xC3\xA9+b", "a%20%C3%A9%2Bb"},
      {"AZaz09-._~!*()", "AZaz09-._~!*()"},
      {"/?&=#%'\"", "%2F%3F%26%3D%23%25%27%22"},
      {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.text), c.encoded) << c.text;
  // Names are encoded as well as values: the pair "k&" and "=" becomes k%26=%3D, so neither can
  // break up the query. The pairs keep the order given.
  EXPECT_EQ(url_with_query("https://h/results", {{"hl", "en"}, {"search_query", "a b"}, {"k&", "="}}),
            "https://h/results?hl=en&search_query=a%20b&k%26=%3D");
}

// ---------------------------------------------------------------------------
// The search thread against a local stand-in for the site

struct Logged {
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  // Returns the first match, comparing names exactly, so ask for them as the log spells them. A
  // header that was not sent gives an empty string, the same as one sent empty.
  std::string header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return {};
  }
};

// tests/youtube/video_site.py with a certificate from a CA of its own.
class VideoSite {
 public:
  // The certificate and a first scenario are made before the process starts, since it is given
  // their paths on its command line. The port is then read from the child's output, so base_ is
  // not known until the server has reported itself.
  VideoSite() {
    test::make_test_ca(dir_.path(), true);
    scenario("{}");
    process_ = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", std::string(LORVEY_SOURCE_DIR) + "/tests/youtube/video_site.py",
                                 (dir_ / "leaf.pem").string(), (dir_ / "leaf.key").string(),
                                 (dir_ / "scenario.json").string(), (dir_ / "requests.log").string()});
    const auto port = process_->read_line();
    // The throw leaves the constructor, which destroys the members already built, so the child and
    // the directory do not outlive a failed start.
    if (!port || port->empty()) throw std::runtime_error("the video site stand-in did not start");
    base_ = "https://127.0.0.1:" + *port;
  }

  // The temporary stream closes at the end of the statement, so the text is written out before the
  // caller starts a search. Opening the file empties it, so each call replaces the former
  // scenario.
  void scenario(const std::string& json) { std::ofstream(dir_ / "scenario.json") << json; }
  void file(const std::string& name, const std::string& body) { std::ofstream(dir_ / name, std::ios::binary) << body; }

  // Page and thumbnails share one address, so a single log shows the order of both kinds of
  // request. The extra CA file lets the client accept the certificate made for this test.
  YoutubeEndpoints endpoints(std::chrono::milliseconds timeout = 5s) const {
    YoutubeEndpoints e;
    e.site = base_;
    e.thumbnails = base_;
    e.extra_ca_file = (dir_ / "ca.pem").string();
    e.timeout = timeout;
    return e;
  }

  // Reads the whole log afresh, so the list covers each request since the server started. A line
  // such as "> GET /results?hl=en" opens an entry, and substr(6) drops its six-character mark. A
  // later "cookie: x" line is split at the first ": " and added to the newest entry; header lines
  // before any request are dropped.
  std::vector<Logged> requests() const {
    std::vector<Logged> out;
    std::ifstream log(dir_ / "requests.log");
    std::string line;
    while (std::getline(log, line)) {
      if (line.rfind("> GET ", 0) == 0) {
        out.push_back({line.substr(6), {}});
      } else if (const auto colon = line.find(": "); colon != std::string::npos && !out.empty()) {
        out.back().headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
      }
    }
    return out;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.path);
    return out;
  }

 private:
  // Declared before process_ and so destroyed after it: the child's files stay in place until the
  // child object is gone.
  test::TempDir dir_;
  // Held by pointer because the process can start only in the constructor's body, once its files
  // exist.
  std::unique_ptr<test::ChildProcess> process_;
  std::string base_;
};

// Read in binary so the bytes reach the server unchanged. A file that cannot be opened gives an
// empty string, not an error.
std::string fixture_page() {
  std::ifstream in(std::string(LORVEY_SOURCE_DIR) + "/tests/youtube/fixtures/results_page.html", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct SearchRun {
  std::vector<YoutubeMessage> messages;
  int repaints = 0;
};

class YoutubeSearch : public ::testing::Test {
 protected:
  // link_ has a default initializer and is already built when this body runs, so repaint requests
  // can be led to the fake from the start.
  YoutubeSearch() {
    core_.shared = std::make_shared<SharedCell>();
    core_.shared->lock()->ui_context = link_;
  }

  // The callback holds this, so the job must end before the fixture does. The job owns its sender,
  // and the channel closes when the last sender is gone.
  YoutubeSearchJob job(Sender<YoutubeMessage> tx, std::string query, std::uint64_t generation) const {
    return YoutubeSearchJob{std::move(tx), [this] { request_repaint(*core_.shared); }, std::move(query), generation};
  }

  // Runs one search on this thread to its end.
  SearchRun run(const std::string& query, std::uint64_t generation = 7, std::chrono::milliseconds timeout = 5s) {
    auto [tx, rx] = make_channel<YoutubeMessage>();
    // The fake's counter runs on through the whole test, so the difference gives the repaints of
    // this one search.
    const int before = link_->repaints;
    youtube_search(job(std::move(tx), query, generation), site.endpoints(timeout));
    SearchRun out;
    // try_recv does not wait, which is enough here: youtube_search has already returned, so each
    // message it sent is in the channel.
    for (auto got = rx.try_recv(); got.status == RecvStatus::value; got = rx.try_recv())
      out.messages.push_back(std::move(*got.value));
    out.repaints = link_->repaints - before;
    return out;
  }

  // googletest builds a new fixture for each test, so each one starts with its own server, an
  // empty log and a fresh count of attempts.
  VideoSite site;
  CoreHandle core_;
  std::shared_ptr<test::FakeUiLink> link_ = std::make_shared<test::FakeUiLink>();
};

// Gives null when the message holds the other kind. The pointer leads into the message itself, so
// the message must outlive it.
const yt::Results* results_of(const YoutubeMessage& m) { return std::get_if<yt::Results>(&m.body); }
const yt::Thumbnail* thumbnail_of(const YoutubeMessage& m) { return std::get_if<yt::Thumbnail>(&m.body); }

// The scenario has no thumbnail for the second of three videos. So four requests are expected, one
// page and three images, but only three messages: the results and two thumbnails.
TEST_F(YoutubeSearch, ReadsThePageThenFetchesThumbnailsInOrder) {
  site.file("page.html", fixture_page());
  site.scenario(R"({"pages": [{"file": "page.html"}],
                    "thumbs": {"AAAAAAAAAA1": {}, "DDDDDDDDDD4": {"size": 3000}}})");
  const SearchRun got = run("a \xC3\xA9+b", 42);

  ASSERT_EQ(got.messages.size(), 3u);
  for (const auto& m : got.messages) EXPECT_EQ(m.generation, 42u);
  const auto* results = results_of(got.messages[0]);
  ASSERT_TRUE(results && results->outcome) << (results ? results->outcome.error() : "not Results");
  const std::vector<VideoResult> expected = {
      {"AAAAAAAAAA1", "First & best", "Owner \xC3\x89t\xC3\xA9", "4:05", "1.2M views"},
      {"CCCCCCCCC-_", "Live now", "Live Channel", "", "1,234 watching"},
      {"DDDDDDDDDD4", "From a shelf", "Shelf Channel", "1:00:00", "12K views"},
  };
  EXPECT_EQ(*results->outcome, expected);

  // The missing thumbnail is skipped; the others come as sent.
  const auto* first = thumbnail_of(got.messages[1]);
  const auto* second = thumbnail_of(got.messages[2]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->video_id, "AAAAAAAAAA1");
  EXPECT_EQ(*first->bytes, "image of AAAAAAAAAA1;");
  EXPECT_EQ(second->video_id, "DDDDDDDDDD4");
  EXPECT_EQ(second->bytes->size(), 3000u);
  // One repaint for each message sent; the failed thumbnail causes none.
  EXPECT_EQ(got.repaints, 3);

  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, "/results?hl=en&search_query=a%20%C3%A9%2Bb");
  EXPECT_EQ(requests[0].header("user-agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 "
            "Safari/537.36");
  EXPECT_EQ(requests[0].header("accept-language"), "en-US,en;q=0.8");
  EXPECT_EQ(requests[0].header("cookie"), "CONSENT=YES+1");
  EXPECT_EQ(requests[1].path, "/vi/AAAAAAAAAA1/mqdefault.jpg");
  EXPECT_EQ(requests[2].path, "/vi/CCCCCCCCC-_/mqdefault.jpg");
  EXPECT_EQ(requests[3].path, "/vi/DDDDDDDDDD4/mqdefault.jpg");
  // The consent cookie goes with the page request only; header() returns an empty string when the
  // thumbnail request has none.
  EXPECT_EQ(requests[1].header("cookie"), "");
}

// A row with one answer gets it for all three attempts; a row with three shows that only the last
// failure is reported. The oversized page has 8 * 1024 * 1024 + 1 = 8388609 bytes, one over the
// limit. The UTF-8 row has valid JSON but ends in a lone C3, the first byte of a two-byte
// character, so only the encoding check can refuse it.
TEST_F(YoutubeSearch, ThreeFailedAttemptsReportTheLastSentence) {
  const std::string page_changed(PAGE_CHANGED_TEXT);
  const struct {
    const char* what;
    std::string pages;  // the stand-in's answers, attempt by attempt
    std::string sentence;
  } cases[] = {
      {"no marker", R"([{"text": "<html>no data</html>"}])", page_changed},
      {"a marker without its end", R"([{"text": "var ytInitialData = {}"}])", page_changed},
      {"broken JSON", R"([{"text": "var ytInitialData = {\"a\": [1,};</script>"}])", page_changed},
      {"more after the JSON", R"([{"text": "var ytInitialData = {} {};</script>"}])", page_changed},
      {"an error status", R"([{"status": 503}])", "Couldn't reach YouTube: 127.0.0.1: HTTP 503"},
      {"a page over 8 MiB", R"([{"size": 8388609}])",
       "Couldn't read YouTube's reply: 127.0.0.1: reply larger than 8388608 bytes"},
      {"a page that is not UTF-8", R"([{"text": "var ytInitialData = {};</script>", "tail_hex": "c3"}])",
       "Couldn't read YouTube's reply: 127.0.0.1: the reply is not UTF-8 text"},
      {"only the third sentence counts",
       R"([{"size": 8388609}, {"status": 500}, {"text": "var ytInitialData = [;</script>"}])", page_changed},
      {"only the third sentence counts, again", R"([{"text": "x"}, {"text": "y"}, {"status": 404}])",
       "Couldn't reach YouTube: 127.0.0.1: HTTP 404"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    // Each case searches for its own query, whose attempts the stand-in counts from one.
    const std::string query = "case " + std::to_string(i);
    // A thumbnail is on offer in each case, so its absence from the log shows that a failed search
    // asks for none.
    site.scenario(R"({"thumbs": {"AAAAAAAAAA1": {}}, "pages": )" + cases[i].pages + "}");
    auto [tx, rx] = make_channel<YoutubeMessage>();
    youtube_search(job(std::move(tx), query, 3), site.endpoints());
    auto got = rx.try_recv();
    // ASSERT stops the test here, because the next lines dereference the message.
    ASSERT_EQ(got.status, RecvStatus::value);
    EXPECT_EQ(got.value->generation, 3u);
    const auto* results = results_of(*got.value);
    ASSERT_TRUE(results);
    ASSERT_FALSE(results->outcome);
    EXPECT_EQ(results->outcome.error(), cases[i].sentence);
    EXPECT_EQ(rx.try_recv().status, RecvStatus::closed);  // nothing more, and the job is gone
  }
  // Three attempts each, one right after the other, and no thumbnails.
  std::vector<std::string> expected;
  // Query "case 0" is logged as case%200. With nine cases this expects 27 page requests, grouped
  // by case, and nothing between them.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    expected.insert(expected.end(), 3, "/results?hl=en&search_query=case%20" + std::to_string(i));
  EXPECT_EQ(site.paths(), expected);
  EXPECT_EQ(link_->repaints, static_cast<int>(std::size(cases)));
}

// The first answer stalls for 3 s against a timeout of 1 s, the second is an error and the third
// is the page. Giving up on time costs about 1 s in total, so the 2.9 s bound separates that from
// waiting for the stalled reply.
TEST_F(YoutubeSearch, ATimedOutAttemptIsFollowedByTheNext) {
  site.file("page.html", fixture_page());
  site.scenario(R"({"pages": [{"stall_ms": 3000, "file": "page.html"}, {"status": 500}, {"file": "page.html"}]})");
  const auto started = std::chrono::steady_clock::now();
  const SearchRun got = run("q", 1, 1s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, test::scaled(2900ms));
  const auto paths = site.paths();
  // Counts page requests only, since the successful attempt is followed by thumbnail requests in
  // the same log.
  EXPECT_EQ(
      std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return p.rfind("/results?", 0) == 0; }), 3)
      << "the stalled attempt was given up, not waited out";
  ASSERT_FALSE(got.messages.empty());
  const auto* results = results_of(got.messages[0]);
  ASSERT_TRUE(results && results->outcome) << (results ? results->outcome.error() : "not Results");
  EXPECT_EQ(results->outcome->size(), 3u);
  EXPECT_EQ(got.messages.size(), 1u);  // this stand-in has no thumbnails
  EXPECT_EQ(got.repaints, 1);
}

// The space before the semicolon in the page is deliberate input: the JSON is still accepted. An
// empty list is a success, not an error, so the page is asked for once and not tried again.
TEST_F(YoutubeSearch, NoVideosIsAnEmptyListAndNoThumbnails) {
  site.scenario(R"({"pages": [{"text": "<script>var ytInitialData = {\"contents\": []} ;</script>"}]})");
  const SearchRun got = run("q");
  ASSERT_EQ(got.messages.size(), 1u);
  const auto* results = results_of(got.messages[0]);
  ASSERT_TRUE(results && results->outcome);
  EXPECT_TRUE(results->outcome->empty());
  EXPECT_EQ(site.paths().size(), 1u);
}

// The first image is 2 MiB, twice the cap; the second is 1 MiB, exactly the cap; the third stalls
// for 3 s against a 1 s timeout. Only the second arrives, which also shows that a refused image
// does not stop the ones after it.
TEST_F(YoutubeSearch, AnOversizedOrLateThumbnailIsSkipped) {
  site.file("page.html", fixture_page());
  site.scenario(R"({"pages": [{"file": "page.html"}],
                    "thumbs": {"AAAAAAAAAA1": {"size": 2097152}, "CCCCCCCCC-_": {"size": 1048576},
                               "DDDDDDDDDD4": {"stall_ms": 3000}}})");
  const SearchRun got = run("q", 1, 1s);
  ASSERT_EQ(got.messages.size(), 2u);
  const auto* thumb = thumbnail_of(got.messages[1]);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->video_id, "CCCCCCCCC-_");
  EXPECT_EQ(thumb->bytes->size(), 1048576u);  // exactly the cap is kept
  EXPECT_EQ(got.repaints, 2);
}

// The receiver is closed before the search starts, so the page is still fetched but sending the
// results fails. The search must then stop: one request in the log, no thumbnails and no repaint.
TEST_F(YoutubeSearch, EndsWhenTheWindowsReceiverIsGone) {
  site.file("page.html", fixture_page());
  site.scenario(R"({"pages": [{"file": "page.html"}], "thumbs": {"AAAAAAAAAA1": {}}})");
  auto [tx, rx] = make_channel<YoutubeMessage>();
  rx.reset();
  youtube_search(job(std::move(tx), "q", 1), site.endpoints());
  EXPECT_EQ(site.paths(), std::vector<std::string>{"/results?hl=en&search_query=q"});
  EXPECT_EQ(link_->repaints, 0);
}

TEST_F(YoutubeSearch, SearchesSideBySideKeepTheirOwnGenerationsAndOrder) {
  site.file("page.html", fixture_page());
  site.scenario(R"({"pages": [{"file": "page.html"}],
                    "thumbs": {"AAAAAAAAAA1": {}, "CCCCCCCCC-_": {}, "DDDDDDDDDD4": {}}})");
  auto [tx, rx] = make_channel<YoutubeMessage>();
  std::vector<std::thread> threads;
  for (std::uint64_t generation : {1, 2, 3}) {
    threads.emplace_back(
        [this, j = job(tx, "q", generation)]() mutable { youtube_search(std::move(j), site.endpoints()); });
  }
  // Drops the test's own sender; while it lived, the channel could not report itself closed at the
  // end.
  tx.reset();
  // All threads must finish before the channel is read, as try_recv would otherwise stop at the
  // first moment it found nothing.
  for (auto& t : threads) t.join();

  std::map<std::uint64_t, std::vector<std::string>> per_generation;
  for (auto got = rx.try_recv(); got.status == RecvStatus::value; got = rx.try_recv()) {
    const auto* thumb = thumbnail_of(*got.value);
    // Messages of different searches may be mixed in the channel, so they are sorted by
    // generation, and only the order within each one is compared.
    per_generation[got.value->generation].push_back(thumb ? thumb->video_id : "results");
  }
  const std::vector<std::string> order = {"results", "AAAAAAAAAA1", "CCCCCCCCC-_", "DDDDDDDDDD4"};
  ASSERT_EQ(per_generation.size(), 3u);
  for (const auto& [generation, kinds] : per_generation) EXPECT_EQ(kinds, order) << generation;
  // Three searches, each with one result list and three thumbnails: 3 * 4 = 12.
  EXPECT_EQ(link_->repaints, 12);
  EXPECT_EQ(rx.try_recv().status, RecvStatus::closed);  // every job let its sender go
}

}  // namespace
}  // namespace lorvey
