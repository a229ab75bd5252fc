// The "/media/" route against the real server on loopback: heads, ranges,
// bodies, types, subtitles, and which paths never lead to a file.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "share/didl.h"
#include "share/media_paths.h"
#include "share/media_serving.h"
#include "share/http/plain_answer.h"
#include "share_harness.h"
#include "support/test_time.h"

namespace lorvey {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::get;
using test::NOT_FOUND;
using test::RawClient;
using test::ShareHarness;

std::string thousand_bytes() {
  std::string data;
  // Each run of 26 bytes is shifted by one against the run before, and the pattern repeats after
  // 78: bytes 0, 26 and 52 are "a", "b" and "c", byte 78 is "a" again. A body taken from a
  // slightly wrong offset therefore differs from the expected one.
  for (int i = 0; i < 1000; ++i) data += static_cast<char>('a' + i % 26 + (i / 26) % 3);
  return data;
}

// Spells out the head byte for byte, so the order of the headers is part of what the tests check.
// The transfer mode and flags are those of video and audio; a picture's head differs. extra must
// bring its own line ends, as it goes directly before the blank line.
std::string media_head(std::string_view status, std::string_view type, std::size_t length,
                       std::string_view extra = {}) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(length) +
         "\r\nAccept-Ranges: bytes\r\ntransferMode.dlna.org: Streaming\r\n"
         "contentFeatures.dlna.org: DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000\r\n"
         "Server: UPnP/1.0 lorvey-remote\r\n" +
         std::string(extra) + "\r\n";
}

TEST(MediaServing, WholeFilesAndOneRange) {
  ShareHarness server;
  const std::string data = thousand_bytes();
  server.put("clip.mp4", data);
  const struct {
    const char* range;  // nullptr: no Range header
    std::string head;
    std::string body;
  } cases[] = {
      {nullptr, media_head("200 OK", "video/mp4", 1000), data},
      {"bytes=0-499", media_head("206 Partial Content", "video/mp4", 500, "Content-Range: bytes 0-499/1000\r\n"),
       data.substr(0, 500)},
      {"bytes=400-409", media_head("206 Partial Content", "video/mp4", 10, "Content-Range: bytes 400-409/1000\r\n"),
       data.substr(400, 10)},
      {"bytes=-100", media_head("206 Partial Content", "video/mp4", 100, "Content-Range: bytes 900-999/1000\r\n"),
       data.substr(900)},
      {"bytes=900-5000", media_head("206 Partial Content", "video/mp4", 100, "Content-Range: bytes 900-999/1000\r\n"),
       data.substr(900)},
      {"bytes=0-99,200-299", media_head("206 Partial Content", "video/mp4", 100, "Content-Range: bytes 0-99/1000\r\n"),
       data.substr(0, 100)},
      {"bytes=1000-",
       plain_answer_text("416 Range Not Satisfiable", "text/plain", "Content-Range: bytes */1000\r\n", {}), ""},
      {"bytes=-0", plain_answer_text("416 Range Not Satisfiable", "text/plain", "Content-Range: bytes */1000\r\n", {}),
       ""},
      {"Bytes=0-99", media_head("206 Partial Content", "video/mp4", 100, "Content-Range: bytes 0-99/1000\r\n"),
       data.substr(0, 100)},
      {"items=0-99", media_head("200 OK", "video/mp4", 1000), data},  // a unit not known: ignored
  };
  // One keep-alive connection for all of them: every answer leaves it usable.
  RawClient client(server.port());
  // The order matters little, but sharing the connection does: a body one byte too long or too
  // short would garble the answer read for the case after it.
  for (const auto& c : cases) {
    const std::string extra = c.range ? std::string("Range: ") + c.range + "\r\n" : std::string();
    const auto answer = client.exchange(get("/media/clip.mp4", extra));
    ASSERT_TRUE(answer) << (c.range ? c.range : "(none)");
    EXPECT_EQ(answer->head, c.head) << (c.range ? c.range : "(none)");
    EXPECT_EQ(answer->body, c.body) << (c.range ? c.range : "(none)");
  }
}

TEST(MediaServing, HeadIsTheHeadOfGetOnEveryGetRouteAndTheConnectionStays) {
  ShareHarness server;
  server.put("clip.mp4", thousand_bytes());
  RawClient client(server.port());
  // The list covers a whole file, a part, a 416, the three description documents and a 404, so the
  // rule is checked for errors as well as for successes.
  const struct {
    const char* path;
    const char* range;
  } cases[] = {
      {"/media/clip.mp4", ""},
      {"/media/clip.mp4", "Range: bytes=10-19\r\n"},
      {"/media/clip.mp4", "Range: bytes=5000-\r\n"},
      {"/desc.xml", ""},
      {"/cd/scpd.xml", ""},
      {"/cm/scpd.xml", ""},
      {"/nothing", ""},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.path) + " " + c.range;
    ASSERT_TRUE(client.send(get(c.path, c.range)));
    const auto got = client.read_answer(false);
    ASSERT_TRUE(got) << what;
    ASSERT_TRUE(client.send("HEAD " + std::string(c.path) + " HTTP/1.1\r\n" + c.range + "\r\n"));
    // The argument true tells the client to expect no body, whatever Content-Length says. The HEAD
    // answer still announces the length GET would send, as the comparison of the two heads
    // requires.
    const auto head = client.read_answer(true);
    ASSERT_TRUE(head) << what;
    EXPECT_EQ(head->head, got->head) << what;
    // Nothing follows the head: the next answer starts right away.
    const auto next = client.exchange(get("/nothing"));
    ASSERT_TRUE(next) << what;
    EXPECT_EQ(next->text(), NOT_FOUND) << what;
  }
}

TEST(MediaServing, EmptyFileIsWholeWithoutBody) {
  ShareHarness server;
  server.put("empty.mp3", "");
  RawClient client(server.port());
  // An empty file has no byte a range could name, so decide_range gives the full status for each
  // of these, and the answer is a 200 with length 0, not a 416.
  for (const char* range : {"", "Range: bytes=0-0\r\n", "Range: bytes=-5\r\n", "Range: junk\r\n"}) {
    const auto answer = client.exchange(get("/media/empty.mp3", range));
    ASSERT_TRUE(answer) << range;
    EXPECT_EQ(answer->head, media_head("200 OK", "audio/mpeg", 0)) << range;
  }
  // With a length of 0 nothing may follow the head; a stray byte would show up here, at the start
  // of the next answer.
  EXPECT_EQ(client.exchange(get("/x")).value().text(), NOT_FOUND);
}

TEST(MediaServing, ContentTypes) {
  ShareHarness server;
  RawClient client(server.port());
  // Runs over the table the server itself uses, so a row added there is tested without a change
  // here. Each extension is served once in lower case and once in upper case.
  for (const auto& type : MEDIA_TYPES) {
    std::string upper = "UP." + std::string(type.extension);
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::string& name : {"f." + std::string(type.extension), upper}) {
      server.put(name, "12345");
      const auto answer = client.exchange(get("/media/" + name));
      ASSERT_TRUE(answer) << name;
      EXPECT_EQ(answer->header("Content-Type"), std::string(type.mime)) << name;
      EXPECT_EQ(answer->body, "12345") << name;
    }
  }
  // Subtitles are no media kind for media_kind, yet the route serves them with the type of
  // subtitle_mime. They announce no subtitle of their own.
  for (const auto& [name, mime] : {std::pair{"s.srt", "text/srt"}, std::pair{"s.vtt", "text/vtt"}}) {
    server.put(name, "1\n00:00:01,000 --> 00:00:02,000\nhi\n");
    const auto answer = client.exchange(get(std::string("/media/") + name));
    ASSERT_TRUE(answer) << name;
    EXPECT_EQ(answer->header("Content-Type"), mime);
    EXPECT_FALSE(answer->header("CaptionInfo.sec"));
  }
}

TEST(MediaServing, SubtitleBesideAVideoIsAnnounced) {
  ShareHarness server;
  // This film has both kinds of subtitle beside it and must announce the srt file. The other film
  // has a vtt file alone, and the song has an srt file that must not be announced, since it is no
  // video.
  server.put("Films/Été 1.mkv", thousand_bytes());
  server.put("Films/Été 1.srt", "srt");
  server.put("Films/Été 1.vtt", "vtt");
  server.put("Films/other.mp4", "x");
  server.put("Films/other.vtt", "vtt");
  server.put("song.mp3", "x");
  server.put("song.srt", "srt");
  // The announced address is absolute and holds the port, which is known only once the server
  // runs.
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  RawClient client(server.port());
  const struct {
    std::string path, range;
    std::optional<std::string> caption;
  } cases[] = {
      {"/media/Films/%C3%89t%C3%A9%201.mkv", "", base + "/media/Films/%C3%89t%C3%A9%201.srt"},
      {"/media/Films/%C3%89t%C3%A9%201.mkv", "Range: bytes=0-9\r\n", base + "/media/Films/%C3%89t%C3%A9%201.srt"},
      {"/media/Films/other.mp4", "", base + "/media/Films/other.vtt"},
      {"/media/song.mp3", "", std::nullopt},
      {"/media/Films/%C3%89t%C3%A9%201.srt", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto answer = client.exchange(get(c.path, c.range));
    ASSERT_TRUE(answer) << c.path;
    EXPECT_EQ(answer->header("CaptionInfo.sec"), c.caption) << c.path << ' ' << c.range;
  }
  // The line stands last, after Content-Range.
  const auto ranged = client.exchange(get(cases[1].path, cases[1].range)).value();
  // Both optional lines are present in this answer, which makes it the case that can show their
  // order.
  EXPECT_TRUE(
      ranged.head.ends_with("Content-Range: bytes 0-9/1000\r\nCaptionInfo.sec: " + *cases[1].caption + "\r\n\r\n"));
  // The announced URL serves the subtitle.
  EXPECT_EQ(client.exchange(get("/media/Films/%C3%89t%C3%A9%201.srt")).value().body, "srt");
}

TEST(MediaServing, TransferModeAndFlagsByClass) {
  // Video and audio default to Streaming, pictures and subtitles to Interactive. Background is
  // accepted for both classes, but Streaming for a picture or Interactive for a video gives
  // nothing. The asked mode is matched without regard to case, and the result has the standard
  // spelling: "BACKGROUND" gives "Background".
  const struct {
    std::optional<std::string_view> asked;
    std::string_view type;
    std::optional<std::string_view> mode;  // nothing: 406
  } cases[] = {
      {std::nullopt, "video/mp4", "Streaming"},
      {std::nullopt, "audio/mpeg", "Streaming"},
      {std::nullopt, "image/jpeg", "Interactive"},
      {std::nullopt, "text/srt", "Interactive"},
      {"Streaming", "video/x-matroska", "Streaming"},
      {"streaming", "audio/flac", "Streaming"},
      {"Interactive", "image/png", "Interactive"},
      {"Background", "video/mp4", "Background"},
      {"BACKGROUND", "image/gif", "Background"},
      {"Interactive", "video/mp4", std::nullopt},
      {"Streaming", "image/jpeg", std::nullopt},
      {"Bulk", "audio/mpeg", std::nullopt},
      {"", "video/mp4", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dlna_transfer_mode(c.asked, c.type), c.mode) << c.asked.value_or("(none)") << ' ' << c.type;

  ShareHarness server;
  const std::string streamed = "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";
  const std::string interactive = "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=00f00000000000000000000000000000";
  const struct {
    const char* name;
    const char* mime;
    const char* mode;
    // A reference to one of the two strings above, which live until the end of the test.
    const std::string& features;
  } files[] = {
      {"clip.mp4", "video/mp4", "Streaming", streamed},
      {"song.flac", "audio/flac", "Streaming", streamed},
      {"pic.jpg", "image/jpeg", "Interactive", interactive},
  };
  RawClient client(server.port());
  for (const auto& f : files) {
    server.put(f.name, "12345");
    const auto answer = client.exchange(get(std::string("/media/") + f.name));
    ASSERT_TRUE(answer) << f.name;
    EXPECT_EQ(answer->header("transferMode.dlna.org"), f.mode) << f.name;
    EXPECT_EQ(answer->header("contentFeatures.dlna.org"), f.features) << f.name;
    // The listing promises the TV what the answer then says.
    EXPECT_NE(didl_entry(server.state(), server.root() / f.name)
                  .find(std::string("protocolInfo=\"http-get:*:") + f.mime + ":" + f.features + "\""),
              std::string::npos)
        << f.name;
  }

  // A mode that does not fit is refused, and the connection goes on.
  const std::string refused = plain_answer_text("406 Not Acceptable", "text/plain", {}, "not acceptable");
  // A video asked for as Interactive is refused before any of it is sent. This and the requests
  // after it use the connection of the loop above, so a refusal that closed it would fail them.
  EXPECT_EQ(client.exchange(get("/media/clip.mp4", "transferMode.dlna.org: Interactive\r\n")).value().text(), refused);
  ASSERT_TRUE(client.send("HEAD /media/pic.jpg HTTP/1.1\r\ntransferMode.dlna.org: Streaming\r\n\r\n"));
  // The position of the blank line plus its 4 bytes cuts the expected text right after the head,
  // because HEAD gets the 406 without its body text.
  EXPECT_EQ(client.read_answer(true).value().text(), refused.substr(0, refused.find("\r\n\r\n") + 4));  // no body
  // Both the header name and the mode are written in another letter case here, and the answer must
  // still carry "Background" in its standard spelling.
  const auto background = client.exchange(get("/media/pic.jpg", "TransferMode.DLNA.ORG: background\r\n"));
  ASSERT_TRUE(background);
  EXPECT_EQ(background->header("transferMode.dlna.org"), "Background");
  EXPECT_EQ(background->body, "12345");
}

// Paths from the network that must never reach a file, and a few that must.
TEST(MediaServing, OnlyFilesInsideTheSharedFolder) {
  ShareHarness server;
  server.put("ok.mp4", "inside");
  server.put("Sub/deep.mkv", "deep");
  server.put("back\\slash.mp4", "backslash");
  server.put("caf\xe9.mp4", "latin-1");
  server.put(".hidden.mp4", "h");
  server.put(".git/x.mp4", "h");
  server.put("notes.txt", "t");
  server.put("noext", "t");
  // These files have a shared extension and readable content, so if a path or link did lead to
  // them, the body "outside" would give it away.
  test::write_file(server.dir() / "secret.mp4", "outside");
  test::write_file(server.dir() / "other" / "o.mp4", "outside");
  fs::create_symlink(server.dir() / "secret.mp4", server.root() / "escape.mp4");
  fs::create_symlink(server.dir() / "other", server.root() / "escape-dir");
  fs::create_symlink("Sub/deep.mkv", server.root() / "inner.mkv");
  ::mkfifo((server.root() / "pipe.mp4").c_str(), 0600);

  // A URL path is stricter than an object id: "Sub%2Ffilm.mkv" is a valid id, but an encoded slash
  // here gives 404. The query is cut off first, so "../secret.mp4" behind the question mark has no
  // effect. pipe.mp4 is a FIFO without a writer; a plain blocking open for reading would wait on
  // it, where the case demands a 404.
  const struct {
    std::string path;
    std::optional<std::string> body;  // nothing: 404
  } cases[] = {
      {"/media/ok.mp4", "inside"},
      {"/media/Sub/deep.mkv", "deep"},
      {"/media/Sub%2Fdeep.mkv", {}},  // a file's path has no encoded slash
      {"/media/Sub%2fdeep.mkv", {}},
      {"/media/ok.mp4/", {}},  // nor a trailing one
      {"/media/ok.mp4%2f", {}},
      {"/media/Sub/deep.mkv/", {}},
      {"/media/Sub%5Cdeep.mkv", {}},  // a backslash is part of a name
      {"/media/back%5Cslash.mp4", "backslash"},
      {"/media/caf%E9.mp4", "latin-1"},
      {"/media/inner.mkv", "deep"},
      {"/media/ok.mp4?x=../secret.mp4", "inside"},
      {"/media/../secret.mp4", {}},
      {"/media/%2e%2e/secret.mp4", {}},
      {"/media/%2E%2E%2Fsecret.mp4", {}},
      {"/media/Sub/../../secret.mp4", {}},
      {"/media/..%5Csecret.mp4", {}},
      {"/media//etc/hostname", {}},
      {"/media/%2Fetc%2Fhostname", {}},
      {"/media/escape.mp4", {}},
      {"/media/escape-dir/o.mp4", {}},
      {"/media/.hidden.mp4", {}},
      {"/media/.git/x.mp4", {}},
      {"/media/notes.txt", {}},
      {"/media/noext", {}},
      {"/media/ok.mp4%00.txt", {}},
      {"/media/0", {}},
      {"/media/", {}},
      {"/media/Sub", {}},
      {"/media/missing.mp4", {}},
      {"/media/pipe.mp4", {}},
  };
  RawClient client(server.port());
  for (const auto& c : cases) {
    const auto answer = client.exchange(get(c.path));
    ASSERT_TRUE(answer) << c.path;
    if (c.body) {
      EXPECT_EQ(answer->status, "200 OK") << c.path;
      EXPECT_EQ(answer->body, *c.body) << c.path;
    } else {
      // The whole text is compared, so a hidden file, a file of another type and a missing one get
      // the same answer to the last byte.
      EXPECT_EQ(answer->text(), NOT_FOUND) << c.path;
    }
  }
}

// Every file the share opens on a request (media, and the pictures and
// subtitles listed beside them) goes through one open: a name swapped for a
// link while requests come, or a folder on the way swapped for one, is
// answered 404 or served from inside, and the connection always gets an answer.
TEST(MediaServing, ANameSwappedForALinkDuringRequestsIsNotFound) {
  ShareHarness server;
  // x.mp4 has the same name as the file in the real folder. When Sub is a link, the request would
  // therefore find a file, and its body would be "outside".
  test::write_file(server.dir() / "outside" / "secret.mp4", "outside");
  test::write_file(server.dir() / "outside" / "x.mp4", "outside");
  const struct {
    std::string name;     // swapped between a real entry and a link out of the share
    std::string request;  // below /media/
    bool folder;
  } cases[] = {
      {"film.mp4", "film.mp4", false},
      {"film.srt", "film.srt", false},
      {"film.jpg", "film.jpg", false},
      {"Sub", "Sub/x.mp4", true},
  };
  for (const auto& c : cases) {
    // The entries wait under names that begin with a dot, which the server never serves, so a
    // request can meet them only under c.name.
    const fs::path real = server.root() / (".real-" + c.name);
    const fs::path link = server.root() / (".link-" + c.name);
    if (c.folder) {
      server.put(".real-" + c.name + "/x.mp4", "inside");
      fs::create_directory_symlink(server.dir() / "outside", link);
    } else {
      server.put(".real-" + c.name, "inside");
      fs::create_symlink(server.dir() / "outside" / "secret.mp4", link);
    }
    // Two more resting places, so that no rename in a round lands on an existing entry.
    const fs::path spare_real = server.root() / (".spare-real-" + c.name);
    const fs::path spare_link = server.root() / (".spare-link-" + c.name);
    fs::rename(real, server.root() / c.name);
    // Renames put the real entry and the link in turn under the name, each
    // at once, without waiting for the requests. Stopped and joined however
    // the case ends, at the end of a round: the real entry under the name.
    struct Swapper {
      std::atomic<bool> done{false};
      std::atomic<long> steps{0};
      std::thread thread;
      // Needed for the ASSERT macros below, which return from the test at once. Destroying a
      // std::thread that is still joinable would end the whole program.
      ~Swapper() {
        done.store(true);
        if (thread.joinable()) thread.join();
      }
    } swapper;
    swapper.thread = std::thread([&] {
      const auto step = [&](const fs::path& from, const fs::path& to) {
        // With the error code a failed rename does not throw; an exception leaving the thread's
        // function would end the program.
        std::error_code ec;
        fs::rename(from, to, ec);
        swapper.steps.fetch_add(1);
        std::this_thread::yield();
      };
      // One round puts the name through four states: missing, the link, missing, the real entry.
      // The last step moves the link back to where it began, so each round starts alike. The flag
      // is read only between rounds, which is why a stop always leaves the real entry under the
      // name.
      while (!swapper.done.load()) {
        step(server.root() / c.name, spare_real);
        step(link, server.root() / c.name);
        step(server.root() / c.name, spare_link);
        step(spare_real, server.root() / c.name);
        step(spare_link, link);
      }
    });
    // Each request waits for a rename since the last, yielding: on one core
    // the renames still come between the requests, on more also inside
    // them. Counted, not timed.
    constexpr int REQUESTS = 400;
    int found = 0, not_found = 0, requests = 0;
    RawClient client(server.port());
    const auto until = std::chrono::steady_clock::now() + test::scaled(60s);
    // Goes on past 400 requests until both outcomes have been seen, as a run that met only one
    // state of the name would prove little.
    while (requests < REQUESTS || found == 0 || not_found == 0) {
      // A bound for the case that one outcome never comes; it fails the test with the counts
      // instead of looping forever.
      ASSERT_LT(std::chrono::steady_clock::now(), until)
          << c.name << ": " << requests << " requests, " << found << " served from inside";
      // Read before the request, so a rename that happens during it already satisfies the wait at
      // the end of the pass.
      const long seen = swapper.steps.load();
      const auto answer = client.exchange(get("/media/" + c.request));
      ++requests;
      ASSERT_TRUE(answer) << c.name << ": the connection ended without an answer";
      if (answer->status == "200 OK") {
        // A 200 is fine in itself, but its body must be that of the real entry: "outside" would
        // mean that the link was followed.
        EXPECT_EQ(answer->body, "inside") << c.name;
        ++found;
      } else {
        EXPECT_EQ(answer->text(), NOT_FOUND) << c.name;
        ++not_found;
      }
      while (swapper.steps.load() == seen) std::this_thread::yield();
    }
    // Stopped here by hand, as the check below needs the final state. The destructor then finds
    // the thread no longer joinable and leaves it alone.
    swapper.done.store(true);
    swapper.thread.join();
    // The rounds end with the real entry under the name: served from inside.
    const auto answer = client.exchange(get("/media/" + c.request));
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, "200 OK") << c.name;
    EXPECT_EQ(answer->body, "inside") << c.name;
  }
}

// A range longer than one send ends at its last byte: the connection's next
// answer starts right after it.
TEST(MediaServing, RangesLongerThanOneSendEndExactly) {
  ShareHarness server;
  // Two and a half chunks plus 7 bytes, so the whole file takes several sends and the last one is
  // not full.
  std::string data(5 * MEDIA_CHUNK / 2 + 7, '\0');
  // Takes bits 24 to 31 of the product as the byte: 0 for i = 0, 0x9E for i = 1, 0x3C for i = 2.
  // Neighbouring bytes differ widely, so a chunk sent twice, left out or shifted is noticed.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 2654435761u >> 24);
  server.put("long.mkv", data);
  const struct {
    // The ranges are the whole file by its bounds, exactly one chunk that starts at byte 1, a
    // range of MEDIA_CHUNK + 3 bytes that starts on the last byte of the first chunk, and one that
    // stops a byte short of the end.
    std::uint64_t first, last;
  } cases[] = {{0, data.size() - 1}, {1, MEDIA_CHUNK}, {MEDIA_CHUNK - 1, 2 * MEDIA_CHUNK + 1}, {3, data.size() - 2}};
  RawClient client(server.port());
  for (const auto& c : cases) {
    const auto answer = client.exchange(get("/media/long.mkv", fmt::format("Range: bytes={}-{}\r\n", c.first, c.last)));
    ASSERT_TRUE(answer) << c.first;
    // The length is checked first and ends the test when it is wrong, as the connection can no
    // longer be relied on after that. The contents are then compared with EXPECT_TRUE, which does
    // not print two very long strings on a failure.
    ASSERT_EQ(answer->body.size(), c.last - c.first + 1) << c.first;
    EXPECT_TRUE(answer->body == data.substr(c.first, c.last - c.first + 1)) << c.first;
  }
  EXPECT_EQ(client.exchange(get("/nothing")).value().text(), NOT_FOUND);
}

TEST(MediaServing, TransferEndsWhenTheShareStops) {
  ShareHarness server;
  const fs::path big = server.root() / "big.mkv";
  {
    // ftruncate sets a length of 256 MiB without writing data, far more than the sockets can hold,
    // so the transfer is still running when the test acts on it.
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_EQ(::ftruncate(fd, 256 << 20), 0);  // sparse: costs no disk
    ::close(fd);
  }
  RawClient client(server.port());
  // A small receive buffer makes the server wait for the client early, with most of the file still
  // unsent.
  const int small = 65536;
  ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(client.send(get("/media/big.mkv")));
  // Reads the head alone, although this is a GET; the body stays in the socket for read_bytes and
  // drain.
  ASSERT_TRUE(client.read_answer(true));
  // Receiving 1 MiB shows that the transfer is under way before the stop is raised.
  EXPECT_EQ(client.read_bytes(1 << 20).size(), 1u << 20);
  server.state().stop.raise();
  const std::size_t rest = client.drain();
  // 255 MiB were still to come, so fewer than 64 MiB means that the sending loop noticed the stop
  // and did not finish the file.
  EXPECT_LT(rest, 64u << 20);  // what the socket buffers held, and at most one more chunk
}

TEST(MediaServing, TransferEndsWhenTheFileShrinks) {
  ShareHarness server;
  const fs::path big = server.root() / "big.mkv";
  {
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_EQ(::ftruncate(fd, 256 << 20), 0);
    ::close(fd);
  }
  RawClient client(server.port());
  const int small = 65536;
  ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(client.send(get("/media/big.mkv")));
  // The head has promised 268435456 bytes by now. Once the file is shorter, the promise cannot be
  // kept, and closing the connection is what tells the client so.
  ASSERT_EQ(client.read_answer(true).value().header("Content-Length"), std::to_string(256 << 20));
  EXPECT_EQ(client.read_bytes(1 << 20).size(), 1u << 20);
  // Cuts the file to 2 MiB while the client has read 1 MiB, so the server reaches the new end in
  // the middle of the transfer.
  fs::resize_file(big, 2 << 20);
  const std::size_t rest = client.drain();
  EXPECT_LT((1u << 20) + rest, 64u << 20);  // the connection ended early, without hanging
}

TEST(MediaServing, PeerLeavingMidTransferEndsOnlyThatConnection) {
  ShareHarness server;
  // 16 MiB against the 100000 bytes read below, so plenty is unsent or unread when the client
  // leaves.
  server.put("big.mkv", std::string(16 << 20, 'b'));
  // Repeated so that the server has to get over several broken connections, not just one.
  for (int i = 0; i < 3; ++i) {
    RawClient client(server.port());
    ASSERT_TRUE(client.send(get("/media/big.mkv")));
    ASSERT_TRUE(client.read_answer(true));
    EXPECT_EQ(client.read_bytes(100000).size(), 100000u);
    client.close();  // unread data makes this a reset: the next send fails with a broken pipe
  }
  // The program is still here (no SIGPIPE), and so is the server.
  ASSERT_TRUE(test::eventually([&] { return server.state().active_connections.load() == 0; }));
  RawClient next(server.port());
  EXPECT_EQ(next.exchange(get("/nothing")).value().text(), NOT_FOUND);
}

}  // namespace
}  // namespace lorvey
