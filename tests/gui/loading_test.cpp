/*
 * Tests the overlay that shows loading progress over a view, and the fit_text helper that shortens
 * its line, against a real Tk interpreter. The fixture gives a 1000x600 root with a placed frame
 * `.view` for the overlay to sit in. `show` builds the line from a label, a percentage and a step
 * name, sets the bar and places the box, while `hide` unplaces it. The line is cut in the middle
 * to fit the view's width, and the bar length follows that width too.
 */
#include "vantor/gui/loading.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "vantor/gui/themes.h"
#include "vantor/text.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::loading {
namespace {

class LoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tk = std::make_unique<tk::Interp>();
    // A fixed root size gives `.view` a known width, so the width cases below are predictable.
    tk->call("wm", "geometry", ".", "1000x600+0+0");
    tk->call("frame", ".view", "-width", 1000, "-height", 600);
    tk->call("place", ".view", "-x", 0, "-y", 0);
  }
  // The overlay is dropped before the interpreter, because destroying it removes its box through
  // that interpreter.
  void TearDown() override {
    overlay.reset();
    tk.reset();
  }
  LoadingOverlay& make() {
    overlay = std::make_unique<LoadingOverlay>(*tk, ".view");
    return *overlay;
  }
  // The update lets `winfo width` report the new width before `show` reads it.
  void resize(int width) {
    tk->call(".view", "configure", "-width", width);
    tk->update();
  }
  std::string cget(const std::string& w, const std::string& opt) { return tk->call(w, "cget", opt).str(); }
  // Measures with the label's own font and display, so the pixel widths match the ones fit_text
  // works with.
  int64_t measure(const std::string& label, const std::string& s) {
    return tk->call("font", "measure", cget(label, "-font"), "-displayof", label, s).to_int();
  }

  std::unique_ptr<tk::Interp> tk;
  std::unique_ptr<LoadingOverlay> overlay;
};

TEST_F(LoadingTest, built_unplaced_with_its_colours_and_marks) {
  auto& o = make();
  EXPECT_FALSE(o.visible);
  EXPECT_EQ(o.text, "");
  EXPECT_EQ(tk->call("winfo", "parent", o.box).str(), ".view");
  // An empty manager means the box is built but not placed until `show`.
  EXPECT_EQ(tk->call("winfo", "manager", o.box).str(), "");
  EXPECT_EQ(cget(o.box, "-background"), BG);
  EXPECT_EQ(cget(o.box, "-highlightbackground"), EDGE);
  EXPECT_EQ(cget(o.box, "-highlightthickness"), "1");
  EXPECT_EQ(cget(o.label, "-foreground"), FG);
  EXPECT_EQ(cget(o.label, "-background"), BG);
  EXPECT_EQ(cget(o.bar, "-length"), "380");
  EXPECT_EQ(cget(o.bar, "-maximum"), "100");
  EXPECT_EQ(cget(o.bar, "-mode"), "determinate");
  // The keep-colours mark is on the box and the label only, which is what lets them keep BG and FG
  // through a theme change.
  EXPECT_TRUE(tk->marks().has(o.box, "_vtr_keep_colours"));
  EXPECT_TRUE(tk->marks().has(o.label, "_vtr_keep_colours"));
  EXPECT_FALSE(tk->marks().has(o.bar, "_vtr_keep_colours"));
}

TEST_F(LoadingTest, show_composes_the_line_clamps_the_percentage_and_places_the_box) {
  auto& o = make();
  // Lays out `.view` first; an unlaid view shows the text in full.
  tk->update();
  o.show("Loading", 42, "Styles");
  EXPECT_EQ(o.text, "Loading  42%  -  Styles");
  EXPECT_EQ(cget(o.label, "-text"), o.text);
  EXPECT_EQ(tk->call(o.bar, "cget", "-value").to_double(), 42.0);
  EXPECT_TRUE(o.visible);
  const auto info = tk->call("place", "info", o.box).to_list();
  ASSERT_FALSE(info.empty());
  const std::string joined = fmt::format("{}", fmt::join(info, " "));
  EXPECT_NE(joined.find("-relx 0.5"), std::string::npos) << joined;
  EXPECT_NE(joined.find("-rely 0.45"), std::string::npos) << joined;
  EXPECT_NE(joined.find("-anchor center"), std::string::npos) << joined;

  const struct {
    double pct;
    int shown;
  } cases[] = {{150, 100}, {-5, 0}, {42.9, 42}, {-0.5, 0}, {100, 100}, {0, 0}, {99.99, 99}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pct);
    o.show("Loading", c.pct, "Pads");
    EXPECT_EQ(o.text, fmt::format("Loading  {}%  -  Pads", c.shown));
    EXPECT_EQ(tk->call(o.bar, "cget", "-value").to_double(), c.shown);
  }

  // A value that is no number changes nothing.
  EXPECT_THROW(o.show("Other", std::nan(""), "Sounds"), std::invalid_argument);
  EXPECT_THROW(o.show("Other", INFINITY, "Sounds"), std::invalid_argument);
  // The text still holds the line from the last valid call.
  EXPECT_EQ(o.text, "Loading  99%  -  Pads");

  o.hide();
  EXPECT_FALSE(o.visible);
  EXPECT_EQ(tk->call("winfo", "manager", o.box).str(), "");
  // A `show` after `hide` places the box again.
  o.show("Loading", 7, "Samples");
  EXPECT_TRUE(o.visible);
  EXPECT_EQ(tk->call("winfo", "manager", o.box).str(), "place");
}

TEST_F(LoadingTest, text_and_bar_follow_the_width_of_the_view) {
  auto& o = make();
  // 400 wide characters are longer than any width below, so every case has to cut.
  const std::string long_text(400, 'W');
  // Parent width -> the width the text is fitted to (0: shown in full) and the bar's length.
  const struct {
    int width;
    int fit_px;
    int bar;
  } cases[] = {{1000, 928, 380}, {300, 228, 228}, {150, 78, 120}, {110, 0, 120}, {100, 0, 120}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    resize(c.width);
    ASSERT_EQ(tk->call("winfo", "width", ".view").to_int(), c.width);
    o.show(long_text, 50, "Styles");
    const std::string shown = cget(o.label, "-text");
    EXPECT_EQ(cget(o.bar, "-length"), std::to_string(c.bar));
    if (c.fit_px == 0) {
      EXPECT_EQ(shown, o.text);
    } else {
      EXPECT_EQ(shown, fit_text(*tk, o.label, o.text, c.fit_px));
      // The cut line fits the width it was given.
      EXPECT_LE(measure(o.label, shown), c.fit_px);
      EXPECT_NE(fit_text(*tk, o.label, o.text, c.fit_px + 30), shown);  // more room keeps more
    }
  }
}

// A frame that is never mapped has no usable width, so the text is not cut and the bar keeps its
// 380 default.
TEST_F(LoadingTest, a_view_not_laid_out_shows_the_text_in_full_and_keeps_the_bar) {
  tk->call("frame", ".fresh");
  LoadingOverlay o(*tk, ".fresh");
  o.show(std::string(300, 'x'), 10, "Styles");
  EXPECT_EQ(cget(o.label, "-text"), o.text);
  EXPECT_EQ(cget(o.bar, "-length"), "380");
}

TEST_F(LoadingTest, fit_text_cuts_in_the_middle_by_code_points) {
  // Courier is fixed-width, so every code point measures the same.
  tk->call("label", ".l", "-font", tk::Word::List{"Courier", 14});
  const std::string abc = "abcdefghij";
  // The widths of "abc…ij" (five characters) and "ab…ij" (four) take those cuts.
  EXPECT_EQ(fit_text(*tk, ".l", abc, static_cast<int>(measure(".l", "abc…ij"))), "abc…ij");
  EXPECT_EQ(fit_text(*tk, ".l", abc, static_cast<int>(measure(".l", "ab…ij"))), "ab…ij");
  EXPECT_EQ(fit_text(*tk, ".l", abc, static_cast<int>(measure(".l", abc))), abc);
  EXPECT_EQ(fit_text(*tk, ".l", abc, 40), abc);  // 40 or less measures nothing

  // Each of these characters is two bytes in UTF-8, so a cut by bytes would split a character.
  const std::string umlauts = "ÄÖÜäöüßÉÈÊ";
  EXPECT_EQ(fit_text(*tk, ".l", umlauts, static_cast<int>(measure(".l", "ÄÖÜ…ÈÊ"))), "ÄÖÜ…ÈÊ");

  tk->call(".l", "configure", "-font", tk::Word::List{"Courier", 60});
  ASSERT_GT(measure(".l", "a…"), 41);
  // At 60 points even one kept character plus the ellipsis is wider than 41, so only the ellipsis
  // is left.
  EXPECT_EQ(fit_text(*tk, ".l", abc, 41), "…");

  // Bisection: the cget, the whole text, then at most ceil(log2(n + 1)) cuts.
  tk->call(".l", "configure", "-font", tk::Word::List{"Courier", 14});
  const std::string text(1000, 'm');
  const auto before = tk->call_count();
  const std::string cut = fit_text(*tk, ".l", text, 300);
  // For 1000 characters this is 2 + ceil(log2(1001)) = 2 + 10, so at most 12 Tk calls.
  EXPECT_LE(tk->call_count() - before, 2 + static_cast<uint64_t>(std::ceil(std::log2(1001.0))));
  EXPECT_LE(measure(".l", cut), 300);
  EXPECT_EQ(text::length(cut) % 2, 1u);  // kept characters plus the ellipsis

  tk->call("destroy", ".l");
  EXPECT_EQ(fit_text(*tk, ".l", text, 300), text);  // a label that is gone: unchanged
}

TEST_F(LoadingTest, a_theme_change_leaves_box_and_label_alone) {
  auto& o = make();
  o.show("Loading", 30, "Sounds");
  // Every theme is applied in turn, and the marks set when the overlay was built hold BG and FG
  // through each one.
  for (const auto& name : themes::theme_names()) {
    SCOPED_TRACE(name);
    themes::apply_theme(*tk, std::optional<std::string_view>(name));
    EXPECT_EQ(cget(o.box, "-background"), BG);
    EXPECT_EQ(cget(o.label, "-background"), BG);
    EXPECT_EQ(cget(o.label, "-foreground"), FG);
  }
}

TEST_F(LoadingTest, the_overlay_takes_its_box_along_and_survives_its_parent) {
  {
    LoadingOverlay o(*tk, ".view");
    o.show("Loading", 1, "Styles");
    EXPECT_EQ(tk->call("winfo", "exists", o.box).str(), "1");
  }
  // When the overlay leaves its scope, its box goes with it, leaving `.view` with no children.
  EXPECT_EQ(tk->call("winfo", "children", ".view").str(), "");
  tk->call("frame", ".gone");
  auto o = std::make_unique<LoadingOverlay>(*tk, ".gone");
  tk->call("destroy", ".gone");
  o.reset();  // the parent went first: nothing to do, no error
  EXPECT_TRUE(tk->take_background_errors().empty());
}

}  // namespace
}  // namespace vantor::gui::loading
