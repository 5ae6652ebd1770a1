#include "vantor/tk/dialogs.h"

#include <gtest/gtest.h>

#include "vantor/tk/interp.h"

namespace vantor::tk {
namespace {

TEST(dialogs_test, scripted_dialogs_answer_in_order_then_with_defaults) {
  ScriptedDialogs d;
  d.answers = {std::string("no"), std::string("/tmp/x.txt"), std::nullopt};
  EXPECT_FALSE(d.ask_yes_no("Delete", "Delete 3 entries?"));
  EXPECT_EQ(d.save_file({.title = "Save report"}), "/tmp/x.txt");
  EXPECT_EQ(d.ask_text({.title = "Rename"}), std::nullopt);
  EXPECT_TRUE(d.ask_ok_cancel("Paste", "Overwrite?"));
  EXPECT_EQ(d.ask_yes_no_cancel("Save", "Save changes?"), true);
  EXPECT_EQ(d.open_file({}), std::nullopt);
  ASSERT_EQ(d.asked.size(), 6u);
  EXPECT_EQ(d.asked[0].title, "Delete");
  EXPECT_EQ(d.asked[0].kind, MessageKind::yes_no);
  EXPECT_EQ(d.asked[2].what, "ask_text");
}

// The real prompt, answered by events queued before it opens.
TEST(dialogs_test, text_prompt_returns_the_entry_on_ok_and_none_on_cancel) {
  Interp interp;
  TkDialogs d(interp);
  const std::string typed = "Bossa [Nova] $x {";
  auto answer = interp.after(50, [&] {
    auto tops = interp.call("winfo", "children", ".").to_list();
    ASSERT_EQ(tops.size(), 1u);
    interp.call(tops[0] + ".entry", "delete", 0, "end");
    interp.call(tops[0] + ".entry", "insert", 0, typed);
    interp.call(tops[0] + ".buttons.ok", "invoke");
  });
  EXPECT_EQ(d.ask_text({.title = "Rename", .prompt = "New name:", .initial = "Old"}), typed);
  EXPECT_TRUE(interp.call("winfo", "children", ".").to_list().empty());

  auto cancel = interp.after(50, [&] {
    auto tops = interp.call("winfo", "children", ".").to_list();
    ASSERT_EQ(tops.size(), 1u);
    interp.call(tops[0] + ".buttons.cancel", "invoke");
  });
  EXPECT_EQ(d.ask_text({.title = "Rename", .prompt = "New name:", .initial = "Old"}), std::nullopt);
}

}  // namespace
}  // namespace vantor::tk
