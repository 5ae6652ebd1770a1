/*
 * Tests the two dialog providers: ScriptedDialogs, which answers from a list and records each
 * question, and TkDialogs, which builds real Tk windows. Each TkDialogs call blocks in its own
 * event wait until a button closes the window. So every real-dialog test sets a timer first, and
 * that timer runs inside the dialog's wait. It finds the dialog as the only child of the root,
 * acts on its widgets and presses a button. Values seen inside the timer are copied out and
 * checked only after the dialog call has returned.
 */
#include "vantor/tk/dialogs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "vantor/tk/interp.h"

namespace vantor::tk {
namespace {

TEST(dialogs_test, scripted_dialogs_answer_in_order_then_with_defaults) {
  ScriptedDialogs d;
  // One answer is used per question in order. The third is none, so ask_text returns none. Once
  // the three are used up, later questions get defaults: true for ask_ok_cancel and
  // ask_yes_no_cancel, none for open_file.
  d.answers = {std::string("no"), std::string("/tmp/x.txt"), std::nullopt};
  EXPECT_FALSE(d.ask_yes_no("Delete", "Delete 3 entries?"));
  EXPECT_EQ(d.save_file({.title = "Save report"}), "/tmp/x.txt");
  EXPECT_EQ(d.ask_text({.title = "Rename"}), std::nullopt);
  EXPECT_TRUE(d.ask_ok_cancel("Paste", "Overwrite?"));
  EXPECT_EQ(d.ask_yes_no_cancel("Save", "Save changes?"), true);
  EXPECT_EQ(d.open_file({}), std::nullopt);
  // Questions answered by default are recorded too, so six calls leave six records.
  ASSERT_EQ(d.asked.size(), 6u);
  EXPECT_EQ(d.asked[0].title, "Delete");
  EXPECT_EQ(d.asked[0].kind, MessageKind::yes_no);
  EXPECT_EQ(d.asked[2].what, "ask_text");
}

// The real prompt, answered by events queued before it opens.
TEST(dialogs_test, text_prompt_returns_the_entry_on_ok_and_none_on_cancel) {
  Interp interp;
  TkDialogs d(interp);
  // The text holds brackets, a dollar and an open brace, so getting it back unchanged shows the
  // entry's value is not substituted as Tcl.
  const std::string typed = "Bossa [Nova] $x {";
  // The timer must exist before ask_text is called, since ask_text does not return until a button
  // closes the window. The handle is kept so the timer stays pending.
  auto answer = interp.after(50, [&] {
    auto tops = interp.call("winfo", "children", ".").to_list();
    ASSERT_EQ(tops.size(), 1u);
    // Without the delete the initial "Old" would stay in the entry after the typed text.
    interp.call(tops[0] + ".entry", "delete", 0, "end");
    interp.call(tops[0] + ".entry", "insert", 0, typed);
    interp.call(tops[0] + ".buttons.ok", "invoke");
  });
  EXPECT_EQ(d.ask_text({.title = "Rename", .prompt = "New name:", .initial = "Old"}), typed);
  // Closing the dialog destroys its toplevel, leaving the root childless.
  EXPECT_TRUE(interp.call("winfo", "children", ".").to_list().empty());

  auto cancel = interp.after(50, [&] {
    auto tops = interp.call("winfo", "children", ".").to_list();
    ASSERT_EQ(tops.size(), 1u);
    interp.call(tops[0] + ".buttons.cancel", "invoke");
  });
  // Cancel gives none even though the entry still holds the initial text.
  EXPECT_EQ(d.ask_text({.title = "Rename", .prompt = "New name:", .initial = "Old"}), std::nullopt);
}

// Runs the event loop (from inside a dialog's own wait) until `top` is on
// the screen: a timer set before the dialog opened may fire before then.
void wait_shown(Interp& interp, const std::string& top) {
  // The 20-second limit makes a window that never maps fail the check below instead of hanging the
  // test.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (interp.call("winfo", "ismapped", top).to_int() == 0 && std::chrono::steady_clock::now() < end) {
    interp.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(interp.call("winfo", "ismapped", top).to_int(), 1) << top << " was never shown";
  // One more pass lets the geometry settle after mapping before the caller measures sizes.
  interp.update();
}

// A message with many notes: the notes scroll inside a box that fits the
// screen, its buttons below them.
TEST(dialogs_test, a_long_message_scrolls_inside_a_box_that_fits_the_screen) {
  Interp interp;
  // Fixes the root's size and place, so the centring check compares against a known window.
  interp.call("wm", "geometry", ".", "700x500+100+80");
  interp.update();
  TkDialogs d(interp);
  std::string notes;
  // 120 notes separated by blank lines are long enough that needs_scrolling is true, while the
  // one-word message is not.
  for (int i = 1; i <= 120; ++i)
    notes += fmt::format("{}\"Style {}\" (USER01.STY slot {}): the slot is busy in SET A, copied to slot {}",
                         i > 1 ? "\n\n" : "", i, i, i + 1);
  EXPECT_FALSE(TkDialogs::needs_scrolling({.message = "Saved."}));
  ASSERT_TRUE(TkDialogs::needs_scrolling({.message = notes}));
  struct Seen {
    int64_t bottom = 0, screen = 0, ok_bottom = 0, centre_off = 0;
    std::string last_visible;
  } seen;
  auto look = interp.after(100, [&] {
    auto tops = interp.call("winfo", "children", ".").to_list();
    ASSERT_EQ(tops.size(), 1u);
    const std::string top = tops[0];
    wait_shown(interp, top);
    const auto num = [&](const char* what, const std::string& w) { return interp.call("winfo", what, w).to_int(); };
    seen.screen = num("screenheight", top);
    // The bottom edge in screen coordinates is rooty plus height. The dialog and its OK button
    // must both end above the screen's height.
    seen.bottom = num("rooty", top) + num("height", top);
    seen.ok_bottom = num("rooty", top + ".buttons.ok") + num("height", top + ".buttons.ok");
    // This is the offset between the dialog's and the root's horizontal centres. For example, the
    // root at x 100 with width 700 has its centre at 450, so the dialog's centre must lie within 2
    // pixels of 450.
    seen.centre_off = (num("rootx", top) + num("width", top) / 2) - (num("rootx", ".") + num("width", ".") / 2);
    // yview returns two fractions, and the second is how far down the text the visible part ends.
    // A value below 1.0 means more notes lie below the view.
    seen.last_visible = interp.call(top + ".body.text", "yview").to_list().at(1);
    // When the variable names a folder, a shell command saves a picture of the root window there,
    // and it must exit with 0.
    if (const char* dir = std::getenv("VANTOR_SHOT_DIR")) {
      interp.update();
      const std::string cmd = fmt::format("import -window root \"{}/long_message.png\"", dir);
      EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    // Pressing OK ends the message call with "ok".
    interp.call(top + ".buttons.ok", "invoke");
  });
  EXPECT_EQ(d.message({.kind = MessageKind::warning, .title = "Copy", .message = notes}), "ok");
  EXPECT_LE(seen.bottom, seen.screen);
  EXPECT_LE(seen.ok_bottom, seen.screen);
  EXPECT_LE(std::abs(seen.centre_off), 2);
  EXPECT_LT(std::stod(seen.last_visible), 1.0) << "the rest of the notes scrolls";
  EXPECT_TRUE(interp.call("winfo", "children", ".").to_list().empty());
}

// Escape on a long message gives the kind's way out. A key reaches only the
// application that holds the focus, so this runs on a display of its own.
TEST(DialogsOwnDisplay, escape_on_a_long_message_gives_the_kinds_way_out) {
  Interp interp;
  interp.call("wm", "geometry", ".", "700x500+100+80");
  interp.update();
  TkDialogs d(interp);
  std::string notes;
  for (int i = 1; i <= 120; ++i) notes += fmt::format("{}Note {}: the slot is busy in SET A", i > 1 ? "\n\n" : "", i);
  ASSERT_TRUE(TkDialogs::needs_scrolling({.message = notes}));
  auto escape = interp.after(100, [&] {
    auto tops = interp.call("winfo", "children", ".").to_list();
    ASSERT_EQ(tops.size(), 1u);
    wait_shown(interp, tops[0]);
    // The generated key goes to the window that holds the focus, so the focus is forced onto the
    // dialog first.
    interp.call("focus", "-force", tops[0]);
    interp.update();
    interp.call("event", "generate", tops[0], "<Escape>");
  });
  // For a yes_no message, Escape answers "no".
  EXPECT_EQ(d.message({.kind = MessageKind::yes_no, .title = "Copy", .message = notes}), "no");
}

}  // namespace
}  // namespace vantor::tk
