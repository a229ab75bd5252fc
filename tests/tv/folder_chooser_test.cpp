/*
 * Runs the folder chooser against desktop pickers that give scripted answers and against pickers
 * handed in by the test. Starting it fills folder_rx, a worker thread asks the picker, and the
 * answer comes back over that channel; the channel then closes, and the window is asked to
 * repaint. only_answer() checks that exactly one answer arrives and turns it into text for
 * comparison. Tests that need the picker held open use BlockingPicker, whose promise decides when
 * the thread may go on.
 */
#include "tv/folder_chooser.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "support/fake_file_chooser.h"
#include "support/fake_ui_link.h"
#include "support/private_bus.h"
#include "support/scoped_env.h"
#include "support/scripted_program.h"
#include "support/temp_dir.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;

std::string describe(const FolderChoice& choice) {
  if (const auto* f = std::get_if<folder_choice::Folder>(&choice)) return "folder " + f->path;
  if (const auto* n = std::get_if<folder_choice::Notice>(&choice)) return "notice " + n->text;
  return "cancelled";
}

bool eventually(const std::function<bool()>& done) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  return done();
}

class FolderChooserTest : public ::testing::Test {
 protected:
  FolderChooserTest() { shared->lock()->ui_context = link; }

  // The one answer, and that nothing follows it: the sender is gone.
  std::string only_answer() {
    EXPECT_TRUE(folder_rx);
    if (!folder_rx) return "no chooser";
    TryRecv<FolderChoice> got = folder_rx->recv_for(10s);
    if (got.status != RecvStatus::value) return "no answer";
    // The status must be closed, not merely empty: a sender still alive would let this wait run
    // out and fail the check.
    EXPECT_EQ(folder_rx->recv_for(10s).status, RecvStatus::closed);
    return describe(*got.value);
  }

  std::shared_ptr<SharedCell> shared = std::make_shared<SharedCell>();
  std::shared_ptr<test::FakeUiLink> link = std::make_shared<test::FakeUiLink>();
  std::optional<Receiver<FolderChoice>> folder_rx;
};

TEST_F(FolderChooserTest, TheDesktopsPickerAnswersOnce) {
  struct Case {
    const char* name;
    std::optional<test::FakeChooserScript> portal;
    std::optional<std::pair<std::string, int>> zenity;  // output, exit code
    std::string expected;
  };
  // The cancelled portal is paired with a zenity that would give a folder, so falling through to
  // it would show as "folder /srv/ignored" instead of "cancelled".
  const Case cases[] = {
      {"portal folder", test::FakeChooserScript{"folder", "/srv/media"}, std::nullopt, "folder /srv/media"},
      {"portal cancel", test::FakeChooserScript{"cancel"}, std::pair{"/srv/ignored\n", 0}, "cancelled"},
      {"zenity folder", std::nullopt, std::pair{"/home/ann/Music\n", 0}, "folder /home/ann/Music"},
      {"zenity cancel", std::nullopt, std::pair{"", 1}, "cancelled"},
      {"neither", std::nullopt, std::nullopt, std::string("notice ") + std::string(NO_FOLDER_PICKER_TEXT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PrivateBus bus;
    ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", bus.address());
    std::optional<test::FakeFileChooser> portal;
    if (c.portal) portal.emplace(bus.address(), *c.portal);
    test::TempDir empty;
    std::optional<test::ScriptedProgram> zenity;
    if (c.zenity) zenity.emplace("zenity", c.zenity->first, c.zenity->second);
    // With no scripted zenity the path holds just an empty folder, so one installed on the machine
    // cannot be found.
    ScopedEnv path("PATH", zenity ? zenity->dir().string() + ":/usr/bin:/bin" : empty.path().string());

    const int repaints = link->repaints.load();
    folder_rx.reset();
    start_folder_chooser(folder_rx, shared);
    EXPECT_EQ(only_answer(), c.expected);
    // The window is woken so that it takes the answer even while idle.
    EXPECT_TRUE(eventually([&] { return link->repaints.load() > repaints; }));
    if (portal && zenity) {
      EXPECT_TRUE(zenity->calls().empty()) << "a shown portal dialog is the answer";
    }
  }
}

class BlockingPicker {
 public:
  // The lambda keeps a pointer to this object, which must outlive the thread's call.
  FolderPicker picker() {
    return [this](std::string_view title) {
      // calls goes up before last_title is written, so seeing calls at 1 does not make the title
      // readable; the received answer does.
      ++calls;
      last_title = std::string(title);
      return release.get_future().get();
    };
  }
  std::promise<PickedFolder> release;
  std::atomic<int> calls{0};
  std::string last_title;  // read only after the answer
};

TEST_F(FolderChooserTest, OnlyOneChooserAtATime) {
  BlockingPicker picker;
  start_folder_chooser(folder_rx, shared, picker.picker());
  ASSERT_TRUE(folder_rx);
  Receiver<FolderChoice>* first = &*folder_rx;
  ASSERT_TRUE(eventually([&] { return picker.calls.load() == 1; }));
  start_folder_chooser(folder_rx, shared, picker.picker());
  EXPECT_EQ(&*folder_rx, first);
  EXPECT_EQ(folder_rx->try_recv().status, RecvStatus::empty);  // still choosing

  picker.release.set_value(PickedFolder{PickedFolder::Kind::chosen, "/media/usb/Films"});
  EXPECT_EQ(only_answer(), "folder /media/usb/Films");
  EXPECT_EQ(picker.calls.load(), 1);
  EXPECT_EQ(picker.last_title, "Choose a folder to share with the TV");
}

TEST_F(FolderChooserTest, AnAnswerNobodyWaitsForIsDropped) {
  BlockingPicker picker;
  start_folder_chooser(folder_rx, shared, picker.picker());
  ASSERT_TRUE(eventually([&] { return picker.calls.load() == 1; }));
  // With the receiver gone the answer has nowhere to go. The thread must still reach its repaint,
  // and waiting for that keeps picker alive while the thread uses it.
  folder_rx.reset();
  picker.release.set_value(PickedFolder{PickedFolder::Kind::chosen, "/srv"});
  EXPECT_TRUE(eventually([&] { return link->repaints.load() == 1; }));
}

// An exception leaving a thread's function would end the process, so it has to become an ordinary
// cancelled answer.
TEST_F(FolderChooserTest, APickerThatThrowsStillEndsTheChoosing) {
  start_folder_chooser(folder_rx, shared,
                       [](std::string_view) -> PickedFolder { throw std::runtime_error("no dialog"); });
  EXPECT_EQ(only_answer(), "cancelled");
}

}  // namespace
}  // namespace lorvey
