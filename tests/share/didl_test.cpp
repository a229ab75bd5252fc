/*
 * Checks how a folder of the share becomes DIDL-Lite: the helpers for titles, classes and lower
 * case, the listing with its rules on what is shown and where links lead, and the XML element
 * built for one folder or file. Tests that need files lay them out in a TempDir and then call
 * share_over, whose state carries the share's root and name to list_share_folder and didl_entry.
 * Elements are compared as raw text where order and escaping count, and wrapped by document where
 * a real XML parser has to read them.
 */
#include "share/didl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "share/media_paths.h"
#include "share/upnp_test_util.h"

namespace lorvey {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::touch;
using test::xpath;

// Keeps only the last part of each path, so a followed link appears under its target's name; where
// it lies has to be checked separately.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

// didl_entry gives bare elements that use the dc:, upnp: and sec: prefixes without declaring them;
// the opening tag supplies the single root and the namespaces a parser needs.
std::string document(std::string_view elements) {
  return std::string(DIDL_LITE_OPEN) + std::string(elements) + std::string(DIDL_LITE_CLOSE);
}

TEST(DidlText, StemsClassesAndLowerCase) {
  const struct {
    const char* name;
    const char* stem;
  } stems[] = {{"film.mp4", "film"},
               {"a.tar.ts", "a.tar"},
               {"Season 1.2020", "Season 1"},
               {"noext", "noext"},
               {".hidden", ".hidden"},
               {".x.mp4", ".x"},
               {"..", ".."},
               {"a.", "a"},
               {"", ""}};
  // The last dot decides, and whatever follows it goes, extension or not: "Season 1.2020" loses
  // ".2020". A dot in first place is no separator, so .hidden stays whole while .x.mp4 becomes .x.
  for (const auto& s : stems) EXPECT_EQ(file_stem_text(s.name), s.stem) << s.name;

  EXPECT_EQ(upnp_item_class("video/mp4"), "object.item.videoItem");
  EXPECT_EQ(upnp_item_class("audio/flac"), "object.item.audioItem.musicTrack");
  EXPECT_EQ(upnp_item_class("image/png"), "object.item.imageItem.photo");
  // A type that is neither video, audio nor image ends up as a photo too, which is what a subtitle
  // asked for by its own path gets further down.
  EXPECT_EQ(upnp_item_class("application/octet-stream"), "object.item.imageItem.photo");

  const struct {
    const char* in;
    const char* out;
  } lower[] = {{"ABC xyz", "abc xyz"},
               {"\u00c9T\u00c9", "\u00e9t\u00e9"},
               {"\u0130stanbul", "i\u0307stanbul"},
               {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},
               {"\u03a3\u0391", "\u03c3\u03b1"},
               {"\u0414\u043e\u041c", "\u0434\u043e\u043c"},
               {"\uff21", "\uff41"},
               {"bad\xff", "bad\uFFFD"}};
  for (const auto& l : lower) EXPECT_EQ(unicode_lower(l.in), l.out) << l.in;
}

TEST(ShareListing, KeepsFoldersAndMediaSortedFoldersFirst) {
  TempDir dir;
  const fs::path root = dir / "share";
  for (const char* f : {"Zeta", "alpha", "\u00c9t\u00e9", ".git"}) fs::create_directories(root / f);
  for (const char* f : {"b.mp4", "A.mp4", "c.MKV", "song.flac", "pic.jpeg", "\u00e9cole.mp3", "film.srt", "film.vtt",
                        "notes.txt", "noext", "archive.zip", ".x.mp4", "cover.bmp"}) {
    touch(root / f, 0);
  }
  const auto state = test::share_over(root);
  const auto listed = list_share_folder(*state, state->root);
  EXPECT_EQ(names(listed), (std::vector<std::string>{"alpha", "Zeta", "\u00c9t\u00e9", "A.mp4", "b.mp4", "c.MKV",
                                                     "pic.jpeg", "song.flac", "\u00e9cole.mp3"}));
  for (const auto& p : listed) EXPECT_EQ(p.parent_path(), state->root);
  EXPECT_EQ(count_share_folder(*state, state->root), listed.size());

  // Being a folder outranks the name, as by letters alone A.mp4 would come before Zeta. The
  // swapped pair has to give false, since a sort needs a strict order.
  EXPECT_TRUE(compare_dir_entries(root / "Zeta", root / "A.mp4"));
  EXPECT_FALSE(compare_dir_entries(root / "A.mp4", root / "Zeta"));
  EXPECT_TRUE(compare_dir_entries(root / "alpha", root / "Zeta"));

  EXPECT_EQ(list_share_folder(*state, root / "A.mp4"), std::vector<fs::path>{}) << "a file lists nothing";
  EXPECT_EQ(list_share_folder(*state, root / "missing"), std::vector<fs::path>{});
}

TEST(ShareListing, FollowsLinksInsideTheShareOnly) {
  TempDir dir;
  const fs::path root = dir / "share";
  touch(root / "Movies" / "Action" / "film.mp4", 0);
  touch(dir / "outside" / "secret.mp4", 0);
  fs::create_directory_symlink(root / "Movies" / "Action", root / "Shortcut");
  fs::create_symlink(root / "Movies" / "Action" / "film.mp4", root / "linked.mp4");
  fs::create_symlink(dir / "outside" / "secret.mp4", root / "escape.mp4");
  fs::create_directory_symlink(dir / "outside", root / "Escape");
  fs::create_symlink(root / "gone.mp4", root / "broken.mp4");
  const auto state = test::share_over(root);

  // The links show as the places they lead to.
  const auto listed = list_share_folder(*state, state->root);
  // Sorting goes by the target's name: Shortcut is listed as Action and so stands before Movies.
  // The other three links are dropped, two because they lead out of the share and broken.mp4
  // because it leads nowhere.
  EXPECT_EQ(names(listed), (std::vector<std::string>{"Action", "Movies", "film.mp4"}));
  EXPECT_EQ(relative_path_text(state->root, listed[0]), "Movies/Action");
  EXPECT_EQ(relative_path_text(state->root, listed[2]), "Movies/Action/film.mp4");
  EXPECT_EQ(list_share_folder(*state, dir / "outside"), std::vector<fs::path>{}) << "never outside the share";
}

TEST(DidlEntry, ContainersCountTheirEntriesAndTakeTheirPicture) {
  TempDir dir;
  const fs::path root = dir / "share";
  for (int i = 0; i < 3; ++i) fs::create_directories(root / "Box" / ("sub" + std::to_string(i)));
  for (int i = 0; i < 10; ++i) touch(root / "Box" / ("clip" + std::to_string(i) + ".mp4"), 0);
  // Neither these eight files nor .git may raise childCount: three folders and ten clips make the
  // 13 expected for Box.
  for (const char* f : {"clip0.srt", "clip1.vtt", "a.txt", "b.doc", "c", "d.bmp", "e.zip", ".x.mp4"}) {
    touch(root / "Box" / f, 0);
  }
  fs::create_directories(root / "Box" / ".git");
  touch(root / "folder.jpg", 0);
  touch(root / "Movies.jpg", 0);
  fs::create_directories(root / "Movies" / "Action");
  const auto state = test::share_over(root, "Lorvey Remote (Tom & Jerry)");

  // The root has the fixed id 0 under parent -1 and takes its title from the share's name. Its
  // four children are Box, Movies, folder.jpg and Movies.jpg, so the picture used as its art still
  // counts as a child.
  EXPECT_EQ(didl_entry(*state, state->root),
            "<container id=\"0\" parentID=\"-1\" restricted=\"1\" childCount=\"4\"><dc:title>Lorvey Remote (Tom "
            "&amp; Jerry)</dc:title><upnp:class>object.container.storageFolder</upnp:class><upnp:albumArtURI>"
            "http://192.168.1.5:8200/media/folder.jpg</upnp:albumArtURI></container>");
  // Box holds no picture, and the root's folder.jpg is not passed down to it.
  EXPECT_EQ(didl_entry(*state, state->root / "Box"),
            "<container id=\"Box\" parentID=\"0\" restricted=\"1\" childCount=\"13\"><dc:title>Box</dc:title>"
            "<upnp:class>object.container.storageFolder</upnp:class></container>");
  // A picture beside a folder, named after it, is not the folder's.
  EXPECT_EQ(didl_entry(*state, state->root / "Movies" / "Action"),
            "<container id=\"Movies/Action\" parentID=\"Movies\" restricted=\"1\" childCount=\"0\"><dc:title>Action"
            "</dc:title><upnp:class>object.container.storageFolder</upnp:class></container>");
  EXPECT_EQ(didl_entry(*state, state->root / "Movies").find("albumArtURI"), std::string::npos);
}

TEST(DidlEntry, ItemsCarryTheirResourceArtAndSubtitle) {
  TempDir dir;
  const fs::path root = dir / "share";
  touch(root / "Films" / "Été 1.mkv", 1234);
  touch(root / "Films" / "Été 1.srt", 0);
  touch(root / "Films" / "Été 1.vtt", 0);
  touch(root / "Films" / "Été 1.png", 0);
  touch(root / "Films" / "folder.jpg", 0);
  touch(root / "Films" / "only.mp4", 7);
  touch(root / "Films" / "only.vtt", 0);
  touch(root / "song.mp3", 3);
  touch(root / "song.srt", 0);
  const auto state = test::share_over(root);
  const std::string base = "http://192.168.1.5:8200/media/";

  // The film's own .png wins over folder.jpg, and .srt over .vtt. Id and title keep the name's
  // characters, while URLs carry its UTF-8 bytes in percent form: É is C3 89, é is C3 A9, a space
  // is 20. The subtitle appears twice with the same URL, as a second res and as CaptionInfoEx.
  EXPECT_EQ(didl_entry(*state, state->root / "Films" / "Été 1.mkv"),
            "<item id=\"Films/Été 1.mkv\" parentID=\"Films\" restricted=\"1\"><dc:title>Été 1</dc:title>"
            "<upnp:class>object.item.videoItem</upnp:class><upnp:albumArtURI>" +
                base +
                "Films/%C3%89t%C3%A9%201.png</upnp:albumArtURI><res protocolInfo=\"http-get:*:video/x-matroska:"
                "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000\" size=\"1234\">" +
                base + "Films/%C3%89t%C3%A9%201.mkv</res><res protocolInfo=\"http-get:*:text/srt:*\">" + base +
                "Films/%C3%89t%C3%A9%201.srt</res><sec:CaptionInfoEx sec:type=\"srt\">" + base +
                "Films/%C3%89t%C3%A9%201.srt</sec:CaptionInfoEx></item>");
  // With no picture of its own and no .srt, this film falls back to folder.jpg and to the .vtt.
  const std::string only = didl_entry(*state, state->root / "Films" / "only.mp4");
  EXPECT_NE(only.find("<upnp:albumArtURI>" + base + "Films/folder.jpg</upnp:albumArtURI>"), std::string::npos);
  EXPECT_NE(only.find("size=\"7\""), std::string::npos);
  EXPECT_NE(only.find("<res protocolInfo=\"http-get:*:text/vtt:*\">" + base +
                      "Films/only.vtt</res>"
                      "<sec:CaptionInfoEx sec:type=\"vtt\">"),
            std::string::npos);

  // Class and res are matched as one run, which also shows that no albumArtURI stands between
  // them.
  const std::string song = didl_entry(*state, state->root / "song.mp3");
  EXPECT_NE(song.find("<upnp:class>object.item.audioItem.musicTrack</upnp:class><res protocolInfo=\"http-get:*:"
                      "audio/mpeg:"),
            std::string::npos);
  EXPECT_EQ(song.find("srt"), std::string::npos) << "only videos take subtitles";

  // A subtitle named directly has no media type of its own.
  const std::string srt = didl_entry(*state, state->root / "song.srt");
  EXPECT_NE(srt.find("<upnp:class>object.item.imageItem.photo</upnp:class><res protocolInfo=\"http-get:*:"
                     "application/octet-stream:"),
            std::string::npos);
  EXPECT_NE(srt.find("size=\"0\""), std::string::npos);
}

// The first name found ends the search even when it is the entry itself: a.jpg gets no art
// although folder.jpg lies beside it. With a.jpg present, a.png takes that, because jpg is tried
// before png. A gif does not find itself, so a.gif goes on to folder.jpg.
TEST(DidlEntry, PicturesFollowTheOrderAndNeverPointAtThemselves) {
  TempDir dir;
  const fs::path root = dir / "share";
  const struct {
    const char* what;
    std::vector<std::string> files;
    const char* entry;
    const char* art;  // "" for none
  } cases[] = {
      {"own picture first", {"movie.mp4", "movie.jpg", "movie.png", "folder.jpg"}, "movie.mp4", "movie.jpg"},
      {"jpeg before png", {"movie.mp4", "movie.png", "movie.jpeg"}, "movie.mp4", "movie.jpeg"},
      {"folder picture next", {"movie.mp4", "folder.jpg", "cover.jpg"}, "movie.mp4", "folder.jpg"},
      {"then cover", {"movie.mp4", "cover.jpg", "poster.jpg"}, "movie.mp4", "cover.jpg"},
      {"then poster", {"movie.mp4", "poster.jpg"}, "movie.mp4", "poster.jpg"},
      {"a jpg finds itself", {"a.jpg", "folder.jpg"}, "a.jpg", ""},
      {"a png takes the jpg", {"a.png", "a.jpg"}, "a.png", "a.jpg"},
      {"a png alone finds itself", {"a.png", "folder.jpg"}, "a.png", ""},
      {"a gif takes the folder's", {"a.gif", "folder.jpg"}, "a.gif", "folder.jpg"},
      {"the folder picture itself", {"folder.jpg"}, "folder.jpg", ""},
      {"nothing", {"movie.mp4"}, "movie.mp4", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The cases share one root, so each gets a folder of its own, case0 onwards, to keep their
    // pictures apart.
    const fs::path folder = root / ("case" + std::to_string(n++));
    for (const auto& f : c.files) touch(folder / f, 0);
    const auto state = test::share_over(root);
    const std::string entry = didl_entry(*state, state->root / folder.filename() / c.entry);
    const std::string art = std::string(c.art).empty()
                                ? ""
                                : "<upnp:albumArtURI>http://192.168.1.5:8200/media/" + folder.filename().string() +
                                      "/" + c.art + "</upnp:albumArtURI>";
    if (art.empty()) {
      EXPECT_EQ(entry.find("albumArtURI"), std::string::npos) << c.what;
    } else {
      EXPECT_NE(entry.find(art), std::string::npos) << c.what << "\n" << entry;
    }
  }
}

TEST(DidlEntry, HostileNamesStayWellFormed) {
  TempDir dir;
  const fs::path root = dir / "share";
  const std::string hostile = "A&B <i>\"quoted\" it's";
  touch(root / (hostile + ".mp4"), 0);
  touch(root / (hostile + ".jpg"), 0);
  fs::create_directories(root / "Q&A <x>");
  // Neither name can go into XML as it is: the first is not valid UTF-8, the second holds control
  // characters that XML 1.0 forbids.
  touch(root / "bad\xff\xfe name.mp4", 0);
  touch(root / "ctl\x01\x1b.mp4", 0);
  const auto state = test::share_over(root, "Lorvey Remote (<&>)");

  // The root's element goes first, which makes it container 1 and "Q&A <x>" container 2. As the
  // elements are siblings, the item numbers below follow the listing: the hostile .jpg, the
  // hostile .mp4, then bad and ctl.
  std::string elements = didl_entry(*state, state->root);
  for (const auto& p : list_share_folder(*state, state->root)) elements += didl_entry(*state, p);
  const std::string doc = document(elements);
  TempDir work;
  const auto lint = test::xmllint(work, doc);
  EXPECT_EQ(lint.status, 0) << lint.output;
  EXPECT_EQ(lint.output, "") << doc;

  EXPECT_NE(doc.find("<dc:title>A&amp;B &lt;i&gt;&quot;quoted&quot; it&apos;s</dc:title>"), std::string::npos);
  // The picture sorts first and is an item of its own.
  EXPECT_EQ(xpath(work, doc, "string(//*[local-name()='item'][2]/*[local-name()='title'])"), hostile);
  EXPECT_EQ(xpath(work, doc, "string(//*[local-name()='container'][2]/@id)"), "Q&A <x>");
  EXPECT_EQ(xpath(work, doc, "string(//*[local-name()='container'][1]/*[local-name()='title'])"),
            "Lorvey Remote (<&>)");
  // Percent-encoding covers the ampersand, angle brackets, quotes and spaces, so nothing in this
  // URL is left for XML to escape.
  EXPECT_EQ(xpath(work, doc, "string(//*[local-name()='item'][2]/*[local-name()='res'])"),
            "http://192.168.1.5:8200/media/A%26B%20%3Ci%3E%22quoted%22%20it%27s.mp4");
  EXPECT_EQ(xpath(work, doc, "string(//*[local-name()='item'][2]/*[local-name()='albumArtURI'])"),
            "http://192.168.1.5:8200/media/A%26B%20%3Ci%3E%22quoted%22%20it%27s.jpg");
  // Each bad byte gives one U+FFFD, while the control characters of the next name are dropped and
  // leave just "ctl".
  EXPECT_EQ(xpath(work, doc, "string(//*[local-name()='item'][3]/*[local-name()='title'])"), "bad\uFFFD\uFFFD name");
  EXPECT_EQ(xpath(work, doc, "string(//*[local-name()='item'][4]/*[local-name()='title'])"), "ctl");
  EXPECT_EQ(xpath(work, doc, "namespace-uri(//*[local-name()='class'][1])"), "urn:schemas-upnp-org:metadata-1-0/upnp/");
  EXPECT_EQ(xpath(work, doc, "namespace-uri(//*[local-name()='title'][1])"), "http://purl.org/dc/elements/1.1/");
}

}  // namespace
}  // namespace lorvey
