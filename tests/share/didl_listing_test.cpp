// Folder listings kept between Browse requests: what they leave out, how a
// change reaches the next Browse, how they stay within their limits, and
// that connection threads share them safely.
#include "share/didl_listing.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "share/didl.h"
#include "share/media_paths.h"
#include "share/soap.h"
#include "share/upnp_test_util.h"

namespace lorvey {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using test::touch;

// The ids of a folder's children, as a page of the whole folder lists them.
std::vector<std::string> child_ids(const ShareServerState& server, const fs::path& folder) {
  const auto listing = folder_listing(server, folder);
  std::vector<std::string> ids;
  for (const ListedEntry& e : listing->entries) ids.emplace_back(listing->id_xml_of(e));
  return ids;
}

std::string page(const ShareServerState& server, const fs::path& folder) {
  std::string out;
  const auto listing = folder_listing(server, folder);
  append_didl_entries(out, server, *listing, 0, listing->entries.size());
  return out;
}

// Listings trusted as soon as the folder has rested this long; the fixture
// waits it out, so the test's own changes are the only ones.
constexpr auto SETTLE = 50ms;
void settle(const ShareServerState& server) {
  server.listings.set_limits(ListingLimits{16, std::size_t{64} << 20, SETTLE});
  std::this_thread::sleep_for(SETTLE + 20ms);
}

TEST(ShareListing, ListsOnlyFoldersAndRegularFiles) {
  TempDir dir;
  const fs::path root = dir / "share";
  touch(root / "film.mp4");
  fs::create_directories(root / "Sub");
  ASSERT_EQ(::mkfifo((root / "pipe.mp4").c_str(), 0600), 0);
  fs::create_symlink(root / "pipe.mp4", root / "to-pipe.mkv");
  touch(root / ".hidden" / "x.mp4");
  fs::create_symlink(root / ".hidden" / "x.mp4", root / "to-hidden.mp4");  // never reachable, so never listed
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (root / "sock.mp3").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A device file needs the right to make one (root); without it the rest still counts.
  (void)::mknod((root / "tty.mp4").c_str(), S_IFCHR | 0600, makedev(5, 0));
  const auto state = test::share_over(root);

  EXPECT_EQ(child_ids(*state, state->root), (std::vector<std::string>{"Sub", "film.mp4"}));
  for (const char* id : {"pipe.mp4", "to-pipe.mkv", "sock.mp3", "tty.mp4", "to-hidden.mp4"})
    EXPECT_EQ(resolve_media_path(*state, id), std::nullopt) << id;
  ::close(sock);
}

// The elements of a listed page are those of each path on its own: the
// listing's shortcuts for pictures and subtitles see what the file system says.
TEST(ShareListing, PagesMatchTheElementsOfEachPath) {
  TempDir dir;
  const fs::path root = dir / "share";
  touch(root / "Films" / "movie.mkv", 10);
  touch(root / "Films" / "movie.srt");
  touch(root / "Films" / "folder.jpg");
  touch(root / "Films" / "other.mp4", 20);
  touch(root / "Films" / "gone.jpg");
  fs::create_symlink(root / "Films" / "gone.jpg", root / "Films" / "other.jpg");
  fs::remove(root / "Films" / "gone.jpg");  // other.jpg is now a broken link
  touch(root / "Films" / "sub.vtt");
  fs::create_symlink(root / "Films" / "sub.vtt", root / "Films" / "clip.vtt");
  touch(root / "Films" / "clip.mp4", 30);
  ASSERT_EQ(::mkfifo((root / "Films" / "pipe.jpg").c_str(), 0600), 0);
  touch(root / "Films" / "pipe.png");
  touch(root / "Films" / "pipe.mov");  // pipe.jpg is no picture; pipe.png is
  touch(root / "Elsewhere" / "far.mp4", 40);
  touch(root / "Elsewhere" / "far.jpg");
  fs::create_symlink(root / "Elsewhere" / "far.mp4", root / "Films" / "near.mp4");
  fs::create_directory_symlink(root / "Elsewhere", root / "Films" / "Shortcut");
  touch(root / "Films" / "Box" / "poster.jpg");
  touch(root / "Films" / "Box" / "a.mp3");
  const auto state = test::share_over(root);
  const fs::path films = state->root / "Films";

  std::string expected;
  for (const fs::path& p : list_share_folder(*state, films)) expected += didl_entry(*state, p);
  EXPECT_EQ(page(*state, films), expected);
  // Spot checks that the comparison above is about something.
  EXPECT_NE(expected.find("movie.srt</sec:CaptionInfoEx>"), std::string::npos) << expected;
  EXPECT_NE(expected.find("Films/clip.vtt</sec:CaptionInfoEx>"), std::string::npos) << expected;
  EXPECT_NE(expected.find("Films/pipe.png</upnp:albumArtURI>"), std::string::npos) << expected;
  EXPECT_NE(expected.find("Elsewhere/far.jpg</upnp:albumArtURI>"), std::string::npos) << expected;
  EXPECT_NE(expected.find("Films/Box/poster.jpg</upnp:albumArtURI>"), std::string::npos) << expected;
  EXPECT_NE(expected.find("childCount=\"2\""), std::string::npos) << expected;
  EXPECT_EQ(expected.find("other.jpg</upnp:albumArtURI>"), std::string::npos) << expected;
  EXPECT_EQ(expected.find("pipe.jpg</upnp:albumArtURI>"), std::string::npos) << expected;
}

TEST(ListingCache, ChangesShowAtTheNextBrowse) {
  TempDir dir;
  const fs::path root = dir / "share";
  touch(root / "a.mp4", 1);
  touch(root / "b.mp4", 1);
  const auto state = test::share_over(root);
  settle(*state);
  const fs::path& top = state->root;

  EXPECT_EQ(child_ids(*state, top), (std::vector<std::string>{"a.mp4", "b.mp4"}));
  EXPECT_EQ(child_ids(*state, top), (std::vector<std::string>{"a.mp4", "b.mp4"}));
  EXPECT_EQ(state->listings.reads(), 1u) << "an unchanged folder is read once";

  // Sizes come with the listing, so a page looks at no file: a file saved
  // anew (written beside, renamed over) changes the folder and shows its
  // new size at the next Browse.
  EXPECT_NE(page(*state, top).find("size=\"1\""), std::string::npos);
  touch(top / "a.part", 7);
  fs::rename(top / "a.part", top / "a.mp4");
  EXPECT_NE(page(*state, top).find("size=\"7\""), std::string::npos);
  EXPECT_EQ(state->listings.reads(), 2u);
  // A file still being written when its folder was read (changed within the
  // settle time; here stamped ahead) grows in place without a folder change
  // and is looked at at each page.
  touch(top / "growing.mp4", 1);
  const timespec ahead[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (top / "growing.mp4").c_str(), ahead, 0), 0);
  std::this_thread::sleep_for(SETTLE + 20ms);  // the folder at rest, the file not
  EXPECT_NE(page(*state, top).find("size=\"1\">http://192.168.1.5:8200/media/growing.mp4"), std::string::npos);
  touch(top / "growing.mp4", 9);
  EXPECT_NE(page(*state, top).find("size=\"9\">http://192.168.1.5:8200/media/growing.mp4"), std::string::npos);
  EXPECT_EQ(state->listings.reads(), 3u);
  fs::remove(top / "growing.mp4");
  EXPECT_EQ(child_ids(*state, top), (std::vector<std::string>{"a.mp4", "b.mp4"}));

  const struct {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> ids;
  } changes[] = {
      {"added", [&] { touch(top / "c.mp4"); }, {"a.mp4", "b.mp4", "c.mp4"}},
      {"removed", [&] { fs::remove(top / "a.mp4"); }, {"b.mp4", "c.mp4"}},
      {"renamed", [&] { fs::rename(top / "b.mp4", top / "d.mp4"); }, {"c.mp4", "d.mp4"}},
      {"a folder made", [&] { fs::create_directory(top / "New"); }, {"New", "c.mp4", "d.mp4"}},
      {"a picture added", [&] { touch(top / "d.jpg"); }, {"New", "c.mp4", "d.jpg", "d.mp4"}},
  };
  std::uint64_t reads = state->listings.reads();
  for (const auto& c : changes) {
    c.change();
    EXPECT_EQ(child_ids(*state, top), c.ids) << c.what;
    EXPECT_EQ(state->listings.reads(), ++reads) << c.what;
  }
  EXPECT_NE(page(*state, top).find("<upnp:albumArtURI>http://192.168.1.5:8200/media/d.jpg"), std::string::npos)
      << "the picture beside a listed file shows with the listing that has it";

  // A subfolder's content shows in its container's count and picture.
  const auto container = [&] { return didl_entry(*state, top / "New"); };
  EXPECT_NE(container().find("childCount=\"0\""), std::string::npos);
  touch(top / "New" / "x.mp3");
  touch(top / "New" / "folder.jpg");
  EXPECT_NE(container().find("childCount=\"2\""), std::string::npos) << container();
  EXPECT_NE(container().find("New/folder.jpg</upnp:albumArtURI>"), std::string::npos) << container();

  // A folder replaced by another of the same name is another folder.
  fs::remove_all(top / "New");
  touch(top / "New" / "y.mp3");
  EXPECT_EQ(child_ids(*state, top / "New"), (std::vector<std::string>{"New/y.mp3"}));
}

TEST(ListingCache, AFolderChangedJustBeforeItWasReadIsReadAgain) {
  TempDir dir;
  const fs::path root = dir / "share";
  touch(root / "a.mp4");
  const auto state = test::share_over(root);
  // A change inside the same clock tick as the read would leave the stamps
  // as they were, so a listing of a folder that changed that recently is
  // not trusted by later requests.
  state->listings.set_limits(ListingLimits{16, std::size_t{64} << 20, std::chrono::hours(1)});
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(child_ids(*state, state->root), std::vector<std::string>{"a.mp4"});
    EXPECT_EQ(state->listings.reads(), static_cast<std::uint64_t>(i));
  }
}

TEST(ListingCache, StaysWithinItsLimits) {
  TempDir dir;
  const fs::path root = dir / "share";
  for (int f = 0; f < 5; ++f)
    for (int i = 0; i < 20; ++i) touch(root / fmt::format("F{}", f) / fmt::format("clip{:02}.mp4", i));
  const auto state = test::share_over(root);
  settle(*state);
  state->listings.set_limits(ListingLimits{3, std::size_t{64} << 20, SETTLE});
  for (int f = 0; f < 5; ++f) EXPECT_EQ(child_ids(*state, state->root / fmt::format("F{}", f)).size(), 20u);
  EXPECT_EQ(state->listings.folders(), 3u);
  EXPECT_EQ(state->listings.reads(), 5u);
  // The least recently used went first: F4 is still there, F0 is read again.
  (void)child_ids(*state, state->root / "F4");
  EXPECT_EQ(state->listings.reads(), 5u);
  (void)child_ids(*state, state->root / "F0");
  EXPECT_EQ(state->listings.reads(), 6u);

  // Bytes: room for about two listings keeps two; one larger than the whole
  // cache is served in full but not kept.
  const std::size_t one = folder_listing(*state, state->root / "F1")->bytes();
  state->listings.set_limits(ListingLimits{100, 2 * one + one / 2, SETTLE});
  EXPECT_LE(state->listings.bytes(), 2 * one + one / 2);
  for (int f = 0; f < 5; ++f) (void)child_ids(*state, state->root / fmt::format("F{}", f));
  EXPECT_EQ(state->listings.folders(), 2u);
  EXPECT_LE(state->listings.bytes(), 2 * one + one / 2);
  state->listings.set_limits(ListingLimits{100, one / 2, SETTLE});
  EXPECT_EQ(state->listings.folders(), 0u);
  EXPECT_EQ(state->listings.bytes(), 0u);
  EXPECT_EQ(child_ids(*state, state->root / "F2").size(), 20u);
  EXPECT_EQ(state->listings.folders(), 0u);
}

// Connection threads browse the same folders while files come and go; the
// cache is shared by all of them (run under ThreadSanitizer too).
TEST(ListingCache, ConnectionThreadsShareItWhileTheFolderChanges) {
  TempDir dir;
  const fs::path root = dir / "share";
  for (int i = 0; i < 200; ++i) touch(root / fmt::format("clip{:03}.mp4", i));
  touch(root / "Sub" / "a.mp3");
  const auto state = test::share_over(root);
  settle(*state);
  const std::string request =
      "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>{}</ObjectID>"
      "<BrowseFlag>BrowseDirectChildren</BrowseFlag><StartingIndex>{}</StartingIndex>"
      "<RequestedCount>25</RequestedCount></u:Browse>";

  std::atomic<bool> writing{true};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const std::string id = (i + t) % 3 == 0 ? "Sub" : "0";
        const SoapAnswer answer =
            content_directory_action(*state, "Browse", fmt::format(fmt::runtime(request), id, (i * 25) % 220));
        if (answer.fault || answer.text.find("<TotalMatches>") == std::string::npos) bad.fetch_add(1);
      }
    });
  }
  std::thread writer([&] {
    for (int i = 0; writing.load(); ++i) {
      touch(root / fmt::format("new{:03}.mp4", i % 50));
      if (i % 3 == 0) fs::remove(root / fmt::format("new{:03}.mp4", (i + 25) % 50));
      std::this_thread::sleep_for(1ms);
    }
  });
  for (auto& r : readers) r.join();
  writing.store(false);
  writer.join();
  EXPECT_EQ(bad.load(), 0);

  // Once the writer has stopped, the next Browse shows the folder as it is.
  std::size_t on_disk = 0;
  for (const auto& e : fs::directory_iterator(state->root)) on_disk += e.path().extension() == ".mp4" ? 1 : 0;
  EXPECT_EQ(child_ids(*state, state->root).size(), on_disk + 1);  // and Sub
}

}  // namespace
}  // namespace lorvey
