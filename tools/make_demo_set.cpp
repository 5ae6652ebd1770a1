// make_demo_set OUT: writes three demo SETs into the folder OUT,
//   OUT/DEMO.SET    a PA4X SET of KORF bank files,
//   OUT/GIG.SET     a second PA4X SET to copy from into DEMO.SET (banks that
//                   DEMO.SET lacks, and entries in slots that it leaves free;
//                   its styles and pads play the USER sounds of its own
//                   USER03.PCG, a bank DEMO.SET lacks), and
//   OUT/DEMO5X.KST  a PA5X SET of bank folders,
// each with several banks in every category, names that hold Tcl and file
// system metacharacters, non-ASCII letters and the full 16 characters, user
// sounds and drum kits, and a few sample files. The banks are written by the
// SET writer itself, so the demo is always in the form the reader expects.
//
// Styles carry real style data (raw chunks, byte 3 = 0x10, not compressed;
// in the PA5X SET style trees): two variations and an intro with drums,
// bass and chords, tempo, volumes and track sounds that name the demo's
// USER sounds and drum kits. The first USER sound and drum kit of DEMO.SET
// and of DEMO5X.KST play samples of the SET's pool. The pads of DEMO.SET's
// USER01.PAD carry real phrases (slot 1 plays that USER sound, slot 2 that
// drum kit), and the PA5X SET's pads are trees with a Standard MIDI File and
// their sound. The performances of DEMO.SET hold keyboard-track blocks
// (UPPER1 plays that first USER sound, LOWER a factory sound), and the
// keyboard sets of DEMO5X.KST the same in a "Sounds" leaf. The other chunks
// are short placeholders.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "vantor/bytes.h"
#include "vantor/formats/kmp_pool.h"
#include "vantor/formats/pool_sound.h"
#include "vantor/formats/set_reader.h"
#include "vantor/models.h"
#include "vantor/operations.h"
#include "vantor/pa5x_style.h"
#include "vantor/safe_io.h"
#include "vantor/set_store.h"
#include "vantor/style_build.h"

namespace {

namespace fs = std::filesystem;
namespace sr = vantor::formats::set_reader;
using vantor::bytes::Bytes;
using vantor::set_store::BankFile;
using vantor::set_store::Entry;
using vantor::set_store::SetStore;

// Names of the demo items: ordinary ones, and ones that a Tcl script, a
// shell or a file system would misread if they were ever pasted into a
// command or a file name unescaped.
const std::vector<std::string> kStyleNames = {
    "Pop Ballad",       "Rock [Live]",      "$HOME Groove",     "{Bossa} Nova",     "Say \"Hello\"",
    "Café Müller",      "Ñandú Cumbia",     "16 Chars Style!!", "[exit] $x {y}", "Back\\Slash/Fwd",
    "Colon: *Star? <>", "100% Swing",
};
const std::vector<std::string> kPerformanceNames = {
    "Grand Piano",   "Strings & Pad", "[Organ] Jazz", "$Brass {Hit}", "Élan Vital", "Sixteen chars 16",
};
const std::vector<std::string> kPadNames = {"Drum Loop 1", "Perc [Shaker]", "Bass $Riff", "{Fill} \"A\""};
const std::vector<std::string> kSoundNames = {
    "Warm Pad", "Bright Piano", "Synth [Lead]", "Bass $Slap", "Guitar {Nylon}", "Chör \"Aah\"",
};
const std::vector<std::string> kDrumKitNames = {"Studio Kit", "Jazz [Brush] Kit", "Dance $Kit", "Ethnic Kit ÄÖÜ"};

// A short raw chunk: 4 header bytes (byte 3 = 0x10: not compressed), the
// payload length, then 16 zero bytes, the name's length and ASCII name,
// and a tempo byte.
Bytes raw_chunk(std::uint8_t kind, std::string_view name, int tempo) {
  Bytes payload(16, 0);
  std::string ascii;
  for (char c : name) ascii.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
  vantor::bytes::put_u8(payload, static_cast<std::uint8_t>(ascii.size()));
  vantor::bytes::put_text(payload, ascii);
  vantor::bytes::put_u8(payload, static_cast<std::uint8_t>(tempo));
  Bytes chunk{kind, 0x00, 0x00, 0x10};
  vantor::bytes::put_u32be(chunk, static_cast<std::uint32_t>(payload.size()));
  vantor::bytes::put_bytes(chunk, vantor::bytes::view(payload));
  return chunk;
}

// --- Demo styles -----------------------------------------------------------

namespace sb = vantor::style_build;
namespace px = vantor::pa5x_style;
constexpr int64_t kBar = 4 * vantor::style_records::TPB;
constexpr int64_t kEighth = kBar / 8;

// One bar of each demo track as (tick, key, velocity, length); `variant`
// 0 and 1 are the variations, 2 the intro.
struct DemoNote {
  int64_t tick;
  int key;
  int velocity;
  int64_t length;
};
std::vector<DemoNote> demo_phrase(int track, int variant, int seed) {
  std::vector<DemoNote> notes;
  if (track == 0) {  // DRUM: kick, snare, hi-hat
    for (int e = 0; e < 8; ++e) {
      notes.push_back({e * kEighth, variant == 1 && e % 2 ? 46 : 42, 70 + (e % 2) * 10, kEighth / 2});
      if (e % 4 == 0 || (variant == 1 && e == 7)) notes.push_back({e * kEighth, 36, 110, kEighth / 2});
      if (e % 4 == 2 && variant != 2) notes.push_back({e * kEighth, 38, 100, kEighth / 2});
    }
  } else if (track == 2) {  // BASS
    const int root = 36 + seed % 5;
    for (int q = 0; q < 4; ++q) notes.push_back({q * 2 * kEighth, root + (q == 2 ? 7 : 0), 100, kEighth * 2 - 20});
  } else {  // ACC1: a chord on beats 1 and 3 (the intro holds it for the bar)
    const int root = 60 + seed % 5;
    for (int k : {0, 4, 7})
      if (variant == 2) {
        notes.push_back({0, root + k, 80, kBar - 40});
      } else {
        notes.push_back({0, root + k, 80, kBar / 2 - 40});
        notes.push_back({kBar / 2, root + k, 75, kBar / 2 - 40});
      }
  }
  std::sort(notes.begin(), notes.end(), [](const DemoNote& a, const DemoNote& b) { return a.tick < b.tick; });
  return notes;
}

constexpr std::array<int, 3> kDemoTracks = {0, 2, 3};  // DRUM, BASS, ACC1

// The sounds of the demo tracks: a USER drum kit, a factory bass and a
// USER sound (the first programs of USERDK01.PCG and of the USER sound bank
// of `user_lsb`: 64 is USER01.PCG, 66 USER03.PCG).
std::array<sb::SoundRef, 8> demo_sounds(int seed, int user_lsb = 64) {
  std::array<sb::SoundRef, 8> s{};
  s[0] = {120, 64, (seed % 2) * 2};
  s[2] = {121, 0, 33};
  s[3] = {121, user_lsb, seed % 3};
  return s;
}

// Main and settings chunk of a demo style.
std::pair<Bytes, Bytes> demo_style_chunks(std::string_view name, int tempo, int seed, int user_lsb) {
  sb::StyleSpec spec{.name = std::string(name), .tempo = tempo, .mask = 0b10011};  // VAR 1, VAR 2, INTRO 1
  const auto sounds = demo_sounds(seed, user_lsb);
  for (int variant = 0; variant < 3; ++variant) {
    sb::ElementSpec el;
    for (int t = 0; t < 8; ++t) el.tracks.push_back({100, sounds[t][0] ? sounds[t][0] : 121, sounds[t][1], sounds[t][2]});
    sb::SequenceSpec seq{.ticks = variant == 2 ? kBar * 2 : kBar * 4};
    sb::Stream markers;
    for (size_t i = 0; i < kDemoTracks.size(); ++i) {
      const int track = kDemoTracks[i];
      sb::Stream phrase;
      for (const auto& n : demo_phrase(track, variant, seed)) {
        phrase.note_on(n.tick, n.key, n.velocity);
        phrase.note_off(n.tick + n.length, n.key);
      }
      spec.patterns.push_back({.kind = 0, .ticks = kBar, .stream = phrase.finish(kBar)});
      markers.item_start(0, static_cast<int>(i)).item_stop(seq.ticks, static_cast<int>(i));
      seq.items.push_back({0, track});
      seq.pattern_ids.push_back(static_cast<int>(spec.patterns.size()));
    }
    seq.stream = markers.finish(seq.ticks);
    el.seqs.push_back(std::move(seq));
    spec.elements.push_back(std::move(el));
  }
  sb::SettingsSpec settings{.tempo = tempo, .volumes = std::array<int, 8>{110, 100, 105, 90, 90, 90, 90, 90}};
  settings.element_sounds.assign(3, sounds);
  return {sb::main_chunk(spec), sb::settings_chunk(settings)};
}

// The main chunk of a demo pad: the style layout with one element, whose
// first track plays program seed % 3 of the USER sound bank of `user_lsb`
// (the other tracks name a factory sound).
Bytes demo_pad_chunk(std::string_view name, int tempo, int seed, int user_lsb) {
  auto spec = sb::simple_style(name, tempo, 1, 1, 4, 1);
  auto& tracks = spec.elements.front().tracks;
  for (auto& row : tracks) row = {100, 121, 0, 0};
  tracks[0] = {100, 121, user_lsb, seed % 3};
  return sb::main_chunk(spec);
}

// The PA5X form of a demo style: a tree with its info, sounds and one
// Standard MIDI File per part (style track t on MIDI channel 9 + t).
Bytes demo_style_tree(std::string_view name, int tempo, int seed) {
  std::vector<px::Leaf> leaves = {{"Root/Style/Info", px::info_leaf(name, tempo)}};
  const auto sounds = demo_sounds(seed);
  std::vector<px::TreeSound> refs;
  for (int t : kDemoTracks)
    refs.push_back({std::string(vantor::style_records::TRACK_LABELS[static_cast<size_t>(t)]), sounds[t][0], sounds[t][1],
                    sounds[t][2]});
  leaves.push_back({"Root/Style/Sounds", px::sounds_leaf(refs)});
  const std::array<std::pair<const char*, int>, 3> parts = {{{"VAR1.mid", 0}, {"VAR2.mid", 1}, {"INTRO1.mid", 2}}};
  for (const auto& [file, variant] : parts) {
    const int bars = variant == 2 ? 2 : 4;
    std::vector<px::SmfEvent> events;
    for (int bar = 0; bar < bars; ++bar)
      for (int t : kDemoTracks)
        for (const auto& n : demo_phrase(t, variant, seed)) {
          const auto ch = static_cast<std::uint8_t>(8 + t);
          const auto key = static_cast<std::uint8_t>(n.key);
          events.push_back({bar * kBar + n.tick, {static_cast<std::uint8_t>(0x90 | ch), key, static_cast<std::uint8_t>(n.velocity)}});
          events.push_back({bar * kBar + n.tick + n.length, {static_cast<std::uint8_t>(0x80 | ch), key, 0}});
        }
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });
    leaves.push_back({std::string("Root/Style/") + file, px::smf(events, vantor::style_records::TPB, bars * kBar)});
  }
  return px::tree(leaves);
}

// --- Demo pads ---------------------------------------------------------------

// A pad's one-bar phrase: kick and snare eighths for a drum kit (the demo
// pool's kit sounds on key 36), else A4 quarter notes (the pool's 440 Hz
// sample at its own pitch) with a fifth below on beat 3 for later pads.
std::vector<DemoNote> demo_pad_phrase(bool kit, int seed) {
  std::vector<DemoNote> notes;
  for (int e = 0; e < 8; ++e) {
    if (kit) {
      notes.push_back({e * kEighth, e % 4 == 2 && seed % 2 ? 38 : 36, e % 2 ? 80 : 115, kEighth / 2});
    } else if (e % 2 == 0) {
      notes.push_back({e * kEighth, 69, 100, kEighth * 2 - 40});
      if (e == 4 && seed > 1) notes.push_back({e * kEighth, 62, 80, kEighth * 2 - 40});
    }
  }
  return notes;
}

// The main chunk of a pad of the style layout: one element whose track 0
// plays `sound` and records the phrase (the other tracks hold the
// placeholder sound), one pattern, one bar.
Bytes demo_pad_phrase_chunk(std::string_view name, int tempo, const sb::SoundRef& sound, int seed) {
  sb::StyleSpec spec{.name = std::string(name), .tempo = tempo};
  sb::Stream phrase;
  for (const auto& n : demo_pad_phrase(sound[0] == 120, seed)) {
    phrase.note_on(n.tick, n.key, n.velocity);
    phrase.note_off(n.tick + n.length, n.key);
  }
  spec.patterns.push_back({.kind = 0, .ticks = kBar, .stream = phrase.finish(kBar)});
  sb::ElementSpec el;
  el.tracks.assign(8, {100, 121, 0, 0});
  el.tracks[0] = {110, sound[0], sound[1], sound[2]};
  el.seqs.push_back({.ticks = kBar,
                     .stream = sb::Stream().item_start(0, 0).item_stop(kBar, 0).finish(kBar),
                     .items = {{0, 0}},
                     .pattern_ids = {1}});
  spec.elements.push_back(std::move(el));
  return sb::main_chunk(spec);
}

// Gives the SET's pads real phrases: slot 1 of USER01.PAD plays the first
// USER sound (the pool's multisample), slot 2 the first USER drum kit (the
// pool's drum group); the others play factory sounds, drum kits in
// USER02.PAD.
void use_demo_pads(SetStore& set) {
  for (const auto& bank : set.banks) {
    if (bank->cat != "PAD") continue;
    const bool first = bank->filename == "USER01.PAD";
    const bool kits = bank->filename == "USER02.PAD";
    for (const auto& e : bank->entries) {
      if (!e->korf) continue;
      const sb::SoundRef sound = first && e->slot == 1 ? sb::SoundRef{121, 64, 0}
                                 : first && e->slot == 2 ? sb::SoundRef{120, 64, 0}
                                 : kits                  ? sb::SoundRef{120, 0, 8 * (e->slot % 5)}
                                                         : sb::SoundRef{121, 0, 10 + e->slot % 100};
      e->korf->chunk_main = demo_pad_phrase_chunk(e->name, 100, sound, e->slot);
    }
  }
}

// The PA5X form of a demo pad: a tree with the pad's sound and its phrase as
// a Standard MIDI File on channel 10, whose first track sets the time
// signature (3/4 for odd seeds), the tempo and the sound: the first USER drum
// kit for even seeds, else the first USER sound.
Bytes demo_pad_tree(int tempo, int seed) {
  const bool kit = seed % 2 == 0;
  const sb::SoundRef sound = kit ? sb::SoundRef{120, 64, 0} : sb::SoundRef{121, 64, 0};
  const int beats = seed % 2 ? 3 : 4;
  const int64_t bar = beats * vantor::style_records::TPB;
  const int us = 60'000'000 / tempo;
  std::vector<px::SmfEvent> events = {
      {0, {0xFF, 0x58, 0x04, static_cast<std::uint8_t>(beats), 0x02, 0x18, 0x08}},
      {0, {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(us >> 16), static_cast<std::uint8_t>(us >> 8),
           static_cast<std::uint8_t>(us)}},
      {0, {0xB9, 0x00, static_cast<std::uint8_t>(sound[0])}},
      {0, {0xB9, 0x20, static_cast<std::uint8_t>(sound[1])}},
      {0, {0xC9, static_cast<std::uint8_t>(sound[2])}},
  };
  for (int b = 0; b < 2; ++b)
    for (const auto& n : demo_pad_phrase(kit, seed)) {
      if (n.tick >= bar) continue;
      const auto key = static_cast<std::uint8_t>(n.key);
      events.push_back({b * bar + n.tick, {0x99, key, static_cast<std::uint8_t>(n.velocity)}});
      events.push_back({b * bar + n.tick + n.length, {0x89, key, 0}});
    }
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });
  return px::tree({{"Root/Pad/Sounds", px::sounds_leaf({{"PAD", sound[0], sound[1], sound[2]}})},
                   {"Root/Pad/Main.mid", px::smf(events, vantor::style_records::TPB, 2 * bar)}});
}

struct DemoBank {
  std::string filename;
  std::string cat;
  const std::vector<std::string>* names;
  int first_slot;  // slot of the first item
  int step;        // slots between items
  int user_lsb = 64;       // styles: the USER sound bank their ACC1 track plays
  bool pad_sounds = false;  // pads: a track record playing a sound of that bank
};

std::shared_ptr<BankFile> make_bank(const DemoBank& demo, const std::string& model, bool tree, int seed) {
  auto bank = std::make_shared<BankFile>(BankFile{.filename = demo.filename, .cat = demo.cat, .model = model});
  const int bank_byte = bank->bank_byte();
  int slot = demo.first_slot;
  for (std::size_t i = 0; i < demo.names->size(); ++i, slot += demo.step) {
    const std::string& name = (*demo.names)[(i + static_cast<std::size_t>(seed)) % demo.names->size()];
    auto e = std::make_shared<Entry>(Entry{.name = name, .slot = slot, .cat = demo.cat});
    const int tempo = 80 + static_cast<int>((i * 7 + static_cast<std::size_t>(seed) * 11) % 80);
    if (tree && demo.cat == "STY") {
      e->tree_raw = vantor::set_store::SharedBytes(demo_style_tree(name, tempo, static_cast<int>(i) + seed));
    } else if (tree && demo.cat == "PAD") {
      e->tree_raw = vantor::set_store::SharedBytes(demo_pad_tree(tempo, static_cast<int>(i) + seed));
    } else if (tree) {
      // A placeholder leaf: a short tag, the category and the name.
      Bytes leaf;
      vantor::bytes::put_text(leaf, "VTRLEAF1");
      vantor::bytes::put_text(leaf, demo.cat);
      vantor::bytes::put_u8(leaf, static_cast<std::uint8_t>(name.size()));
      vantor::bytes::put_text(leaf, name);
      e->tree_raw = vantor::set_store::SharedBytes(std::move(leaf));
    } else {
      vantor::formats::korf::KorfStyle item{.name = name, .bank = bank_byte};
      if (demo.cat == "PCG") item.slot = slot - 1;
      if (demo.cat == "STY") {
        std::tie(item.chunk_main, item.chunk_alt) =
            demo_style_chunks(name, tempo, static_cast<int>(i) + seed, demo.user_lsb);
      } else {
        item.chunk_main = demo.cat == "PAD" && demo.pad_sounds
                              ? demo_pad_chunk(name, tempo, static_cast<int>(i) + seed, demo.user_lsb)
                              : raw_chunk(0x06, name, tempo);
        if (demo.cat == "PAD") item.chunk_alt = raw_chunk(0x07, name, tempo);
      }
      e->korf = std::move(item);
    }
    bank->entries.push_back(std::move(e));
  }
  bank->dirty = true;
  return bank;
}

// Deterministic sample-like bytes.
std::string sample_bytes(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  unsigned v = seed * 2654435761u + 1;
  for (auto& c : out) {
    v = v * 1103515245u + 12345u;
    c = static_cast<char>(v >> 16);
  }
  return out;
}

void write_samples(const fs::path& root) {
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {"MULTISMP/RAM.KMP", 4096},
      {"PCM/PIANO_C4.PCM", 48 * 1024},
      {"PCM/PAD_WARM.PCM", 96 * 1024},
      {"PCM/KICK.PCM", 12 * 1024},
  };
  unsigned seed = 1;
  for (const auto& [rel, size] : files)
    vantor::safe_io::atomic_write_bytes(root / rel, sample_bytes(size, seed++), {.backup = false});
}

// The sample pool: a Pa3X-layout RAM.KMP with real PCM. Its multisample
// "DEMO PNO" has two zones, a 220 Hz sine at 22050 Hz rooted at A3 (keys up
// to 59) and a 440 Hz sine at 44100 Hz rooted at A4 (keys 60 up); its drum
// group plays a decaying noise burst. The first USER sound (USER01.PCG,
// program 0) plays the multisample and the first USER drum kit
// (USERDK01.PCG, program 0) the drum group on key 36.
namespace pool = vantor::formats::kmp_pool;
namespace psd = vantor::formats::pool_sound;
const std::string kDemoMultisample = psd::hash_of("DEMO PNO");
const std::string kDemoGroup = psd::hash_of("DEMO KCK");

std::vector<std::int16_t> sine(double hz, int rate, double seconds) {
  std::vector<std::int16_t> v(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<std::int16_t>(std::lround(26000.0 * std::sin(2.0 * 3.14159265358979 * hz * static_cast<double>(i) / rate)));
  return v;
}

std::vector<std::int16_t> noise_burst(int rate, double seconds) {
  std::vector<std::int16_t> v(static_cast<std::size_t>(rate * seconds));
  unsigned x = 12345;
  for (std::size_t i = 0; i < v.size(); ++i) {
    x = x * 1103515245u + 12345u;
    const double env = std::exp(-6.0 * static_cast<double>(i) / static_cast<double>(v.size()));
    v[i] = static_cast<std::int16_t>((static_cast<int>((x >> 16) & 0xFFFF) - 32768) * 0.7 * env);
  }
  return v;
}

void write_demo_pool(const fs::path& root) {
  pool::PoolImage p{.layout = pool::Layout::pa3x, .srec = 99};
  p.samples.push_back({.sample_rate = 44100, .channels = 1, .pcm = pool::pcm16_be(sine(440.0, 44100, 2.0))});
  p.samples.push_back({.sample_rate = 22050, .channels = 1, .pcm = pool::pcm16_be(sine(220.0, 22050, 2.0))});
  p.samples.push_back({.sample_rate = 44100, .channels = 1, .pcm = pool::pcm16_be(noise_burst(44100, 0.4))});
  p.zones.push_back(pool::zone_row(false, 1, 59, 57));
  p.zones.push_back(pool::zone_row(false, 0, 127, 69));
  p.ms.push_back(pool::ms_record(false, kDemoMultisample, 0, 2));
  p.groups.push_back(pool::group_record(false, false, kDemoGroup, 2, 0xFFFF));
  const Bytes file = pool::write_pool(p);
  vantor::safe_io::atomic_write_bytes(root / "MULTISMP" / "RAM.KMP", std::string(file.begin(), file.end()), {.backup = false});
}

// Points program 0 of USER01.PCG and USERDK01.PCG at the demo pool: the
// KORF item's main chunk, or in a Pa5X SET the leaf itself.
void use_demo_pool(SetStore& set) {
  for (const auto& bank : set.banks) {
    Bytes data;
    if (bank->filename == "USER01.PCG") {
      data = psd::make_instrument({kDemoMultisample});
    } else if (bank->filename == "USERDK01.PCG") {
      data = psd::make_kit({.keys = {{36, {0, 1}}}, .layers = {{.live = true, .group = 0, .group_hash = kDemoGroup}}});
    } else {
      continue;
    }
    const auto e = bank->entry_at(1);
    if (!e) continue;
    const Bytes chunk = psd::stored_chunk(vantor::bytes::view(data));
    if (e->korf) {
      e->korf->chunk_main = chunk;
    } else {
      e->tree_raw = vantor::set_store::SharedBytes(chunk);
    }
  }
}

// --- Demo performances and sounds ------------------------------------------

// The keyboard tracks of a demo performance: UPPER1 plays the first USER
// sound (the demo pool's multisample), LOWER a factory sound.
constexpr sb::SoundRef kLeadSound = {121, 64, 0};
sb::SoundRef lower_sound(int i) { return {121, 0, 48 + i % 4}; }

// Gives the performances of `set` their keyboard-track blocks.
void use_performance_tracks(SetStore& set) {
  for (const auto& bank : set.banks) {
    if (bank->cat != "PRF") continue;
    int i = 0;
    for (const auto& e : bank->entries)
      if (e->korf) e->korf->chunk_main = sb::performance_chunk({{0, kLeadSound}, {3, lower_sound(i++)}});
  }
}

// Gives the keyboard sets of a Pa5X `set` a tree with their sounds.
void use_keyboard_set_sounds(SetStore& set) {
  for (const auto& bank : set.banks) {
    if (bank->cat != "PRF") continue;
    int i = 0;
    for (const auto& e : bank->entries) {
      const auto low = lower_sound(i++);
      const std::vector<px::TreeSound> sounds = {{"UPPER1", kLeadSound[0], kLeadSound[1], kLeadSound[2]},
                                                 {"LOWER", low[0], low[1], low[2]}};
      e->tree_raw = vantor::set_store::SharedBytes(px::tree({{"Root/Performance/Sounds", px::sounds_leaf(sounds)}}));
    }
  }
}

SetStore demo_pa4x() {
  SetStore set{.name = "DEMO.SET", .model = "PA4X"};
  const std::vector<DemoBank> demos = {
      {"FAVORITE01.STY", "STY", &kStyleNames, 1, 1},  {"FAVORITE02.STY", "STY", &kStyleNames, 3, 2},
      {"USER01.STY", "STY", &kStyleNames, 1, 5},      {"USER02.STY", "STY", &kStyleNames, 10, 3},
      {"USER01.PRF", "PRF", &kPerformanceNames, 1, 1}, {"USER02.PRF", "PRF", &kPerformanceNames, 5, 6},
      {"USER03.PRF", "PRF", &kPerformanceNames, 1, 2}, {"USER01.PAD", "PAD", &kPadNames, 1, 1},
      {"USER02.PAD", "PAD", &kPadNames, 9, 9},         {"USER03.PAD", "PAD", &kPadNames, 2, 3},
      {"USER01.PCG", "PCG", &kSoundNames, 1, 1},       {"USER02.PCG", "PCG", &kSoundNames, 17, 10},
      {"USERDK01.PCG", "PCG", &kDrumKitNames, 1, 1},   {"USERDK02.PCG", "PCG", &kDrumKitNames, 33, 5},
  };
  int seed = 0;
  for (const auto& demo : demos) set.banks.push_back(make_bank(demo, set.model, false, seed++));
  use_demo_pool(set);
  use_demo_pads(set);
  use_performance_tracks(set);
  return set;
}

SetStore demo_gig() {
  SetStore set{.name = "GIG.SET", .model = "PA4X"};
  const std::vector<DemoBank> demos = {
      {"FAVORITE03.STY", "STY", &kStyleNames, 1, 1, 66}, {"USER01.STY", "STY", &kStyleNames, 2, 5, 66},
      {"USER03.STY", "STY", &kStyleNames, 1, 2, 66},     {"USER04.PRF", "PRF", &kPerformanceNames, 1, 1},
      {"USER04.PAD", "PAD", &kPadNames, 1, 2, 66, true},         {"USER03.PCG", "PCG", &kSoundNames, 1, 1},
  };
  int seed = 5;
  for (const auto& demo : demos) set.banks.push_back(make_bank(demo, set.model, false, seed++));
  return set;
}

SetStore demo_pa5x() {
  SetStore set{.name = "DEMO5X.KST", .model = "PA5X"};
  const std::vector<DemoBank> demos = {
      {"FAVORITE01.STG", "STY", &kStyleNames, 1, 1}, {"USER01.STG", "STY", &kStyleNames, 2, 3},
      {"USER01.KSC", "PRF", &kPerformanceNames, 1, 1}, {"USER02.KSC", "PRF", &kPerformanceNames, 4, 4},
      {"USER01.PDC", "PAD", &kPadNames, 1, 1},         {"USER02.PDC", "PAD", &kPadNames, 5, 2},
      {"USER01.PCG", "PCG", &kSoundNames, 1, 1},       {"USERDK01.PCG", "PCG", &kDrumKitNames, 1, 2},
  };
  int seed = 0;
  for (const auto& demo : demos) set.banks.push_back(make_bank(demo, set.model, true, seed++));
  use_demo_pool(set);
  use_keyboard_set_sounds(set);
  return set;
}

void write_demo(SetStore set, const fs::path& folder) {
  sr::save_set(set, {.folder = folder, .backup = false});
  write_samples(folder);
  write_demo_pool(folder);
  std::puts(folder.string().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);  // progress lines would only clutter the output
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n  writes OUTPUT_FOLDER/DEMO.SET and GIG.SET (PA4X) and OUTPUT_FOLDER/DEMO5X.KST (PA5X)\n",
                 argc > 0 ? argv[0] : "make_demo_set");
    return 2;
  }
  try {
    const fs::path out(argv[1]);
    write_demo(demo_pa4x(), out / "DEMO.SET");
    write_demo(demo_gig(), out / "GIG.SET");
    write_demo(demo_pa5x(), out / "DEMO5X.KST");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_demo_set: %s\n", e.what());
    return 1;
  }
  return 0;
}
