/*
 * Checks the typing box at two levels: the diff that live typing rests on, as a plain table, then
 * the drawn box through frames, clicks and keys. In live mode each frame compares the field,
 * type_text, with what the TV was last sent, live_sent_text, queues the difference and brings the
 * two level. Otherwise the text waits in the field until Enter or Send. Reading the commands
 * empties the queue, so each check sees only what came since the one before.
 */
#include "main/type_box.h"

#include <gtest/gtest.h>

#include "remote_fixture.h"

namespace lorvey::test::remote {
namespace {

TEST(LiveDiff, BackspacesForWhatWentAndTextForWhatCame) {
  struct Row {
    std::string_view sent, now;
    std::size_t backspaces;
    std::string_view added;
  };
  // The common start stays and the rest is retyped: "hello" and "help" share "hel", so "lo" costs
  // two Backspaces and "p" is added. Backspaces count characters, not bytes: the emoji's four
  // bytes cost one.
  const Row rows[] = {
      {"hello", "help", 2, "p"},
      {"hello", "x", 5, "x"},               // all selected and replaced
      {"hello", "hello!!!", 0, "!!!"},      // pasted at the end
      {"hi\xF0\x9F\x98\x80", "hi", 1, ""},  // an emoji is one character
      {"caf\xC3\xA9", "cafe", 1, "e"},      // é and e differ as characters
      {"", "abc", 0, "abc"},
      {"abc", "", 3, ""},
      {"same", "same", 0, ""},
  };
  for (const Row& r : rows) {
    const LiveDiff d = live_diff(r.sent, r.now);
    EXPECT_EQ(d.backspaces, r.backspaces) << r.sent << " -> " << r.now;
    EXPECT_EQ(d.added, r.added) << r.sent << " -> " << r.now;
  }
}

class TypeBox : public RemoteUi {
 protected:
  // The TV is chosen before the first frame, so every test starts with a host to send to.
  void SetUp() override {
    RemoteUi::SetUp();
    choose(make_tv("192.168.1.30"));
    show([](AppState& a) { draw_type_box(a); });
  }
};

TEST_F(TypeBox, LiveTypingSendsBackspacesThenTextThenEnterInOrder) {
  app.remote.live_typing = true;
  struct Row {
    std::string_view sent, field;
    std::vector<std::string> commands;
  };
  const std::vector<Row> rows = {
      {"hello", "help", {"Key Backspace @192.168.1.30", "Key Backspace @192.168.1.30", "Text [p] @192.168.1.30"}},
      {"abc",
       "x",
       {"Key Backspace @192.168.1.30", "Key Backspace @192.168.1.30", "Key Backspace @192.168.1.30",
        "Text [x] @192.168.1.30"}},
      {"ab", "abcde", {"Text [cde] @192.168.1.30"}},
      {"ok\xF0\x9F\x98\x80", "ok", {"Key Backspace @192.168.1.30"}},
      {"same", "same", {}},
  };
  for (const Row& r : rows) {
    // Both texts are set for each row, so no row depends on how the one before ended.
    app.remote.live_sent_text = std::string(r.sent);
    app.remote.type_text = std::string(r.field);
    h.step();
    EXPECT_EQ(commands(), r.commands) << r.sent << " -> " << r.field;
    EXPECT_EQ(app.remote.live_sent_text, r.field);
    // A second frame with an unchanged field must send nothing; had the sent text not caught up,
    // the same Backspaces would go out on every frame.
    h.step();
    EXPECT_TRUE(commands().empty());  // converged
  }

  // The diff of the frame goes out before its Enter, then both texts empty.
  app.remote.live_sent_text = "new";
  app.remote.type_text = "news";
  ASSERT_TRUE(h.click("Send"));
  EXPECT_EQ(commands(), (std::vector<std::string>{"Text [s] @192.168.1.30", "Key Enter @192.168.1.30"}));
  EXPECT_EQ(app.remote.type_text, "");
  EXPECT_EQ(app.remote.live_sent_text, "");
  ASSERT_TRUE(h.click("Send"));  // an empty field still sends Enter
  EXPECT_EQ(commands(), std::vector<std::string>{"Key Enter @192.168.1.30"});
}

// The diff sees only the field as a frame leaves it, so "hi" gets a frame to go out before the
// Backspace. From "hi" to "hé" is then one Backspace and one text, even though é is two bytes.
TEST_F(TypeBox, LiveTypingThroughTheKeyboard) {
  app.remote.live_typing = true;
  ASSERT_TRUE(h.click("type box"));
  h.type_text("hi");
  h.step();
  h.press_key(GLFW_KEY_BACKSPACE);
  h.type_text("\xC3\xA9");  // é
  h.step();
  h.press_key(GLFW_KEY_ENTER);
  EXPECT_EQ(commands(), (std::vector<std::string>{"Text [hi] @192.168.1.30", "Key Backspace @192.168.1.30",
                                                  "Text [\xC3\xA9] @192.168.1.30", "Key Enter @192.168.1.30"}));
  EXPECT_EQ(app.remote.type_text, "");
}

// Outside live mode the text goes out whole and with no Enter key behind it, and an empty field
// sends nothing, where live mode would still send Enter.
TEST_F(TypeBox, NotLiveSendsTheWholeTextOnEnterOrSend) {
  ASSERT_TRUE(h.click("type box"));
  h.type_text("The Office");
  h.step();
  EXPECT_TRUE(commands().empty());
  h.press_key(GLFW_KEY_ENTER);
  EXPECT_EQ(commands(), std::vector<std::string>{"Text [The Office] @192.168.1.30"});
  EXPECT_EQ(app.remote.type_text, "");

  h.type_text("  ");  // into the box, which kept the keyboard; not trimmed for Send
  h.step();
  ASSERT_TRUE(h.click("Send"));
  EXPECT_EQ(commands(), std::vector<std::string>{"Text [  ] @192.168.1.30"});
  ASSERT_TRUE(h.click("Send"));  // empty: nothing
  EXPECT_TRUE(commands().empty());
}

TEST_F(TypeBox, SearchSendsTheTrimmedTextAndShowsAPassingStatus) {
  app.remote.type_text = "  ";
  app.status.notice_shown = true;
  ASSERT_TRUE(h.click("Search"));
  EXPECT_TRUE(commands().empty());  // nothing after trimming
  EXPECT_EQ(app.remote.type_text, "  ");

  for (bool live : {false, true}) {
    app.remote.live_typing = live;
    app.remote.type_text = " \xE2\x80\x83news\t ";  // an em space too
    // With the sent text equal to the field, the live round has no difference to send, so the
    // search is the only command in both rounds.
    app.remote.live_sent_text = app.remote.type_text;
    ASSERT_TRUE(h.click("Search"));
    EXPECT_EQ(commands(), std::vector<std::string>{"SearchOnTv [news] @192.168.1.30"}) << live;
    EXPECT_EQ(app.remote.type_text, "");
    // The two texts must empty together: with only the field cleared, the next live frame would
    // send Backspaces for text that is gone.
    EXPECT_EQ(app.remote.live_sent_text, "");
    EXPECT_FALSE(app.status.notice_shown);
    EXPECT_EQ(app.status.text, "Opening search on the TV\xE2\x80\xA6");
  }
}

// The sent text stands still while there is no TV, so the difference is kept: "old" to "older"
// later goes out as "er", to whichever TV is chosen by then.
TEST_F(TypeBox, WithoutATvNothingIsSentAndNothingChanges) {
  app.connection.current_tv.reset();
  app.remote.live_typing = true;
  app.remote.live_sent_text = "old";
  app.remote.type_text = "older";
  h.step();
  ASSERT_TRUE(h.click("Send"));
  ASSERT_TRUE(h.click("Search"));
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(app.remote.type_text, "older");
  EXPECT_EQ(app.remote.live_sent_text, "old");

  // The whole difference goes out on the first frame with a TV.
  app.connection.current_tv = make_tv("192.168.1.31");
  h.step();
  EXPECT_EQ(commands(), std::vector<std::string>{"Text [er] @192.168.1.31"});
}

// With the receiving end gone the command has nowhere to go, yet the click must get through and
// empty the field as after any other send.
TEST_F(TypeBox, ACommandChannelWithoutItsCoreDropsQuietly) {
  core.commands.reset();
  app.remote.type_text = "hello";
  ASSERT_TRUE(h.click("Send"));
  EXPECT_EQ(app.remote.type_text, "");
}

}  // namespace
}  // namespace lorvey::test::remote
