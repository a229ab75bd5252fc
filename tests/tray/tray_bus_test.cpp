// The tray thread on a private session bus with a fake watcher, driven the
// way a desktop panel drives it: gdbus reads the item's properties and menu
// layout and sends its clicks. The fake watcher stands in for the panels'
// own: late, without a host at first, refusing while it gets ready, gone
// and back.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/detached.h"
#include "platform/spawn.h"
#include "settings/settings.h"
#include "support/fake_notifications.h"
#include "support/fake_sni_watcher.h"
#include "support/fake_tv.h"
#include "support/manual_clock.h"
#include "support/private_bus.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tray/media_controls.h"
#include "tray/tray_fixture.h"
#include "tray/tray_thread.h"
#include "tv/command_worker.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::tv;

struct VariantFree {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantFree>;

std::string printed(const Variant& v) {
  gchar* text = g_variant_print(v.get(), FALSE);
  std::string out = text;
  g_free(text);
  return out;
}

// The same readable form as tray_fixture.h's, read from a dbusmenu layout
// node (ia{sv}av), labels as sent.
void render_layout(GVariant* node, int indent, std::string& out) {
  Variant props(g_variant_get_child_value(node, 1));
  Variant children(g_variant_get_child_value(node, 2));
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    Variant boxed(g_variant_get_child_value(children.get(), i));
    Variant child(g_variant_get_variant(boxed.get()));
    Variant child_props(g_variant_get_child_value(child.get(), 1));
    out.append(static_cast<std::size_t>(indent), ' ');
    const gchar* type = nullptr;
    const gchar* label = nullptr;
    gboolean enabled = TRUE;
    g_variant_lookup(child_props.get(), "enabled", "b", &enabled);
    if (g_variant_lookup(child_props.get(), "type", "&s", &type) && g_strcmp0(type, "separator") == 0) {
      out += "---";
    } else {
      if (g_variant_lookup(child_props.get(), "label", "&s", &label)) out += label;
      if (!enabled) out += " (off)";
    }
    out += '\n';
    render_layout(child.get(), indent + 2, out);
  }
}

// The id of the first row labelled `label`; -1 when none is.
std::int32_t find_row(GVariant* node, const std::string& label) {
  Variant children(g_variant_get_child_value(node, 2));
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    Variant boxed(g_variant_get_child_value(children.get(), i));
    Variant child(g_variant_get_variant(boxed.get()));
    Variant props(g_variant_get_child_value(child.get(), 1));
    const gchar* text = nullptr;
    if (g_variant_lookup(props.get(), "label", "&s", &text) && label == text) {
      gint32 id = 0;
      g_variant_get_child(child.get(), 0, "i", &id);
      return id;
    }
    if (std::int32_t found = find_row(child.get(), label); found >= 0) return found;
  }
  return -1;
}

class TrayOnBus : public ::testing::Test {
 protected:
  // Starts the tray thread; its answer on the tray-ready channel.
  std::optional<bool> start_tray(TrayOptions options) {
    auto [ready_tx, ready_rx] = make_channel<bool>();
    EXPECT_TRUE(
        spawn_detached([ready = std::move(ready_tx), core = parts.handle, options = std::move(options)]() mutable {
          tray_thread(std::move(ready), core, nullptr, nullptr, std::move(options));
        }));
    auto got = ready_rx.recv_for(15s);
    return got.value;
  }
  std::optional<bool> start_tray() {
    TrayOptions options;
    options.share = share.ops();
    return start_tray(std::move(options));
  }

  // Starts the tray with a watcher and learns the item's bus name.
  void start_registered() {
    watcher = std::make_unique<test::FakeSniWatcher>(bus.address());
    ASSERT_EQ(start_tray(), std::optional<bool>(true));
    auto name = watcher->next_registered();
    ASSERT_TRUE(name);
    item = *name;
    // The first menu may have gone out before the watcher listened.
    ASSERT_NO_FATAL_FAILURE(rebuild());
  }

  bool tray_shown() {
    auto state = parts.handle.shared->lock();
    return state->tray_shown;
  }
  // Waits for the tray thread to say so.
  bool wait_shown(bool want) {
    for (int i = 0; i < 1000 && tray_shown() != want; ++i) std::this_thread::sleep_for(10ms);
    return tray_shown() == want;
  }
  // Once this call to the item is answered, the tray thread has dealt with
  // every answer that the watcher sent before it.
  bool item_answers() { return property("Status") != nullptr; }

  // Waits until `playerctl -l` lists our player.
  bool player_listed() {
    SpawnOptions options;
    options.out = ChildOutput::capture;
    options.env = {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
    for (int i = 0; i < 200; ++i) {
      auto run = spawn_program({"playerctl", "-l"}, options);
      if (run && run->out.find(MEDIA_IDENTIFIER) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // gdbus's reply parsed as `type`; null when the call failed.
  Variant call(const char* path, const std::string& method, std::vector<std::string> args, const char* type) {
    auto reply = test::gdbus_call(bus.address(), item, path, method, args);
    if (!reply) {
      last_error = reply.error();
      return nullptr;
    }
    GVariant* value = g_variant_parse(G_VARIANT_TYPE(type), reply->c_str(), nullptr, nullptr, nullptr);
    EXPECT_NE(value, nullptr) << *reply;
    return Variant(value);
  }
  Variant property(const char* name) {
    Variant reply =
        call(SNI_ITEM_PATH, "org.freedesktop.DBus.Properties.Get", {"org.kde.StatusNotifierItem", name}, "(v)");
    if (!reply) return nullptr;
    return Variant(g_variant_get_variant(Variant(g_variant_get_child_value(reply.get(), 0)).get()));
  }
  Variant layout() {
    Variant reply = call(SNI_MENU_PATH, "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"}, "(u(ia{sv}av))");
    if (!reply) return nullptr;
    return Variant(g_variant_get_child_value(reply.get(), 1));
  }
  std::string menu_text() {
    Variant root = layout();
    if (!root) return "<no layout: " + last_error + ">";
    std::string out;
    render_layout(root.get(), 0, out);
    return out;
  }
  // The tooltip's text; `part` 2 is its title.
  std::string tooltip(gsize part = 3) {
    Variant tip = property("ToolTip");
    if (!tip) return "<none>";
    const gchar* text = nullptr;
    g_variant_get_child(tip.get(), part, "&s", &text);
    return text;
  }
  // Clicks the row labelled `label` in the menu shown now.
  bool click(const std::string& label) {
    Variant root = layout();
    if (!root) return false;
    const std::int32_t id = find_row(root.get(), label);
    if (id < 0) return false;
    return click_id(id);
  }
  bool click_id(std::int32_t id) {
    return call(SNI_MENU_PATH, "com.canonical.dbusmenu.Event", {std::to_string(id), "clicked", "<0>", "0"}, "()") !=
           nullptr;
  }
  bool activate() { return call(SNI_ITEM_PATH, "org.kde.StatusNotifierItem.Activate", {"0", "0"}, "()") != nullptr; }

  // Raises the flag and waits for the rebuild it brings.
  void rebuild() {
    watcher->drop_signals();
    raise_tray_menu_stale();
    ASSERT_TRUE(watcher->next_signal("com.canonical.dbusmenu.LayoutUpdated", 5s));
  }
  void connect(DeviceInfo device) {
    auto state = parts.handle.shared->lock();
    state->tvs.push_back(device);
    state->device = std::move(device);
  }
  std::string next_command(std::chrono::milliseconds wait = 3s) {
    auto got = parts.commands.recv_for(wait);
    if (got.status != RecvStatus::value) return "none";
    if (const auto* c = std::get_if<cmd::Key>(&*got.value)) return "Key " + c->key;
    if (const auto* c = std::get_if<cmd::RunRoutine>(&*got.value)) return fmt::format("RunRoutine {}", c->steps.size());
    if (const auto* c = std::get_if<cmd::Connect>(&*got.value)) return "Connect " + c->host;
    return "other";
  }

  test::PrivateBus bus;
  test::ScopedEnv bus_env{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
  test::TempDir dir;
  test::ScopedHome home{dir};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  CoreParts parts = make_core(clock);
  test::RecordingShare share;
  std::unique_ptr<test::FakeSniWatcher> watcher;
  std::string item;
  std::string last_error;  // of the last failed call
};

// At login the panel comes up after the programs of the session.
TEST_F(TrayOnBus, AWatcherThatComesSecondsLaterGetsTheItem) {
  ASSERT_EQ(start_tray(), std::optional<bool>(true));  // nobody owns the watcher name yet
  EXPECT_TRUE(player_listed());                        // the media keys do not wait for the tray
  EXPECT_FALSE(tray_shown());

  watcher = std::make_unique<test::FakeSniWatcher>(bus.address(), test::FakeSniWatcherOptions{.appear_after = 2s});
  ASSERT_TRUE(watcher->wait_ready());
  auto name = watcher->next_registered();
  ASSERT_TRUE(name);
  item = *name;
  EXPECT_TRUE(wait_shown(true));
  EXPECT_EQ(menu_text(), "Not connected (off)\n---\nShow Remote\nQuit\n");
}

// A panel whose watcher is up before its host: the item waits with the
// watcher, and registers again when the host is announced.
TEST_F(TrayOnBus, AHostThatRegistersLaterShowsTheItem) {
  test::FakeSniWatcher lonely(bus.address(), {.host = false});
  ASSERT_EQ(start_tray(), std::optional<bool>(true));
  auto name = lonely.next_registered();
  ASSERT_TRUE(name);
  item = *name;
  ASSERT_TRUE(item_answers());
  EXPECT_FALSE(tray_shown());

  lonely.add_host();
  EXPECT_EQ(lonely.next_registered(), std::optional<std::string>(item));
  EXPECT_TRUE(wait_shown(true));
}

// gtk-sni-tray-standalone owns its name before it can take items.
TEST_F(TrayOnBus, ARegistrationRefusedWhileTheWatcherGetsReadyIsTriedAgain) {
  test::FakeSniWatcher getting_ready(bus.address(), {.refusals = 2});
  ASSERT_EQ(start_tray(), std::optional<bool>(true));
  auto refused = getting_ready.next_refused();
  ASSERT_TRUE(refused);
  EXPECT_EQ(getting_ready.next_refused(), refused);
  EXPECT_EQ(getting_ready.next_registered(), refused);
  EXPECT_TRUE(wait_shown(true));
}

TEST_F(TrayOnBus, NoTrayWhenTheIconCannotBeDecoded) {
  test::FakeSniWatcher host(bus.address());
  TrayOptions options;
  options.icon_png = "not a picture";
  EXPECT_EQ(start_tray(std::move(options)), std::optional<bool>(false));
  EXPECT_FALSE(host.next_registered(300ms));
}

TEST_F(TrayOnBus, PublishesIconTooltipAndFirstMenu) {
  ASSERT_NO_FATAL_FAILURE(start_registered());
  EXPECT_TRUE(item.starts_with("org.kde.StatusNotifierItem-")) << item;

  Variant pixmaps = property("IconPixmap");
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
  gint32 width = 0, height = 0;
  Variant bytes;
  {
    GVariant* data = nullptr;
    g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &width, &height, &data);
    bytes.reset(data);
  }
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 64);
  EXPECT_EQ(g_variant_n_children(bytes.get()), 64u * 64u * 4u);

  Variant menu = property("Menu");
  ASSERT_TRUE(menu);
  EXPECT_STREQ(g_variant_get_string(menu.get(), nullptr), SNI_MENU_PATH);
  Variant is_menu = property("ItemIsMenu");
  ASSERT_TRUE(is_menu);
  EXPECT_FALSE(g_variant_get_boolean(is_menu.get()));  // a left click activates

  // lxqt-panel reads the theme path of the item, not only of the menu.
  Variant theme_path = property("IconThemePath");
  ASSERT_TRUE(theme_path);
  EXPECT_STREQ(g_variant_get_string(theme_path.get(), nullptr), "");

  // The state is the title, which every panel draws (lxqt-panel that alone).
  EXPECT_EQ(tooltip(2), "Not connected");
  EXPECT_EQ(tooltip(), "Lorvey Remote");
  EXPECT_EQ(menu_text(), "Not connected (off)\n---\nShow Remote\nQuit\n");
  EXPECT_TRUE(tray_shown());
}

TEST_F(TrayOnBus, LeftClickTogglesTheWindow) {
  ASSERT_NO_FATAL_FAILURE(start_registered());
  ASSERT_TRUE(activate());
  EXPECT_EQ(parts.window_rx.recv_for(3s).value, std::optional(WindowRequest::open));

  auto link = std::make_shared<test::FakeLink>();
  {
    auto state = parts.handle.shared->lock();
    state->ui_context = link;
  }
  // Middle click and a request for a context menu do nothing.
  ASSERT_TRUE(call(SNI_ITEM_PATH, "org.kde.StatusNotifierItem.SecondaryActivate", {"0", "0"}, "()"));
  ASSERT_TRUE(call(SNI_ITEM_PATH, "org.kde.StatusNotifierItem.ContextMenu", {"0", "0"}, "()"));
  ASSERT_TRUE(activate());
  for (int i = 0; i < 300 && link->closes.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(link->closes.load(), 1);
  EXPECT_EQ(parts.window_rx.try_recv().status, RecvStatus::empty);
}

TEST_F(TrayOnBus, MenuClicksReachTheCore) {
  connect(tv("10.0.0.6:8060", "Den"));
  EXPECT_TRUE(write_setting("routines", "[Movie night]\nkey PowerOn\nwait 2\n").ok());
  ASSERT_NO_FATAL_FAILURE(start_registered());
  ASSERT_EQ(menu_text(),
            "Connected (off)\n---\nVolume Up\nVolume Down\nMute\n---\nPower\n"
            "Sleep Timer\n  30 minutes\n  60 minutes\n  90 minutes\n"
            "Routines\n  Movie night\nTV\n  \u2022 Den\n---\nShow Remote\nQuit\n");

  ASSERT_TRUE(click("Volume Up"));
  EXPECT_EQ(next_command(), "Key VolumeUp");
  ASSERT_TRUE(click("Movie night"));
  EXPECT_EQ(next_command(), "RunRoutine 2");
  ASSERT_TRUE(click("\u2022 Den"));
  EXPECT_EQ(next_command(), "Connect 10.0.0.6:8060");

  // The sleep timer marks the menu itself.
  watcher->drop_signals();
  ASSERT_TRUE(click("30 minutes"));
  ASSERT_TRUE(watcher->next_signal("com.canonical.dbusmenu.LayoutUpdated", 5s));
  EXPECT_NE(menu_text().find("Sleep Timer (30 min left)\n"), std::string::npos) << menu_text();
  ASSERT_TRUE(click("Cancel"));
  for (int i = 0; i < 300 && sleep_minutes_left(*parts.handle.shared); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sleep_minutes_left(*parts.handle.shared), std::nullopt);

  // Rows that do nothing, and ids no menu has, send nothing.
  EXPECT_TRUE(click("Connected"));
  EXPECT_FALSE(click_id(100000));
  EXPECT_EQ(next_command(300ms), "none");

  ASSERT_TRUE(click("Show Remote"));
  EXPECT_EQ(parts.window_rx.recv_for(3s).value, std::optional(WindowRequest::open));
  ASSERT_TRUE(click("Quit"));
  EXPECT_EQ(parts.window_rx.recv_for(3s).value, std::optional(WindowRequest::quit));
  auto state = parts.handle.shared->lock();
  EXPECT_TRUE(state->quit);
}

TEST_F(TrayOnBus, GroupCallsAsPanelsMakeThem) {
  ASSERT_NO_FATAL_FAILURE(start_registered());
  Variant root = layout();
  ASSERT_TRUE(root);
  const std::int32_t show = find_row(root.get(), "Show Remote");
  const std::int32_t quit = find_row(root.get(), "Quit");
  ASSERT_GT(show, 0);

  Variant props = call(SNI_MENU_PATH, "com.canonical.dbusmenu.GetGroupProperties",
                       {fmt::format("[{}, 99999]", quit), "['label']"}, "(a(ia{sv}))");
  ASSERT_TRUE(props);
  EXPECT_EQ(printed(props), fmt::format("([({}, {{'label': <'Quit'>}})],)", quit));
  Variant one = call(SNI_MENU_PATH, "com.canonical.dbusmenu.GetProperty", {std::to_string(quit), "label"}, "(v)");
  ASSERT_TRUE(one);
  EXPECT_EQ(printed(one), "(<'Quit'>,)");

  Variant errors = call(SNI_MENU_PATH, "com.canonical.dbusmenu.EventGroup",
                        {fmt::format("[({}, 'clicked', <0>, 0), (99999, 'clicked', <0>, 0)]", show)}, "(ai)");
  ASSERT_TRUE(errors);
  EXPECT_EQ(printed(errors), "([99999],)");
  EXPECT_EQ(parts.window_rx.recv_for(3s).value, std::optional(WindowRequest::open));
  Variant update = call(SNI_MENU_PATH, "com.canonical.dbusmenu.AboutToShow", {"0"}, "(b)");
  ASSERT_TRUE(update);
  EXPECT_EQ(printed(update), "(false,)");

  // The whole menu opening and closing, as xfce4-sntray-plugin tells it.
  for (const char* event : {"opened", "closed"}) {
    EXPECT_TRUE(call(SNI_MENU_PATH, "com.canonical.dbusmenu.Event", {"0", event, "<0>", "0"}, "()"))
        << event << ": " << last_error;
  }
  Variant root_errors = call(SNI_MENU_PATH, "com.canonical.dbusmenu.EventGroup", {"[(0, 'opened', <0>, 0)]"}, "(ai)");
  ASSERT_TRUE(root_errors);
  EXPECT_EQ(printed(root_errors), "([],)");
}

TEST_F(TrayOnBus, ShareEntriesStartAndStop) {
  const auto folder = dir / "Videos";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(write_setting("share", folder.string()).ok());
  ASSERT_NO_FATAL_FAILURE(start_registered());
  ASSERT_TRUE(click("Share \u201cVideos\u201d"));
  for (int i = 0; i < 300 && share.started().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(share.started(), std::vector<std::string>{folder.string()});

  auto released = std::make_shared<std::atomic<bool>>(false);
  {
    std::shared_ptr<int> owner(new int(0), [released](int* p) {
      released->store(true);
      delete p;
    });
    auto state = parts.handle.shared->lock();
    state->share = std::shared_ptr<RunningShare>(owner, reinterpret_cast<RunningShare*>(owner.get()));
  }
  ASSERT_NO_FATAL_FAILURE(rebuild());
  ASSERT_TRUE(click("Stop Sharing \u201cFilms\u201d")) << menu_text();
  ASSERT_TRUE(watcher->next_signal("com.canonical.dbusmenu.LayoutUpdated", 5s));  // it marks the menu
  EXPECT_TRUE(released->load());
  EXPECT_NE(menu_text().find("Share \u201cVideos\u201d\n"), std::string::npos);
}

TEST_F(TrayOnBus, RaisedFlagRebuildsMenuTooltipAndMediaDisplay) {
  ASSERT_NO_FATAL_FAILURE(start_registered());
  connect(tv("10.0.0.6", "Living_Room", false));
  {
    auto state = parts.handle.shared->lock();
    state->tvs.push_back(tv("10.0.0.7", "Bedroom"));
    NowPlaying now;
    now.app_name = "Netflix";
    now.state = PlayState::playing;
    state->now_playing = now;
    state->ui_context = std::make_shared<test::FakeLink>();
  }
  ASSERT_NO_FATAL_FAILURE(rebuild());
  // Underscores would be read as mnemonics; they are doubled.
  EXPECT_EQ(menu_text(),
            "Netflix \u00b7 Playing (off)\n---\nPause\nTV\n  \u2022 Living__Room\n  Bedroom\n---\nHide Remote\nQuit\n");
  EXPECT_EQ(tooltip(2), "Netflix \u00b7 Playing");
  EXPECT_EQ(tooltip(), "Lorvey Remote");

  SpawnOptions options;
  options.out = ChildOutput::capture;
  options.env = {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
  auto run =
      spawn_program({"playerctl", "--player=lorvey_remote", "metadata", "--format", "{{title}}|{{artist}}"}, options);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "Netflix|Living_Room\n");

  // Nothing changes while the flag stays lowered.
  watcher->drop_signals();
  EXPECT_FALSE(watcher->next_signal("com.canonical.dbusmenu.LayoutUpdated", 1200ms));
}

// What the TV refuses is told where the action was taken: a TV that starts
// refusing mid-session is told by a notification when its Power row is
// clicked, and from then on reads as Limited, its Power off; a share that
// cannot start is told the same way.
TEST_F(TrayOnBus, FailuresOfItsActionsAreNotifiedAndALimitedTvOffersVolumeOnly) {
  test::FakeTv fake;
  fake.on("POST", "/keypress/PowerToggle", test::Reply::http(403));
  test::FakeNotifications notifications(bus.address());
  const auto folder = dir / "Videos";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(write_setting("share", folder.string()).ok());
  share.failure = "Ports 8200\u20138209 are all in use";
  connect(tv(fake.address(), "Den"));
  ASSERT_NO_FATAL_FAILURE(start_registered());
  ASSERT_TRUE(spawn_detached([core = parts.handle, rx = std::move(parts.commands), tx = parts.events]() mutable {
    command_worker(std::move(core), std::move(rx), std::move(tx));
  }));
  const std::string enabled =
      "Connected (off)\n---\nVolume Up\nVolume Down\nMute\n---\nPower\n"
      "Sleep Timer\n  30 minutes\n  60 minutes\n  90 minutes\nTV\n  \u2022 Den\nShare \u201cVideos\u201d\n---\n"
      "Show Remote\nQuit\n";
  ASSERT_EQ(menu_text(), enabled);

  watcher->drop_signals();
  ASSERT_TRUE(click("Power"));
  EXPECT_EQ(notifications.next(),
            "0|Den|TV refused the command. On the TV, set Settings &gt; System &gt; Advanced system settings &gt; "
            "Control by mobile apps to Enabled.|io.github.mervale.LorveyRemote|io.github.mervale.LorveyRemote");
  ASSERT_TRUE(watcher->next_signal("com.canonical.dbusmenu.LayoutUpdated", 5s));
  EXPECT_EQ(menu_text(), "" + fake.address() +
                             " \u00b7 volume only (off)\n---\nVolume Up\nVolume Down\nMute\n---\nPower (off)\n"
                             "Sleep Timer (off)\n  30 minutes (off)\n  60 minutes (off)\n  90 minutes (off)\n"
                             "TV\n  \u2022 Den\nShare \u201cVideos\u201d\n---\nShow Remote\nQuit\n");
  EXPECT_EQ(tooltip(2), fake.address() + " \u00b7 volume only");

  ASSERT_TRUE(click("Share \u201cVideos\u201d"));
  // It replaces the notification before it.
  EXPECT_EQ(notifications.next(),
            "1|Couldn't share \u201cVideos\u201d|Ports 8200\u20138209 are all in use|"
            "io.github.mervale.LorveyRemote|io.github.mervale.LorveyRemote");
}

TEST_F(TrayOnBus, RegistersAgainWhenTheWatcherComesBack) {
  ASSERT_NO_FATAL_FAILURE(start_registered());
  watcher->stop();
  watcher.reset();
  EXPECT_TRUE(wait_shown(false));
  test::FakeSniWatcher restarted(bus.address());
  EXPECT_EQ(restarted.next_registered(5s), std::optional<std::string>(item));
  EXPECT_TRUE(wait_shown(true));
}

}  // namespace
}  // namespace lorvey
