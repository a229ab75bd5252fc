/*
 * Checks how files of the shared folder become object ids and media URLs, and which ids and URL
 * paths lead back to a file. Ids are tested in both directions: a path becomes text, and resolving
 * decodes that text, follows links and then accepts only places inside the share. The helpers for
 * percent coding, types, dot names and subtitles are also tested by themselves. SharedFolder
 * supplies real files and a server state, with no server running.
 */
#include "share/media_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "share_harness.h"
#include "support/temp_dir.h"

namespace lorvey {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// The share is a subfolder of the temporary folder, so a test can put files beside it that must
// stay out of reach. The root is canonical because expected paths are built from it and compared
// directly with resolved ones, in which links have been followed.
struct SharedFolder {
  SharedFolder() {
    fs::create_directories(dir.path() / "share");
    state = std::make_shared<ShareServerState>(fs::canonical(dir.path() / "share"), "http://10.0.0.2:8200", "u",
                                               "Lorvey Remote (PC)");
  }
  const fs::path& root() const { return state->root; }
  fs::path put(const std::string& relative, std::string_view bytes = "x") {
    write_file(root() / relative, bytes);
    return root() / relative;
  }
  test::TempDir dir;
  std::shared_ptr<ShareServerState> state;
};

TEST(MediaIds, RelativePathText) {
  const fs::path root = "/srv/share";
  // The percent sign is encoded too, so decoding "50%25.mp4" gives the name back. An entry called
  // 0 directly in the share becomes "%30", because plain "0" means the share itself; "0/0" cannot
  // be mistaken for it and stays.
  const struct {
    fs::path path;
    std::string id;
  } cases[] = {
      {"/srv/share", "0"},
      {"/srv/share/", "0"},
      {"/srv/share/Sub/file.mp4", "Sub/file.mp4"},
      {"/srv/share/a.mkv", "a.mkv"},
      {"/srv/other/a.mkv", "0"},
      {"/srv/share2/a.mkv", "0"},  // a longer name is no child
      {"/srv", "0"},
      // The name's bytes exactly, encoded where XML or the id itself needs it.
      {fs::path("/srv/share/bad\xff.mp4"), "bad%FF.mp4"},
      {fs::path("/srv/share/caf\xe9/x.mp4"), "caf%E9/x.mp4"},
      {"/srv/share/\u00c9t\u00e9 & <1>.mkv", "\u00c9t\u00e9 & <1>.mkv"},
      {"/srv/share/50%.mp4", "50%25.mp4"},
      {"/srv/share/a\\b.mp4", "a\\b.mp4"},
      {"/srv/share/tab\tline\r\n.mp4", "tab%09line%0D%0A.mp4"},
      {"/srv/share/c1\u0085 nonchar\uffff.mp4", "c1%C2%85 nonchar%EF%BF%BF.mp4"},
      {fs::path("/srv/share/surrogate\xed\xa0\x80.mp4"), "surrogate%ED%A0%80.mp4"},
      // Only the share itself is 0.
      {"/srv/share/0", "%30"},
      {"/srv/share/0/0", "0/0"},
      {"/srv/share/00", "00"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_path_text(root, c.path), c.id) << c.path;
}

TEST(MediaIds, UrlsEncodeEveryByteButTheSafeOnes) {
  SharedFolder f;
  // É is the bytes C3 89, é is C3 A9 and the space is 20, each written as a percent group. Slashes
  // stay, as they separate the components.
  EXPECT_EQ(media_url(*f.state, f.root() / "Films" / "Été 1.mkv"),
            "http://10.0.0.2:8200/media/Films/%C3%89t%C3%A9%201.mkv");
  // A URL carries the name's bytes, not its id.
  EXPECT_EQ(media_url(*f.state, f.root() / "caf\xe9.mp4"), "http://10.0.0.2:8200/media/caf%E9.mp4");
  EXPECT_EQ(media_url(*f.state, f.root() / "50%.mp4"), "http://10.0.0.2:8200/media/50%25.mp4");
  EXPECT_EQ(media_url(*f.state, f.root() / "a\\b.mp4"), "http://10.0.0.2:8200/media/a%5Cb.mp4");
  EXPECT_EQ(media_url(*f.state, f.root() / "0" / "x.mp4"), "http://10.0.0.2:8200/media/0/x.mp4");
  EXPECT_EQ(percent_encode_id("a-b_c.d~e/f"), "a-b_c.d~e/f");
  EXPECT_EQ(percent_encode_id("100% é?#&+"), "100%25%20%C3%A9%3F%23%26%2B");
}

TEST(MediaIds, PercentDecoding) {
  // Decoding takes one pass and keeps a percent sign that lacks two hex digits. In "%%41" the
  // first sign is followed by "%4" and stays, then "%41" gives "A"; the result "%A" is not decoded
  // again.
  const struct {
    std::string in, out;
  } cases[] = {
      {"%41%2f%7E", "A/~"}, {"%4", "%4"},           {"%zz", "%zz"},  {"a%", "a%"},   {"%", "%"},
      {"%%41", "%A"},       {"%C3%A9", "\xC3\xA9"}, {"%FF", "\xFF"}, {"a+b", "a+b"}, {"%2e%2E", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(MediaTypes, ByLowerCasedExtension) {
  for (const auto& row : MEDIA_TYPES) {
    EXPECT_EQ(media_kind("x." + std::string(row.extension)), row.mime);
    std::string upper(row.extension);
    // The cast matters because std::toupper is undefined for a negative char.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(media_kind("X." + upper), row.mime) << upper;
  }
  // The last dot decides: "a.tar.ts" is a video, "a.mp4.txt" is nothing. Subtitles have no media
  // kind, so the loop asks both functions about each path.
  const struct {
    const char* path;
    std::optional<std::string_view> kind, subtitle;
  } cases[] = {
      {"X.JPEG", "image/jpeg", {}},
      {"a.tar.ts", "video/mp2t", {}},
      {".mp4", {}, {}},  // a hidden name without an extension
      {"mp4", {}, {}},
      {"a.", {}, {}},
      {"..", {}, {}},
      {"a.mp4.txt", {}, {}},
      {"film.srt", {}, "text/srt"},
      {"film.VTT", {}, "text/vtt"},
      {".srt", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_kind(c.path), c.kind) << c.path;
    EXPECT_EQ(subtitle_mime(c.path), c.subtitle) << c.path;
  }
}

TEST(MediaPaths, DotComponents) {
  // A component counts as soon as it begins with a dot, which covers hidden names, "." and ".."
  // alike. A dot further in, as in "a.b", does not count.
  EXPECT_FALSE(has_dot_component("a/b/c.mp4"));
  EXPECT_TRUE(has_dot_component("a/.b/c.mp4"));
  EXPECT_TRUE(has_dot_component(".git"));
  EXPECT_TRUE(has_dot_component("a/../b"));
  EXPECT_TRUE(has_dot_component("a/./b"));
  EXPECT_FALSE(has_dot_component("/srv/a.b"));
}

// Which ids reach which files: nothing outside the shared folder, nothing
// hidden, nothing of an unshared type, whatever the id says.
TEST(MediaPaths, ResolveOnlyInsideTheSharedFolder) {
  SharedFolder f;
  const fs::path film = f.put("Sub/film.mkv");
  const fs::path upper = f.put("a/b.MKV");
  f.put("a/b.txt");
  f.put("a/.b.mp4");
  f.put(".hidden/a.mp4");
  f.put("noext");
  const fs::path outside = f.dir.path() / "outside";
  write_file(outside / "secret.mp4", "s");
  fs::create_symlink(outside / "secret.mp4", f.root() / "link-out.mp4");
  fs::create_symlink(outside, f.root() / "dir-out");
  fs::create_symlink("Sub/film.mkv", f.root() / "link-in.mkv");
  // This link steps out to the parent and back in. Where a link ends decides, not its text, so
  // "sub-again/film.mkv" gives the film in Sub.
  fs::create_symlink("../share/Sub", f.root() / "sub-again");
  // A real folder named 0 competes with the id of the share. It is reached as "%30", while
  // "0/z.mp4" needs no encoding.
  fs::create_directories(f.root() / "0");
  const fs::path in_zero = f.put("0/z.mp4");
  const fs::path latin1 = f.put("caf\xe9.mp4");
  const fs::path backslash = f.put("back\\slash.mp4");
  const fs::path leading = f.put("\\lead.mp4");
  const fs::path percent = f.put("50%41.mp4");

  // The last two ids carry explicit lengths to keep their NUL: 12 + 1 + 4 = 17 bytes for the
  // first. Without the length it would end at "Sub/film.mkv", which is a valid id.
  const struct {
    std::string id;
    std::optional<fs::path> expected;
  } cases[] = {
      {"0", f.root()},
      {"", f.root()},
      {"Sub", f.root() / "Sub"},
      {"Sub/film.mkv", film},
      {"Sub\\film.mkv", {}},  // a backslash is part of a name
      {"%30", f.root() / "0"},
      {"0/z.mp4", in_zero},
      {"%30/z.mp4", in_zero},
      {"caf%E9.mp4", latin1},
      {"caf%e9.mp4", latin1},
      {"back\\slash.mp4", backslash},
      {"\\lead.mp4", leading},
      {"50%2541.mp4", percent},
      {"50%41.mp4", {}},  // names 50A.mp4
      {"Sub%2Ffilm.mkv", film},
      {"%2E%2E/x", {}},
      {"%2Ehidden/a.mp4", {}},
      {"Sub/film.mkv%00.txt", {}},
      {"Sub//film.mkv", film},
      {"Sub/./film.mkv", film},
      {"a/b.MKV", upper},
      {"link-in.mkv", film},  // a link inside gives the place it leads to
      {"sub-again/film.mkv", film},
      {"..", {}},
      {"../x", {}},
      {"../share/Sub/film.mkv", {}},
      {"Sub/../Sub/film.mkv", {}},
      {"/x", {}},
      {"\\x", {}},
      {"//etc/passwd", {}},
      {"C:/x", {}},
      {"./Sub/film.mkv", {}},
      {".", {}},
      {".hidden/a.mp4", {}},
      {"a/.b.mp4", {}},
      {"a/b.txt", {}},
      {"noext", {}},
      {"missing.mp4", {}},
      {"Sub/film.mkv/x.mp4", {}},
      {"link-out.mp4", {}},
      {"dir-out/secret.mp4", {}},
      {"dir-out", {}},
      {std::string("Sub/film.mkv\0.txt", 17), {}},
      {std::string("Sub\0/film.mkv", 13), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_object_id(*f.state, c.id), c.expected) << c.id;

  // A media URL's path is bytes, not an id: "0" is a name there.
  EXPECT_EQ(resolve_media_path(*f.state, "0"), f.root() / "0");
  EXPECT_EQ(resolve_media_path(*f.state, "caf\xe9.mp4"), latin1);
  // The same text means two things. As an id it is decoded and names 50A.mp4, which does not
  // exist; here it is taken as it stands and names the file with the percent sign.
  EXPECT_EQ(resolve_media_path(*f.state, "50%41.mp4"), percent);
  EXPECT_EQ(resolve_media_path(*f.state, "/x"), std::nullopt);
}

TEST(MediaPaths, HiddenFoldersAboveTheShareDoNotCount) {
  test::TempDir dir;
  // The dot rule applies to components below the root. Judged by the full path, nothing in this
  // share could be reached.
  fs::create_directories(dir.path() / ".config" / "share");
  const ShareServerState state(fs::canonical(dir.path() / ".config" / "share"), "http://10.0.0.2:8200", "u", "n");
  write_file(state.root / "a.mp4", "x");
  EXPECT_EQ(resolve_media_path(state, "a.mp4"), state.root / "a.mp4");
}

TEST(Subtitles, BesideVideosOnly) {
  SharedFolder f;
  // With both subtitles present, the srt file is chosen over the vtt file.
  const fs::path both = f.put("both.mkv");
  f.put("both.srt");
  f.put("both.vtt");
  const fs::path vtt = f.put("v.mp4");
  f.put("v.vtt");
  const fs::path song = f.put("song.mp3");
  f.put("song.srt");
  // The type passed in, not the name, makes this a video for find_subtitle. With no extension to
  // replace, ".srt" is simply added.
  const fs::path bare = f.put("bare");
  f.put("bare.srt");
  const fs::path folder_named = f.put("d.mov");
  fs::create_directories(f.root() / "d.srt");

  const auto s = find_subtitle(both, "video/x-matroska");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->path, f.root() / "both.srt");
  EXPECT_EQ(s->kind, "srt");
  EXPECT_EQ(s->mime, "text/srt");

  const auto v = find_subtitle(vtt, "video/mp4");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->path, f.root() / "v.vtt");
  EXPECT_EQ(v->kind, "vtt");
  EXPECT_EQ(v->mime, "text/vtt");

  EXPECT_FALSE(find_subtitle(song, "audio/mpeg"));
  EXPECT_EQ(find_subtitle(bare, "video/mp4").value().path, f.root() / "bare.srt");
  EXPECT_FALSE(find_subtitle(folder_named, "video/quicktime"));  // a folder is no file
  EXPECT_EQ(media_url(*f.state, s->path), "http://10.0.0.2:8200/media/both.srt");
}

}  // namespace
}  // namespace lorvey
