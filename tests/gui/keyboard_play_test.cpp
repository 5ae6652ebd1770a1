// From the demo SETs in the main window: a right-click on a performance,
// sound or drum-kit tile (a keyboard set or sound of the Pa5X SET) offers
// Play; Play opens the keyboard window, which loads the SET's samples and
// sounds through SDL's disk driver: sox finds the recording not silent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "gui/demo_grid.h"
#include "gui/shell_fixture.h"
#include "vantor/gui/entry_menus.h"
#include "vantor/gui/g5_mini_deck.h"
#include "vantor/gui/grid_view.h"
#include "vantor/gui/main_view.h"
#include "vantor/gui/pad_mini_deck.h"
#include "vantor/gui/prf_mini_deck.h"
#include "vantor/gui/sound_mini_deck.h"
#include "pump.h"

namespace vantor::gui::shell {
namespace {

using prf_mini_deck::PrfMiniDeck;

// The RMS amplitude of a raw recording of SDL's disk driver (stereo 32-bit
// float at 44100 Hz), as sox measures it; -1 when sox cannot read it.
double rms_of(const std::filesystem::path& raw) {
  const auto wav = raw.string() + ".wav";
  const std::string convert =
      fmt::format("sox -t raw -r 44100 -e floating-point -b 32 -c 2 -L '{}' '{}' 2>/dev/null", raw.string(), wav);
  if (std::system(convert.c_str()) != 0) return -1;
  std::FILE* p = ::popen(fmt::format("sox '{}' -n remix 1 stat 2>&1", wav).c_str(), "r");
  if (!p) return -1;
  double rms = -1;
  char line[256];
  while (std::fgets(line, sizeof line, p))
    if (std::sscanf(line, "RMS amplitude: %lf", &rms) == 1) break;
  ::pclose(p);
  return rms;
}

class KeyboardPlay : public DemoGridFixture {
 protected:
  vantor::testing::TempDir demo;

  void SetUp() override {
    ShellFixture::SetUp();
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ASSERT_EQ(make_demo_set(demo.path()), 0);
  }
  bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return test_support::pump_until(*interp, pred, limit);
  }
  void pump_for(std::chrono::milliseconds span) { test_support::pump_for(*interp, span); }

  struct Case {
    std::string cat, bank;
    int slot;
    std::string sound_line;  // the start of the loaded window's sound line
  };

  // Opens `set` in the main window and, for each case, plays the entry from
  // its slot menu into a recording of its own.
  void play_all(const std::string& set, const std::vector<Case>& cases,
                const std::function<std::shared_ptr<PrfMiniDeck>(const Case&)>& window_of) {
    ASSERT_TRUE(open_in_grid(demo.path() / set));
    auto* grid = main_view::grid_of(win->vtr.get());
    ASSERT_NE(grid, nullptr);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.cat + " " + c.bank);
      grid->goto_(c.cat, c.bank, c.slot);
      interp->update();
      grid->context_menu(20, 20, c.slot);
      const auto menu = entry_menus::live_menu(*grid);
      ASSERT_TRUE(menu) << "no slot menu";
      ASSERT_EQ(interp->call(*menu, "entrycget", 0, "-label").str(), std::string(entry_menus::PLAY_ICON) + " Play");
      interp->try_call(*menu, "unpost");
      const auto raw = demo.path() / (c.cat + c.bank + ".raw");
      ::setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
      interp->call(*menu, "invoke", 0);
      auto deck = window_of(c);
      ASSERT_TRUE(deck);
      ASSERT_TRUE(pump_until([&] { return deck->res.has_value(); }));
      const std::string line = deck->text_of(deck->snd_lab);
      EXPECT_TRUE(line.starts_with(c.sound_line)) << line << " | " << deck->text_of(deck->status);
      EXPECT_TRUE(line.ends_with(", SET samples")) << line;
      ASSERT_EQ(interp->call(deck->btn, "cget", "-state").str(), "normal");
      interp->call(deck->btn, "invoke");  // the demo phrase, or the kit's beat
      pump_for(std::chrono::milliseconds(1200));
      screenshot("keyboard_" + c.cat + "_" + c.bank);
      deck->close();
      const double rms = rms_of(raw);
      EXPECT_GT(rms, 0.01) << raw;
    }
  }
};

TEST_F(KeyboardPlay, demo_performance_sound_and_drum_kit_play_their_set_samples) {
  play_all("DEMO.SET",
           {{"PRF", "USER01.PRF", 1, "Sound: "}, {"PCG", "USER01.PCG", 1, "Sound: "},
            {"PCG", "USERDK01.PCG", 1, "Sound: "}},
           [&](const Case& c) -> std::shared_ptr<PrfMiniDeck> {
             if (c.cat == "PRF") return prf_mini_deck::open_for(*interp, ".");
             return sound_mini_deck::open_for(*interp, ".");
           });
  auto kit = sound_mini_deck::open_for(*interp, ".");
  ASSERT_TRUE(kit);
  EXPECT_TRUE(kit->kit);
  // The kit's keys without a SET sample are filled from the standard kit.
  EXPECT_TRUE(std::dynamic_pointer_cast<pad_mini_deck::KitFill>(kit->sampler));
  EXPECT_FALSE(std::dynamic_pointer_cast<pad_mini_deck::KitFill>(prf_mini_deck::open_for(*interp, ".")->sampler));
}

TEST_F(KeyboardPlay, pa5x_keyboard_set_and_sound_play_their_set_samples) {
  play_all("DEMO5X.KST", {{"PRF", "USER01.KSC", 1, "Sound: "}, {"PCG", "USER01.PCG", 1, "Sound: "}},
           [&](const Case&) { return g5_mini_deck::open_for(*interp, "."); });
  EXPECT_TRUE(std::dynamic_pointer_cast<g5_mini_deck::G5SoundPlayer>(g5_mini_deck::open_for(*interp, ".")));
}

}  // namespace
}  // namespace vantor::gui::shell
