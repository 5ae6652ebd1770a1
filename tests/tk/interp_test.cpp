/*
 * Exercises the Tcl/Tk wrapper Interp, in which each argument of call reaches Tcl as one word and
 * is never parsed as script. Results convert to text, numbers, booleans and lists, and Tcl errors
 * throw TclError. C++ callbacks become Tcl commands, event bindings, timers and variable traces,
 * each owned by a handle whose reset or destruction removes it. An exception from a callback run
 * by the event loop is queued and read back with take_background_errors. Most tests use a fixture
 * whose working folder is a fresh temporary folder, so any file a misread script created would
 * show up there.
 */
#include "vantor/tk/interp.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/testing.h"
#include "vantor/text.h"

namespace vantor::tk {
namespace {

// A tricky text: every Tcl metacharacter that could run or substitute code.
const std::string kHostile = "[exec touch injected.txt] $env(HOME) {";

// SetUp makes the temporary folder the working folder, and TearDown restores the old one.
class InterpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(old_cwd_); }

  testing::TempDir dir_;
  std::filesystem::path old_cwd_;
  // Declared last, so it is destroyed before the temporary folder is removed.
  Interp interp_;
};

TEST_F(InterpTest, root_keeps_class_tk) { EXPECT_EQ(interp_.call("winfo", "class", ".").str(), "Tk"); }

// If any of these texts were evaluated, the exec would create injected.txt in the working folder,
// which is the temporary one.
TEST_F(InterpTest, hostile_texts_reach_widgets_as_plain_words) {
  interp_.call("label", ".l", "-text", kHostile);
  interp_.call("pack", ".l");
  interp_.call("menu", ".m", "-tearoff", 0);
  interp_.call(".m", "add", "command", "-label", kHostile);
  interp_.call("wm", "title", ".", kHostile);
  interp_.update();
  EXPECT_EQ(interp_.call(".l", "cget", "-text").str(), kHostile);
  EXPECT_EQ(interp_.call(".m", "entrycget", 0, "-label").str(), kHostile);
  EXPECT_EQ(interp_.call("wm", "title", ".").str(), kHostile);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "injected.txt"));
}

TEST_F(InterpTest, awkward_values_round_trip) {
  // The values include an embedded NUL (a three-byte string), the empty string, a leading space
  // and an inner space. Each must come back byte for byte.
  const std::string values[] = {std::string("a\0b", 3), "\xE2\x82\xAC", "\xF0\x9F\x8E\xB9", "[", "$x", "{", "}", "\\",
                                "", " lead", "a b"};
  for (const auto& v : values) {
    EXPECT_EQ(interp_.call("set", "::probe", v).str(), v);
    // Tcl 8.6 counts a character outside the BMP as two.
    if (v.find('\xF0') == std::string::npos) {
      // For the other values Tcl's character count matches text::length. For example, the
      // three-byte euro sign counts 1 in both, and the NUL string counts 3.
      EXPECT_EQ(interp_.call("string", "length", v).to_int(), static_cast<int64_t>(text::length(v))) << v;
    }
  }
}

TEST_F(InterpTest, results_read_as_numbers_and_lists) {
  EXPECT_EQ(interp_.call("expr", "6*7").to_int(), 42);
  EXPECT_DOUBLE_EQ(interp_.call("expr", "1.5*2").to_double(), 3.0);
  EXPECT_TRUE(interp_.call("string", "is", "integer", "12").to_bool());
  // Word::List{1, 2} goes in as one word and comes back as the element "1 2". "a b" stays a single
  // element, and the lone brace survives because list quotes it.
  auto list = interp_.call("list", "a b", Word::List{1, 2}, "{").to_list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], "a b");
  EXPECT_EQ(list[1], "1 2");
  EXPECT_EQ(list[2], "{");
  // A Tcl error throws from call itself, and reading a non-number with to_int throws the same
  // type.
  EXPECT_THROW(interp_.call("expr", "1+").to_int(), TclError);
  EXPECT_THROW(interp_.call("set", "::x", "abc").to_int(), TclError);
}

TEST_F(InterpTest, tcl_errors_throw_with_the_message) {
  try {
    interp_.call("no_such_command", "x");
    FAIL() << "no error";
  } catch (const TclError& e) {
    EXPECT_NE(std::string(e.what()).find("no_such_command"), std::string::npos);
  }
}

TEST_F(InterpTest, command_receives_words_and_returns_text) {
  Args seen;
  // command registers the callback under a generated name. Resetting its handle removes the
  // command, so calling that name afterwards throws.
  auto cmd = interp_.command([&](const Args& a) {
    seen = a;
    return std::string("done");
  });
  // The number 7 arrives as the text "7", and the hostile text arrives as one unchanged word.
  EXPECT_EQ(interp_.call(cmd.name(), kHostile, 7).str(), "done");
  EXPECT_EQ(seen, (Args{kHostile, "7"}));
  const std::string name = cmd.name();
  cmd.reset();
  EXPECT_THROW(interp_.call(name), TclError);
}

TEST_F(InterpTest, throwing_callback_becomes_a_logged_background_error) {
  interp_.call("frame", ".f", "-width", 20, "-height", 20);
  interp_.call("pack", ".f");
  // The exception must not cross back into Tcl. It is caught and queued with its what() text.
  auto b = interp_.bind(".f", "<<Boom>>", {}, [] { throw std::runtime_error("callback failed"); });
  interp_.update();
  interp_.call("event", "generate", ".f", "<<Boom>>");
  interp_.update();
  auto errors = interp_.take_background_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "callback failed");
  // The interpreter still evaluates after the failed callback.
  EXPECT_EQ(interp_.call("expr", "1+1").to_int(), 2);  // still running
}

TEST_F(InterpTest, throwing_timer_becomes_a_background_error) {
  // A zero-delay timer runs only on a later update, so updates are repeated, at most 20, until it
  // is no longer pending. One more pass then handles any idle work left behind.
  auto t = interp_.after(0, [] { throw std::runtime_error("timer failed"); });
  for (int i = 0; i < 20 && t.pending(); ++i) interp_.update();
  interp_.update();
  auto errors = interp_.take_background_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "timer failed");
}

TEST_F(InterpTest, bind_passes_fields_and_break_stops_class_binding) {
  interp_.call("frame", ".probe", "-class", "Probe", "-width", 40, "-height", 40);
  interp_.call("pack", ".probe");
  int class_calls = 0;
  std::vector<std::string> fields;
  auto cls = interp_.bind("Probe", "<<Ping>>", {}, [&] { ++class_calls; });
  // The requested % fields arrive as the callback's words in the order given. Returning kBreak
  // stops the later binding tags, here the class Probe.
  auto own = interp_.bind(".probe", "<<Ping>>", {"%W", "%x", "%y"}, [&](const Args& a) {
    fields = a;
    return std::string(kBreak);
  });
  interp_.update();
  interp_.call("event", "generate", ".probe", "<<Ping>>", "-x", 5, "-y", 9);
  interp_.update();
  // The event's -x 5 -y 9 come back as "5" and "9", after the widget path.
  EXPECT_EQ(fields, (std::vector<std::string>{".probe", "5", "9"}));
  EXPECT_EQ(class_calls, 0);
  own.reset();  // clears the widget binding: the class one runs again
  interp_.call("event", "generate", ".probe", "<<Ping>>");
  interp_.update();
  EXPECT_EQ(class_calls, 1);
}

// Several owners bind on the root, a class, "all" or a toplevel: a second
// binding never replaces the first, and each one's reset takes only its own
// handler away. A plain widget's binding still replaces the one before.
TEST_F(InterpTest, bindings_on_shared_tags_join_and_leave_one_by_one) {
  interp_.call("toplevel", ".top");
  interp_.call("frame", ".top.f", "-class", "Probe");
  interp_.call("frame", ".w");
  interp_.call("pack", ".top.f");
  interp_.call("pack", ".w");
  interp_.update();  // events reach only windows that exist on the display
  // The shared tags are the root, "all", a class name and a toplevel path. An ordinary widget's
  // path is not shared, and neither is a path with no window.
  EXPECT_TRUE(interp_.is_shared_tag("."));
  EXPECT_TRUE(interp_.is_shared_tag("all"));
  EXPECT_TRUE(interp_.is_shared_tag("Probe"));
  EXPECT_TRUE(interp_.is_shared_tag(".top"));
  EXPECT_FALSE(interp_.is_shared_tag(".top.f"));
  EXPECT_FALSE(interp_.is_shared_tag(".w"));
  EXPECT_FALSE(interp_.is_shared_tag(".gone"));
  // For the root the event goes to the root itself. For the other tags it goes to .top.f, whose
  // binding tags include its class Probe, its toplevel .top and "all".
  for (const std::string tag : {".", "all", "Probe", ".top"}) {
    SCOPED_TRACE(tag);
    const std::string target = tag == "." ? "." : ".top.f";
    std::vector<std::string> heard;
    auto first = interp_.bind(tag, "<<Ping>>", {}, [&] { heard.push_back("first"); });
    auto second = interp_.bind(tag, "<<Ping>>", {}, [&] { heard.push_back("second"); });  // no `add`
    auto third = interp_.bind(tag, "<<Ping>>", {}, [&] { heard.push_back("third"); }, true);
    interp_.call("event", "generate", target, "<<Ping>>");
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second", "third"}));
    second.reset();
    heard.clear();
    interp_.call("event", "generate", target, "<<Ping>>");
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "third"}));
    first.reset();
    third.reset();
    // With all three handles reset, the tag holds no script for the event.
    EXPECT_EQ(interp_.call("bind", tag, "<<Ping>>").str(), "");
    interp_.call("event", "generate", target, "<<Ping>>");
    interp_.update();
    // A handler left bound after its owner's reset would surface here as a background error.
    EXPECT_TRUE(interp_.take_background_errors().empty());  // no handler left behind that is gone
  }
  // On the plain widget .w the second binding replaces the first, so only the second counter
  // moves.
  int first = 0, second = 0;
  auto a = interp_.bind(".w", "<<Ping>>", {}, [&] { ++first; });
  auto b = interp_.bind(".w", "<<Ping>>", {}, [&] { ++second; });
  interp_.call("event", "generate", ".w", "<<Ping>>");
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

// key_cases gives both cases of a single-letter key, lower or upper first as written. Named keys,
// mouse buttons, virtual events and function keys come back alone.
TEST(KeyCases, letters_come_in_both_cases_and_other_keys_alone) {
  using V = std::vector<std::string>;
  EXPECT_EQ(key_cases("<Control-o>"), (V{"<Control-o>", "<Control-O>"}));
  EXPECT_EQ(key_cases("<Command-V>"), (V{"<Command-V>", "<Command-v>"}));
  EXPECT_EQ(key_cases("<q>"), (V{"<q>", "<Q>"}));
  EXPECT_EQ(key_cases("<Delete>"), (V{"<Delete>"}));
  EXPECT_EQ(key_cases("<Control-Button-1>"), (V{"<Control-Button-1>"}));
  EXPECT_EQ(key_cases("<<VTRThemeChanged>>"), (V{"<<VTRThemeChanged>>"}));
  EXPECT_EQ(key_cases("<Control-F5>"), (V{"<Control-F5>"}));
}

TEST_F(InterpTest, bind_rejects_anything_but_percent_fields) {
  // Every field must be a % field. Anything else throws invalid_argument instead of being placed
  // into the binding script.
  EXPECT_THROW(interp_.bind(".", "<<X>>", {"[exec ls]"}, [] {}), std::invalid_argument);
}

// A widget object that owns its timer, as the views do.
struct Flasher {
  Interp& interp;
  std::string path;
  // The Timer handle lives in the owner, so destroying the owner cancels the pending callback.
  Timer timer;
  Binding on_destroy;
  int* fired;
  std::unique_ptr<Flasher>* self;
};

TEST_F(InterpTest, destroyed_owner_cancels_its_pending_timer) {
  int fired = 0;
  std::unique_ptr<Flasher> owner;
  interp_.call("button", ".b", "-text", "x");
  owner.reset(new Flasher{interp_, ".b", {}, {}, &fired, &owner});
  // The callback reaches the counter through the owner, so it must not run once the owner is gone.
  owner->timer = interp_.after(30, [o = owner.get()] { ++*o->fired; });
  // Destroying the button fires <Destroy>, whose callback deletes the owner, including this very
  // binding's handle.
  owner->on_destroy = interp_.bind(".b", "<Destroy>", {}, [&] { owner.reset(); });
  interp_.call("destroy", ".b");
  EXPECT_EQ(owner, nullptr);
  // Blocks 80 ms, past the 30 ms timer's due time, so the update would run the timer if it were
  // still pending.
  interp_.call("after", 80);
  interp_.update();
  EXPECT_EQ(fired, 0);
}

TEST_F(InterpTest, idle_timer_runs_once_and_can_cancel_itself_safely) {
  int runs = 0;
  Timer t;
  // The callback overwrites its own handle with an empty Timer while it is running.
  t = interp_.after_idle([&] {
    ++runs;
    t = Timer();  // the callback drops its own handle
  });
  interp_.update_idletasks();
  // A second idle pass shows the callback does not repeat.
  interp_.update_idletasks();
  EXPECT_EQ(runs, 1);
  Timer cancelled = interp_.after_idle([&] { ++runs; });
  // Cancelling before the idle pass keeps the callback from ever running.
  cancelled.cancel();
  interp_.update_idletasks();
  EXPECT_EQ(runs, 1);
}

TEST_F(InterpTest, command_deleting_itself_while_running_is_safe) {
  // Held through a pointer so the callback can destroy its own Command while running.
  auto cmd = std::make_unique<Command>();
  int calls = 0;
  *cmd = interp_.command([&] {
    ++calls;
    cmd.reset();
  });
  // The name is read now, because cmd is null after the call.
  const std::string name = cmd->name();
  interp_.call(name);
  EXPECT_EQ(calls, 1);
  EXPECT_THROW(interp_.call(name), TclError);
}

TEST_F(InterpTest, variable_trace_fires_on_write_not_after_unset) {
  std::vector<int64_t> writes;
  auto v = std::make_unique<IntVar>(interp_, 1);
  // The trace sees writes from C++ and from Tcl alike, but not the initial value, which is why the
  // list starts at 5.
  v->on_write([&](const int64_t& x) { writes.push_back(x); });
  v->set(5);
  interp_.call("set", v->name(), 7);
  EXPECT_EQ(v->get(), 7);
  const std::string name = v->name();
  // Destroying the IntVar unsets the Tcl variable and removes its trace. The later Tcl set
  // recreates the variable, but 9 is never recorded.
  v.reset();
  EXPECT_FALSE(interp_.call("info", "exists", name).to_bool());
  interp_.call("set", name, 9);
  EXPECT_EQ(writes, (std::vector<int64_t>{5, 7}));

  StringVar s(interp_, kHostile);
  EXPECT_EQ(s.get(), kHostile);
  BoolVar b(interp_, true);
  // The BoolVar reads Tcl boolean words, and "no" reads as false.
  interp_.call("set", b.name(), "no");
  EXPECT_FALSE(b.get());
  DoubleVar d(interp_, 0.5);
  EXPECT_DOUBLE_EQ(d.get(), 0.5);
  EXPECT_NE(s.name(), b.name());
}

// What a user may type into a box bound to an integer variable.
TEST_F(InterpTest, integer_variable_reads_typed_numbers) {
  IntVar v(interp_, 1);
  // Decimals are cut toward zero (-7.9 gives -7). Empty, non-numeric, infinite and out-of-range
  // texts read as 0. -9.2e18 fits in int64 and is kept, while 9.3e18 lies above INT64_MAX and
  // gives 0.
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"120", 120},   {"3.0", 3},     {"-7.9", -7}, {"", 0},     {"abc", 0},
      {"1e300", 0},   {"-1e300", 0},  {"Inf", 0},   {"-Inf", 0}, {"9.3e18", 0},
      {"-9.2e18", -9200000000000000000}, {"9223372036854775807", INT64_MAX},
  };
  for (const auto& [typed, want] : cases) {
    interp_.call("set", v.name(), typed);
    EXPECT_EQ(v.get(), want) << typed;
  }
}

TEST_F(InterpTest, marks_are_cleared_when_the_widget_goes) {
  interp_.call("frame", ".a");
  interp_.call("frame", ".a.b");
  // Without a value the mark is a plain flag, tested with has. With a value, get returns it as an
  // optional.
  interp_.marks().set(".a.b", "_vtr_keep_colours");
  interp_.marks().set(".a", "role", "sidebar");
  EXPECT_TRUE(interp_.marks().has(".a.b", "_vtr_keep_colours"));
  EXPECT_EQ(interp_.marks().get(".a", "role"), "sidebar");
  // Destroying .a also clears the marks of its child .a.b.
  interp_.call("destroy", ".a");
  EXPECT_FALSE(interp_.marks().has(".a.b", "_vtr_keep_colours"));
  EXPECT_FALSE(interp_.marks().get(".a", "role"));
  interp_.call("frame", ".a");  // the same path again starts clean
  EXPECT_FALSE(interp_.marks().get(".a", "role"));
  // A mark on a path with no widget is dropped, so the count is 0, which also shows the destroyed
  // widgets left nothing behind.
  interp_.marks().set(".nope", "role", "x");  // no such widget: ignored
  EXPECT_EQ(interp_.marks().size(), 0u);
}

TEST_F(InterpTest, tcl_exit_goes_through_the_exit_handler) {
  int asked = 0;
  // Tcl's exit calls the handler instead of ending the process, and the interpreter stays usable.
  interp_.set_exit_handler([&] { ++asked; });
  interp_.call("exit");
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(interp_.alive());
}

// Uses its own Interp, since a call from any thread but the one that made it throws logic_error.
TEST(InterpThreadTest, calls_from_another_thread_are_refused) {
  Interp interp;
  bool refused = false;
  std::thread t([&] {
    try {
      interp.call("set", "x", 1);
    } catch (const std::logic_error&) {
      refused = true;
    }
  });
  t.join();
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace vantor::tk
