#include "vantor/gui/welcome.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "support/testing.h"
#include "vantor/gui/splash_art.h"
#include "vantor/gui/themes.h"
#include "vantor/tk/interp.h"
#include "vantor/tk/photo.h"

namespace vantor::gui::welcome {
namespace {

TEST(PhotoTest, pixels_reach_tk_through_the_c_api_whole) {
  tk::Interp tk;
  tk::Photo photo(tk);
  raster::Image im(5, 3, {10, 20, 30, 255});
  im.set(4, 2, {200, 100, 0, 77});
  splash_art::to_photo(photo, im);
  EXPECT_EQ(photo.width(), 5);
  EXPECT_EQ(photo.height(), 3);
  EXPECT_EQ(photo.get(0, 0), (std::array<int, 4>{10, 20, 30, 255}));
  EXPECT_EQ(photo.get(4, 2), (std::array<int, 4>{200, 100, 0, 77}));
  splash_art::to_photo(photo, raster::Image(2, 2));  // smaller again
  EXPECT_EQ(photo.width(), 2);
  EXPECT_EQ(photo.get(1, 1)[3], 0);
  const std::string name = photo.name();
  {
    tk::Photo moved = std::move(photo);
    EXPECT_EQ(moved.name(), name);
    EXPECT_EQ(tk.call("image", "type", name).str(), "photo");
  }
  EXPECT_FALSE(tk.try_call("image", "type", name));  // deleted with its handle
}

class WelcomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tk = std::make_unique<tk::Interp>();
    tk->call("wm", "geometry", ".", "1000x640+0+0");
  }
  void TearDown() override {
    screen.reset();
    tk.reset();
  }
  WelcomeScreen& open() {
    screen = std::make_unique<WelcomeScreen>(
        *tk, ".home",
        WelcomeOptions{.open_set = [this] { calls.push_back("open_set"); },
                       .open_source = [this] { calls.push_back("open_source"); },
                       .show_set = [this] { calls.push_back("show_set"); },
                       .settings = [this] { calls.push_back("settings"); },
                       .set_summary = [this] { return summary; },
                       .target_summary = [] { return std::string("Target keyboard: Pa4X"); }});
    tk->call("pack", ".home", "-fill", "both", "-expand", 1);
    tk->update();
    screen->render();
    return *screen;
  }

  std::unique_ptr<tk::Interp> tk;
  std::unique_ptr<WelcomeScreen> screen;
  std::vector<std::string> calls;
  std::string summary;
};

TEST_F(WelcomeTest, layout_keeps_cards_in_a_row_inside_the_screen) {
  for (const auto& [w, h] : {std::pair{1000, 640}, std::pair{640, 420}, std::pair{300, 200}, std::pair{1920, 1080}}) {
    const Layout l = layout_for(w, h);
    EXPECT_GE(l.w, w);
    ASSERT_EQ(l.cards.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      const auto b = l.cards[i];
      EXPECT_GT(b.x1 - b.x0, 150);
      EXPECT_GT(l.splits[i], b.x0);
      EXPECT_LT(l.splits[i], b.x1);
      if (i) {
        EXPECT_GT(b.x0, l.cards[i - 1].x1);
      }
    }
    EXPECT_LE(l.cards[2].x1, l.w - l.margin);
    EXPECT_GT(l.panel.y0, l.cards[0].y1);
    EXPECT_LE(l.panel.y1, l.h);
  }
}

TEST_F(WelcomeTest, artwork_follows_the_theme_and_fills_the_canvas) {
  themes::apply_theme(*tk, "Brimlow");
  auto& s = open();
  EXPECT_EQ(s.look(), "metal");
  const int w = static_cast<int>(tk->call("winfo", "width", s.canvas()).to_int());
  EXPECT_EQ(s.current_layout().w, std::max(w, 640));
  EXPECT_EQ(s.photo().width(), s.current_layout().w);
  EXPECT_EQ(s.photo().get(20, 20)[3], 255);
  themes::apply_theme(*tk, "Midnight Teal");
  tk->update();
  EXPECT_EQ(s.look(), "glass");
  const auto bg = splash_art::background(s.current_layout().w, s.current_layout().h);
  const auto px = bg->at(2, 2);
  EXPECT_EQ(s.photo().get(2, 2), (std::array<int, 4>{px.r, px.g, px.b, 255}));
  EXPECT_TRUE(tk->take_background_errors().empty());
}

TEST_F(WelcomeTest, clicks_on_cards_and_gear_call_the_window_and_text_follows_the_set) {
  auto& s = open();
  const auto& l = s.current_layout();
  auto centre = [](raster::Box b) { return std::pair{(b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2}; };
  for (size_t i = 0; i < 3; ++i) {
    const auto [x, y] = centre(l.cards[i]);
    EXPECT_EQ(s.card_at(x, y), static_cast<int>(i));
    s.click(x, y);
  }
  const auto [gx, gy] = centre(l.gear);
  s.click(gx, gy);
  s.click(2, 2);  // the backdrop does nothing
  EXPECT_EQ(calls, (std::vector<std::string>{"open_set", "open_source", "show_set", "settings"}));

  // A real click through Tk, on the first card.
  const auto [x0, y0] = centre(l.cards[0]);
  tk->call("event", "generate", s.canvas(), "<Button-1>", "-x", x0, "-y", y0);
  tk->update();
  EXPECT_EQ(calls.back(), "open_set");

  EXPECT_NE(tk->call(s.canvas(), "itemcget", "card2text", "-text").str().find("No SET"), std::string::npos);
  summary = "SET GIG.SET (Pa4X): 2 banks, 4 entries";
  s.refresh_text();
  EXPECT_EQ(tk->call(s.canvas(), "itemcget", "card2text", "-text").str(), summary);
  EXPECT_EQ(tk->call(s.canvas(), "itemcget", "target", "-text").str(), "Target keyboard: Pa4X");
  EXPECT_TRUE(tk->take_background_errors().empty());
}

TEST_F(WelcomeTest, hovering_a_card_lights_it) {
  themes::apply_theme(*tk, "Brimlow");
  auto& s = open();
  EXPECT_FALSE(tk->call("bind", s.canvas(), "<Motion>").str().empty());
  const auto b = s.current_layout().cards[1];
  const int x = (b.x0 + b.x1) / 2, y = b.y1 + 4;  // the margin below the card: shadow or glow
  s.hover(-1, -1);  // wherever the shared X server's pointer happens to be
  const auto before = s.photo().get(x, y);
  // Straight to the handler: a generated <Motion> would race with the real
  // pointer's events on the X server.
  s.hover((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2);
  EXPECT_EQ(tk->call(s.canvas(), "cget", "-cursor").str(), "hand2");
  EXPECT_NE(s.photo().get(x, y), before);
  s.hover(-1, -1);
  EXPECT_EQ(s.photo().get(x, y), before);
  EXPECT_EQ(tk->call(s.canvas(), "cget", "-cursor").str(), "");
}

TEST_F(WelcomeTest, artwork_waits_while_another_page_or_no_window_shows_and_draws_when_home_comes_into_view) {
  themes::apply_theme(*tk, "Brimlow");
  tk->call("wm", "withdraw", ".");
  tk->call("ttk::notebook", ".nb");
  tk->call("frame", ".nb.set");
  tk->call(".nb", "add", ".nb.set", "-text", "SET");
  tk->call("pack", ".nb", "-fill", "both", "-expand", 1);
  screen = std::make_unique<WelcomeScreen>(*tk, ".nb.home", WelcomeOptions{});
  auto& s = *screen;
  tk->call(".nb", "insert", 0, s.frame, "-text", "Home");
  tk->call(".nb", "select", ".nb.set");
  // Neither a theme change nor the window coming up draws the hidden page.
  themes::apply_theme(*tk, "Midnight Teal");
  tk->update();
  EXPECT_TRUE(s.stale());
  tk->call("wm", "deiconify", ".");
  tk->update();
  EXPECT_TRUE(s.stale());
  EXPECT_EQ(s.look(), "");
  EXPECT_EQ(s.photo().width(), 0);

  tk->call(".nb", "select", s.frame);
  tk->update();
  EXPECT_FALSE(s.stale());
  EXPECT_EQ(s.look(), "glass");
  const int w = static_cast<int>(tk->call("winfo", "width", s.canvas()).to_int());
  EXPECT_EQ(s.current_layout().w, std::max(w, 640));
  EXPECT_EQ(s.photo().width(), s.current_layout().w);
  EXPECT_EQ(s.photo().get(20, 20)[3], 255);

  // Hidden again, a theme change waits for the page and then shows.
  tk->call(".nb", "select", ".nb.set");
  tk->update();
  themes::apply_theme(*tk, "Brimlow");
  tk->update();
  EXPECT_TRUE(s.stale());
  EXPECT_EQ(s.look(), "glass");
  tk->call(".nb", "select", s.frame);
  tk->update();
  EXPECT_EQ(s.look(), "metal");
  EXPECT_FALSE(s.stale());
  EXPECT_TRUE(tk->take_background_errors().empty());
}

// The first frame of the screen, before any artwork is drawn (no timer has
// run yet): the theme's ground colour with the texts in their places. A
// screenshot tells what is on the screen, so this runs on an X server of its
// own (see own_display.sh).
class WelcomeFirstFrameOwnDisplay : public WelcomeTest {
 protected:
  // The colour of the screen's pixel at (x, y) of the canvas, as "r,g,b".
  std::string pixel(int x, int y) {
    const std::string shot = (dir.path() / "shot.png").string();
    const std::string cmd = fmt::format("import -window root '{}'", shot);
    if (std::system(cmd.c_str()) != 0) return "no screenshot";
    const int64_t rx = tk->call("winfo", "rootx", screen->canvas()).to_int() + x;
    const int64_t ry = tk->call("winfo", "rooty", screen->canvas()).to_int() + y;
    const std::string out = (dir.path() / "px.txt").string();
    const std::string q = fmt::format("convert '{}' -format '%[fx:int(255*p{{{},{}}}.r)],%[fx:int(255*p{{{},{}}}.g)],"
                                      "%[fx:int(255*p{{{},{}}}.b)]' info: > '{}'",
                                      shot, rx, ry, rx, ry, rx, ry, out);
    if (std::system(q.c_str()) != 0) return "no pixel";
    std::ifstream in(out);
    std::string v;
    std::getline(in, v);
    return v;
  }
  vantor::testing::TempDir dir;
};

TEST_F(WelcomeFirstFrameOwnDisplay, shows_the_ground_and_the_laid_out_texts_before_the_artwork) {
  themes::apply_theme(*tk, "Brimlow");
  screen = std::make_unique<WelcomeScreen>(*tk, ".home", WelcomeOptions{});
  tk->call("pack", ".home", "-fill", "both", "-expand", 1);
  // Mapped and painted, with window and idle events only: the artwork's timer
  // has not run.
  for (int i = 0; i < 20; ++i) {
    while (Tcl_DoOneEvent(TCL_WINDOW_EVENTS | TCL_IDLE_EVENTS | TCL_DONT_WAIT) != 0) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(tk->call("winfo", "viewable", screen->canvas()).to_bool());
  ASSERT_TRUE(screen->stale());
  const std::string c = screen->canvas();
  EXPECT_EQ(tk->call(c, "cget", "-background").str(), "#0B0F15");
  const auto box = [&](const std::string& tag) {
    const auto b = tk->call(c, "bbox", tag).to_list();
    return b.size() == 4 ? std::stoi(b[1]) : -1;  // the top
  };
  // The texts stand apart, each where the layout puts it.
  EXPECT_GT(box("subtitle"), box("title"));
  EXPECT_GT(box("card0title"), box("subtitle"));
  EXPECT_GT(box("target"), box("card0text"));
  EXPECT_EQ(pixel(4, tk->call("winfo", "height", c).to_int() - 4), "11,15,21");  // the ground, not grey

  // After a theme switch and after a resize, the artwork of the new look and
  // size is on show, over the new ground.
  tk->update();
  ASSERT_FALSE(screen->stale());
  themes::apply_theme(*tk, "Midnight Teal");
  tk->update();
  EXPECT_EQ(tk->call(c, "cget", "-background").str(), "#081427");
  EXPECT_NE(tk->call(c, "itemcget", "art", "-state").str(), "hidden");
  tk->call("wm", "geometry", ".", "1100x700");
  for (int i = 0; i < 20 && screen->photo().width() != std::max<int64_t>(640, tk->call("winfo", "width", c).to_int());
       ++i) {
    tk->update();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(screen->photo().width(), std::max<int64_t>(640, tk->call("winfo", "width", c).to_int()));
  EXPECT_NE(tk->call(c, "itemcget", "art", "-state").str(), "hidden");
  EXPECT_TRUE(tk->take_background_errors().empty());
}

}  // namespace
}  // namespace vantor::gui::welcome
