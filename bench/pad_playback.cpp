// Pad preview decoding: what the pad window waits for on the Tk thread when
// it opens. decode_pad of a 64-bar G1 to G4 pad and of a 64-bar Pa5X pad
// tree, each of about 20,000 events, against the floor of copying the
// decoded pad's events, timed in turn in the same run (bench/paired.h).
// Goal: a pad under 5 ms. And a flooded Pa5X pad, an 8 MB Main.mid of a
// million notes, which the decoder cuts at its ceiling: its work is bounded
// by the ceiling, not by the file (goal: its ratio to the floor of copying
// the events it keeps no worse than that of the pads above).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "paired.h"
#include "vantor/pa5x_style.h"
#include "vantor/pad_playback.h"
#include "vantor/set_store.h"
#include "vantor/style_build.h"

namespace {

namespace pp = vantor::pad_playback;
namespace px = vantor::pa5x_style;
namespace sb = vantor::style_build;
using vantor::set_store::Entry;

constexpr int64_t kBars = 64;
constexpr int64_t kBar = 4 * pp::TPB;
constexpr int kNotes = 10'000;  // 20,000 events
constexpr int64_t kStep = kBars * kBar / kNotes;

int key_of(int n) { return 36 + (n * 7) % 48; }

Entry g1_pad() {
  sb::StyleSpec spec{.name = "Bench Pad", .tempo = 120};
  sb::Stream phrase;
  for (int n = 0; n < kNotes; ++n) {
    phrase.note_on(n * kStep, key_of(n), 40 + n % 80);
    phrase.note_off(n * kStep + kStep / 2, key_of(n));
  }
  spec.patterns.push_back({.kind = 0, .ticks = kBars * kBar, .stream = phrase.finish(kBars * kBar)});
  sb::ElementSpec el;
  el.tracks.assign(8, {100, 121, 0, 0});
  el.tracks[0] = {100, 121, 64, 3};
  el.seqs.push_back({.ticks = kBars * kBar,
                     .stream = sb::Stream().item_start(0, 0).item_stop(kBars * kBar, 0).finish(kBars * kBar),
                     .items = {{0, 0}},
                     .pattern_ids = {1}});
  spec.elements.push_back(std::move(el));
  Entry e{.name = "Bench Pad", .cat = "PAD"};
  e.korf = vantor::formats::korf::KorfStyle{.name = e.name, .chunk_main = sb::main_chunk(spec)};
  return e;
}

Entry pa5x_pad() {
  std::vector<px::SmfEvent> events = {{0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}},
                                      {0, {0xB9, 0x00, 0x78}},
                                      {0, {0xC9, 0x05}}};
  for (int n = 0; n < kNotes; ++n) {
    const auto key = static_cast<std::uint8_t>(key_of(n));
    events.push_back({n * kStep, {0x99, key, static_cast<std::uint8_t>(40 + n % 80)}});
    events.push_back({n * kStep + kStep / 2, {0x89, key, 0}});
  }
  Entry e{.name = "Bench Pad 5X", .cat = "PAD"};
  e.tree_raw = px::tree({{"Root/Pad/Sounds", px::sounds_leaf({{"PAD", 120, 0, 5}})},
                         {"Root/Pad/Main.mid", px::smf(events, pp::TPB, kBars * kBar)}});
  return e;
}

// One million notes on channel 10, note-on and note-off four bytes each.
constexpr int64_t kFloodNotes = 1'000'000;

Entry flooded_pa5x_pad() {
  px::Bytes track;
  track.reserve(static_cast<size_t>(kFloodNotes * 8 + 4));
  for (int64_t n = 0; n < kFloodNotes; ++n) {
    const auto key = static_cast<std::uint8_t>(key_of(static_cast<int>(n % 1000)));
    track.insert(track.end(), {0x00, 0x99, key, 100, 0x60, 0x89, key, 0});
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  px::Bytes smf = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0x80, 'M', 'T', 'r', 'k'};
  const auto len = static_cast<std::uint32_t>(track.size());
  smf.insert(smf.end(), {static_cast<std::uint8_t>(len >> 24), static_cast<std::uint8_t>(len >> 16),
                         static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)});
  smf.insert(smf.end(), track.begin(), track.end());
  Entry e{.name = "Flooded Pad 5X", .cat = "PAD"};
  e.tree_raw = px::tree({{"Root/Pad/Main.mid", smf}});
  return e;
}

void run(benchmark::State& state, Entry entry, int64_t notes = kNotes) {
  const auto first = pp::decode_pad(entry);
  if (!first || first->notes != notes) {
    state.SkipWithError("the bench pad does not decode to its notes");
    return;
  }
  vantor::bench::Paired p;
  for (auto _ : state) {
    p.step(
        state,
        [&] {
          auto pr = pp::decode_pad(entry);
          benchmark::DoNotOptimize(pr->events.data());
        },
        [&] {
          auto copy = first->events;
          benchmark::DoNotOptimize(copy.data());
        });
  }
  p.report(state);
  state.counters["events"] = static_cast<double>(first->events.size());
}

void BM_decode_pad(benchmark::State& state) { run(state, g1_pad()); }
BENCHMARK(BM_decode_pad)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_decode_pa5x_pad(benchmark::State& state) { run(state, pa5x_pad()); }
BENCHMARK(BM_decode_pa5x_pad)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_decode_flooded_pa5x_pad(benchmark::State& state) { run(state, flooded_pa5x_pad(), pp::MAX_PAD_EVENTS / 2); }
BENCHMARK(BM_decode_flooded_pa5x_pad)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
