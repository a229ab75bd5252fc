// The window's share start: its outcome as the notice text. The start binds
// the share ports, so it runs in network namespaces of its own.

#include "main/share_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/ui_link.h"
#include "settings/settings.h"
#include "support/fake_ui_link.h"
#include "support/netns.h"
#include "support/scoped_env.h"
#include "support/skip.h"
#include "support/temp_dir.h"
#include "tv/core_handle.h"
#include "tv/share_start.h"

namespace lorvey {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ShareFolder, SuccessClearsTheStatusAndFailureBecomesANotice) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  test::TempDir dir;
  test::ScopedHome home(dir);
  // The firewall check that a share starts finds no system bus.
  test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  fs::create_directories(dir / "movies");
  CoreParts core = make_core();
  auto ui = std::make_shared<test::FakeUiLink>();
  core.handle.shared->lock()->ui_context = ui;
  AppState app;
  app.core = core.handle;
  auto inside = lan.host.enter();

  // A failure: the notice, with the start's own sentence.
  const std::string missing = (dir / "nowhere").string();
  app.status.text = "Connected to the TV";
  share_folder(app, missing);
  EXPECT_TRUE(app.status.notice_shown);
  EXPECT_EQ(app.status.text, "Couldn't share the folder: " + missing + ": No such file or directory");
  EXPECT_EQ(core.handle.shared->lock()->share, nullptr);

  // A success empties the text and leaves the notice flag as it was.
  for (bool notice : {true, false}) {
    app.status.notice_shown = notice;
    app.status.text = "something";
    share_folder(app, (dir / "movies").string());
    EXPECT_EQ(app.status.text, "");
    EXPECT_EQ(app.status.notice_shown, notice);
    EXPECT_NE(core.handle.shared->lock()->share, nullptr);
    EXPECT_EQ(read_setting("share"), fs::canonical(dir / "movies").string());
  }

  // Let the firewall workers finish (each ends with a repaint), then stop
  // the share here, inside the namespace its server runs in.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (ui->repaints.load() < 4 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ui->repaints.load(), 4);
  std::shared_ptr<ShareServerState> server = core.handle.shared->lock()->share->server;
  core.handle.shared->lock()->share.reset();
  while (server.use_count() > 1 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server.use_count(), 1);
}

}  // namespace
}  // namespace lorvey
