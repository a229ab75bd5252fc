// The share section and its help page, drawn by the tools panel on the
// headless harness. Shares made here stop (goodbye datagrams, a loopback
// connect) inside a network namespace of the test's own.

#include "main/share_section.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "look/theme.h"
#include "main/panels.h"
#include "main/share_parts.h"
#include "main/tools_panel.h"
#include "main/window_widgets.h"
#include "platform/ui/painter.h"
#include "settings/settings.h"
#include "share/share_env.h"
#include "support/fake_ui_link.h"
#include "support/netns.h"
#include "support/scoped_env.h"
#include "support/skip.h"
#include "tools_fixture.h"
#include "tv/folder_chooser.h"
#include "tv/share_start.h"

namespace lorvey::test::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// These are copies of the page's wording and serve as widget names in the lookups below, so a
// changed sentence on the page has to be changed here too.
constexpr std::string_view INTRO = "Play videos, music and photos from this computer on the TV.";
constexpr std::string_view SEEN = "The TV is connected to the share";
constexpr std::string_view FIREWALL_WARNING =
    "Firewall is on and may stop the TV from seeing this computer. Click ? for the fix.";
constexpr std::string_view DISCOVERY_WARNING =
    "Another program is using the network discovery port, so the TV may not find this computer.";
constexpr std::string_view NO_PLAYER = "Roku Media Player isn't installed on this TV. Click ? to see how to get it.";

// The name contains this computer's own name, so it is put together at run time. The fixture gives
// it to the server it makes, and the line for a TV not seen yet must quote the same one.
std::string share_name() { return "Lorvey Remote (" + computer_name() + ")"; }
std::string unseen_line() { return "On the TV, open Roku Media Player and choose \u201c" + share_name() + "\u201d"; }

// Draws the whole tools panel, not the share section alone, so widgets of other sections are found
// by the same lookups. Tests put a share, a firewall advice or a chooser into the shared state by
// hand, draw a frame and look at the result.
class ShareSection : public ToolsUi {
 protected:
  void SetUp() override {
    // A skip leaves SetUp before the namespace is entered or anything is drawn. GoogleTest still
    // runs TearDown then, where resetting a share that was never set does nothing.
    if (!ns.ok()) LORVEY_SKIP() << ns.error();
    inside.emplace(ns);
    // The link is in place before the first frame, so repaints asked for through it can be counted
    // from the start.
    core.handle.shared->lock()->ui_context = link;
    show([](AppState& a) { draw_tools_panel(a); });
  }
  void TearDown() override {
    // Whatever share is left stops here, still inside the namespace.
    core.handle.shared->lock()->share.reset();
  }

  // Builds the running share directly instead of through the share start, which fails in this
  // namespace because it has no network. Passing false for discovery brings up the warning about
  // the discovery port. The server's state is returned so a test can record clients in it or watch
  // its stop flag.
  std::shared_ptr<ShareServerState> share(const fs::path& root, bool discovery = true) {
    auto server = std::make_shared<ShareServerState>(root, "http://127.0.0.1:8200", "uuid", share_name());
    core.handle.shared->lock()->share = std::make_shared<RunningShare>(server, 8200, discovery);
    return server;
  }
  // A folder in the test's home folder.
  fs::path folder(const std::string& name) {
    // The folder lies under the home folder the page knows, which is why a share of it is shown as
    // "~/Videos". Asking for the same name twice is fine, since an existing folder is not an
    // error.
    const fs::path p = dir / "home" / name;
    fs::create_directories(p);
    return p;
  }
  bool shows(std::string_view text) { return count(text) > 0; }
  // Colours of the dots of radius 4 drawn beside the TV line `line`.
  std::vector<ui::Color> tv_dots(const ui::PaintRecorder& paint, std::string_view line) {
    // The line's position comes from the last frame drawn, so the recording has to be of that same
    // frame.
    const ui::Rect text = rect_of(line);
    std::vector<ui::Color> out;
    // A dot counts when its centre is within the height of the text and left of it. All matches
    // are returned, so comparing with a list of one colour also shows that there is exactly one
    // dot.
    for (const auto& s : paint.shapes)
      if (s.source == ui::ShapeSource::FillCircle && s.radius == 4.0f && s.center.y >= text.min.y &&
          s.center.y <= text.max.y && s.center.x < text.min.x)
        out.push_back(s.color);
    return out;
  }
  // The 1 s redraws asked for by the last frame.
  int unseen_repaints() {
    // Requests from earlier frames are cleared first, then one frame is drawn. The count is
    // therefore for that frame alone, and callers can use this as their step and read the widgets
    // afterwards.
    h.repaint().clear();
    h.step();
    int n = 0;
    // The comparison adds 0 or 1, so redraws asked for with another delay are left out.
    for (auto d : h.repaint().delayed()) n += d == 1000ms;
    return n;
  }

  // The order of these members matters: they are destroyed in reverse, so the scope is left before
  // the namespace object goes. Both go before the base class's core, which is why TearDown has to
  // drop the share itself while the namespace is still entered.
  NetNs ns;  // loopback only
  std::optional<NetNs::Scope> inside;
  std::shared_ptr<test::FakeUiLink> link = std::make_shared<test::FakeUiLink>();
};

TEST_F(ShareSection, NotSharingOffersAFolderAndTheSavedOneIfItIsStillThere) {
  const fs::path videos = folder("Videos");
  fs::create_symlink(videos, dir / "link");
  // The temporary stream is closed at the end of this statement, so the file is on disk before the
  // first frame looks for it.
  std::ofstream(dir / "file.mp4") << "x";
  struct Case {
    const char* name;
    std::optional<std::string> saved;
    std::optional<std::string> button;
  };
  // Only a real folder is offered again. A link is refused even though its target is a folder, and
  // so are a file and a path that no longer exists. The root has no last name to show, so its
  // button carries the "/" itself.
  const Case cases[] = {
      {"none saved", std::nullopt, std::nullopt},
      {"a folder", videos.string(), "Share \u201cVideos\u201d"},
      {"the root", "/", "Share \u201c/\u201d"},
      {"a link to a folder", (dir / "link").string(), std::nullopt},
      {"a file", (dir / "file.mp4").string(), std::nullopt},
      {"gone", (dir / "moved").string(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.saved) {
      // Each case writes or removes the setting, so the value of the case before it cannot bring
      // up a button.
      EXPECT_TRUE(write_setting("share", *c.saved).ok());
    } else {
      remove_setting("share");
    }
    h.step();
    EXPECT_TRUE(shows(INTRO));
    EXPECT_TRUE(shows("Share a folder\u2026"));
    std::optional<std::string> button;
    for (const auto& w : h.probe().widgets())
      if (w.name.starts_with("Share \u201c")) button = w.name;
    EXPECT_EQ(button, c.button);
  }
  EXPECT_EQ(unseen_repaints(), 0);  // nothing shared: no redraws of its own
}

TEST_F(ShareSection, TheSavedFolderIsSharedAgainAlsoWhileChoosing) {
  const fs::path videos = folder("Videos");
  EXPECT_TRUE(write_setting("share", videos.string()).ok());
  // A chooser is open: its button waits, the saved folder's does not.
  auto [tx, rx] = make_channel<FolderChoice>();
  app.share.folder_choice_rx = std::move(rx);
  h.step();
  EXPECT_TRUE(shows("Choosing\u2026"));
  EXPECT_FALSE(shows("Share a folder\u2026"));
  // The button can be clicked but must do nothing. A second chooser would replace the receiver put
  // in above, and the send on the next line would then fail.
  ASSERT_TRUE(click("Choosing\u2026"));
  EXPECT_TRUE(tx.send(folder_choice::Cancelled{})) << "the same chooser is still listened to";

  // The saved folder needs no chooser, so the click runs the start at once and its outcome can be
  // read right after it, without waiting.
  ASSERT_TRUE(click("Share \u201cVideos\u201d"));
  // The start itself fails here: this namespace has no network.
  EXPECT_TRUE(app.status.notice_shown);
  EXPECT_EQ(app.status.text, "Couldn't share the folder: This computer isn't on a network");
}

TEST_F(ShareSection, ShareAFolderStartsTheChooser) {
  TempDir empty;
  // The PATH leads to an empty folder and the bus address to a socket that does not exist. Without
  // both, a picker installed on the machine running the test could open and wait for a person.
  ScopedEnv path("PATH", empty.path().string());
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  ASSERT_TRUE(click("Share a folder\u2026"));
  // The click only starts the chooser. Its answer comes later through this channel, hence the wait
  // of up to 10 seconds below.
  ASSERT_TRUE(app.share.folder_choice_rx);
  // No picker on this "computer": the chooser answers with its notice.
  TryRecv<FolderChoice> got = app.share.folder_choice_rx->recv_for(10s);
  // The value may be read only after this check, because a timeout or a closed channel would leave
  // nothing to look into.
  ASSERT_EQ(got.status, RecvStatus::value);
  const auto* notice = std::get_if<folder_choice::Notice>(&*got.value);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text, NO_FOLDER_PICKER_TEXT);
}

TEST_F(ShareSection, SharingWhileTheTvHasNotComeYet) {
  // No client is recorded on this server, so the chosen TV counts as not seen. That state lets
  // both warnings appear, given the advice and the missing discovery.
  share(folder("Videos"), /*discovery=*/false);
  core.handle.shared->lock()->firewall_advice =
      std::make_shared<const FirewallAdvice>(FirewallAdvice{"Allow port 8200", "Firewall", ""});
  choose("192.168.1.20");
  ui::PaintRecorder paint;
  {
    // The recording covers a single frame. With more frames in it, the same dot would be found
    // several times and the comparison with one colour would fail.
    ui::ScopedPaintRecording recording(paint);
    h.step();
  }
  EXPECT_TRUE(shows("Sharing ~/Videos"));
  EXPECT_FALSE(shows(INTRO));
  for (std::string_view b : {"Open on TV", "Change\u2026", "Stop"}) EXPECT_TRUE(shows(b)) << b;
  EXPECT_TRUE(shows(unseen_line()));
  // Both warnings, the firewall's first.
  ASSERT_TRUE(shows(FIREWALL_WARNING) && shows(DISCOVERY_WARNING));
  EXPECT_LT(rect_of(FIREWALL_WARNING).min.y, rect_of(DISCOVERY_WARNING).min.y);
  // The dot is the neutral one.
  EXPECT_EQ(tv_dots(paint, unseen_line()), std::vector<ui::Color>{current_palette().weak_text});
  // Redrawn every second, so the line can turn green.
  EXPECT_EQ(unseen_repaints(), 1);
}

TEST_F(ShareSection, OnlyTheShownTvsOwnRequestsCount) {
  auto server = share(folder("Videos"), /*discovery=*/false);
  core.handle.shared->lock()->firewall_advice =
      std::make_shared<const FirewallAdvice>(FirewallAdvice{"Allow port 8200", "Firewall", ""});
  // Two peers have made requests before the first case, so a line that turned on for just any
  // client would fail here.
  server->clients.record("192.168.1.77", std::chrono::steady_clock::now());  // another device
  server->clients.record("", std::chrono::steady_clock::now());              // a peer without a name
  struct Case {
    const char* name;
    std::optional<std::string> tv;
    bool seen;
  };
  const Case cases[] = {
      {"no TV chosen", std::nullopt, false},
      {"another TV", "192.168.1.20", false},
      {"the TV with a port", "192.168.1.77:8060", false},
      {"the TV", "192.168.1.77", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tv) {
      choose(*c.tv);
    } else {
      app.connection.current_tv.reset();
    }
    // This call draws the frame for the case, so it has to come before the lookups below. Once the
    // TV is seen, the redraws every second stop.
    EXPECT_EQ(unseen_repaints(), c.seen ? 0 : 1);
    EXPECT_EQ(shows(SEEN), c.seen);
    EXPECT_EQ(shows(unseen_line()), !c.seen);
    // The advice and the missing discovery are still in place in the last case. The warnings go
    // away because the TV got through, not because their causes did.
    EXPECT_EQ(shows(FIREWALL_WARNING), !c.seen);
    EXPECT_EQ(shows(DISCOVERY_WARNING), !c.seen);
  }
  ui::PaintRecorder paint;
  {
    ui::ScopedPaintRecording recording(paint);
    h.step();
  }
  // The neutral dot has become one in the connected colour, and it is still the only dot beside
  // the line.
  EXPECT_EQ(tv_dots(paint, SEEN), std::vector<ui::Color>{connected_colour(current_palette())});
}

TEST_F(ShareSection, TheMediaPlayerLineFollowsTheTvsChannels) {
  // The share made in the second round stays for the rest of the loop. The line depends on the
  // channel check alone: it appears for a definite no, and an unknown result stays silent.
  for (bool sharing : {false, true}) {
    if (sharing) share(folder("Videos"));
    for (MediaPlayer m : {MediaPlayer::no, MediaPlayer::yes, MediaPlayer::unknown}) {
      core.handle.shared->lock()->media_player_installed = m;
      h.step();
      EXPECT_EQ(shows(NO_PLAYER), m == MediaPlayer::no) << sharing << static_cast<int>(m);
    }
  }
}

TEST_F(ShareSection, OpenOnTvLaunchesTheMediaPlayer) {
  share(folder("Videos"));
  choose("192.168.1.20");
  ASSERT_TRUE(click("Open on TV"));
  // Reading the commands also takes them out, otherwise the launch would be found again by the
  // second check.
  EXPECT_THAT(commands(), ElementsAre("Launch 2213 @192.168.1.20"));
  // The button can still be clicked without the player, but no command reaches the TV.
  core.handle.shared->lock()->media_player_installed = MediaPlayer::no;
  ASSERT_TRUE(click("Open on TV"));
  EXPECT_THAT(commands(), IsEmpty());
}

TEST_F(ShareSection, ChangeIsHeldWhileAChooserIsOpen) {
  share(folder("Videos"));
  auto [tx, rx] = make_channel<FolderChoice>();
  app.share.folder_choice_rx = std::move(rx);
  ASSERT_TRUE(click("Change\u2026"));
  EXPECT_TRUE(tx.send(folder_choice::Cancelled{})) << "no new chooser took its place";
  // No frame is drawn between the send and this read, so the app has had no chance to take the
  // answer. Finding it here shows that the receiver is the one put in above.
  EXPECT_EQ(app.share.folder_choice_rx->try_recv().status, RecvStatus::value);

  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  // Dropping the receiver ends the pretended chooser. The button is free again, and the next click
  // has to make a receiver of its own.
  app.share.folder_choice_rx.reset();
  ASSERT_TRUE(click("Change\u2026"));
  ASSERT_TRUE(app.share.folder_choice_rx);
  // Any answer will do here, since the point is that a real chooser was started.
  EXPECT_EQ(app.share.folder_choice_rx->recv_for(10s).status, RecvStatus::value);
  EXPECT_NE(core.handle.shared->lock()->share, nullptr) << "the share runs on until a folder comes";
}

TEST_F(ShareSection, StopTakesTheShareOutAndTheServerStopsAfterTheFrame) {
  // This keeps the server's state and not the running share, so the stop flag can be read after
  // the share is gone without keeping the share alive.
  auto server = share(folder("Videos"));
  h.step();
  // Both starting values are taken after a drawn frame, so the changes found below come from the
  // click and not from the drawing before it.
  tray_menu_stale.store(false);
  const int repaints = link->repaints.load();
  ASSERT_TRUE(click("Stop"));
  EXPECT_EQ(core.handle.shared->lock()->share, nullptr);
  EXPECT_TRUE(tray_menu_stale.load());
  EXPECT_GT(link->repaints.load(), repaints);
  // Nothing holds the share once the frame is done: its server has stopped.
  EXPECT_TRUE(server->stop.raised());
  h.step();
  EXPECT_TRUE(shows(INTRO));
}

TEST_F(ShareSection, TheQuestionMarkOpensTheHelpInTheSameFrame) {
  // The "?" on the title row (the YouTube section has one too).
  auto share_toggle = [&] {
    h.step();
    const float title_y = rect_of("SHARE MEDIA").min.y;
    for (int i = 0; i < count("?"); ++i)
      if (std::abs(rect_of("?", i).min.y - title_y) < 12) return i;
    return -1;
  };
  EXPECT_FALSE(shows("Get Roku Media Player on the TV"));
  for (bool open : {true, false}) {
    // The index is looked up again in both rounds, because the help opened by the first click
    // changes what is drawn.
    const int index = share_toggle();
    ASSERT_GE(index, 0);
    ASSERT_TRUE(h.click("?", index));
    EXPECT_EQ(app.pages.share_help, open);
    EXPECT_EQ(shows("Get Roku Media Player on the TV"), open) << "drawn in the frame of the click";
  }
  // Both toggles carry the same name, so this makes sure the clicks did not open the help of the
  // other section.
  EXPECT_FALSE(app.pages.youtube_help);
}

TEST(ShortenUserPath, HomeBecomesATilde) {
  struct Case {
    std::optional<std::string> home;
    std::string path;
    std::string shown;
  };
  // The home folder must match by whole names, so "/home/anna" is not shortened for "/home/ann",
  // and a slash at the end of HOME makes no difference. A byte that is not valid UTF-8 (E9) is
  // shown as the replacement character, EF BF BD. An empty or unset HOME leaves the path as it is.
  const Case cases[] = {
      {"/home/ann", "/home/ann", "~"},
      {"/home/ann", "/home/ann/Videos", "~/Videos"},
      {"/home/ann/", "/home/ann/Videos/Summer", "~/Videos/Summer"},
      {"/home/ann", "/home/anna/Videos", "/home/anna/Videos"},
      {"/home/ann", "/media/usb", "/media/usb"},
      {"/home/ann", "/home/ann/caf\xE9", "~/caf\xEF\xBF\xBD"},
      {"", "/home/ann/Videos", "/home/ann/Videos"},
      {std::nullopt, "/home/ann/Videos", "/home/ann/Videos"},
  };
  for (const Case& c : cases) {
    // The variable is put back at the end of each round, so no case sees the HOME of the one
    // before it.
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(shorten_user_path(c.path), c.shown) << c.path;
  }
}

// Calls the help page's drawing function directly with chosen arguments, so no share, namespace or
// TV is needed to reach a given state.
class ShareHelp : public ToolsUi {
 protected:
  void help(MediaPlayer m, bool seen, const FirewallAdvice* advice) {
    // The lambda copies the pointer and not the advice behind it. It runs again in later frames,
    // such as the one for a click, so the advice has to live as long as the test draws.
    show([=](AppState&) { draw_share_help(m, seen, advice); });
  }
};

TEST_F(ShareHelp, StepsAndTheMediaPlayerLine) {
  const std::pair<MediaPlayer, std::string_view> lines[] = {
      {MediaPlayer::yes, "Installed on this TV \u2713"},
      {MediaPlayer::no, "Not installed on this TV"},
      {MediaPlayer::unknown, "Couldn't check this TV"},
  };
  for (const auto& [m, line] : lines) {
    help(m, false, nullptr);
    // The whole list of widgets is compared in order, so an extra, missing or moved text fails as
    // well. Among the three cases only the fourth entry changes.
    const std::vector<std::string> texts = {
        "1",
        "Get Roku Media Player on the TV",
        "It's free, made by Roku. On the TV press Home, open Streaming Store (or Search), find Roku Media "
        "Player and choose Add channel.",
        std::string(line),
        "2",
        "Share a folder",
        "Click Share a folder\u2026 and pick the folder with your videos, music or photos.",
        "3",
        "Play it on the TV",
        // Named with the computer's name though nothing is shared.
        "Roku Media Player opens on the TV. Choose All or Media Servers, then \u201c" + share_name() +
            "\u201d, and browse with the Roku remote.",
        "Plays MP4, MKV and MOV video, MP3, AAC, FLAC and WAV music, and JPG, PNG and GIF photos.",
        "separator",
        "If the TV can't see this computer",
        "Both must be on the same network. A firewall on this computer can also keep the TV out.",
        "No firewall found that would block the TV.",
    };
    std::vector<std::string> drawn;
    for (const auto& w : h.probe().widgets()) drawn.push_back(w.name);
    EXPECT_EQ(drawn, texts);
  }
}

TEST_F(ShareHelp, TheFirewallLine) {
  const FirewallAdvice advice{"It keeps the TV out. To let the TV in, run:", "ufw", ""};
  struct Case {
    bool seen;
    const FirewallAdvice* advice;
    std::string line;
  };
  // A TV that has connected outweighs the advice, as the third case shows. With advice and no
  // connection, the line is the firewall's name, " is on. " and the advice text, one after the
  // other.
  const Case cases[] = {
      {false, nullptr, "No firewall found that would block the TV."},
      {false, &advice, "ufw is on. It keeps the TV out. To let the TV in, run:"},
      {true, &advice, "The TV has connected, so nothing is blocking it \u2713"},
  };
  for (const Case& c : cases) {
    help(MediaPlayer::unknown, c.seen, c.advice);
    // The firewall line is looked for as the last widget of the page, so nothing may be drawn
    // after it in these cases.
    EXPECT_EQ(h.probe().widgets().back().name, c.line);
  }
}

// The command can be selected in its field and copied whole by a click.
TEST_F(ShareHelp, TheFirewallCommandCanBeCopied) {
  const std::string command =
      "sudo ufw allow from 192.168.1.0/24 to any port 8200:8209 proto tcp && sudo ufw allow from "
      "192.168.1.0/24 port 1900 proto udp";
  const FirewallAdvice advice{"It keeps the TV out. To let the TV in, run:", "ufw", command};
  help(MediaPlayer::unknown, false, &advice);
  const auto field = h.probe().find("firewall_command");
  const auto copy = h.probe().find("Copy");
  // Both widgets must have been found before their rectangles are used in the layout checks below.
  ASSERT_TRUE(field && copy);
  EXPECT_LT(rect_of("ufw is on. It keeps the TV out. To let the TV in, run:").max.y, field->rect.min.y);
  // Equal centres put the button on the same row as the field, below the sentence that introduces
  // the command.
  EXPECT_EQ(field->rect.center().y, copy->rect.center().y);
  EXPECT_LE(copy->rect.max.x, 400.0f);

  ASSERT_TRUE(h.click("Copy"));
  // The clipboard must hold the full command, both rules joined by "&&", and not just the part the
  // field has room for.
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), command);
}

}  // namespace
}  // namespace lorvey::test::tools
