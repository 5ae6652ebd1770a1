// The keyboard preview window under a real Tk: a window whose sound and
// loading are test doubles (a gate holds the loader; a recording sampler
// takes the notes), and the module's opener on real performance entries.
#include "vantor/gui/prf_mini_deck.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <pthread.h>

#include "gui/preview_sampler.h"
#include "support/testing.h"
#include "vantor/formats/set_reader.h"
#include "vantor/gui/mini_deck.h"
#include "pump.h"

namespace vantor::gui::prf_mini_deck {
namespace {

using test_support::RecordingSampler;
using test_support::SamplerLog;
using Msg = std::vector<int>;
using Clock_ = std::chrono::steady_clock;

// Holds loads until released.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  // Starts open, so a deck whose gate is never closed loads straight through.
  bool open = true;
  // Each load appends its SET before waiting, so tests can see a load reached the gate while it is
  // still held.
  std::vector<std::shared_ptr<SetStore>> seen;  // the SETs the loads were given
  // Affects only loads that reach pass later; a waiting load stays blocked until release.
  void close() {
    std::lock_guard lk(m);
    open = false;
  }
  void release() {
    {
      std::lock_guard lk(m);
      open = true;
    }
    // The flag is set under the lock and the wakeup comes after unlocking, so every waiting load
    // sees open as true.
    cv.notify_all();
  }
  // Runs on the loading thread: records the SET, then blocks until the gate is open.
  void pass(const std::shared_ptr<SetStore>& s) {
    std::unique_lock lk(m);
    seen.push_back(s);
    cv.wait(lk, [&] { return open; });
  }
};

// The keyboard window with its sound and loading replaced: `_detect` gives
// the configured pair and the load job gives `outcome()` once the gate opens.
class TestDeck : public PrfMiniDeck {
 public:
  using PrfMiniDeck::PrfMiniDeck;
  // The (sound, track) pair that _detect returns; a test may replace it before _init, as the
  // header test does with no sound.
  std::pair<std::optional<SoundRef>, std::string> detected{SoundRef{121, 64, 5}, "UPPER1"};
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::function<Loaded()> outcome;

  // Ignores entry, track and SET and returns detected.
  std::pair<std::optional<SoundRef>, std::string> _detect(const std::shared_ptr<Entry>&, const std::string&,
                                                          const std::shared_ptr<SetStore>&) override {
    return detected;
  }
  // Captures gate and outcome by value rather than this, so the job may outlive the deck; outcome
  // is copied when _do_load is called, and an empty one gives a default Loaded.
  LoadFn _do_load() const override {
    return [gate = gate, outcome = outcome](const std::shared_ptr<SetStore>& s) {
      gate->pass(s);
      return outcome ? outcome() : Loaded{};
    };
  }
};

class PrfMiniDeckTest : public ::testing::Test {
 protected:
  tk::Interp tk;
  std::shared_ptr<SamplerLog> log = std::make_shared<SamplerLog>();
  // The name has trailing spaces, which the title test expects to be trimmed.
  std::shared_ptr<Entry> entry = std::make_shared<Entry>(Entry{.name = "Grand Piano  ", .slot = 1, .cat = "PRF"});
  // Every deck a test opens, so TearDown can release and close each one.
  std::vector<std::shared_ptr<PrfMiniDeck>> decks;

  // Each gate is released before close so no loading thread stays blocked, then any window still
  // registered on the root is closed as well.
  void TearDown() override {
    for (auto& d : decks) {
      if (auto t = std::dynamic_pointer_cast<TestDeck>(d)) t->gate->release();
      d->close();
    }
    if (auto d = open_for(tk, ".")) d->close();
  }

  // A load of SET samples into a sampler recording to `log`. Load jobs may
  // outlive the test: they capture the log, never the fixture.
  static Loaded samples(const std::shared_ptr<SamplerLog>& log) {
    pad_sampler::SampleMap m{.name = "Warm Pad", .kind = "instrument"};
    return Loaded{.mode = "samples", .sampler = std::make_shared<RecordingSampler>(log, m), .smap = m};
  }
  // The returned job holds only the shared log, in keeping with the rule above.
  std::function<Loaded()> samples() {
    return [log = log] { return samples(log); };
  }

  // A window with a sampler ready (or the given outcome), loaded; with
  // `wait` false, still loading (its gate closed).
  std::shared_ptr<TestDeck> open(std::function<Loaded()> outcome = nullptr, bool wait = true) {
    // Model PA4X and no SET; the sampler outcome is used unless another is given.
    auto d = std::make_shared<TestDeck>(tk, ".", entry, "PA4X", nullptr);
    d->outcome = outcome ? std::move(outcome) : samples();
    // Closing the gate before _init makes the load block from its start.
    if (!wait) d->gate->close();
    d->_init();
    decks.push_back(d);
    if (wait) {
      // Pumps Tk events until res has a value, for at most ten seconds.
      EXPECT_TRUE(pump_until([&] { return d->res.has_value(); }));
    }
    tk.update();
    return d;
  }

  bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return test_support::pump_until(tk, pred, limit);
  }
  void pump_for(std::chrono::milliseconds span) { test_support::pump_for(tk, span); }
  // Reads the canvas item's fill, so a lit key reads mini_deck::RED.
  std::string fill(PrfMiniDeck& d, int key) { return tk.call(d.kb, "itemcget", d.keys.at(key), "-fill").str(); }
  bool any_red(PrfMiniDeck& d) {
    for (const auto& [k, item] : d.keys)
      if (fill(d, k) == mini_deck::RED) return true;
    return false;
  }
  std::string cget(const std::string& w, const std::string& opt) { return tk.call(w, "cget", opt).str(); }
  // Saves a picture of the screen as VANTOR_SHOT_DIR/<name>.png when that
  // folder is set.
  void screenshot(const std::string& name) {
    tk.update();
    if (const char* dir = std::getenv("VANTOR_SHOT_DIR")) {
      // Runs ImageMagick's import on the root window; the command must exit with 0.
      EXPECT_EQ(std::system(("import -window root '" + std::string(dir) + "/" + name + ".png'").c_str()), 0);
    }
  }
};

// ---------------------------------------------------------------- layout

TEST_F(PrfMiniDeckTest, window_shows_title_track_and_keyboard_of_three_octaves) {
  // With the gate closed the window is still loading: Play is disabled and the sound line waits.
  auto d = open(nullptr, false);
  EXPECT_EQ(d->title(), "PRF Player - Grand Piano");
  EXPECT_EQ(d->text_of(d->track_lab), "UPPER1 (121, 64, 5)");
  EXPECT_EQ(d->text_of(d->btn), "\u25B6 Play");
  EXPECT_EQ(cget(d->btn, "-state"), "disabled");
  EXPECT_EQ(d->text_of(d->snd_lab), "Sound: loading...");
  EXPECT_EQ(cget(d->kb, "-width"), "397");
  EXPECT_EQ(cget(d->kb, "-height"), "91");
  // Keys 48 to 84 make 37 keys, 15 of them black and 22 white.
  ASSERT_EQ(d->keys.size(), 37u);
  int black = 0;
  for (const auto& [k, item] : d->keys) {
    EXPECT_EQ(fill(*d, k), is_black(k) ? "black" : "white") << k;
    black += is_black(k) ? 1 : 0;
  }
  EXPECT_EQ(black, 15);
  // 84 is the top key, so 85 has no item.
  EXPECT_FALSE(d->keys.count(85));
  d->gate->release();
}

TEST_F(PrfMiniDeckTest, header_without_a_sound_and_title_without_a_name) {
  entry->name.clear();
  // Built without model or SET arguments.
  auto d = std::make_shared<TestDeck>(tk, ".", entry);
  d->detected = {std::nullopt, ""};
  d->_init();
  decks.push_back(d);
  EXPECT_EQ(d->title(), "PRF Player - ");
  // With no sound and no track the header shows "- -".
  EXPECT_EQ(d->text_of(d->track_lab), "- -");
}

// ---------------------------------------------------------------- hit test

TEST_F(PrfMiniDeckTest, hit_test_gives_the_topmost_key_under_the_point) {
  auto d = open();
  struct Case {
    int x, y;
    std::optional<int> key;
  };
  // Black keys sit over the white ones and reach only part way down, so y 30 can hit black and y
  // 70 hits the white below. On a shared edge the right-hand key wins; points right of or below
  // the keyboard hit nothing.
  const Case cases[] = {
      {15, 30, 49},  // on black 49, above the white key 48
      {15, 70, 48},  // below the black keys' edge
      {5, 30, 48},   {20, 70, 50}, {30, 30, 51},  // 51 starts at x 30, on white 50
      {18, 80, 50},                                // the shared edge of 48 and 50: the right-hand key
      {390, 50, 84}, {500, 30, std::nullopt},       {10, 95, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(d->_key_at(c.x, c.y), c.key) << c.x << "," << c.y;
}

// ---------------------------------------------------------------- load outcomes

TEST_F(PrfMiniDeckTest, load_outcomes_set_the_sound_line_status_and_button) {
  struct Case {
    std::function<Loaded()> outcome;
    std::string sound, status, state;
  };
  // The factory plan whose label appears in the sound line.
  auto plan = std::make_shared<factory_kits::Plan>(factory_kits::Plan{.label = "GM SawLead"});
  const std::string gm = "Click the keys or press Play  |  GM approximation, not the Pa ROM";
  // In turn: a reason, an empty Loaded, SET samples, a factory plan, a factory plan with a user
  // map name, and two thrown errors, one with an empty message.
  const std::vector<Case> cases = {
      {[] { return Loaded{.reason = "No sound detected on this Performance."}; }, "Sound: -",
       "No sound detected on this Performance.", "disabled"},
      {[] { return Loaded{}; }, "Sound: -", "Nothing to preview.", "disabled"},
      {samples(), "Sound: Warm Pad - instrument, SET samples",
       "Click the keys or press Play  |  computer audio (SET samples)", "normal"},
      {[&] { return Loaded{.mode = "factory", .sampler = std::make_shared<RecordingSampler>(log), .plan = plan}; },
       "Sound: Factory - factory/ROM preview: GM SawLead", gm, "normal"},
      {[&] {
         // A user map name is trimmed and shown after "USER" ahead of the plan label.
         return Loaded{.mode = "factory",
                       .sampler = std::make_shared<RecordingSampler>(log),
                       .smap = pad_sampler::SampleMap{.name = "  Lead 1  "},
                       .plan = plan};
       },
       "Sound: USER Lead 1, no SET samples - factory/ROM preview: GM SawLead", gm, "normal"},
      {[]() -> Loaded { throw std::runtime_error("disk gone"); }, "Sound: -", "Sound load failed: disk gone",
       "disabled"},
      {[]() -> Loaded { throw std::runtime_error(""); }, "Sound: -", "Sound load failed: ", "disabled"},
  };
  // Each case opens and closes its own deck; TearDown closes it again later.
  for (const auto& c : cases) {
    auto d = open(c.outcome);
    // Only disabled cases save a screenshot, all under one name, so the last such case is kept.
    if (c.state == "disabled") screenshot("keyboard_nothing");
    EXPECT_EQ(d->text_of(d->snd_lab), c.sound);
    EXPECT_EQ(d->text_of(d->status), c.status);
    EXPECT_EQ(cget(d->btn, "-state"), c.state);
    // A sampler exists exactly when Play is enabled.
    EXPECT_EQ(d->sampler != nullptr, c.state == "normal");
    d->close();
  }
}

TEST_F(PrfMiniDeckTest, a_deferred_sampler_is_made_on_the_tk_thread) {
  auto made_on = std::make_shared<std::thread::id>();
  auto d = open([log = log, made_on] {
    // make_sampler defers construction; the deck must call it on the thread running Tk, not on the
    // loader thread.
    return Loaded{.mode = "samples",
                  .make_sampler = [log, made_on]() -> std::shared_ptr<Sampler> {
                    *made_on = std::this_thread::get_id();
                    return std::make_shared<RecordingSampler>(log);
                  },
                  .smap = pad_sampler::SampleMap{.name = "Warm Pad"}};
  });
  ASSERT_TRUE(d->sampler);
  EXPECT_EQ(*made_on, std::this_thread::get_id());
  EXPECT_EQ(cget(d->btn, "-state"), "normal");
}

TEST_F(PrfMiniDeckTest, animation_shows_only_for_a_load_longer_than_three_tenths_of_a_second) {
  auto quick = open();
  EXPECT_FALSE(quick->mx.showing());

  // Built by hand so the gate closes before _init and the load stays held.
  auto slow = std::make_shared<TestDeck>(tk, ".", entry);
  slow->outcome = samples();
  slow->gate->close();
  slow->_init();
  decks.push_back(slow);
  // 250 ms in, below the 0.3 s threshold, the animation is still hidden.
  pump_for(std::chrono::milliseconds(250));
  EXPECT_FALSE(slow->mx.showing()) << "shown before 0.3 s";
  // It appears while the gate still holds the load.
  ASSERT_TRUE(pump_until([&] { return slow->mx.showing(); }));
  EXPECT_EQ(slow->mx.caption(), "LOADING SOUND\u2026");
  screenshot("keyboard_loading");
  EXPECT_EQ(slow->text_of(slow->snd_lab), "Sound: loading...");
  slow->gate->release();
  ASSERT_TRUE(pump_until([&] { return slow->res.has_value(); }));
  // It hides again once the result arrives.
  EXPECT_FALSE(slow->mx.showing());
  EXPECT_EQ(slow->text_of(slow->snd_lab), "Sound: Warm Pad - instrument, SET samples");
}

// The loading thread carries its name while it works, for `top -H` and a
// debugger: held at the gate, it is seen by that name in the process's list
// of threads, and the load job sees it on its own thread.
TEST_F(PrfMiniDeckTest, the_loading_thread_is_named_prf_samples) {
  auto own_name = std::make_shared<std::string>();
  auto d = std::make_shared<TestDeck>(tk, ".", entry);
  d->outcome = [own_name, log = log] {
    // The job reads the name of the thread it runs on.
    char name[32] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    *own_name = name;  // read only once the load has ended
    return samples(log);
  };
  d->gate->close();
  d->_init();
  decks.push_back(d);
  // Reads seen under the gate's mutex, because the loading thread writes it.
  const auto at_gate = [&] {
    std::lock_guard lk(d->gate->m);
    return !d->gate->seen.empty();
  };
  // Polls without pumping Tk for up to ten seconds, because the loader reaches the gate on its own
  // thread.
  const auto until = Clock_::now() + std::chrono::seconds(10);
  while (!at_gate() && Clock_::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(at_gate());
  // The name is already visible while the loader waits at the gate, so it is set before the job
  // runs.
  EXPECT_THAT(vantor::testing::thread_names(), ::testing::Contains("prf-samples"));
  d->gate->release();
  ASSERT_TRUE(pump_until([&] { return d->res.has_value(); }));
  EXPECT_EQ(*own_name, "prf-samples");
}

TEST_F(PrfMiniDeckTest, closing_while_loading_leaves_texts_and_sampler_alone) {
  auto d = std::make_shared<TestDeck>(tk, ".", entry);
  d->outcome = samples();
  d->gate->close();
  d->_init();
  decks.push_back(d);
  // Closed while the load is held: the window goes, and the result that arrives after release sets
  // no sampler or res and sends no message.
  d->close();
  EXPECT_EQ(tk.call("winfo", "exists", d->top).str(), "0");
  d->gate->release();
  pump_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(d->sampler);
  EXPECT_FALSE(d->res);
  EXPECT_TRUE(log->all().empty());
}

// ---------------------------------------------------------------- the sample SET

TEST_F(PrfMiniDeckTest, loader_takes_the_shown_set_with_a_folder_else_the_source_read_afresh) {
  vantor::testing::TempDir dir;
  SetStore on_disk{.name = "SRC.SET", .model = "PA4X"};
  // Writes a real SET folder so a source path can be read from disk.
  formats::set_reader::save_set(on_disk, {.folder = dir.path() / "SRC.SET", .backup = false});
  const std::string folder = (dir.path() / "SRC.SET").string();
  // One SET has a root folder, the other has none.
  auto shown = std::make_shared<SetStore>(SetStore{.name = "A", .root = "/somewhere"});
  auto unsaved = std::make_shared<SetStore>(SetStore{.name = "New"});
  // Sets the entry's source_set, opens a deck with the given shown SET and waits until the load
  // ends.
  auto loaded_with = [&](std::shared_ptr<SetStore> src, const std::string& source) {
    entry->source_set = source;
    auto d = std::make_shared<TestDeck>(tk, ".", entry, "PA4X", src);
    d->outcome = samples();
    d->_init();
    decks.push_back(d);
    EXPECT_TRUE(pump_until([&] { return d->res.has_value(); }));
    return d;
  };
  // Returns the single SET the load job received, or null if there was none.
  auto given = [&](std::shared_ptr<SetStore> src, const std::string& source) {
    auto d = loaded_with(std::move(src), source);
    EXPECT_EQ(d->gate->seen.size(), 1u);
    return d->gate->seen.empty() ? nullptr : d->gate->seen[0];
  };
  EXPECT_EQ(given(shown, folder), shown) << "a SET with a folder is used as it is";
  // With no source path the shown SET is passed as it is, even null.
  EXPECT_EQ(given(unsaved, ""), unsaved);
  EXPECT_EQ(given(nullptr, ""), nullptr);
  // A SET without a folder, or none at all, is replaced by a fresh read of the source folder,
  // whose root is that folder.
  for (const auto& src : {unsaved, std::shared_ptr<SetStore>()}) {
    auto read = given(src, folder);
    ASSERT_TRUE(read);
    EXPECT_NE(read, src);
    EXPECT_EQ(std::filesystem::path(read->root), std::filesystem::path(folder));
  }
  // A source path that does not exist fails before the job: nothing reaches the gate and the
  // status reports the failure.
  auto failed = loaded_with(nullptr, (dir.path() / "missing").string());
  EXPECT_TRUE(failed->gate->seen.empty()) << "the job runs only once the SET was read";
  EXPECT_EQ(failed->text_of(failed->snd_lab), "Sound: -");
  EXPECT_TRUE(failed->text_of(failed->status).starts_with("Sound load failed: ")) << failed->text_of(failed->status);
}

// ---------------------------------------------------------------- keyboard

TEST_F(PrfMiniDeckTest, press_and_release_play_a_key_on_channel_one_and_light_it) {
  auto d = open();
  tk.call("wm", "geometry", d->top, "+0+0");
  tk.update();
  // Through the bindings: key 60 is the eighth white key (x 126 to 144).
  tk.call("event", "generate", d->kb, "<ButtonPress-1>", "-x", 130, "-y", 80);
  tk.update();
  // A note-on on channel one, status 144, key 60, velocity 100; the output starts with this first
  // note.
  EXPECT_EQ(log->take(), (std::vector<Msg>{{144, 60, 100}}));
  EXPECT_EQ(log->starts, 1);
  EXPECT_EQ(fill(*d, 60), mini_deck::RED);
  tk.call("event", "generate", d->kb, "<ButtonRelease-1>", "-x", 130, "-y", 80);
  tk.update();
  // The release sends a note-off, status 128 with velocity 0, and unlights the key.
  EXPECT_EQ(log->take(), (std::vector<Msg>{{128, 60, 0}}));
  EXPECT_EQ(fill(*d, 60), "white");
  EXPECT_FALSE(d->_down);

  // Unlighting a black key makes it black again.
  d->note_on(61);
  // Unlighting a black key restores black rather than white.
  d->note_off(61);
  EXPECT_EQ(fill(*d, 61), "black");
}

TEST_F(PrfMiniDeckTest, dragging_plays_one_key_at_a_time_and_off_the_keys_releases) {
  auto d = open();
  // x 5 lies on key 48.
  d->_kb_down(5, 70);
  d->_kb_move(10, 70);  // still key 48
  d->_kb_move(20, 70);  // key 50
  // Another move inside key 50 sends nothing.
  d->_kb_move(25, 72);
  // Moving onto a new key releases the old one before pressing the new one.
  EXPECT_EQ(log->take(), (std::vector<Msg>{{144, 48, 100}, {128, 48, 0}, {144, 50, 100}}));
  d->_kb_move(600, 70);  // off the keyboard
  EXPECT_EQ(log->take(), (std::vector<Msg>{{128, 50, 0}}));
  EXPECT_FALSE(d->_down);
  d->_kb_move(40, 70);  // back on: key 52
  EXPECT_EQ(log->take(), (std::vector<Msg>{{144, 52, 100}}));
  // Off the keyboard again, so the key is already released and _kb_up has nothing to let go of.
  d->_kb_move(700, 10);
  log->take();
  d->_kb_up();
  EXPECT_TRUE(log->take().empty());
  EXPECT_FALSE(any_red(*d));
}

TEST_F(PrfMiniDeckTest, without_a_sampler_nothing_is_sent_or_lit) {
  auto d = open([] { return Loaded{.reason = "Nothing to preview."}; });
  d->_kb_down(130, 80);
  // The key under the press is still recorded even though nothing sounds.
  EXPECT_EQ(d->_down, 60);
  EXPECT_FALSE(any_red(*d));
  d->_kb_up();
  // Without a sampler play starts no demo.
  d->play();
  EXPECT_FALSE(d->_demo);
  EXPECT_TRUE(log->all().empty());
}

TEST_F(PrfMiniDeckTest, output_that_cannot_open_is_reported_and_the_key_stays_unlit) {
  log->open_error = "device busy";
  auto d = open();
  // The press tries to start the output, which throws: the error goes to the status, no note-on is
  // recorded and the key stays unlit.
  d->_kb_down(130, 80);
  EXPECT_EQ(d->text_of(d->status), "Audio output error: device busy");
  EXPECT_FALSE(any_red(*d));
  d->_kb_up();
  // The release still sends its note-off.
  EXPECT_EQ(log->take(), (std::vector<Msg>{{128, 60, 0}}));
}

// ---------------------------------------------------------------- demo

TEST_F(PrfMiniDeckTest, demo_plays_the_phrase_one_note_every_350_ms) {
  auto d = open();
  // The first note sounds at once, inside play.
  d->play();
  EXPECT_EQ(d->text_of(d->btn), "\u25A0 Stop");
  EXPECT_EQ(log->note_ons(), (std::vector<int>{60}));
  EXPECT_EQ(fill(*d, 60), mini_deck::RED);
  // The phrase rises 60, 64, 67, 72, falls back to 60, then starts rising again.
  ASSERT_TRUE(pump_until([&] { return log->note_ons().size() >= 8; }));
  EXPECT_EQ(log->note_ons(), (std::vector<int>{60, 64, 67, 72, 67, 64, 60, 64}));
  const auto at = log->note_on_times();
  for (size_t i = 1; i < at.size(); ++i)
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(at[i] - at[i - 1]).count(), 349) << i;
  // Each note is released before the next one starts: one demo note at a time.
  int held = 0;
  for (const auto& m : log->all()) {
    // Counts note-ons up and note-offs down over the whole log; other messages leave the count
    // alone.
    held += m[0] == 0x90 ? 1 : m[0] == 0x80 ? -1 : 0;
    EXPECT_LE(held, 1);
  }
}

TEST_F(PrfMiniDeckTest, stop_silences_and_the_pending_step_only_releases_its_note) {
  auto d = open();
  d->play();
  log->take();
  // stop sends All Notes Off (control change 123 on channel one) at once and resets the button and
  // the keys.
  d->stop();
  EXPECT_FALSE(d->_demo);
  EXPECT_EQ(log->take(), (std::vector<Msg>{{176, 123, 0}}));
  EXPECT_EQ(d->text_of(d->btn), "\u25B6 Play");
  EXPECT_FALSE(any_red(*d));
  // The step already scheduled still fires later, but it only sends its pending note-off and
  // starts no new note.
  pump_for(std::chrono::milliseconds(800));
  EXPECT_EQ(log->take(), (std::vector<Msg>{{128, 60, 0}}));
}

TEST_F(PrfMiniDeckTest, play_soon_after_stop_sounds_one_phrase) {
  auto d = open();
  d->toggle();  // play
  pump_for(std::chrono::milliseconds(100));
  d->toggle();  // stop
  d->toggle();  // play again, well within the step's 350 ms
  // Restarting begins a fresh phrase at 60, and the stale step adds no note, giving 60, 60, 64,
  // 67, 72.
  ASSERT_TRUE(pump_until([&] { return log->note_ons().size() >= 5; }));
  pump_for(std::chrono::milliseconds(100));
  EXPECT_EQ(log->note_ons(), (std::vector<int>{60, 60, 64, 67, 72}));
}

// ---------------------------------------------------------------- closing

TEST_F(PrfMiniDeckTest, close_during_the_demo_silences_closes_the_sampler_and_destroys) {
  auto d = open();
  d->play();
  // Opens the sampler output directly so close has an output to shut.
  d->sampler->open();
  log->take();
  // close ends the demo with All Notes Off, closes the sampler and destroys the window.
  d->close();
  EXPECT_TRUE(d->closed);
  EXPECT_FALSE(d->_demo);
  EXPECT_EQ(log->take(), (std::vector<Msg>{{176, 123, 0}}));
  EXPECT_FALSE(d->sampler->is_open());
  EXPECT_EQ(tk.call("winfo", "exists", d->top).str(), "0");
  // No scheduled step sends anything after close.
  pump_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(log->take().empty()) << "a note after close";
  d->close();  // a second close repeats harmlessly
}

TEST_F(PrfMiniDeckTest, a_sampler_that_fails_to_close_does_not_keep_the_window_open) {
  auto d = open();
  d->_kb_down(130, 80);  // opens the output
  log->close_error = "device lost";
  // The failing stop must not throw out of close, and the window must still go.
  EXPECT_NO_THROW(d->close());
  EXPECT_TRUE(d->closed);
  EXPECT_EQ(tk.call("winfo", "exists", d->top).str(), "0");
}

TEST_F(PrfMiniDeckTest, a_toplevel_destroyed_from_outside_ends_the_demo_quietly) {
  auto d = open();
  d->play();
  // Destroyed directly rather than through close: the pending demo step must send nothing and
  // raise no Tk error.
  tk.call("destroy", d->top);
  log->take();
  pump_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(log->take().empty());
  EXPECT_TRUE(tk.take_background_errors().empty());
}

// ---------------------------------------------------------------- module functions

// A G1 to G4 performance: a KORF item with a main chunk.
std::shared_ptr<Entry> performance(const std::string& name) {
  formats::korf::KorfStyle item{.name = name};
  // Sets the main chunk from a fixed byte list so the opener has a performance it can play.
  item.chunk_main = formats::korf::Chunk(formats::korf::Bytes{0x06, 0, 0, 0x10, 0, 0, 0, 0});
  return std::make_shared<Entry>(Entry{.name = name, .slot = 1, .cat = "PRF", .korf = item});
}

TEST_F(PrfMiniDeckTest, opener_keeps_one_window_per_toplevel_and_honours_the_switch) {
  tk.call("toplevel", ".other");
  auto a = open_player(tk, ".", performance("One"), "PA4X");
  ASSERT_TRUE(a);
  // A second open on the same parent closes the first window and takes its place in the registry.
  auto b = open_player(tk, ".", performance("Two"), "PA4X");
  ASSERT_TRUE(b);
  EXPECT_TRUE(a->closed);
  EXPECT_EQ(tk.call("winfo", "exists", a->top).str(), "0");
  EXPECT_EQ(open_for(tk, "."), b);
  // A window under another toplevel is kept apart and leaves the first parent's window open.
  auto c = open_player(tk, ".other", performance("Three"), "PA4X");
  ASSERT_TRUE(c);
  EXPECT_FALSE(b->closed);
  EXPECT_EQ(open_for(tk, ".other"), c);
  b->close();
  EXPECT_EQ(open_for(tk, "."), b) << "a closed window stays registered until replaced";
  c->close();

  // The same kind of entry gives no window on model PA5X.
  EXPECT_FALSE(open_player(tk, ".", performance("Five"), "PA5X"));
  ::setenv("BRIMLOW_DISABLE_MINI_DECK", " Yes ", 1);
  // The variable, set with padding around "Yes", disables both can_play and open_player; once it
  // is unset, can_play is true again.
  EXPECT_FALSE(can_play(*performance("Four"), "PA4X"));
  EXPECT_FALSE(open_player(tk, ".", performance("Four"), "PA4X"));
  ::unsetenv("BRIMLOW_DISABLE_MINI_DECK");
  EXPECT_TRUE(can_play(*performance("Four"), "PA4X"));
}

}  // namespace
}  // namespace vantor::gui::prf_mini_deck
