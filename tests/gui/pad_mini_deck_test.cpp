// The pad preview window under a real Tk, on the demo SETs of the project's
// own generator, with samplers that open no device and a recording sampler;
// and the glue to the software sampler.
#include "vantor/gui/pad_mini_deck.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <pthread.h>

#include "support/dls_writer.h"
#include "support/testing.h"
#include "vantor/formats/set_reader.h"
#include "vantor/pa5x_style.h"
#include "vantor/pad_samples.h"
#include "pump.h"

namespace vantor::gui::pad_mini_deck {
namespace {

using Msg = std::vector<int>;
using SteadyClock = std::chrono::steady_clock;
namespace px = pa5x_style;

// A sampler that records every message it is sent and hands it on.
class RecordingSampler final : public Sampler {
 public:
  // Built on an empty SampleMap and a NullOutput, so it opens no device while the base Sampler
  // still receives each message.
  RecordingSampler() : Sampler(SampleMap{}, std::make_shared<pad_sampler::NullOutput>()) {}
  // The lock covers only the copy and is released before Sampler::send, so a test thread reading
  // got() never waits on the base sampler's work.
  void send(std::span<const int> msg) override {
    {
      std::lock_guard g(m_);
      got_.emplace_back(msg.begin(), msg.end());
    }
    Sampler::send(msg);
  }
  // Returns a copy, so a test can compare or search it while sends keep appending to got_.
  std::vector<Msg> got() {
    std::lock_guard g(m_);
    return got_;
  }
  bool has(const Msg& m) {
    std::lock_guard g(m_);
    return std::find(got_.begin(), got_.end(), m) != got_.end();
  }

 private:
  // Guards got_, because send runs on the engine's side while the test reads got() and has() from
  // its own thread.
  std::mutex m_;
  std::vector<Msg> got_;
};

// An output whose start throws "device busy", which the deck reports as "Audio output error:
// device busy".
class FailingOutput final : public pad_sampler::Output {
 public:
  void start(Sampler&) override { throw std::runtime_error("device busy"); }
  void stop() override {}
};

// A test sound bank: a melodic instrument for every program and the GS
// standard kit, each one region over all keys playing a wave of its own
// length (melodic: 64 frames, kit: 32), so a voice tells where it came from.
std::string write_test_dls(const testing::TempDir& dir) {
  using namespace vantor::testing;
  // Instruments 0 to 127 of bank (0, p) all map to wave 0 (64 frames); the kit at bank F_DRUMS
  // maps to wave 1 (32 frames), so a voice's buffer size tells which one played.
  std::vector<DlsInstrument> ins;
  for (std::uint32_t p = 0; p < 128; ++p)
    ins.push_back({.insh = std::pair{0u, p}, .regions = {{.keys = std::pair{0, 127}, .wave = 0u}}});
  ins.push_back({.insh = std::pair{factory_kits::F_DRUMS, 0u}, .regions = {{.keys = std::pair{0, 127}, .wave = 1u}}});
  const DlsBytes b = write_dls(ins, {DlsWave{.data = pcm16_le(std::vector<std::int16_t>(64, 1000))},
                                     DlsWave{.data = pcm16_le(std::vector<std::int16_t>(32, 2000))}});
  write_file(dir / "gm.dls", std::string(b.begin(), b.end()));
  return (dir / "gm.dls").string();
}

// The pad tree of a Pa5X pad: `events` on channel 10 in a Main.mid of
// `bars` bars of `beats`/4 at `bpm`, and a Sounds leaf naming `sound`.
px::Bytes pad_tree(std::vector<px::SmfEvent> events, int beats, int bars, int bpm,
                   std::optional<pad_sampler::SoundRef> sound) {
  // Microseconds per quarter for the MIDI tempo meta event: 120 bpm gives 500,000, written below
  // as three big-endian bytes.
  const int us = 60'000'000 / bpm;
  // Time-signature and tempo meta events at tick 0; the denominator byte 0x02 is the power of two
  // of the beat unit, so `beats`/4.
  std::vector<px::SmfEvent> ev = {
      {0, {0xFF, 0x58, 0x04, static_cast<std::uint8_t>(beats), 0x02, 0x18, 0x08}},
      {0, {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(us >> 16), static_cast<std::uint8_t>(us >> 8),
           static_cast<std::uint8_t>(us)}}};
  std::vector<px::TreeSound> sounds;
  if (sound) {
    // Bank select MSB, bank select LSB and program change on channel 10, at tick 0 like the meta
    // events.
    ev.push_back({0, {0xB9, 0x00, static_cast<std::uint8_t>((*sound)[0])}});
    ev.push_back({0, {0xB9, 0x20, static_cast<std::uint8_t>((*sound)[1])}});
    ev.push_back({0, {0xC9, static_cast<std::uint8_t>((*sound)[2])}});
    // The Sounds leaf names the same three numbers under the part name "PAD".
    sounds.push_back({"PAD", (*sound)[0], (*sound)[1], (*sound)[2]});
  }
  for (auto& e : events) ev.push_back(std::move(e));
  // stable_sort keeps the tick-0 setup events, pushed first, ahead of any note that also falls on
  // tick 0.
  std::stable_sort(ev.begin(), ev.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });
  // 384 ticks per quarter, with the end at bars * beats * 384: two bars of 3/4 end at tick 2304.
  return px::tree({{"Root/Pad/Sounds", px::sounds_leaf(sounds)},
                   {"Root/Pad/Main.mid", px::smf(ev, 384, int64_t{bars} * beats * 384)}});
}

// n notes on channel 10, one per 384-tick quarter, each released 200 ticks after it starts; the
// key defaults to 36.
std::vector<px::SmfEvent> quarter_notes(int n, int key = 36) {
  std::vector<px::SmfEvent> ev;
  for (int i = 0; i < n; ++i) {
    ev.push_back({i * 384, {0x99, static_cast<std::uint8_t>(key), 100}});
    ev.push_back({i * 384 + 200, {0x89, static_cast<std::uint8_t>(key), 0}});
  }
  return ev;
}

// A G1 to G4 style pad: an Entry in slot 1 whose KorfStyle carries `main` as its raw main chunk.
std::shared_ptr<Entry> korf_pad(const std::string& name, set_store::Bytes main) {
  auto e = std::make_shared<Entry>(Entry{.name = name, .slot = 1, .cat = "PAD"});
  e->korf = formats::korf::KorfStyle{.name = name, .chunk_main = std::move(main)};
  return e;
}

// A Pa5X pad: an Entry in slot 1 carrying the tree bytes as tree_raw.
std::shared_ptr<Entry> tree_pad(const std::string& name, px::Bytes tree) {
  auto e = std::make_shared<Entry>(Entry{.name = name, .slot = 1, .cat = "PAD"});
  e->tree_raw = set_store::SharedBytes(std::move(tree));
  return e;
}

class PadMiniDeckTest : public ::testing::Test {
 protected:
  // Runs the demo generator once for the whole suite; every test reads its SETs from the shared
  // demo_ folder.
  static void SetUpTestSuite() {
    demo_ = new testing::TempDir;
    const std::string cmd = fmt::format("{} '{}' >/dev/null", VANTOR_MAKE_DEMO_SET, demo_->path().string());
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() {
    delete demo_;
    demo_ = nullptr;
  }
  void SetUp() override {
    // Every sampler a deck builds gets a NullOutput; the previous source is kept so TearDown can
    // put it back.
    before_ = pad_sampler::set_output_source([] { return std::make_shared<pad_sampler::NullOutput>(); });
    // Points the factory sound bank at a file that does not exist, so no test gets a factory
    // preview unless it sets a bank itself.
    factory_kits::detail::set_dls_path((scratch / "missing.dls").string());
    // Clears cached sample data so nothing loaded in an earlier test carries into this one.
    pad_samples::detail::reset_caches();
  }
  void TearDown() override {
    // Closes any deck still registered for "." so its engine and timers end before the next test,
    // including one left open by a failed assertion.
    if (auto d = open_for(tk, ".")) d->close();
    pad_samples::detail::set_extractor(nullptr);
    pad_samples::detail::reset_caches();
    pad_sampler::set_output_source(before_);
    // A Tk background error raised by any deck callback during the test fails it here.
    EXPECT_TRUE(tk.take_background_errors().empty());
  }

  std::shared_ptr<SetStore> demo_set(const std::string& name = "DEMO.SET") {
    // Loads a demo SET without virtual entries, so banks hold only what the generator wrote.
    return formats::set_reader::load_set(demo_->path() / name, {.inject_virtual = false});
  }
  // Null when the SET has no such PAD bank or the slot is empty.
  static std::shared_ptr<Entry> pad(const SetStore& set, const std::string& bank, int slot) {
    auto b = set.find_bank(bank, "PAD");
    return b ? b->entry_at(slot) : nullptr;
  }
  bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return test_support::pump_until(tk, pred, limit);
  }
  void pump_for(std::chrono::milliseconds span) { test_support::pump_for(tk, span); }
  // Opens a deck and pumps Tk until its sound lookup ends, so the sampler is set and any autoplay
  // has begun before the test goes on.
  std::shared_ptr<PadMiniDeck> open_loaded(std::shared_ptr<Entry> e, const std::string& model = "",
                                           std::shared_ptr<SetStore> src = nullptr) {
    auto d = open_player(tk, ".", std::move(e), model, std::move(src));
    EXPECT_TRUE(d);
    if (d) {
      EXPECT_TRUE(pump_until([&] { return !d->loading(); }));
    }
    return d;
  }
  // Stops the autoplay and plays again on a recording sampler.
  std::shared_ptr<RecordingSampler> record(PadMiniDeck& d) {
    // Stopping first lets the old sampler get its stop messages; the sampler is swapped before
    // play so every message of the new pass reaches the recorder.
    d.stop();
    auto rec = std::make_shared<RecordingSampler>();
    d.eng->set_sampler(rec);
    d.play();
    return rec;
  }
  std::string state(const std::string& w) { return tk.call(w, "cget", "-state").str(); }
  // Saves a picture of the screen as VANTOR_SHOT_DIR/<name>.png when that
  // folder is set.
  void screenshot(const std::string& name) {
    tk.update();
    if (const char* dir = std::getenv("VANTOR_SHOT_DIR")) {
      EXPECT_EQ(std::system(fmt::format("import -window root '{}/{}.png'", dir, name).c_str()), 0);
    }
  }

  // Shared by all tests of the suite; scratch and tk are fresh for each test.
  static testing::TempDir* demo_;
  testing::TempDir scratch;
  tk::Interp tk;
  pad_sampler::OutputSource before_;
};
testing::TempDir* PadMiniDeckTest::demo_ = nullptr;

// ---------------------------------------------------------------- window texts

TEST_F(PadMiniDeckTest, window_texts_from_the_pad) {
  struct Case {
    std::shared_ptr<Entry> entry;
    std::string model, title, meter, len, key, status, tempo, btn_state;
  };
  auto set = demo_set();
  auto g4 = pad(*set, "USER01.PAD", 1);
  ASSERT_TRUE(g4);
  auto notes_only = quarter_notes(6);
  // Six quarter notes in two bars of 3/4 at 124 bpm, with the sound (120, 64, 0), which the status
  // line shows as a kit.
  auto kit = tree_pad("Kit Loop  ", pad_tree(notes_only, 3, 2, 124, pad_playback::SoundRef{120, 64, 0}));
  auto no_sound = tree_pad("Bare", pad_tree(quarter_notes(4, 60), 4, 1, 400, std::nullopt));
  auto silent = tree_pad("Silent", pad_tree({}, 4, 1, 120, pad_playback::SoundRef{121, 64, 3}));
  auto broken = std::make_shared<Entry>(Entry{.name = "Broken", .slot = 4, .cat = "PAD"});
  // Tree bytes that start with "Root" and then stop, too short to decode, so meter, length and key
  // read "-".
  broken->tree_raw = set_store::SharedBytes(set_store::Bytes{'R', 'o', 'o', 't', 1});
  // G1 to G4 pads that do not decode: one in the keyboards' compression,
  // one raw and empty.
  set_store::Bytes oc31(13, 0);
  // Thirteen zero bytes with "OC31" at offset 8, which the window reports as COMPRESSED.
  std::memcpy(oc31.data() + 8, "OC31", 4);
  auto packed = korf_pad("Packed", oc31);
  set_store::Bytes raw_empty(40, 0);
  raw_empty[3] = 0x10;
  auto empty = korf_pad("Empty", raw_empty);
  ASSERT_TRUE(can_play(*packed) && can_play(*empty));  // both get their Play item
  // All expectations are read right after opening, with no pumping, so the counter is at its start
  // and the button still disabled.
  const std::vector<Case> cases = {
      {g4, "PA4X", fmt::format("MINI Player - {} | CV1", g4->name), "Meter 4/4", "L 1/1", "Key ",
       "Sound (121, 64, 0)  |  4 notes", "95", "disabled"},
      {kit, "", "MINI Player - Kit Loop | CV1", "Meter 3/4", "L 1/2", "Key -", "Sound (120, 64, 0) kit  |  6 notes",
       "124", "disabled"},
      {no_sound, "", "MINI Player - Bare | CV1", "Meter 4/4", "L 1/1", "Key ", "Sound -  |  4 notes", "95",
       "disabled"},
      {silent, "", "MINI Player - Silent | CV1", "Meter 4/4", "L 1/1", "Key ", std::string(NO_NOTES), "120",
       "disabled"},
      {broken, "", "MINI Player - Broken | CV1", "Meter -", "L -", "Key -", std::string(NO_NOTES), "95", "disabled"},
      {packed, "PA4X", "MINI Player - Packed | CV1", "Meter -", "L -", "Key -", std::string(COMPRESSED), "95",
       "disabled"},
      {empty, "PA4X", "MINI Player - Empty | CV1", "Meter -", "L -", "Key -", std::string(NO_NOTES), "95",
       "disabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Opened without pumping, which is why every case still shows "Sound: detecting...".
    auto d = open_player(tk, ".", c.entry, c.model, set);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->title(), c.title);
    EXPECT_EQ(d->text(d->meter), c.meter);
    EXPECT_EQ(d->text(d->len_lab), c.len);
    // The key label is a sibling of len_lab: the same parent path, up to the last dot, plus
    // ".key".
    EXPECT_EQ(d->text(d->len_lab.substr(0, d->len_lab.rfind('.')) + ".key"), c.key);
    EXPECT_EQ(d->text(d->status), c.status);
    EXPECT_EQ(d->text(d->snd_lab), "Sound: detecting...");
    EXPECT_EQ(d->text(d->counter), "001.01.000");
    EXPECT_EQ(tk.call(d->tempo_box, "get").str(), c.tempo);
    EXPECT_EQ(state(d->btn), c.btn_state);  // disabled while the sound loads, or for good
    if (c.entry == packed) screenshot("pad_compressed");
    d->close();
  }
}

// A Pa5X pad whose Main.mid holds more events than the ceiling: the window
// opens on the first ones and its status line says the pad was cut, before
// and after the sound lookup, in red as the style player names a cut loop.
TEST_F(PadMiniDeckTest, a_pad_cut_at_the_ceiling_says_so) {
  // Ten events past the ceiling, which the expected text puts at 131,072 messages.
  const int64_t n = pad_playback::MAX_PAD_EVENTS + 10;
  std::vector<px::SmfEvent> ev;
  ev.reserve(static_cast<size_t>(n));
  // Note-ons two ticks apart, alternating keys 36 and 37, with no note-offs.
  for (int64_t k = 0; k < n; ++k) ev.push_back({2 * k, {0x99, static_cast<std::uint8_t>(36 + k % 2), 100}});
  auto e = tree_pad("Flood", pad_tree(std::move(ev), 4, 1, 120, std::nullopt));
  // This prefix leads the status line both before the lookup and after it.
  const std::string cut = "The pad was cut at 131,072 messages: its stored data are not plausible. ";

  // No SET source, so the lookup finds no sound and ends quickly.
  auto d = open_player(tk, ".", e, "", nullptr);
  ASSERT_TRUE(d && d->pr);
  EXPECT_TRUE(d->pr->cut);
  EXPECT_EQ(d->text(d->status), cut + "Sound -  |  131072 notes");
  EXPECT_EQ(tk.call(d->status, "cget", "-foreground").str(), mini_deck::RED);
  ASSERT_TRUE(pump_until([&] { return !d->loading(); }));
  EXPECT_EQ(d->text(d->status), cut + "No sound detected on this pad.");
  screenshot("pad_cut");
  d->close();

  // A pad within the ceiling keeps its muted status line.
  auto whole = tree_pad("Whole", pad_tree(quarter_notes(4), 4, 1, 120, std::nullopt));
  auto w = open_player(tk, ".", whole, "", nullptr);
  ASSERT_TRUE(w && w->pr);
  EXPECT_FALSE(w->pr->cut);
  EXPECT_EQ(w->text(w->status), "Sound -  |  4 notes");
  // A pad within the ceiling keeps the MUTED colour where the cut pad turned RED.
  EXPECT_EQ(tk.call(w->status, "cget", "-foreground").str(), mini_deck::MUTED);
}

// ---------------------------------------------------------------- sound loading

TEST_F(PadMiniDeckTest, sound_loading_outcomes) {
  auto set = demo_set();
  auto kst = demo_set("DEMO5X.KST");
  auto pool = pad(*set, "USER01.PAD", 1);
  auto pool_kit = pad(*set, "USER01.PAD", 2);
  auto rom = pad(*set, "USER01.PAD", 3);
  auto pa5x_kit = pad(*kst, "USER01.PDC", 1);
  ASSERT_TRUE(pool && pool_kit && rom && pa5x_kit);
  // A copy of the pool pad whose source_set names a folder that does not exist, used below with an
  // in-memory SET so the load must open that folder and fails.
  auto copied = std::make_shared<Entry>(*pool);
  copied->source_set = (demo_->path() / "GONE.SET").string();
  auto bare = tree_pad("Bare", pad_tree(quarter_notes(4, 60), 4, 1, 120, std::nullopt));
  const auto in_memory = std::make_shared<SetStore>(SetStore{.name = "NEW", .model = "PA4X"});
  std::string sound_name = set->find_bank("USER01.PCG", "PCG")->entry_at(1)->name;
  // Drops the trailing spaces of the stored name before it goes into the expected label.
  sound_name.erase(sound_name.find_last_not_of(' ') + 1);

  // The kind of sampler the engine should hold once loading ends; none means no sampler at all.
  enum class Kind { any, any_kit, factory, none };
  struct Case {
    std::string what;
    std::shared_ptr<Entry> entry;
    std::string model;
    std::shared_ptr<SetStore> src;
    bool dls;
    std::string sound, status;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"pool samples", pool, "PA4X", set, false,
       fmt::format("Sound: {} (121, 64, 0) - instrument, 2 zones", sound_name),
       "4 notes  |  computer audio (SET samples)", Kind::any},
      {"pool drum kit", pool_kit, "PA4X", set, false, "", "8 notes  |  computer audio (SET samples)", Kind::any_kit},
      {"Pa5X related sound", pa5x_kit, "pa5x", kst, false, "", "16 notes  |  computer audio (SET samples)",
       Kind::any_kit},
      {"factory through the sound bank", rom, "PA4X", set, true, "", 
       "5 notes  |  computer audio (GM approximation, not the Pa ROM)", Kind::factory},
      {"factory, no sound bank", rom, "PA4X", set, false, "Sound: (121, 0, 13)",
       "No factory preview engine (gm.dls not found).", Kind::none},
      {"no sound on the pad", bare, "", nullptr, true, "Sound: -", "No sound detected on this pad.", Kind::none},
      {"a SET folder that cannot be read", copied, "PA4X", in_memory, false, "Sound: (121, 64, 0)",
       fmt::format("Sound load failed: cannot open SET folder '{}': no such folder", copied->source_set),
       Kind::none},
  };
  testing::TempDir bank_dir;
  const std::string bank = write_test_dls(bank_dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the case that needs the sound bank gets the written file; the others get a path that
    // does not exist.
    factory_kits::detail::set_dls_path(c.dls ? bank : (scratch / "missing.dls").string());
    auto d = open_loaded(c.entry, c.model, c.src);
    ASSERT_TRUE(d);
    // An empty expected label means the case checks the label by its kind below, or not at all.
    if (!c.sound.empty()) {
      EXPECT_EQ(d->text(d->snd_lab), c.sound);
    }
    if (c.what == "factory, no sound bank") screenshot("pad_no_sound");
    EXPECT_EQ(d->text(d->status), c.status);
    auto s = d->eng->sampler();
    switch (c.kind) {
      case Kind::any:
        EXPECT_TRUE(std::dynamic_pointer_cast<pad_samples::AnySampler>(s));
        break;
      case Kind::any_kit:
        EXPECT_TRUE(std::dynamic_pointer_cast<KitFill>(s));
        // Both kit cases end with one key in the label, which the pool and Pa5X kit pads share.
        EXPECT_TRUE(d->text(d->snd_lab).ends_with(" - drum kit, 1 keys")) << d->text(d->snd_lab);
        break;
      case Kind::factory:
        EXPECT_TRUE(std::dynamic_pointer_cast<factory_kits::FactorySampler>(s));
        // The label ends with the label of the factory preset the sampler picked.
        EXPECT_EQ(d->text(d->snd_lab), "Sound: Factory (121, 0, 13) - factory/ROM preview: " +
                                           std::dynamic_pointer_cast<factory_kits::FactorySampler>(s)->p->label);
        break;
      case Kind::none:
        EXPECT_FALSE(s);
        break;
    }
    // Without a sampler the button stays disabled and nothing plays; with one the deck starts
    // playing at once and offers Stop.
    if (c.kind == Kind::none) {
      EXPECT_EQ(state(d->btn), "disabled");
      EXPECT_FALSE(d->eng->playing());
    } else {
      EXPECT_EQ(state(d->btn), "normal");
      EXPECT_TRUE(d->eng->playing());  // it plays at once
      EXPECT_EQ(d->text(d->btn), STOP_TEXT);
    }
    d->close();
  }
}

// The animation shows only for a lookup still running 0.3 s after it began,
// with the pad's caption, and goes when the lookup ends.
TEST_F(PadMiniDeckTest, the_animation_shows_only_past_0_3_s) {
  auto set = demo_set();
  auto e = pad(*set, "USER01.PAD", 1);
  {
    auto d = open_player(tk, ".", e, "PA4X", nullptr);  // no SET: the lookup ends at once
    // Accumulates over every pump, so a single frame of animation would be caught.
    bool shown = false;
    ASSERT_TRUE(pump_until([&] {
      shown = shown || d->mx.showing();
      return !d->loading();
    }));
    EXPECT_FALSE(shown);
    d->close();
  }
  // Sleeps 800 ms before the real reader, keeping the lookup running well past 0.3 s.
  pad_samples::detail::set_extractor([](const std::string&, const std::string& root) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    return formats::kmp_pool::read_g3_kmp(root);
  });
  auto t0 = SteadyClock::now();
  auto d = open_player(tk, ".", e, "PA4X", set);
  auto since = [&] { return std::chrono::duration<double>(SteadyClock::now() - t0).count(); };
  // Stops at whichever comes first; requiring both more than 0.3 s elapsed and the animation
  // showing proves it came late and before the lookup ended.
  ASSERT_TRUE(pump_until([&] { return d->mx.showing() || !d->loading(); }));
  EXPECT_GT(since(), 0.3);
  EXPECT_TRUE(d->mx.showing());
  EXPECT_EQ(d->mx.caption(), LOADING_CAPTION);
  screenshot("pad_loading");
  ASSERT_TRUE(pump_until([&] { return !d->loading(); }));
  EXPECT_FALSE(d->mx.showing());
  EXPECT_TRUE(d->eng->playing());
}

// ---------------------------------------------------------------- playback

// What reaches the sampler: the pad's messages on channel 9, a stop's
// note-offs for the held keys, then all notes off and all sound off.
TEST_F(PadMiniDeckTest, play_and_stop_messages) {
  auto set = demo_set();
  // open_loaded has already let autoplay start on the deck's own sampler.
  auto d = open_loaded(pad(*set, "USER01.PAD", 1), "PA4X", set);
  ASSERT_TRUE(d->eng->playing());
  // Two rounds show that a stop followed by play gives the same messages again.
  for (int round = 0; round < 2; ++round) {
    auto rec = record(*d);
    ASSERT_TRUE(pump_until([&] { return !rec->got().empty(); }));
    d->stop();  // within the first note: key 69 is held
    // Note-on, the note-off for held key 69, then controller 123 (all notes off) and 120 (all
    // sound off), all on channel 10.
    EXPECT_EQ(rec->got(), (std::vector<Msg>{{0x99, 69, 100}, {0x89, 69, 0}, {0xB9, 123, 0}, {0xB9, 120, 0}}));
    EXPECT_EQ(d->text(d->btn), PLAY_TEXT);
    EXPECT_FALSE(d->eng->playing());
  }
}

// The glue passes what the engine emits: note-ons with a velocity, note-offs
// with velocity 0, other messages with as many bytes as they have, all on
// channel 9; a note-on of velocity 0 and anything before a sampler is set
// are dropped.
TEST_F(PadMiniDeckTest, the_sample_engine_forces_channel_9_and_drops_velocity_0) {
  SampleEngine eng;
  // Calling all_off before any sampler is set sends nothing and must not fail.
  eng.all_off({9});  // no sampler yet: nothing, and no failure
  auto rec = std::make_shared<RecordingSampler>();
  eng.set_sampler(rec);
  PadRender pr;
  // A 96-tick loop; the last field of each event is its byte count, so the program change keeps
  // two bytes.
  pr.ticks = 96;
  using E = pad_playback::PadEvent;
  // Traced: {0xC0, 5, 0} with count 2 becomes {0xC9, 5}; the velocity-0 note-on of 38 is dropped;
  // note-off 36 with velocity 64 goes out with 0; note-off 38 still goes out though its note-on
  // was dropped.
  pr.events = {E{0, 0, {0xC0, 5, 0}, 2}, E{0, 0, {0x90, 36, 100}, 3}, E{1, 0, {0x90, 38, 0}, 3},
               E{2, 0, {0x80, 36, 64}, 3}, E{3, 0, {0x80, 38, 0}, 3}, E{4, 0, {0xB0, 7, 90}, 3},
               E{5, 0, {0x90, 40, 127}, 3}};
  // Tempo 300 and a loop callback that answers false, so one pass plays and the engine stops by
  // itself.
  eng.start(std::make_shared<mini_deck::Loop>(pr.loop()), {pad_playback::PAD_CHANNEL},
            std::make_shared<mini_deck::VelScales>(std::vector<double>{1.0}), [] { return 300.0; }, [] { return false; });
  // Waits at most 5 s for the pass to end.
  auto until = SteadyClock::now() + std::chrono::seconds(5);
  while (eng.playing() && SteadyClock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(eng.playing());
  // The stop adds the note-off for key 40, still held, and controllers 123 and 120.
  eng.all_off({pad_playback::PAD_CHANNEL});
  EXPECT_EQ(rec->got(), (std::vector<Msg>{{0xC9, 5},
                                          {0x99, 36, 100},
                                          {0x89, 36, 0},
                                          {0x89, 38, 0},
                                          {0xB9, 7, 90},
                                          {0x99, 40, 127},
                                          {0x89, 40, 0},  // still held when the pass ended
                                          {0xB9, 123, 0},
                                          {0xB9, 120, 0}}));
}

TEST_F(PadMiniDeckTest, loop_off_ends_the_pass_and_the_button_returns) {
  auto set = demo_set();
  auto d = open_loaded(pad(*set, "USER01.PAD", 1), "PA4X", set);
  tk.call("set", d->tempo.name(), 300);  // one 4/4 bar lasts 0.8 s
  auto rec = record(*d);
  ASSERT_EQ(d->text(d->btn), STOP_TEXT);
  // Turning the loop off lets the current pass finish and ends playback there.
  tk.call("set", d->loop.name(), 0);
  EXPECT_FALSE(d->_loop_val());
  ASSERT_TRUE(pump_until([&] { return !d->eng->playing(); }, std::chrono::seconds(3)));
  auto t_end = SteadyClock::now();
  ASSERT_TRUE(pump_until([&] { return d->text(d->btn) == PLAY_TEXT; }));
  // The button must come back within 0.2 s of the engine stopping.
  EXPECT_LT(std::chrono::duration<double>(SteadyClock::now() - t_end).count(), 0.2);
  const auto got = rec->got();
  EXPECT_EQ(std::count(got.begin(), got.end(), Msg{0x99, 69, 100}), 4);  // one pass of four notes
  EXPECT_NE(d->text(d->counter), "001.01.000");  // the counter stays where the pass ended
}

TEST_F(PadMiniDeckTest, tempo_box_takes_20_to_300_only) {
  // The tempo starts at the pad's own 120 bpm.
  auto d = open_player(tk, ".", tree_pad("T", pad_tree(quarter_notes(2), 4, 1, 120, std::nullopt)), "", nullptr);
  EXPECT_EQ(d->_tempo(), 120);
  struct Case {
    std::string typed;
    int tempo;
  };
  // Traced: values clamp into 20..300, so "10" gives 20 and "400" gives 300; "" and "6x" leave the
  // last tempo 300; "1e300", "-1e300" and "Inf" leave 60; "1.2e2" reads as 120.
  for (const Case& c : std::vector<Case>{{"20", 20}, {"10", 20}, {"300", 300}, {"400", 300}, {"", 300}, {"6x", 300},
                                         {"60", 60}, {"1e300", 60}, {"-1e300", 60}, {"Inf", 60}, {"1.2e2", 120}}) {
    tk.call("set", d->tempo.name(), c.typed);
    EXPECT_EQ(d->_tempo(), c.tempo) << c.typed;
  }
  // Editing the entry widget changes the same variable the deck reads.
  tk.call(d->tempo_box, "delete", 0, "end");  // typing in the box reaches the tempo too
  tk.call(d->tempo_box, "insert", 0, "250");
  EXPECT_EQ(d->_tempo(), 250);
}

TEST_F(PadMiniDeckTest, an_output_that_cannot_start_is_reported_and_play_tries_again) {
  // Every sampler built now gets an output whose start throws, so the autoplay after loading
  // fails.
  pad_sampler::set_output_source([] { return std::make_shared<FailingOutput>(); });
  auto set = demo_set();
  auto d = open_loaded(pad(*set, "USER01.PAD", 1), "PA4X", set);
  EXPECT_EQ(d->text(d->status), "Audio output error: device busy");
  EXPECT_FALSE(d->eng->playing());
  EXPECT_EQ(d->text(d->btn), PLAY_TEXT);
  // The button stays enabled with Play, so the user can try again.
  EXPECT_EQ(state(d->btn), "normal");
  pad_sampler::set_output_source([] { return std::make_shared<pad_sampler::NullOutput>(); });
  // The new sampler is built after the working source is restored, so toggle's play can start.
  d->eng->set_sampler(std::make_shared<RecordingSampler>());  // a fresh sampler takes the working output
  d->toggle();
  EXPECT_TRUE(d->eng->playing());
}

// ---------------------------------------------------------------- closing

TEST_F(PadMiniDeckTest, closing_twice_and_replacing) {
  auto set = demo_set();
  auto d = open_loaded(pad(*set, "USER01.PAD", 1), "PA4X", set);
  auto rec = record(*d);
  ASSERT_TRUE(pump_until([&] { return !rec->got().empty(); }));
  const std::string top = d->top;
  // Closing stops the engine, destroys the top-level window and sends the sampler its stop
  // messages.
  d->close();
  EXPECT_FALSE(d->eng->playing());
  EXPECT_FALSE(tk.call("winfo", "exists", top).to_bool());
  EXPECT_TRUE(rec->has({0xB9, 120, 0}));
  // The deck also closes its sampler when it closes.
  EXPECT_FALSE(rec->is_open());
  EXPECT_NO_THROW(d->close());  // the window is gone already
  pump_for(std::chrono::milliseconds(100));  // the refresh has ended quietly
  EXPECT_EQ(open_for(tk, "."), d);  // a closed window stays registered until replaced
  // Opening a new pad on "." replaces the registered closed deck.
  auto again = open_player(tk, ".", pad(*set, "USER01.PAD", 2), "PA4X", set);
  EXPECT_EQ(open_for(tk, "."), again);
  EXPECT_NE(again, d);
  // A window of another top-level window stays open beside it.
  tk.call("toplevel", ".other");
  // Registered under ".other", so it does not replace the deck of ".".
  auto other = open_player(tk, ".other", pad(*set, "USER01.PAD", 1), "PA4X", set);
  EXPECT_TRUE(tk.call("winfo", "exists", again->top).to_bool());
  other->close();
}

TEST_F(PadMiniDeckTest, closing_during_a_load_leaves_no_poll_timer_or_sampler) {
  // Set by the extractor once its delay is over, so the test knows the worker has finished
  // reading.
  std::atomic<bool> read{false};
  pad_samples::detail::set_extractor([&read](const std::string&, const std::string& root) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    read = true;
    return formats::kmp_pool::read_g3_kmp(root);
  });
  auto set = demo_set();
  auto d = open_player(tk, ".", pad(*set, "USER01.PAD", 1), "PA4X", set);
  // The animation showing proves the load is still running when the deck is closed.
  ASSERT_TRUE(pump_until([&] { return d->mx.showing(); }));
  // Closing mid-load must hide the animation at once and stop its polling.
  d->close();
  EXPECT_FALSE(d->mx.showing());
  ASSERT_TRUE(pump_until([&] { return read.load(); }));
  pump_for(std::chrono::milliseconds(300));  // the worker ends; its result is dropped
  // The sampler the worker built afterwards is never installed.
  EXPECT_FALSE(d->eng->sampler());
  EXPECT_FALSE(d->eng->playing());
}

// The loading thread carries its name while it works, for `top -H` and a
// debugger: held inside its sample reading, it is seen by that name from the
// thread itself and in the process's list of threads.
TEST_F(PadMiniDeckTest, the_loading_thread_is_named_pad_samples) {
  // A handshake: the extractor records its thread name, sets entered, then blocks until the test
  // sets released.
  struct Hold {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, released = false;
    std::string own_name;
  };
  auto hold = std::make_shared<Hold>();
  pad_samples::detail::set_extractor([hold](const std::string&, const std::string& root) {
    char name[32] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    std::unique_lock lk(hold->m);
    hold->own_name = name;
    hold->entered = true;
    hold->cv.notify_all();
    // Keeps the worker alive and inside its reading while the test checks its name.
    hold->cv.wait(lk, [&] { return hold->released; });
    lk.unlock();
    return formats::kmp_pool::read_g3_kmp(root);
  });
  auto set = demo_set();
  auto d = open_player(tk, ".", pad(*set, "USER01.PAD", 1), "PA4X", set);
  ASSERT_TRUE(d);
  {
    std::unique_lock lk(hold->m);
    // Waits up to 10 s for the worker to reach the extractor.
    ASSERT_TRUE(hold->cv.wait_for(lk, std::chrono::seconds(10), [&] { return hold->entered; }));
    EXPECT_EQ(hold->own_name, "pad-samples");
  }
  // The same name must appear in the process's list of threads while the worker is held.
  EXPECT_THAT(testing::thread_names(), ::testing::Contains("pad-samples"));
  {
    std::lock_guard lk(hold->m);
    // Set under the lock and then notified, so the blocked worker's wait predicate sees it.
    hold->released = true;
  }
  hold->cv.notify_all();
  ASSERT_TRUE(pump_until([&] { return !d->loading(); }));
  // Once released, the load completes and installs a sampler.
  EXPECT_TRUE(d->eng->sampler());
}

// ---------------------------------------------------------------- glue

TEST(PadMiniDeckGlue, kst_root_finds_the_nearest_kst_folder) {
  struct Case {
    std::string path, root;
  };
  // Traced: the innermost folder ending in .kst in any case is chosen; a path that is itself such
  // a folder is its own root; a SET path or an empty path gives "".
  for (const Case& c : std::vector<Case>{{"D:/Sets/Live.kst/PAD/Drum.pdc", "D:/Sets/Live.kst"},
                                         {"/a/OUTER.KST/inner.Kst/PAD/USER01.PDC/001_X.PDC", "/a/OUTER.KST/inner.Kst"},
                                         {"/sets/Live.KST", "/sets/Live.KST"},
                                         {"/sets/LIVE.SET/PAD/USER01.PAD", ""},
                                         {"", ""}}) {
    Entry e{.name = "P", .cat = "PAD", .tree_path = c.path};
    EXPECT_EQ(_kst_root(e), c.root) << c.path;
  }
}

TEST(PadMiniDeckGlue, pa5x_map_needs_a_kst_folder_and_a_sound) {
  testing::TempDir dir;
  // The folder does not exist: reading it would throw, so no answer reads it.
  Entry inside{.name = "P", .cat = "PAD", .tree_path = (dir / "GONE.KST/PAD/USER01.PDC/001_P.PDC").string()};
  PadRender no_sound;
  // A pad inside a .kst folder but with no sound gets no map without the folder being read.
  EXPECT_EQ(_pa5x_map(inside, no_sound), std::nullopt);
  Entry outside{.name = "P", .cat = "PAD", .tree_path = (dir / "GONE.SET/PAD/x.pdc").string()};
  PadRender with_sound;
  with_sound.sound = pad_playback::SoundRef{121, 64, 0};
  // A pad with a sound but outside any .kst folder gets no map either.
  EXPECT_EQ(_pa5x_map(outside, with_sound), std::nullopt);
}

TEST_F(PadMiniDeckTest, kit_fill_plays_set_samples_then_the_standard_kit_else_the_base) {
  auto set = demo_set();
  // The demo SET's sound (120, 64, 0) has a zone for key 36 and none for 42.
  const SampleMap m = pad_samples::sample_map(set.get(), pad_sampler::SoundRef{120, 64, 0});
  ASSERT_TRUE(m.zone(36));
  ASSERT_FALSE(m.zone(42));
  // Preloads the samples so pcm returns the buffer the sampler will play.
  pad_samples::preload(m);
  const auto set_sample = pad_samples::pcm(m, m.zone(36)->samples.front());
  testing::TempDir bank_dir;
  factory_kits::detail::set_dls_path(write_test_dls(bank_dir));
  // Wraps the pool sampler kind so keys it cannot play fall to the standard kit of the sound bank.
  const SamplerKind kind = _kit_fill(any_sampler_kind());
  auto s = kind(m);
  ASSERT_TRUE(std::dynamic_pointer_cast<KitFill>(s));
  // Key 36 starts one voice per sample of its SET zone.
  s->send({0x99, 36, 100});
  const size_t from_set = m.zone(36)->samples.size();
  ASSERT_EQ(s->voices.size(), from_set);
  EXPECT_EQ(s->voices[0].buffer, set_sample);  // the SET's sample
  // Key 42 has no SET zone, so it falls to the kit wave of 32 frames in the test bank.
  s->send({0x99, 42, 100});
  ASSERT_EQ(s->voices.size(), from_set + 1);
  EXPECT_EQ(s->voices.back().buffer->size(), 32u);  // the standard kit's wave
  EXPECT_EQ(s->voices.back().key, 42);
  // Without the sound bank only the pool sampler remains.
  factory_kits::detail::set_dls_path((bank_dir / "missing.dls").string());
  auto base_only = kind(m);
  base_only->send({0x99, 42, 100});
  EXPECT_TRUE(base_only->voices.empty());  // the pool sampler has nothing for 42
  base_only->send({0x99, 36, 100});
  EXPECT_EQ(base_only->voices.size(), from_set);
}

}  // namespace
}  // namespace vantor::gui::pad_mini_deck
