// From the demo SET in the main window: a right-click on a style tile offers
// Play, and Play opens the style player, which plays on the port.
#include <filesystem>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "gui/demo_grid.h"
#include "gui/recording_port.h"
#include "gui/shell_fixture.h"
#include "vantor/gui/entry_menus.h"
#include "vantor/gui/main_view.h"
#include "vantor/gui/mini_deck.h"
#include "vantor/gui/pad_mini_deck.h"
#include "pump.h"

namespace vantor::gui::shell {
namespace {

using test_support::Recording;
using test_support::RecordingPort;

// Adds a shorter default wait to the demo-grid fixture, 10 seconds instead of the 20 the keyboard
// tests use.
class MainViewPlay : public DemoGridFixture {
 protected:
  bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return test_support::pump_until(*interp, pred, limit);
  }
};

TEST_F(MainViewPlay, play_on_a_demo_style_opens_the_player_and_plays) {
  vantor::testing::TempDir demo;
  vantor::testing::TempDir temp;
  // TEMP points at a fresh directory, so the probe files the player writes land where the test can
  // find them.
  setenv("TEMP", temp.path().c_str(), 1);
  ASSERT_EQ(make_demo_set(demo.path()), 0);
  auto rec = std::make_shared<Recording>();
  // The port services are replaced: one port name is listed, and each open returns a RecordingPort
  // that shares `rec`, so the notes played can be checked.
  mini_deck::set_services({.style = mini_deck::style_render_service(),
                           .list_ports = [] { return std::vector<std::string>{"Soft Synth"}; },
                           .open_port = [rec](std::string_view) { return std::make_unique<RecordingPort>(rec); }});
  ASSERT_TRUE(open_in_grid(demo.path() / "DEMO.SET"));
  std::vector<std::string> t;
  tiles(".", t);
  ASSERT_FALSE(t.empty());
  auto* grid = main_view::grid_of(win->vtr.get());
  ASSERT_NE(grid, nullptr);
  // Right-clicks the first tile on the page, which the demo SET fills with a style.
  const auto live = right_click(*grid, t.front());
  ASSERT_TRUE(live) << "no slot menu";
  const std::string menu = *live;
  EXPECT_EQ(interp->call(menu, "entrycget", 0, "-label").str(), std::string(entry_menus::PLAY_ICON) + " Play");
  // The menu is unposted before its Play entry is invoked.
  interp->call(menu, "unpost");
  interp->call(menu, "invoke", 0);
  auto deck = mini_deck::open_for(*interp, ".");
  ASSERT_TRUE(deck);
  // Waits until a note-on reaches the recording, and prints the player's status if it never does.
  ASSERT_TRUE(pump_until([&] { return rec->has_note_on(); })) << deck->status_text();
  EXPECT_TRUE(deck->engine->playing());
  // The menu recorded the style's SET: the player names its USER sounds from
  // it, and Play left a probe file that names the SET and its sounds.
  EXPECT_NE(std::find_if(deck->user_names.begin(), deck->user_names.end(), [](const auto& n) { return !n.empty(); }),
            deck->user_names.end());
  const auto probes = temp.path() / "g2probes";
  std::string probe;
  // Each pass rereads every matching probe file and keeps the last one read. The probe counts as
  // complete only once it ends in "s\n" and has an "elapsed" line.
  ASSERT_TRUE(pump_until([&] {
    if (!std::filesystem::is_directory(probes)) return false;
    for (const auto& f : std::filesystem::directory_iterator(probes))
      if (f.path().filename().string().starts_with("mini_deck_probe_") && f.path().extension() == ".txt")
        probe = vantor::testing::read_file(f.path());
    return probe.ends_with("s\n") && probe.find("\nelapsed ") != std::string::npos;
  }));
  EXPECT_NE(probe.find("  port: Soft Synth\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("\nset root: " + (demo.path() / "DEMO.SET").string() + "\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("  -> USER01:0"), std::string::npos) << probe;
  EXPECT_NE(probe.find("\nRECORDED INSTRUMENTS"), std::string::npos) << probe;
  // TEMP is unset so that later tests do not write probes into a directory that is about to be
  // removed.
  unsetenv("TEMP");
  // A screenshot of the root window is taken with ImageMagick's import, but only when VANTOR_SHOT
  // names a file.
  if (const char* shot = std::getenv("VANTOR_SHOT")) {
    interp->update();
    std::system(fmt::format("import -window root '{}'", shot).c_str());
  }
  deck->close();
  // Restores the services to the style renderer alone, so later tests do not open ports onto this
  // recording.
  mini_deck::set_services({.style = mini_deck::style_render_service()});
}

// A demo pad from its tile's menu plays through SDL's disk driver (one test
// a process: SDL reads the driver when it first opens): the recording is not
// silent. Gives the RMS amplitude of its left channel.
class MainViewPadPlay : public MainViewPlay {
 protected:
  // Returns -1 when a step fails before sox has measured anything: no grid, too few tiles, no
  // menu, no deck or no RMS line.
  double play_demo_pad(const std::string& set_name, const std::string& bank, int slot, const std::string& status) {
    vantor::testing::TempDir demo;
    EXPECT_EQ(make_demo_set(demo.path()), 0);
    const std::string raw = (demo.path() / "pad.raw").string();
    // The disk driver and its file are set before the SET opens and anything starts audio, since
    // SDL reads them only then.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    EXPECT_TRUE(open_in_grid(demo.path() / set_name));
    auto* grid = main_view::grid_of(win->vtr.get());
    if (!grid) return -1;
    grid->goto_("PAD", bank, slot);
    interp->update();
    std::vector<std::string> t;
    tiles(".", t);
    // Slots count from 1, so slot 1 is tile 0.
    if (t.size() < static_cast<size_t>(slot)) return -1;
    const auto live = right_click(*grid, t[static_cast<size_t>(slot - 1)]);
    if (!live) return -1;
    EXPECT_EQ(interp->call(*live, "entrycget", 0, "-label").str(), std::string(entry_menus::PLAY_ICON) + " Play");
    interp->call(*live, "unpost");
    interp->call(*live, "invoke", 0);
    auto deck = pad_mini_deck::open_for(*interp, ".");
    if (!deck) return -1;
    EXPECT_TRUE(pump_until([&] { return deck->eng->playing(); })) << deck->text(deck->status);
    EXPECT_EQ(deck->text(deck->status), status);
    // 1.5 seconds of pumping lets the playing pad write audio to the disk file before the deck
    // closes.
    test_support::pump_for(*interp, std::chrono::milliseconds(1500));
    screenshot("pad_player_" + set_name);
    deck->close();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    const std::string wav = (demo.path() / "pad.wav").string();
    const std::string stat = (demo.path() / "stat.txt").string();
    // The raw file is stereo little-endian 32-bit float at 44100 Hz. sox wraps it in a WAV file so
    // its stat effect can read it.
    EXPECT_EQ(std::system(fmt::format("sox -t raw -r 44100 -e floating-point -b 32 -c 2 -L '{}' '{}'", raw, wav).c_str()), 0);
    // Keeps only the left channel; stat writes its report to stderr, which goes to the text file.
    EXPECT_EQ(std::system(fmt::format("sox '{}' -n remix 1 stat 2>'{}'", wav, stat).c_str()), 0);
    const std::string text = vantor::testing::read_file(stat);
    // The key keeps the spacing that sox uses in its report, and strtod reads the number that
    // follows it.
    constexpr std::string_view KEY = "RMS     amplitude:";
    const auto at = text.find(KEY);
    if (at == std::string::npos) {
      ADD_FAILURE() << text;
      return -1;
    }
    return std::strtod(text.c_str() + at + KEY.size(), nullptr);
  }
};

TEST_F(MainViewPadPlay, a_demo_pad_sounds_its_set_samples) {
  EXPECT_GT(play_demo_pad("DEMO.SET", "USER01.PAD", 1, "4 notes  |  computer audio (SET samples)"), 0.05);
}

TEST_F(MainViewPadPlay, a_demo_pa5x_pad_sounds_its_related_kit) {
  // This pad gets a lower threshold than the DEMO.SET pad's 0.05.
  EXPECT_GT(play_demo_pad("DEMO5X.KST", "USER01.PDC", 1, "16 notes  |  computer audio (SET samples)"), 0.01);
}

}  // namespace
}  // namespace vantor::gui::shell
