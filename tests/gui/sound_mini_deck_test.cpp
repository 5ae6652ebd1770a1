// The sound and drum-kit window and the Pa5X windows under a real Tk: kit and
// melodic layouts, the kit caption and beat, and the registries of the three
// window modules.
#include "vantor/gui/sound_mini_deck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "gui/preview_sampler.h"
#include "vantor/gui/g5_mini_deck.h"
#include "vantor/gui/mini_deck.h"
#include "vantor/gui/themes.h"
#include "vantor/pa5x_style.h"
#include "pump.h"

namespace vantor::gui::sound_mini_deck {
namespace {

using prf_mini_deck::Loaded;
using prf_mini_deck::PrfMiniDeck;
using test_support::RecordingSampler;
using test_support::SamplerLog;
using Clock_ = std::chrono::steady_clock;

// Holds its window's load until released.
struct Hold {
  // open only ever goes from false to true, so once released every later wait returns at once;
  // releasing twice, in a test body and again in TearDown, does no harm.
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // The flag is set under the lock before notifying, so a waiter that checks between the two steps
  // cannot miss the wake-up.
  void release() {
    {
      std::lock_guard lk(m);
      open = true;
    }
    cv.notify_all();
  }
  // The predicate form ignores spurious wake-ups and returns immediately if release has already
  // run.
  void wait() {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return open; });
  }
};

// The sound window with a chosen reference; its load gives a recording
// sampler once `hold` is released.
class TestSound : public SoundMiniDeck {
 public:
  using SoundMiniDeck::SoundMiniDeck;
  // Whatever _ref_of returns for every entry; bank 120 gives the kit layout and 121 the melodic
  // one in these tests, and nullopt gives a window with no reference.
  std::optional<SoundRef> chosen;
  std::shared_ptr<SamplerLog> log = std::make_shared<SamplerLog>();
  std::shared_ptr<Hold> hold = std::make_shared<Hold>();

  // Both arguments are ignored, so the window's reference comes only from chosen.
  std::optional<SoundRef> _ref_of(const std::shared_ptr<Entry>&, const std::shared_ptr<SetStore>&) override {
    return chosen;
  }
  // The loader captures copies of the log and hold pointers, so both stay alive for as long as the
  // loader does. It blocks in wait until the test releases the hold, which lets a test pump Tk and
  // watch the window while its load is still pending.
  LoadFn _do_load() const override {
    return [log = log, hold = hold](const std::shared_ptr<SetStore>&) {
      hold->wait();
      return Loaded{.mode = "samples", .sampler = std::make_shared<RecordingSampler>(log),
                    .smap = pad_sampler::SampleMap{.name = "Kit", .kind = "drum kit"}};
    };
  }
};

class SoundMiniDeckTest : public ::testing::Test {
 protected:
  tk::Interp tk;
  std::vector<std::shared_ptr<PrfMiniDeck>> windows;

  // Holds are released before close so that no loader is left blocked in wait once the test ends.
  void TearDown() override {
    for (auto& w : windows) {
      if (auto t = std::dynamic_pointer_cast<TestSound>(w)) t->hold->release();
      w->close();
    }
  }
  // chosen is set before _init so the reference is already in place when the window is built; the
  // default name's trailing spaces test that titles drop them.
  std::shared_ptr<TestSound> make(std::optional<SoundRef> ref, std::string name = "Studio Kit  ") {
    auto e = std::make_shared<Entry>(Entry{.name = std::move(name), .slot = 1, .cat = "PCG"});
    auto w = std::make_shared<TestSound>(tk, ".", e, nullptr);
    w->chosen = ref;
    w->_init();
    windows.push_back(w);
    return w;
  }
  // Pumps Tk events until pred holds and returns false once limit (10 s by default) passes, so
  // callers wrap it in ASSERT_TRUE.
  bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return test_support::pump_until(tk, pred, limit);
  }
  // Tk's winfo exists answers "1" or "0" as text.
  std::string exists(const std::string& w) { return tk.call("winfo", "exists", w).str(); }
};

// Worked sizes: the kit layout runs from 36 with 49 keys, so its highest key is 84; that spans
// four octaves of white keys plus the top C, 4*7+1 = 29. The melodic layout runs 48 to 84, giving
// 3*7+1 = 22 white keys and a narrower canvas, 397 against 523. Titles keep a name's leading
// spaces but drop trailing ones, and with no reference the header loses its bracketed numbers.
TEST_F(SoundMiniDeckTest, kit_and_melodic_windows_differ_in_title_range_and_width) {
  struct Case {
    std::optional<SoundRef> ref;
    std::string name, title, header, width;
    int lo, keys, whites;
  };
  const Case cases[] = {
      {SoundRef{120, 64, 0}, "Studio Kit  ", "Drum Kit Player - Studio Kit", "Drum Kit (120, 64, 0)", "523", 36, 49, 29},
      {SoundRef{121, 64, 3}, "  Warm Pad", "Sound Player -   Warm Pad", "Sound (121, 64, 3)", "397", 48, 37, 22},
      {std::nullopt, "", "Sound Player - ", "Sound -", "397", 48, 37, 22},
  };
  for (const auto& c : cases) {
    auto w = make(c.ref, c.name);
    EXPECT_EQ(w->title(), c.title);
    EXPECT_EQ(w->text_of(w->track_lab), c.header);
    EXPECT_EQ(tk.call(w->kb, "cget", "-width").str(), c.width);
    EXPECT_EQ(static_cast<int>(w->keys.size()), c.keys);
    EXPECT_EQ(w->keys.begin()->first, c.lo);
    EXPECT_EQ(prf_mini_deck::white_keys(w->lo, w->hi), c.whites);
    // The leftmost key answers clicks like the others.
    EXPECT_EQ(w->_key_at(5, 70), c.lo);
    // Each case's loader is released here so that it can return.
    w->hold->release();
  }
}

// Both loaders stay blocked, so both animations keep showing. The update, short sleep and second
// update give the caption time to be drawn, and the caption names the window's kind.
TEST_F(SoundMiniDeckTest, a_slow_kit_load_is_captioned_loading_kit) {
  auto kit = make(SoundRef{120, 64, 0});
  auto melodic = make(SoundRef{121, 64, 0}, "Pad");
  ASSERT_TRUE(pump_until([&] { return kit->mx.showing() && melodic->mx.showing(); }));
  tk.update();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  tk.update();
  EXPECT_EQ(kit->mx.caption(), "LOADING KIT\u2026");
  EXPECT_EQ(melodic->mx.caption(), "LOADING SOUND\u2026");
  kit->hold->release();
  melodic->hold->release();
  // res is set only after the released loads finish, and by then the animation has been hidden.
  ASSERT_TRUE(pump_until([&] { return kit->res && melodic->res; }));
  EXPECT_FALSE(kit->mx.showing());
}

// play sounds the first beat at once, so nine note-ons cover eight 250 ms steps and take at least
// 8*250 ms, less 10 ms of slack for timer jitter.
TEST_F(SoundMiniDeckTest, kit_beat_plays_every_250_ms_and_stops_on_stop) {
  auto w = make(SoundRef{120, 64, 0});
  w->hold->release();
  ASSERT_TRUE(pump_until([&] { return w->sampler != nullptr; }));
  const auto t0 = Clock_::now();
  w->play();
  EXPECT_EQ(w->log->note_ons(), (std::vector<int>{36}));
  ASSERT_TRUE(pump_until([&] { return w->log->note_ons().size() >= 9; }));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock_::now() - t0).count();
  EXPECT_GE(ms, 8 * 250 - 10);
  // Every note-on, status 0x90, carries velocity 100.
  EXPECT_EQ(w->log->note_ons(), (std::vector<int>{36, 42, 38, 42, 36, 36, 38, 46, 36}));
  for (const auto& m : w->log->all())
    if (m[0] == 0x90) {
      EXPECT_EQ(m[2], 100);
    }
  w->stop();
  // take empties the log, so whatever follows can only have been sent after stop.
  w->log->take();
  test_support::pump_for(tk, std::chrono::milliseconds(600));
  // Over 600 ms, more than two beats, nothing is played; the only message is one note-off, status
  // 128, for note 36.
  EXPECT_EQ(w->log->take(), (std::vector<std::vector<int>>{{128, 36, 0}}));
}

// The melodic demo starts with the notes 60, 64 and 67 in that order.
TEST_F(SoundMiniDeckTest, melodic_sound_plays_the_demo_phrase) {
  auto w = make(SoundRef{121, 64, 0}, "Pad");
  w->hold->release();
  ASSERT_TRUE(pump_until([&] { return w->sampler != nullptr; }));
  w->play();
  ASSERT_TRUE(pump_until([&] { return w->log->note_ons().size() >= 3; }));
  EXPECT_EQ(w->log->note_ons(), (std::vector<int>{60, 64, 67}));
}

// ---------------------------------------------------------------- registries

// A G1 to G4 SET with one USER sound, one USER drum kit and one performance.
struct Fixture {
  // The two PCG banks differ only in filename, so USERDK01.PCG is what marks the kit entry as a
  // drum kit. That is borne out by kit->kit in the registry test.
  std::shared_ptr<SetStore> set = std::make_shared<SetStore>(SetStore{.name = "T.SET", .model = "PA4X"});
  std::shared_ptr<Entry> sound, kit, perf;
  Fixture() {
    auto item = [](const std::string& n) {
      formats::korf::KorfStyle k{.name = n};
      // All three entries share the same main chunk bytes and differ only by name.
      k.chunk_main = formats::korf::Chunk(formats::korf::Bytes{0x06, 0, 0, 0x10, 0, 0, 0, 0});
      return k;
    };
    sound = std::make_shared<Entry>(Entry{.name = "Warm", .slot = 1, .cat = "PCG", .korf = item("Warm")});
    kit = std::make_shared<Entry>(Entry{.name = "Kit", .slot = 1, .cat = "PCG", .korf = item("Kit")});
    perf = std::make_shared<Entry>(Entry{.name = "Piano", .slot = 1, .cat = "PRF", .korf = item("Piano")});
    auto bank = [&](std::string f, std::string cat, std::shared_ptr<Entry> e) {
      auto b = std::make_shared<set_store::BankFile>(set_store::BankFile{.filename = f, .cat = cat, .model = "PA4X"});
      b->entries.push_back(std::move(e));
      set->banks.push_back(b);
    };
    bank("USER01.PCG", "PCG", sound);
    bank("USERDK01.PCG", "PCG", kit);
    bank("USER01.PRF", "PRF", perf);
  }
};

// A Pa5X SET with one USER sound, one USER drum kit and one keyboard set
// whose Sounds leaf plays that sound on UPPER1.
struct KstFixture {
  // The UPPER1 part's reference, 121 64 0, is the one g5 windows resolve back to the sound entry;
  // the LOWER part carries a different reference.
  std::shared_ptr<SetStore> set = std::make_shared<SetStore>(SetStore{.name = "T.KST", .model = "PA5X"});
  std::shared_ptr<Entry> sound, kit, perf;
  KstFixture() {
    namespace px = pa5x_style;
    sound = std::make_shared<Entry>(Entry{.name = "Warm", .slot = 1, .cat = "PCG"});
    kit = std::make_shared<Entry>(Entry{.name = "Kit", .slot = 1, .cat = "PCG"});
    perf = std::make_shared<Entry>(Entry{.name = "Piano", .slot = 1, .cat = "PRF"});
    // The performance is stored as a raw tree, and that tree is all the G5 window reads to find
    // its target.
    perf->tree_raw = set_store::SharedBytes(
        px::tree({{"Root/KeyboardSet/Sounds", px::sounds_leaf({{"UPPER1", 121, 64, 0}, {"LOWER", 121, 0, 5}})}}));
    auto bank = [&](std::string f, std::string cat, std::shared_ptr<Entry> e) {
      auto b = std::make_shared<set_store::BankFile>(
          set_store::BankFile{.filename = f, .cat = cat, .model = "PA5X", .fmt = "tree"});
      b->entries.push_back(std::move(e));
      set->banks.push_back(b);
    };
    bank("USER01.PCG", "PCG", sound);
    bank("USERDK01.PCG", "PCG", kit);
    bank("USER01.KSC", "PRF", perf);
  }
};

// Each of the three modules keeps one window per parent: opening another of the same module closes
// the earlier one and leaves the other modules' windows alone. G5 sound and keyboard-set windows
// count as one module.
TEST_F(SoundMiniDeckTest, each_module_closes_only_its_own_kind_and_both_g5_kinds_share_one) {
  Fixture f;
  KstFixture g;
  auto perf = prf_mini_deck::open_player(tk, ".", f.perf, "PA4X", f.set);
  auto sound = open_player(tk, ".", f.sound, f.set);
  auto g5_perf = g5_mini_deck::open_prf(tk, ".", g.perf, g.set);
  ASSERT_TRUE(perf && sound && g5_perf);
  // Stored in the fixture so that TearDown closes them.
  windows = {perf, sound, g5_perf};
  EXPECT_FALSE(perf->closed) << "a sound window closed the performance window";

  // A second sound window closes the first sound window only.
  auto kit = open_player(tk, ".", f.kit, f.set);
  ASSERT_TRUE(kit);
  windows.push_back(kit);
  EXPECT_TRUE(sound->closed);
  EXPECT_EQ(exists(sound->top), "0");
  EXPECT_TRUE(kit->kit);
  EXPECT_FALSE(perf->closed);
  EXPECT_FALSE(g5_perf->closed);
  EXPECT_EQ(open_for(tk, "."), kit);

  // A G5 sound window replaces the G5 keyboard-set window, nothing else.
  auto g5_kit = g5_mini_deck::open_pcg(tk, ".", g.kit, g.set);
  ASSERT_TRUE(g5_kit);
  windows.push_back(g5_kit);
  EXPECT_TRUE(g5_perf->closed);
  EXPECT_FALSE(perf->closed);
  EXPECT_FALSE(kit->closed);
  EXPECT_EQ(g5_mini_deck::open_for(tk, "."), g5_kit);
  EXPECT_EQ(prf_mini_deck::open_for(tk, "."), perf);
  EXPECT_TRUE(g5_kit->kit);
  EXPECT_EQ(g5_kit->title(), "Drum Kit Player - Kit");
  EXPECT_EQ(g5_kit->text_of(g5_kit->track_lab), "Drum Kit (120, 64, 0)");
  EXPECT_EQ(tk.call(g5_kit->kb, "cget", "-width").str(), "523");
}

// The G5 PRF window takes its header from the UPPER1 part of the tree, and _t->sound is the same
// entry object as the USER bank sound, not a copy.
TEST_F(SoundMiniDeckTest, g5_windows_show_the_lookups_targets_and_nothing_opens_without_one) {
  KstFixture g;
  EXPECT_TRUE(g5_mini_deck::can_play_prf(g.perf, g.set.get()));
  auto w = g5_mini_deck::open_prf(tk, ".", g.perf, g.set);
  ASSERT_TRUE(w);
  windows.push_back(w);
  EXPECT_EQ(w->model, "PA5X");
  EXPECT_EQ(w->title(), "PRF Player - Piano");
  EXPECT_EQ(w->text_of(w->track_lab), "UPPER1 (121, 64, 0)");
  ASSERT_TRUE(w->_t);
  EXPECT_EQ(w->_t->sound, g.sound);

  auto s = g5_mini_deck::open_pcg(tk, ".", g.sound, g.set);
  ASSERT_TRUE(s);
  windows.push_back(s);
  EXPECT_EQ(s->text_of(s->track_lab), "Sound (121, 64, 0)");
  EXPECT_FALSE(s->kit);

  // No Sounds leaf, a damaged tree, a sound in no USER bank: no target, no window.
  auto bare = std::make_shared<Entry>(Entry{.name = "Bare", .slot = 2, .cat = "PRF"});
  bare->tree_raw = set_store::SharedBytes(pa5x_style::tree({{"Root/KeyboardSet/Info", {1, 2}}}));
  auto broken = std::make_shared<Entry>(Entry{.name = "Broken", .slot = 3, .cat = "PRF"});
  broken->tree_raw = set_store::SharedBytes(set_store::Bytes{'R', 'o', 'o', 't', 1, 0});
  auto stray = g.sound->clone();
  EXPECT_FALSE(g5_mini_deck::open_prf(tk, ".", bare, g.set));
  EXPECT_FALSE(g5_mini_deck::open_prf(tk, ".", broken, g.set));
  EXPECT_FALSE(g5_mini_deck::open_pcg(tk, ".", stray, g.set));
  EXPECT_FALSE(s->closed) << "an opener that opens nothing closes nothing";

  Fixture f;
  EXPECT_TRUE(can_play(*f.sound, f.set.get()));
  ::setenv("BRIMLOW_DISABLE_MINI_DECK", "on", 1);
  EXPECT_FALSE(g5_mini_deck::can_play_prf(g.perf, g.set.get()));
  EXPECT_FALSE(g5_mini_deck::can_play_pcg(g.sound, g.set.get()));
  EXPECT_FALSE(can_play(*f.sound, f.set.get()));
  EXPECT_FALSE(open_player(tk, ".", f.sound, f.set));
  ::unsetenv("BRIMLOW_DISABLE_MINI_DECK");
}

// ---------------------------------------------------------------- colours

// Every colour option that a widget below `w` has, by "path option".
void colours_below(tk::Interp& tk, const std::string& w, std::map<std::string, std::string>& out) {
  static const char* const options[] = {"-background",      "-foreground",          "-activebackground",
                                        "-activeforeground", "-highlightbackground", "-highlightcolor",
                                        "-disabledforeground", "-selectcolor"};
  for (const char* o : options)
    if (auto v = tk.try_call(w, "cget", o)) out[w + " " + o] = v->str();
  for (const auto& c : tk.call("winfo", "children", w).to_list()) colours_below(tk, c, out);
}

TEST_F(SoundMiniDeckTest, keyboard_windows_keep_their_own_colours_through_theme_changes) {
  Fixture f;
  KstFixture g;
  // A second window from the same module on "." would close the first (see the registry test), so
  // the drum kit windows go under .other.
  tk.call("toplevel", ".other");  // a G5 sound window beside the G5 keyboard-set window
  struct Case {
    std::string kind;
    std::shared_ptr<PrfMiniDeck> window;
  };
  const std::vector<Case> cases = {
      {"performance", prf_mini_deck::open_player(tk, ".", f.perf, "PA4X", f.set)},
      {"sound", open_player(tk, ".", f.sound, f.set)},
      {"drum kit", open_player(tk, ".other", f.kit, f.set)},
      {"Pa5X keyboard set", g5_mini_deck::open_prf(tk, ".", g.perf, g.set)},
      {"Pa5X drum kit", g5_mini_deck::open_pcg(tk, ".other", g.kit, g.set)},
  };
  std::map<std::string, std::string> own;
  for (const auto& c : cases) {
    ASSERT_TRUE(c.window) << c.kind;
    windows.push_back(c.window);
    // Loaded, so that no loading animation covers the window.
    ASSERT_TRUE(pump_until([&] { return c.window->res.has_value(); })) << c.kind;
    colours_below(tk, c.window->top, own);
  }
  // Flushes pending redraws so the first theme change starts from a settled window.
  tk.update();

  // To a dark theme and back to Tk's own look: neither touches the windows.
  for (const char* theme : {"Midnight Teal", "Classic"}) {
    themes::apply_theme(tk, std::optional<std::string_view>(theme));
    tk.update();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.kind + " after " + theme);
      auto& w = *c.window;
      EXPECT_EQ(tk.call(w.top, "cget", "-background").str(), mini_deck::BG);
      EXPECT_EQ(tk.call(w.top + ".body", "cget", "-background").str(), mini_deck::PANEL);
      EXPECT_EQ(tk.call(w.track_lab, "cget", "-background").str(), mini_deck::PANEL);
      EXPECT_EQ(tk.call(w.track_lab, "cget", "-foreground").str(), mini_deck::MUTED);
      EXPECT_EQ(tk.call(w.snd_lab, "cget", "-foreground").str(), mini_deck::FG);
      EXPECT_EQ(tk.call(w.status, "cget", "-foreground").str(), mini_deck::MUTED);
      EXPECT_EQ(tk.call(w.kb, "cget", "-background").str(), mini_deck::PANEL);
      std::map<std::string, std::string> now;
      colours_below(tk, w.top, now);
      for (const auto& [key, value] : now) {
        const auto it = own.find(key);
        if (it == own.end())
          ADD_FAILURE() << "a colour the window did not have: " << key << " " << value;
        else
          EXPECT_EQ(value, it->second) << key;
      }
    }
  }
}

}  // namespace
}  // namespace vantor::gui::sound_mini_deck
