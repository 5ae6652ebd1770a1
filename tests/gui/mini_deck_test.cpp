// The style mini player window under a real Tk, with a fake style service,
// a fake (and sometimes slow) decoder and a recording port.
#include "vantor/gui/mini_deck.h"
#include "vantor/style_build.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "gui/recording_port.h"
#include "support/testing.h"
#include "vantor/log.h"
#include "pump.h"

namespace vantor::gui::mini_deck {
namespace {

using Msg = std::vector<int>;
using Clock_ = std::chrono::steady_clock;

// ---------------------------------------------------------------- fakes

struct FakeStyle final : DecodedStyle {
  // The overrides below return these fields unchanged, so a test shapes the decoded style by
  // assigning them before the decoder hands the style out.
  int tempo_ = 0;
  std::optional<std::vector<int>> volumes_;
  bool pa5x_ = false;
  std::map<int, Rendered> parts_;  // recorded or not
  std::map<int, TrackSounds> sounds_;

  int tempo() const override { return tempo_; }
  std::optional<std::vector<int>> volumes() const override { return volumes_; }
  bool pa5x() const override { return pa5x_; }
  std::vector<int> player_parts() const override { return {0, 1, 2, 3}; }
  // A variation counts as defined whenever it has an entry in parts_, even one without notes; that
  // is how a test makes a part that exists but is empty.
  bool var_defined(int v) const override { return parts_.count(v) > 0; }
  // A part counts as recorded when any event's first message byte is exactly 0x90. bar_with_notes
  // writes every note-on with that byte, so a bar built from an empty track list is defined but
  // unrecorded.
  static bool recorded(const Rendered& r) {
    for (const auto& e : r.loop.events)
      if (e.msg[0] == 0x90) return true;
    return false;
  }
  // Returns the asked-for variation if it is recorded. Otherwise it returns the lowest-numbered
  // recorded one, because std::map iterates in key order, and -1 when none is recorded. Example:
  // parts 0 and 1 both empty give -1; once part 1 is recorded, a request for 0 gives 1.
  int first_recorded_part(int v) const override {
    if (auto it = parts_.find(v); it != parts_.end() && recorded(it->second)) return v;
    for (const auto& [p, r] : parts_)
      if (recorded(r)) return p;
    return -1;
  }
  // An undefined variation renders as a default Rendered instead of failing.
  Rendered render(int v) const override {
    auto it = parts_.find(v);
    return it == parts_.end() ? Rendered{} : it->second;
  }
  // The entry is ignored, and a variation without sounds gets an empty TrackSounds.
  TrackSounds track_sounds(const Entry&, int v) const override {
    auto it = sounds_.find(v);
    return it == sounds_.end() ? TrackSounds{} : it->second;
  }
};

// One 4/4 bar with notes on the given tracks.
Rendered bar_with_notes(std::vector<int> tracks, int volume = 90) {
  Rendered r;
  // The loop is four beats of TPB ticks, one 4/4 bar, which the window reports as "L: 1 bars".
  r.loop.ticks = 4 * TPB;
  for (int t : tracks) {
    // Each track's key is 40 + track, so DRUM (track 0) plays key 40 and BASS (track 2) plays key
    // 42, as the expected 0x98 40 and 0x9A 42 show.
    r.loop.events.push_back({0, t, {0x90, static_cast<uint8_t>(40 + t), 100}, 3});
    r.loop.events.push_back({TPB, t, {0x80, static_cast<uint8_t>(40 + t), 0}, 3});
    // One note per listed track, so tracks {0, 2} give the "2 notes/loop" on the status line.
    ++r.notes;
  }
  // Sorting by tick puts every note-on at tick 0 before every note-off at tick TPB.
  std::sort(r.loop.events.begin(), r.loop.events.end(), [](auto& a, auto& b) { return a.tick < b.tick; });
  // Eight entries, one per track label, each starting with the given volume; the Pa test's comment
  // calls this 90 the element volume.
  r.tracks.assign(8, {volume, 0, 0, 0});
  return r;
}

// A decoder that answers after `delay`, or only once released.
struct Decoder {
  std::mutex m;
  std::condition_variable cv;
  // Set once by release and never reset, so after a release every later decode answers at once.
  bool released = false;
  // Used only when wait_for_release is false: decode then waits up to this long, or less if
  // released. Zero means an immediate answer.
  std::chrono::milliseconds delay{0};
  bool wait_for_release = false;
  std::shared_ptr<const DecodedStyle> result;
  // When non-empty, decode throws a runtime_error carrying this text after its wait.
  std::string throws;

  // The wait holds the mutex, so the fields are read under the lock. wait_for_release blocks with
  // no time limit, which is how a test models a decode that never ends.
  std::shared_ptr<const DecodedStyle> decode() {
    std::unique_lock lk(m);
    if (wait_for_release)
      cv.wait(lk, [&] { return released; });
    else
      cv.wait_for(lk, delay, [&] { return released; });
    // With throws empty, the result is returned even when it is null, as a fresh Decoder's is. The
    // failure test relies on this for its "could not be decoded" case.
    if (!throws.empty()) throw std::runtime_error(throws);
    return result;
  }
  // The flag is set under the lock, so a decode thread between checking the predicate and sleeping
  // cannot miss it. The notify comes after the lock is dropped.
  void release() {
    {
      std::lock_guard lk(m);
      released = true;
    }
    cv.notify_all();
  }
};

using test_support::Recording;
using test_support::RecordingPort;

StyleService fake_service(std::shared_ptr<Decoder> dec) {
  StyleService s;
  // The lambda shares the Decoder, so a test can still change delay, result or throws after the
  // service is built.
  s.decode = [dec](Entry&) { return dec->decode(); };
  // The rule is "at least 13 bytes": the 20-byte chunk in can_play_table passes and the empty one
  // fails.
  s.chunk_playable = [](std::span<const uint8_t> c) { return c.size() >= 13; };
  // Slots 0-3 become "VAR n" and later slots "PART n", both counted from 1, so slot 1 gives "VAR
  // 2".
  s.part_label = [](int slot) { return slot < 4 ? fmt::format("VAR {}", slot + 1) : fmt::format("PART {}", slot + 1); };
  // Every tick is in 4/4, whatever its value.
  s.meter_for = [](int64_t) { return std::pair{4, 4}; };
  // bar = t / (b·TPB) + 1, beat = t / TPB mod b + 1, then the tick remainder, all zero-padded. For
  // t = 0 and b = 4 this gives "001.01.000", which the layout test expects.
  s.bbt = [](int64_t t, int b) { return fmt::format("{:03}.{:02}.{:03}", t / (b * TPB) + 1, t / TPB % b + 1, t % TPB); };
  // No sound reference gives no choice. Otherwise the first value 120 marks a kit and the program
  // is the third value + 1. DRUM's {120,0,5} becomes a kit on program 6 and BASS's {121,64,7}
  // becomes program 8, hence 0xC9 6 and 0xC0 8 in the GM test.
  s.gm_preview = [](const std::optional<SoundRef>& ref, int, std::string_view) -> std::optional<PreviewChoice> {
    if (!ref) return std::nullopt;
    return PreviewChoice{(*ref)[0] == 120, (*ref)[2] + 1};
  };
  // The fallback by track number: tracks 0 and 1 are kits, and each track gets program 10 + track.
  s.gm_role = [](int t) { return PreviewChoice{t < 2, 10 + t}; };
  // The loop comes back unchanged, so any channel change the tests see is made by the player
  // itself.
  s.gm_remap = [](const Loop& l, const std::set<int>&) { return l; };
  // Each preset gives eight zero-based channels, one per track. The Pa preset puts DRUM on 8 and
  // BASS on 10, which is why the Pa test expects status bytes 0xB8/0xC8 and 0xBA/0xCA.
  s.channel_presets = {{"GM / soft synth (Drum+Perc ch10)", {9, 9, 1, 2, 3, 4, 5, 6}},
                       {"Pa keyboard (Style ch 9-16)", {8, 9, 10, 11, 12, 13, 14, 15}}};
  // The labels are in track order 0-7, the same order as the preset channel lists.
  s.track_labels = {"DRUM", "PERC", "BASS", "ACC1", "ACC2", "ACC3", "ACC4", "ACC5"};
  return s;
}

// ---------------------------------------------------------------- fixture

class MiniDeckTest : public ::testing::Test {
 protected:
  tk::Interp tk;
  // The fake service shares this pointer, so fields a test body sets still reach the decode.
  std::shared_ptr<Decoder> dec = std::make_shared<Decoder>();
  // Every RecordingPort that open_port returns writes into this one Recording, and a non-empty
  // open_error makes open_port throw.
  std::shared_ptr<Recording> rec = std::make_shared<Recording>();
  // list_ports reads this vector on each call, so a test can replace it before opening a player.
  std::vector<std::string> ports = {"Synth A"};
  std::shared_ptr<Entry> entry = std::make_shared<Entry>();

  void SetUp() override {
    entry->name = "Groove Pop";
    entry->cat = "STY";
    // These services stay in place until set_services is called again, which TearDown does with an
    // empty set.
    set_services({.style = fake_service(dec),
                  .list_ports = [this] { return ports; },
                  .open_port = [r = rec](std::string_view n) -> std::unique_ptr<midi_port::Port> {
                    if (!r->open_error.empty()) throw midi_port::PortError(r->open_error);
                    r->opened.emplace_back(n);
                    return std::make_unique<RecordingPort>(r);
                  }});
  }
  void TearDown() override {
    dec->release();  // no decode thread is left waiting
    // Closing comes after the release and before the services are cleared, so the player still has
    // its services while it shuts down.
    if (auto d = open_for(tk, ".")) d->close();
    set_services({});
  }

  // A style with VAR 1 recorded on DRUM and BASS, sounds on DRUM, BASS, ACC1.
  std::shared_ptr<FakeStyle> two_track_style() {
    auto s = std::make_shared<FakeStyle>();
    // The player's tempo spinbox takes this 96 from the style.
    s->tempo_ = 96;
    // Variation 0 has notes on DRUM and BASS only, so only those two tracks get set-up messages,
    // although ACC1 also has a sound.
    s->parts_[0] = bar_with_notes({0, 2});
    TrackSounds snd{};
    // In the Pa test, {120, 0, 5} comes out as bank select MSB 120, LSB 0 and program 5. With
    // three sounds, the status line reads "3/8 style sounds".
    snd[0] = SoundRef{120, 0, 5};
    snd[2] = SoundRef{121, 64, 7};
    snd[3] = SoundRef{121, 0, 1};
    s->sounds_[0] = snd;
    return s;
  }

  // Runs the event loop until `pred` holds (at most `limit`).
  bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // It returns false if pred never held within the limit; the callers turn that into a test
    // failure.
    return test_support::pump_until(tk, pred, limit);
  }
  std::shared_ptr<MiniDeck> open_loaded() {
    auto d = open_player(tk, ".", entry);
    // EXPECT rather than ASSERT, so a load that never ends is reported while the test goes on with
    // the player it has.
    EXPECT_TRUE(pump_until([&] { return !d->loading(); }));
    return d;
  }
  // This reads the widget's -state option as text, such as "normal" or "disabled".
  std::string state(const std::string& w) { return tk.call(w, "cget", "-state").str(); }
};

// ---------------------------------------------------------------- module surface

TEST(mini_deck_surface, kill_switch_values) {
  struct Case {
    const char* value;
    bool on;
  };
  // Unset, empty, "0", "false" and "off" leave the player enabled. "  TRUE ", "1", "Yes" and "on"
  // disable it, so spaces and letter case do not matter.
  for (const Case& c : std::vector<Case>{{nullptr, true},
                                         {"", true},
                                         {"0", true},
                                         {"false", true},
                                         {"off", true},
                                         {"  TRUE ", false},
                                         {"1", false},
                                         {"Yes", false},
                                         {"on", false}}) {
    if (c.value)
      setenv("BRIMLOW_DISABLE_MINI_DECK", c.value, 1);
    else
      unsetenv("BRIMLOW_DISABLE_MINI_DECK");
    EXPECT_EQ(enabled(), c.on) << (c.value ? c.value : "(unset)");
  }
  // The variable is cleared again, so later tests see the player enabled.
  unsetenv("BRIMLOW_DISABLE_MINI_DECK");
}

TEST(mini_deck_surface, pa_port_names) {
  for (const char* yes : {"KORG Pa1000", "Pa4X", "Pa700", "PA 900", "Pa-300", "USB korgmidi 2"})
    EXPECT_TRUE(is_pa_port(yes)) << yes;
  // These names must not count as Pa ports: "Pa" inside a word, a double space, a word that only
  // begins with "Pa", and an empty name.
  for (const char* no : {"Spa5", "Pa  4X", "Panorama 2", ""}) EXPECT_FALSE(is_pa_port(no)) << no;
}

TEST(mini_deck_surface, can_play_table) {
  // A plain TEST has no fixture, so this test builds its own Decoder and installs its own
  // services.
  auto dec = std::make_shared<Decoder>();
  set_services({.style = fake_service(dec)});
  Entry korf_ok{.name = "A", .cat = "STY"};
  korf_ok.korf = formats::korf::KorfStyle{};
  // A 20-byte main chunk passes the fake's 13-byte playable rule.
  korf_ok.korf->chunk_main = set_store::Bytes(20, 1);
  Entry korf_empty = korf_ok;
  korf_empty.korf->chunk_main = set_store::Bytes{};
  Entry pad = korf_ok;
  // The same chunk is refused under category PAD.
  pad.cat = "PAD";
  // For STY, a tree path with no KORF data is enough to play.
  Entry tree{.name = "T", .cat = "STY", .tree_path = "/x/STYLE/leaf"};
  Entry tree_none{.name = "N", .cat = "STY"};
  EXPECT_TRUE(can_play(korf_ok));
  EXPECT_FALSE(can_play(korf_empty));
  EXPECT_FALSE(can_play(pad));
  EXPECT_TRUE(can_play(tree));
  EXPECT_FALSE(can_play(tree_none));
  set_services({});
  EXPECT_FALSE(can_play(korf_ok));  // no style decoder: nothing to offer
}

// ---------------------------------------------------------------- window and play

TEST_F(MiniDeckTest, pa_port_plays_the_styles_own_sounds_with_setup_and_volumes_first) {
  // The Pa port is listed second, yet the player chooses it over the first one.
  ports = {"Synth A", "KORG Pa1000"};
  dec->result = two_track_style();
  auto d = open_player(tk, ".", entry);
  EXPECT_EQ(d->port_text(), "KORG Pa1000");
  EXPECT_EQ(d->preset_text(), "Pa keyboard (Style ch 9-16)");
  EXPECT_EQ(tk.call("wm", "title", d->top).str(), "MINI Player - Groove Pop | VAR 1");
  // The engine keeps sending notes, so the test waits for ten messages and then keeps only the
  // first ten.
  ASSERT_TRUE(pump_until([&] { return rec->size() >= 10; }));
  auto got = rec->take();
  got.resize(10);
  // Master 76 scales the track faders (element volume 90; the style has none).
  EXPECT_EQ(got, (std::vector<Msg>{{0xB8, 0, 120},
                                   {0xB8, 32, 0},
                                   {0xC8, 5},
                                   {0xBA, 0, 121},
                                   {0xBA, 32, 64},
                                   {0xCA, 7},
                                   {0xB8, 7, 54},
                                   {0xBA, 7, 54},
                                   {0x98, 40, 100},
                                   {0x9A, 42, 100}}));
  // Both the player's tempo and its spinbox show the style's 96.
  EXPECT_EQ(d->tempo(), 96);
  EXPECT_EQ(tk.call(d->tempo_sp, "get").str(), "96");
  EXPECT_TRUE(d->engine->playing());
  // With a Pa port, the status is muted rather than red.
  EXPECT_EQ(d->status_colour(), MUTED);
  EXPECT_EQ(d->status_text(),
            "2 notes/loop, 3/8 style sounds, tempo from style. "
            "Pa: original sounds via Bank/Program on Style ch 9-16 (load this SET on the Pa).");
  EXPECT_EQ(tk.call(d->title_lbl, "cget", "-text").str(), "Groove Pop  |  VAR 1");
  EXPECT_EQ(tk.call(d->l_lbl, "cget", "-text").str(), "L: 1 bars");
}

// The faders' commands also run, from Tk's idle queue, when play() has just
// set their values: they must not send the volumes a second time, in an order
// that depends on how far the play thread has got by then.
TEST_F(MiniDeckTest, volumes_go_once_per_play_and_again_only_when_a_fader_changes_them) {
  ports = {"KORG Pa1000"};
  dec->result = two_track_style();
  auto d = open_player(tk, ".", entry);
  // This is the same Pa set-up as the previous test: the two recorded tracks on channels 8 and 10.
  ASSERT_TRUE(pump_until([&] { return rec->size() >= 10; }));
  // Twenty idle rounds let every fader command run; none of them may add volume messages.
  for (int i = 0; i < 20; ++i) tk.update();
  auto volumes = [&] {
    std::vector<Msg> out;
    // take() empties the recording, so each call returns only what came since the last one. Only
    // control change 7, on any channel, is kept.
    for (auto& m : rec->take())
      if (m.size() == 3 && (m[0] & 0xF0) == 0xB0 && m[1] == 7) out.push_back(m);
    return out;
  };
  EXPECT_EQ(volumes(), (std::vector<Msg>{{0xB8, 7, 54}, {0xBA, 7, 54}}));
  // A fader moved to another value sends its channel's new volume, once.
  tk.call(d->fader_paths.at(1), "set", 127);
  for (int i = 0; i < 5; ++i) tk.update();
  EXPECT_EQ(volumes(), (std::vector<Msg>{{0xB8, 7, 76}}));
  // Each play sends them all again.
  d->stop();
  // This clears what stop sent, so the check covers only the new play.
  rec->take();
  d->play();
  for (int i = 0; i < 5; ++i) tk.update();
  // The new play sends both volumes again, and DRUM's now reflects the fader moved above.
  EXPECT_EQ(volumes(), (std::vector<Msg>{{0xB8, 7, 76}, {0xBA, 7, 54}}));
  d->stop();
}

TEST_F(MiniDeckTest, gm_port_sends_preview_programs_on_reassigned_channels) {
  auto s = two_track_style();
  // The style now has its own volumes, with BASS at 127. In the expected messages BASS comes out
  // as 76 and DRUM as 60 under the master.
  s->volumes_ = std::vector<int>{100, 100, 127, 100, 100, 100, 100, 100};
  dec->result = s;
  auto d = open_player(tk, ".", entry);
  // Synth A is the only port and it is not a Pa, so the GM preset applies; the first eight
  // messages are the set-up and volumes.
  ASSERT_TRUE(pump_until([&] { return rec->size() >= 8; }));
  auto got = rec->take();
  got.resize(8);
  // DRUM is a kit: channel 9; BASS and ACC1 take 0 and 1; set-up only for recorded tracks.
  EXPECT_EQ(got, (std::vector<Msg>{{0xB9, 0, 0},
                                   {0xB9, 32, 0},
                                   {0xC9, 6},
                                   {0xB0, 0, 0},
                                   {0xB0, 32, 0},
                                   {0xC0, 8},
                                   {0xB0, 7, 76},
                                   {0xB9, 7, 60}}));
  EXPECT_EQ(d->_chans(), (std::vector<int>{9, 9, 0, 1, 9, 9, 9, 9}));
  // A port that is not a Pa makes the status red and warning.
  EXPECT_EQ(d->status_colour(), RED);
  EXPECT_TRUE(d->status_text().starts_with("NO Pa DETECTED"));
}

TEST_F(MiniDeckTest, velocity_scales_follow_shared_channel_faders) {
  dec->result = two_track_style();
  auto d = open_loaded();
  d->stop();
  // Preset 0 is the GM one, which puts DRUM and PERC together on channel 9.
  tk.call(d->preset_box, "current", 0);
  d->sounds.reset();  // before preparation: the preset's channels
  EXPECT_EQ(d->_chans(), (std::vector<int>{9, 9, 1, 2, 3, 4, 5, 6}));
  // DRUM and PERC share channel 9. With faders 100 and 50, the louder track keeps full velocity
  // and the other gets half. Faders 1 and 0 give 1.0 and 0.0, so even a near-silent loudest fader
  // counts as full.
  d->set_fader(1, 100);
  d->set_fader(2, 50);
  auto vs = d->_vel_scale();
  EXPECT_EQ(vs, (std::vector<double>{1.0, 0.5, 1, 1, 1, 1, 1, 1}));
  d->set_fader(1, 1);
  d->set_fader(2, 0);
  vs = d->_vel_scale();
  EXPECT_EQ(vs[0], 1.0);
  EXPECT_EQ(vs[1], 0.0);
}

TEST_F(MiniDeckTest, no_port_says_so_and_play_stays_disabled) {
  // With no outputs listed, the player falls back to the GM preset and a placeholder port name.
  ports = {};
  dec->result = two_track_style();
  auto d = open_loaded();
  EXPECT_EQ(d->port_text(), "(no MIDI output found)");
  EXPECT_EQ(d->preset_text(), "GM / soft synth (Drum+Perc ch10)");
  EXPECT_EQ(d->status_text(),
            "No MIDI output found - connect the Pa (USB-MIDI) or install a soft synth, then reopen the player.");
  EXPECT_EQ(d->status_colour(), RED);
  // Play is disabled while Stop stays usable.
  EXPECT_EQ(state(d->play_btn), "disabled");
  EXPECT_EQ(state(d->stop_btn), "normal");
  // Calling play directly also sends nothing.
  d->play();
  EXPECT_TRUE(rec->take().empty());
}

TEST_F(MiniDeckTest, a_port_that_cannot_open_is_reported_and_nothing_plays) {
  // open_port throws this text, and the status line repeats it after its own prefix.
  rec->open_error = "MIDI output not found: Synth A";
  dec->result = two_track_style();
  auto d = open_loaded();
  EXPECT_EQ(d->status_text(), "Cannot open MIDI port: MIDI output not found: Synth A");
  EXPECT_FALSE(d->engine->playing());
}

TEST_F(MiniDeckTest, play_hands_its_part_to_the_probe_once_the_port_is_open) {
  struct Call {
    std::shared_ptr<Entry> entry;
    const DecodedStyle* style;
    int var;
    std::string port;
    std::optional<TrackSounds> sounds;
  };
  std::vector<Call> calls;
  auto svc = services();
  // The style's address is kept to prove the probe gets the very object the decoder returned.
  svc.style.probe = [&](const std::shared_ptr<Entry>& e, const DecodedStyle& st, int var, const std::string& port,
                        const std::optional<TrackSounds>& sounds) { calls.push_back({e, &st, var, port, sounds}); };
  set_services(svc);
  auto style = two_track_style();
  dec->result = style;
  // The first open fails, so the automatic play at load has no port and no probe.
  rec->open_error = "MIDI output not found: Synth A";
  auto d = open_loaded();
  d->play();
  EXPECT_TRUE(calls.empty()) << "no probe without a port";
  // With the error cleared, this play opens the port and calls the probe exactly once.
  rec->open_error.clear();
  d->play();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].entry, entry);
  EXPECT_EQ(calls[0].style, style.get());
  EXPECT_EQ(calls[0].var, 0);
  EXPECT_EQ(calls[0].port, "Synth A");
  EXPECT_EQ(calls[0].sounds, style->sounds_[0]);
}

TEST_F(MiniDeckTest, an_empty_style_plays_nothing_and_an_empty_part_moves_to_a_recorded_one) {
  auto s = std::make_shared<FakeStyle>();
  // VAR 1 and VAR 2 are defined but have no notes, and VAR 3 and VAR 4 do not exist.
  s->parts_[0] = bar_with_notes({});
  s->parts_[1] = bar_with_notes({});
  dec->result = s;
  auto d = open_loaded();
  EXPECT_EQ(d->status_text(), "Empty Track - No recorded tracks!");
  d->play();
  EXPECT_EQ(d->status_text(), "Empty Track - No recorded tracks!");
  EXPECT_TRUE(rec->take().empty());
  // Only undefined variations carry "(empty)". VAR 1 and VAR 2 are listed plainly even though they
  // have no notes.
  EXPECT_EQ(tk.call(d->var_box, "cget", "-values").str(), "{VAR 1} {VAR 2} {VAR 3 (empty)} {VAR 4 (empty)}");

  // VAR 1 empty, VAR 2 recorded: Play switches to VAR 2.
  s->parts_[1] = bar_with_notes({2});
  d->play();
  // var is zero-based, so 1 means VAR 2.
  EXPECT_EQ(d->var, 1);
  EXPECT_EQ(tk.call(d->var_box, "get").str(), "VAR 2");
  EXPECT_EQ(d->status_text(), "Selected part has no recorded tracks - playing VAR 2.");
  EXPECT_TRUE(d->engine->playing());
}

TEST_F(MiniDeckTest, live_controls_tempo_faders_and_part_change) {
  dec->result = two_track_style();
  auto d = open_loaded();
  // Values are clamped to 30-300 and surrounding spaces are ignored. Text that does not parse as a
  // whole number ("abc", "", "12.5") keeps the previous tempo.
  for (auto [text, tempo] : std::vector<std::pair<std::string, int>>{{"500", 300}, {"29", 30}, {"abc", 30}, {"", 30},
                                                                     {" 140 ", 140}, {"12.5", 140}}) {
    tk.call(d->tempo_sp, "delete", 0, "end");
    tk.call(d->tempo_sp, "insert", 0, text);
    d->_on_tempo();
    EXPECT_EQ(d->tempo(), tempo) << text;
  }
  rec->take();
  // The scale is set first, then its command runs with the string value Tk would pass.
  tk.call(d->fader_paths[0], "set", 64.7);  // as a drag does, then its command
  d->_on_fader(0, "64.7");
  // The level label shows the truncated 64, not a rounded 65.
  EXPECT_EQ(tk.call(d->level_lbls[0], "cget", "-text").str(), "64");
  auto vols = rec->take();  // the master sends volumes only
  ASSERT_FALSE(vols.empty());
  for (const auto& m : vols) EXPECT_EQ(m[1], 7);

  // A part change while playing: all-off first, then a new Play.
  d->stop();
  d->play();
  rec->take();
  tk.call(d->var_box, "current", 0);
  d->_on_var();
  // The engine thread keeps playing notes meanwhile: judge the controllers.
  auto got = rec->take();
  // Notes keep arriving from the engine thread, so only control changes are kept.
  std::erase_if(got, [](const auto& m) { return m.empty() || (m[0] & 0xF0) != 0xB0; });
  ASSERT_GE(got.size(), 2u);
  // CC 123 (all notes off) comes first, then CC 120 (all sound off).
  EXPECT_EQ(got[0][1], 123);
  EXPECT_EQ(got[1][1], 120);
  EXPECT_TRUE(d->engine->playing());
}

// ---------------------------------------------------------------- loading animation

// The animation on a window of its own: it covers the window, keeps its
// caption above the glyphs from frame to frame, and ends with stop or with
// its window, leaving no frame behind either way.
TEST(mini_deck_matrix, covers_the_window_draws_frames_and_ends_with_stop_or_the_window) {
  tk::Interp tk;
  // Two runs over the same steps: one ends with stop, the other with destroying the window.
  for (bool destroy_first : {false, true}) {
    tk.call("toplevel", ".w");
    // The window is only 300 x 100, so the canvas size checked below comes from its minimum.
    tk.call("frame", ".w.f", "-width", 300, "-height", 100);
    tk.call("pack", ".w.f");
    Matrix m(tk);
    m.start(".w", "LOADING PAD…");
    ASSERT_TRUE(m.showing());
    const std::string c = m.canvas();
    EXPECT_EQ(tk.call(c, "cget", "-width").to_int(), 400);  // at least 400 x 240
    EXPECT_EQ(tk.call(c, "cget", "-height").to_int(), 240);
    EXPECT_EQ(m.caption(), "LOADING PAD…");
    // The caption is changed mid-animation and must survive the frames that follow.
    m.set_caption("LOADING KIT…");
    auto until = Clock_::now() + std::chrono::milliseconds(150);
    while (Clock_::now() < until) tk.update();  // a few 45 ms frames
    EXPECT_EQ(m.caption(), "LOADING KIT…");
    // After a few frames, items tagged "rain" are drawn on the canvas.
    EXPECT_FALSE(tk.call(c, "find", "withtag", "rain").to_list().empty());
    auto items = tk.call(c, "find", "all").to_list();
    EXPECT_EQ(items.back(), m.caption_item());  // the caption stays on top
    if (destroy_first) {
      // No stop is called here: the animation must notice that its window is gone by itself.
      tk.call("destroy", ".w");
      until = Clock_::now() + std::chrono::milliseconds(100);
      while (Clock_::now() < until) tk.update();
      EXPECT_FALSE(m.showing());
    } else {
      m.stop();
      EXPECT_FALSE(m.showing());
      EXPECT_FALSE(tk.call("winfo", "exists", c).to_bool());
      m.stop();  // twice: harmless
      tk.call("destroy", ".w");
    }
    // A late timer failing inside Tcl would show up here as a background error.
    EXPECT_TRUE(tk.take_background_errors().empty());
  }
}

// ---------------------------------------------------------------- loading threads

// The process waits at exit for a loading thread that is still running, at
// most a second: one that ends in time finishes its work, one that does not
// holds the exit up no longer than that.
TEST(mini_deck_loaders, exit_waits_at_most_a_second_for_loading_threads) {
  // The threadsafe style runs the child as a fresh process of the test binary instead of a fork,
  // so the loop and lambdas run again in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int work_ms;
    bool finished;
  };
  // The child runs this test afresh: it names the marker after its parent.
  auto marker_of = [](long pid, int ms) {
    return (std::filesystem::temp_directory_path() / fmt::format("vantor_loader_{}_{}", pid, ms)).string();
  };
  // 300 ms of work fits within the exit wait; 4000 ms does not.
  for (const Case& c : std::vector<Case>{{300, true}, {4000, false}}) {
    const std::string marker = marker_of(static_cast<long>(::getpid()), c.work_ms);
    // Leftovers from an earlier run under the same process id are removed, so they cannot pass the
    // checks.
    std::filesystem::remove(marker);
    // The child notes when it calls exit (the steady clock is the system's
    // monotonic one, the same in both processes), so its own start-up, slow
    // on a busy machine, is not counted.
    const std::string exit_at = marker + ".exit";
    std::filesystem::remove(exit_at);
    EXPECT_EXIT(
        {
          auto token = std::make_shared<LoaderToken>();
          const std::string marker = marker_of(static_cast<long>(::getppid()), c.work_ms);
          std::thread([token, marker, ms = c.work_ms]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            vantor::testing::write_file(marker, "done");
            // The token is dropped only after the marker is written, so an early end to the exit
            // wait always leaves a marker.
            token.reset();
          }).detach();
          vantor::testing::write_file(marker + ".exit", std::to_string(Clock_::now().time_since_epoch().count()));
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The parent reads the time as soon as the child has exited.
    const auto end = Clock_::now();
    // (A child that runs this loop afresh passes the earlier cases without
    // running them; it must not stop the loop here.)
    EXPECT_TRUE(std::filesystem::exists(exit_at)) << c.work_ms;
    if (std::filesystem::exists(exit_at)) {
      // The child's count of steady clock ticks is turned back into a time point on the same
      // clock.
      const Clock_::time_point t0(Clock_::duration(std::stoll(vantor::testing::read_file(exit_at))));
      const double took = std::chrono::duration<double>(end - t0).count();
      // The slack past the wait is 1 s for a thread that finishes and 1.5 s for one that does not.
      EXPECT_LT(took, LOADER_EXIT_WAIT_S + (c.finished ? 1.0 : 1.5)) << c.work_ms;
      if (!c.finished) {
        // An unfinished loader must have held up the exit for the whole wait.
        EXPECT_GE(took, LOADER_EXIT_WAIT_S);
      }
    }
    // The marker exists only when the work finished before the process ended.
    EXPECT_EQ(std::filesystem::exists(marker), c.finished) << c.work_ms;
    std::filesystem::remove(marker);
    std::filesystem::remove(exit_at);
  }
  EXPECT_EQ(running_loaders(), 0);  // the children's tokens were theirs alone
}

// ---------------------------------------------------------------- decode timing

TEST_F(MiniDeckTest, the_loading_animation_stays_at_least_700_ms) {
  // The decode answers within 200 ms, but the animation must still last at least 0.7 s.
  dec->delay = std::chrono::milliseconds(200);
  dec->result = two_track_style();
  auto t0 = Clock_::now();
  auto d = open_player(tk, ".", entry);
  // Loading is still true before any event is pumped, so the decode runs off the Tk thread.
  EXPECT_TRUE(d->loading());
  ASSERT_TRUE(pump_until([&] { return !d->loading(); }));
  double took = std::chrono::duration<double>(Clock_::now() - t0).count();
  EXPECT_GE(took, 0.7);
  EXPECT_TRUE(d->style);
}

TEST_F(MiniDeckTest, decode_failures_show_after_the_minimum_time) {
  struct Case {
    std::string throws;
    std::string status;
  };
  for (const Case& c : std::vector<Case>{{"", "This style could not be decoded."},
                                         {"bad leaf", "Decode failed: bad leaf"}}) {
    // Each case gets a fresh Decoder with no result. Only the style service is replaced; the port
    // functions from SetUp stay.
    dec = std::make_shared<Decoder>();
    dec->delay = std::chrono::milliseconds(100);
    dec->throws = c.throws;
    auto svc = services();
    svc.style = fake_service(dec);
    set_services(svc);
    auto t0 = Clock_::now();
    auto d = open_player(tk, ".", entry);
    ASSERT_TRUE(pump_until([&] { return !d->loading(); }));
    // The 0.7 s minimum holds for failures as well as successes.
    EXPECT_GE(std::chrono::duration<double>(Clock_::now() - t0).count(), 0.7);
    EXPECT_EQ(d->status_text(), c.status);
    EXPECT_EQ(d->status_colour(), RED);
    // Unlike the no-port case, Stop is disabled too, because nothing was loaded.
    EXPECT_EQ(state(d->play_btn), "disabled");
    EXPECT_EQ(state(d->stop_btn), "disabled");
  }
}

TEST_F(MiniDeckTest, a_decode_that_never_ends_gives_up_after_6_s_and_a_late_result_is_ignored) {
  // This decode blocks until released, beyond the load timeout.
  dec->wait_for_release = true;
  dec->result = two_track_style();
  auto t0 = Clock_::now();
  auto d = open_player(tk, ".", entry);
  ASSERT_TRUE(pump_until([&] { return !d->loading(); }, std::chrono::seconds(10)));
  double took = std::chrono::duration<double>(Clock_::now() - t0).count();
  EXPECT_GE(took, LOAD_TIMEOUT_S);
  EXPECT_EQ(d->status_text(), "Loading timed out - style not playable.");
  // The release lets the decode finish late. The test then pumps for a while so that any late
  // result handling would run.
  dec->release();
  ASSERT_TRUE(pump_until([&] { return d->decode_done(); }));
  auto until = Clock_::now() + std::chrono::milliseconds(200);
  while (Clock_::now() < until) tk.update();
  // The late result is dropped: no style, the same status, and nothing sent.
  EXPECT_FALSE(d->style);
  EXPECT_EQ(d->status_text(), "Loading timed out - style not playable.");
  EXPECT_TRUE(rec->take().empty());
}

// ---------------------------------------------------------------- opening and closing

TEST_F(MiniDeckTest, one_window_per_toplevel_and_closing_twice_is_harmless) {
  dec->result = two_track_style();
  // The first player loads and starts playing on its own.
  auto first = open_loaded();
  ASSERT_TRUE(first->engine->playing());
  tk.call("toplevel", ".second");
  auto other = open_player(tk, ".second", entry);
  // Opening again for "." closes the first player, stops its engine and releases its port.
  auto second = open_player(tk, ".", entry);  // replaces the first
  EXPECT_TRUE(first->closed);
  EXPECT_FALSE(first->engine->playing());
  EXPECT_FALSE(first->engine->has_port());
  EXPECT_EQ(tk.call("winfo", "exists", first->top).str(), "0");
  EXPECT_EQ(open_for(tk, "."), second);
  EXPECT_EQ(open_for(tk, ".second"), other);
  auto got = rec->take();
  ASSERT_GE(got.size(), 2u);
  // The first window's held notes ended and its channels were silenced.
  EXPECT_EQ(got.back(), (Msg{0xB9, 120, 0}));

  second->close();
  // A second close on a closed player does nothing.
  second->close();
  // A player opens over the middle of the window it plays for.
  tk.call("wm", "geometry", ".second", "400x300+500+200");
  tk.update();
  // Opening for ".second" again replaces the earlier player there.
  auto centred = open_player(tk, ".second", entry);
  tk.update();
  const auto mid = [&](const std::string& w) {
    return tk.call("winfo", "rootx", w).to_int() + tk.call("winfo", "width", w).to_int() / 2;
  };
  // The player's horizontal centre lies within 2 pixels of the parent's.
  EXPECT_LE(std::abs(mid(centred->top) - mid(".second")), 2);
  other = centred;
  // Escape closes a player as its close box does.
  // The key follows the focus with nothing run between: an update could let
  // another test's window on the shared display take the focus first.
  tk.call("focus", "-force", other->top);
  tk.call("event", "generate", other->top, "<Escape>");
  EXPECT_TRUE(other->closed);
  EXPECT_EQ(tk.call("winfo", "exists", other->top).str(), "0");
  // Closing after Escape has already closed the player adds nothing.
  other->close();
  EXPECT_EQ(open_for(tk, "."), nullptr);
  EXPECT_EQ(open_for(tk, ".second"), nullptr);
  // Timers of the closed windows do nothing.
  auto until = Clock_::now() + std::chrono::milliseconds(300);
  while (Clock_::now() < until) tk.update();
  EXPECT_TRUE(tk.take_background_errors().empty());
}

// The real decoder and renderer behind the default service.
TEST_F(MiniDeckTest, a_stored_style_decodes_and_plays_through_style_render) {
  vantor::testing::TempDir temp;
  // TEMP points at a scratch directory, where Play's probe writes its g2probes folder.
  setenv("TEMP", temp.path().c_str(), 1);
  auto svc = services();
  svc.style = style_render_service();
  set_services(svc);
  entry->korf = formats::korf::KorfStyle{};
  entry->korf->chunk_main = style_build::main_chunk(style_build::simple_style("Real", 100, 4, 2, 8, 2));
  // The settings chunk gives tempo 100, which the player must show.
  entry->korf->chunk_alt = style_build::settings_chunk({.tempo = 100});
  ASSERT_TRUE(can_play(*entry));
  auto d = open_loaded();
  // Synth A is not a Pa, so the status is red.
  EXPECT_EQ(d->status_colour(), RED) << d->status_text();
  EXPECT_TRUE(d->status_text().starts_with("NO Pa DETECTED")) << d->status_text();
  EXPECT_EQ(d->tempo(), 100);
  ASSERT_TRUE(pump_until([&] {
    // The engine thread appends to got, so the scan holds the recording's mutex.
    std::lock_guard lk(rec->m);
    return std::any_of(rec->got.begin(), rec->got.end(), [](const Msg& m) { return (m[0] & 0xF0) == 0x90; });
  }));
  EXPECT_TRUE(d->engine->playing());
  EXPECT_EQ(rec->opened, (std::vector<std::string>{"Synth A"}));
  // Play left its probe file.
  ASSERT_TRUE(pump_until([&] {
    std::error_code ec;
    // The error_code form yields no entries, instead of throwing, until the directory exists. A
    // file counts once it holds an "\nelapsed " line.
    for (const auto& f : std::filesystem::directory_iterator(temp.path() / "g2probes", ec))
      if (vantor::testing::read_file(f.path()).find("\nelapsed ") != std::string::npos) return true;
    return false;
  }));
  unsetenv("TEMP");
}

// A damaged style whose loop hits the renderer's cap: the status line says
// the loop was cut, and opening and playing it renders the part once.
TEST_F(MiniDeckTest, a_capped_render_is_named_on_the_status_line_and_made_once) {
  auto svc = services();
  svc.style = style_render_service();
  svc.style.probe = nullptr;  // the diagnostics thread renders for its own report
  set_services(svc);
  // The sink keeps the last 64 messages, formatted with %v as the message text alone.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  sink->set_pattern("%v");
  log::get("vantor.style_render")->sinks().push_back(sink);
  entry->korf = formats::korf::KorfStyle{};
  entry->korf->chunk_main = style_build::main_chunk(style_build::runaway_style("Runaway", true, 1));
  auto d = open_loaded();
  ASSERT_TRUE(pump_until([&] { return d->engine->playing(); }));
  auto& sinks = log::get("vantor.style_render")->sinks();
  // The sink is removed before the checks, so the logger keeps nothing of this test afterwards.
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
  EXPECT_TRUE(d->status_text().starts_with("The loop was cut at 131,072 messages: the part's stored lengths are "
                                           "not plausible."))
      << d->status_text();
  EXPECT_EQ(d->status_colour(), RED);
  // If VANTOR_SHOT_DIR is set, a screenshot of the window is saved with ImageMagick's import.
  if (const char* dir = std::getenv("VANTOR_SHOT_DIR")) {
    tk.update();
    EXPECT_EQ(std::system(fmt::format("import -window root \"{}/player_loop_cut.png\"", dir).c_str()), 0);
  }
  int cuts = 0;
  // Exactly one "the loop was cut" line shows the part was rendered once across opening and
  // playing.
  for (const auto& line : sink->last_formatted()) cuts += line.find("the loop was cut") != std::string::npos;
  EXPECT_EQ(cuts, 1);
}

TEST_F(MiniDeckTest, the_kill_switch_opens_nothing) {
  // "yes" is another value that disables the player, so open_player returns null.
  setenv("BRIMLOW_DISABLE_MINI_DECK", "yes", 1);
  EXPECT_EQ(open_player(tk, ".", entry), nullptr);
  unsetenv("BRIMLOW_DISABLE_MINI_DECK");
}

TEST_F(MiniDeckTest, window_layout_and_first_values) {
  // The decode never answers here (TearDown releases it), so these are the values shown before any
  // style loads.
  dec->wait_for_release = true;
  auto d = open_player(tk, ".", entry);
  tk.update();
  EXPECT_EQ(state(d->play_btn), "disabled");
  EXPECT_EQ(tk.call(d->var_box, "get").str(), "VAR 1");
  EXPECT_EQ(tk.call(d->pos_lbl, "cget", "-text").str(), "001.01.000");
  // Fader 0 is the master at 76; the eight track faders, indexes 1 to 8, start at 100.
  EXPECT_EQ(d->fader_value(0), 76);
  for (int k = 1; k < 9; ++k) EXPECT_EQ(d->fader_value(k), 100);
  EXPECT_EQ(tk.call(d->level_lbls[0], "cget", "-text").str(), "76");  // reported by the first drawing
  // The window is at least 431 pixels wide and cannot be resized in either direction.
  EXPECT_GE(tk.call("winfo", "width", d->top).to_int(), 431);
  EXPECT_EQ(tk.call("wm", "resizable", d->top).str(), "0 0");
}

}  // namespace
}  // namespace vantor::gui::mini_deck
