/*
 * Exercises the title-bar tinting code against a recording window manager: colour-text parsing,
 * what install keeps off Windows, the order of attribute requests that apply sends, styling on
 * first map and after set_colours, and the themed message dialog. The module keeps global state
 * reachable through _state(), so the fixture clears it before and after every test and detaches
 * the platform in TearDown. A test that wants requests recorded calls windows() first, which
 * installs a fresh FakeDwm as the platform and hands it back for inspection. Dialog tests drive
 * the blocking dialog from a Tk timer that fires while it waits.
 */
#include "vantor/gui/title_tint.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vantor/tk/interp.h"

namespace vantor::gui::title_tint {
namespace {

using ::testing::ElementsAre;

// Records every request; the dark-mode request under 20 can be made to fail.
class FakeDwm : public WindowManager {
 public:
  // One recorded request; the defaulted equality lets ElementsAre compare whole calls.
  struct Call {
    uintptr_t hwnd;
    uint32_t attribute;
    int32_t value;
    bool operator==(const Call&) const = default;
  };
  // Ignores the handle and returns the same parent for every window; it is 0 by default, and with
  // 0 the first apply test expects the requests to go to the window's own id.
  uintptr_t get_parent(uintptr_t hwnd) override { (void)hwnd;
    return parent_of_all; }
  // Records the call before any failure, so a request that throws still appears in calls. Returns
  // fail_20 for the dark-mode attribute and 0 otherwise; a nonzero fail_20 is what makes the code
  // retry under 19.
  int32_t set_window_attribute(uintptr_t hwnd, uint32_t attribute, int32_t value) override {
    calls.push_back({hwnd, attribute, value});
    if (throw_on_caption && attribute == ATTR_CAPTION_COLOUR) throw std::runtime_error("no such function");
    return attribute == ATTR_DARK_MODE ? fail_20 : 0;
  }
  // Only the attribute numbers in order, for checks that do not care about handles or values.
  std::vector<uint32_t> attributes() const {
    std::vector<uint32_t> out;
    for (const auto& c : calls) out.push_back(c.attribute);
    return out;
  }
  std::vector<Call> calls;
  uintptr_t parent_of_all = 0;
  // Result of the dark-mode request; -1 makes it a refusal.
  int32_t fail_20 = 0;
  bool throw_on_caption = false;
};

class TitleTintTest : public ::testing::Test {
 protected:
  // State is reset before the interpreter exists, so nothing from an earlier test is attached to
  // the new root.
  void SetUp() override {
    _state() = State{};
    tk = std::make_unique<tk::Interp>();
  }
  // The platform is detached first, so the fake is dropped before the interpreter is destroyed;
  // the state is cleared last.
  void TearDown() override {
    set_platform(false, nullptr);
    tk.reset();
    _state() = State{};
  }
  // Switches the module to the Windows path with a fresh fake; it must come before install or
  // apply in a test that inspects requests.
  std::shared_ptr<FakeDwm> windows() {
    auto dwm = std::make_shared<FakeDwm>();
    set_platform(true, dwm);
    return dwm;
  }
  // Tk reports the window id as hexadecimal text; base 16 parses it, a 0x prefix included, so it
  // compares with the handle the fake records.
  uintptr_t id_of(const std::string& w) { return std::stoull(tk->call("winfo", "id", w).str(), nullptr, 16); }
  std::unique_ptr<tk::Interp> tk;
};

TEST(title_tint_colours, colour_texts_read_as_the_window_manager_wants) {
  EXPECT_EQ(_rgb("#0B1628"), (Rgb{11, 22, 40}));
  // The three-digit form repeats each digit: 1 → 0x11 = 17, f → 0xff = 255, 8 → 0x88 = 136.
  EXPECT_EQ(_rgb("#1f8"), (Rgb{17, 255, 136}));
  EXPECT_EQ(_rgb("0B1628"), (Rgb{11, 22, 40}));
  // A doubled leading # and a trailing alpha pair are both accepted, and the alpha is dropped.
  EXPECT_EQ(_rgb("##0B1628"), (Rgb{11, 22, 40}));
  EXPECT_EQ(_rgb("#0B1628FF"), (Rgb{11, 22, 40}));
  for (const char* bad : {"#", "#0B16", "white", "#GG0000", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(_rgb(bad), std::invalid_argument);
  }
  // The window-manager value puts red in the low byte: D9, ED, FF become 0x00FFEDD9.
  EXPECT_EQ(_colorref("#D9EDFF"), 0x00FFEDD9);
  EXPECT_EQ(_colorref("#0B1628"), 0x0028160B);
  EXPECT_TRUE(_is_dark("#0B1628"));
  EXPECT_FALSE(_is_dark("#D9EDFF"));
  EXPECT_TRUE(_is_dark("#808080"));  // grey 128: just below 128 in this order of sums
  EXPECT_FALSE(_is_dark("#818181"));
}

TEST_F(TitleTintTest, off_windows_only_the_colours_and_the_root_are_kept) {
  // The test host is not Windows, so install takes the path that only records the root and the
  // colours.
  ASSERT_FALSE(is_win());
  const auto before = tk->call("bind", "all", "<Map>").str();
  install(*tk);
  EXPECT_EQ(_state().root, tk.get());
  EXPECT_EQ(tk->call("bind", "all", "<Map>").str(), before);
  set_colours("#FFFFFF", "#000000");
  EXPECT_EQ(_state().bg, "#FFFFFF");
  set_colours("white", "#000000");  // unreadable: nothing changes
  EXPECT_EQ(_state().bg, "#FFFFFF");
  EXPECT_EQ(_state().fg, "#000000");
  // Clearing the dialog seam first shows that patch_messageboxes leaves it empty off Windows.
  tk::set_dialogs(nullptr);
  patch_messageboxes(*tk);
  EXPECT_FALSE(tk::has_dialogs());  // Tk's own boxes stay
  tk.reset();
  EXPECT_EQ(_state().root, nullptr);  // a root that went is forgotten
}

TEST_F(TitleTintTest, apply_asks_for_dark_mode_then_the_caption_colours) {
  auto dwm = windows();
  // The root must be mapped so that winfo id and the handle lookup see a real window.
  tk->update();
  apply(*tk, ".");
  const uintptr_t root = id_of(".");
  // Expected order: 20 with 1 for the dark default background, then 35 with the background's value
  // (0x0028160B from #0B1628) and 36 with the foreground's (0x00FFEDD9 from #D9EDFF).
  EXPECT_THAT(dwm->calls, ElementsAre(FakeDwm::Call{root, 20, 1}, FakeDwm::Call{root, 35, 0x0028160B},
                                      FakeDwm::Call{root, 36, 0x00FFEDD9}));

  // A refused request under 20 is tried under 19; a light background sends 0.
  dwm->calls.clear();
  // -1 makes the dark-mode request fail, which should bring the retry under 19.
  dwm->fail_20 = -1;
  // With a nonzero parent, every request goes to 0x777 instead of the root's own id.
  dwm->parent_of_all = 0x777;
  // #F0F0F0 is light, so dark mode is sent as 0; both colours have equal bytes, so their
  // byte-reversed values read the same as the text.
  set_colours("#F0F0F0", "#101010");
  apply(*tk, ".");
  EXPECT_THAT(dwm->calls, ElementsAre(FakeDwm::Call{0x777, 20, 0}, FakeDwm::Call{0x777, 19, 0},
                                      FakeDwm::Call{0x777, 35, 0x00F0F0F0}, FakeDwm::Call{0x777, 36, 0x00101010}));

  // A failing function ends the styling quietly; a window that is gone too.
  dwm->calls.clear();
  // Throws on 35 after recording it; fail_20 is still -1, so 20 and 19 come first and 36 is never
  // reached.
  dwm->throw_on_caption = true;
  EXPECT_NO_THROW(apply(*tk, "."));
  EXPECT_THAT(dwm->attributes(), ElementsAre(20, 19, 35));
  EXPECT_NO_THROW(apply(*tk, ".nothing"));
}

TEST_F(TitleTintTest, windows_are_styled_when_first_shown_and_again_after_new_colours) {
  auto dwm = windows();
  tk->update();  // the root is on screen before install
  install(*tk);
  EXPECT_THAT(dwm->attributes(), ElementsAre(20, 35, 36));  // the root, at once
  // Styling the root at install leaves no DARK_DONE_MARK on it; the mark only appears once
  // set_colours restyles it below.
  EXPECT_FALSE(tk->marks().has(".", DARK_DONE_MARK));
  tk->call("frame", ".f");
  tk->call("pack", ".f");
  tk->call("toplevel", ".pop");
  tk->call("frame", ".pop.inner");
  // A toplevel nested under a frame inside a toplevel, with its own class, must still be found and
  // styled on map; the frames are not.
  tk->call("toplevel", ".pop.inner.deep", "-class", "Dialog");
  tk->update();
  EXPECT_TRUE(tk->marks().has(".pop", DARK_DONE_MARK));
  EXPECT_TRUE(tk->marks().has(".pop.inner.deep", DARK_DONE_MARK));
  EXPECT_FALSE(tk->marks().has(".f", DARK_DONE_MARK));
  EXPECT_FALSE(tk->marks().has(".pop.inner", DARK_DONE_MARK));

  // Hidden and shown again under the same background: not styled again.
  dwm->calls.clear();
  tk->call("wm", "withdraw", ".pop");
  tk->update();
  tk->call("wm", "deiconify", ".pop");
  tk->update();
  // The mark holds the background a window was styled under (see below), and an unchanged one
  // means no new requests.
  EXPECT_TRUE(dwm->calls.empty());

  // Only the root and toplevels count as windows to restyle, nested ones included; plain frames
  // are left out.
  EXPECT_THAT(_all_windows(*tk), ElementsAre(".", ".pop", ".pop.inner.deep"));
  set_colours("#202020", "#EEEEEE");
  EXPECT_EQ(dwm->calls.size(), 9u);  // three windows, three requests each
  // The mark now holds the new background, the root's included.
  EXPECT_EQ(tk->marks().get(".pop", DARK_DONE_MARK), "#202020");
  EXPECT_EQ(tk->marks().get(".", DARK_DONE_MARK), "#202020");
}

// Runs `act` with the dialog's path once it is open, then gives the dialog's result.
std::optional<std::string> answer(tk::Interp& tk, const std::vector<Button>& buttons, std::string_view def,
                                  std::string_view kind, const std::function<void(const std::string&)>& act) {
  // The timer fires while _dialog waits for an answer, finds the dialog among the root's children
  // by its .vtr_msg prefix (rfind at 0 tests a prefix) and runs act on it. The handle is kept in
  // timer until the function returns.
  auto timer = tk.after(50, [&] {
    for (const auto& w : tk.call("winfo", "children", ".").to_list())
      if (w.rfind(".vtr_msg", 0) == 0) act(w);
  });
  // _dialog blocks until a button, a key or destruction ends it, and its result is returned as is.
  return _dialog(tk, kind, "Title", "Message", buttons, def);
}

TEST_F(TitleTintTest, the_themed_dialog_answers_like_the_standard_boxes) {
  tk->update();
  // Buttons are {label, result} pairs in the order given; the argument after them in answer names
  // the default.
  const std::vector<Button> ync = {{"Yes", "yes"}, {"No", "no"}, {"Cancel", "cancel"}};
  std::vector<std::string> order;
  std::string focus;
  EXPECT_EQ(answer(*tk, ync, "yes", "question",
                   [&](const std::string& top) {
                     for (const auto& b : tk->call("pack", "slaves", top + ".bar").to_list())
                       order.push_back(tk->call(b, "cget", "-text").str());
                     focus = tk->call("focus", "-lastfor", top).str();
                     // b1 is the second button, so invoking it answers "no".
                     tk->call(top + ".bar.b1", "invoke");
                   }),
            "no");
  EXPECT_THAT(order, ElementsAre("Cancel", "No", "Yes"));  // packed from the right: Yes, No, Cancel on screen
  // Focus starts on b0, the default "yes" button.
  EXPECT_NE(focus.find(".bar.b0"), std::string::npos);

  // Builds an act that forces focus onto the dialog and then generates one key on it.
  const auto key = [&](const char* k) {
    return [this, k](const std::string& top) {
      tk->call("focus", "-force", top);
      tk->call("event", "generate", top, k);
    };
  };
  // Escape gives the last button's result and Return the default's.
  EXPECT_EQ(answer(*tk, ync, "yes", "question", key("<Escape>")), "cancel");
  EXPECT_EQ(answer(*tk, ync, "yes", "question", key("<Return>")), "yes");
  const std::vector<Button> yn = {{"Yes", "yes"}, {"No", "no"}};
  const std::vector<Button> ok = {{"OK", "ok"}};
  const auto destroy = [this](const std::string& top) { tk->call("destroy", top); };
  EXPECT_EQ(answer(*tk, yn, "yes", "question", destroy), "no");  // destroyed: the last button of a question
  // A single-button info box destroyed without an answer gives no result, while Escape still picks
  // its only button.
  EXPECT_EQ(answer(*tk, ok, "ok", "info", destroy), std::nullopt);
  EXPECT_EQ(answer(*tk, ok, "ok", "info", key("<Escape>")), "ok");
  std::string symbol;
  EXPECT_EQ(answer(*tk, {{"Retry", "retry"}, {"Cancel", "cancel"}}, "retry", "warning",
                   [&](const std::string& top) {
                     // Reads the warning symbol's glyph and colour from the dialog's body before
                     // closing it.
                     symbol = tk->call(top + ".body.symbol", "cget", "-text").str() + " " +
                              tk->call(top + ".body.symbol", "cget", "-foreground").str();
                     tk->call("focus", "-force", top);
                     tk->call("event", "generate", top, "<Escape>");
                   }),
            "cancel");
  EXPECT_EQ(symbol, "⚠ #F5B041");
}

TEST_F(TitleTintTest, themed_dialogs_give_the_seam_its_results) {
  tk->update();
  // The seam's questions are answered by the themed dialog that the timer closes.
  ThemedDialogs d(*tk, std::make_shared<tk::ScriptedDialogs>());
  auto timer = tk->after(50, [&] {
    for (const auto& w : tk->call("winfo", "children", ".").to_list())
      if (w.rfind(".vtr_msg", 0) == 0) tk->call("destroy", w);
  });
  EXPECT_EQ(d.ask_yes_no_cancel("Quit", "Save?"), std::nullopt);  // gone without an answer: cancel
  // Reassigning timer replaces the first handle with one that presses Return on the next dialog,
  // whose default is yes.
  timer = tk->after(50, [&] {
    for (const auto& w : tk->call("winfo", "children", ".").to_list())
      if (w.rfind(".vtr_msg", 0) == 0) {
        tk->call("focus", "-force", w);
        tk->call("event", "generate", w, "<Return>");
      }
  });
  EXPECT_TRUE(d.ask_yes_no("Delete", "Delete it?"));
}

}  // namespace
}  // namespace vantor::gui::title_tint
