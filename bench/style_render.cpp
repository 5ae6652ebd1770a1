// Style preview decoding: decode_entry of a large synthetic style (16
// elements of 12 chord sequences, 200 patterns of 2,000 events) and one
// render of its first variation, which is what the mini player waits for
// before it can play. The floor is a memcpy of the same chunk bytes, timed
// in the same run; the ratio is printed as a counter. Goal: under 20 ms.
// Also a capped render of a damaged style (see BM_capped_render).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "vantor/set_store.h"
#include "vantor/style_build.h"
#include "vantor/style_render.h"

namespace {

namespace sb = vantor::style_build;
namespace sr = vantor::style_render;

constexpr int64_t kBar = 4 * sr::TPB;

sb::StyleSpec large_style() {
  sb::StyleSpec spec{.name = "Bench Large", .tempo = 120};
  for (int p = 0; p < 200; ++p) {
    sb::Stream s;
    for (int n = 0; n < 1000; ++n) {  // 1,000 notes: 2,000 events over four bars
      const int64_t t = n * (4 * kBar / 1000);
      const int key = 36 + (n * 7 + p) % 48;
      s.note_on(t, key, 40 + (n % 80));
      s.note_off(t + 3, key);
    }
    spec.patterns.push_back({.kind = 0, .ticks = 4 * kBar, .stream = s.finish(4 * kBar)});
  }
  for (int e = 0; e < 16; ++e) {
    sb::ElementSpec el;
    for (int t = 0; t < 8; ++t) el.tracks.push_back({100, t < 2 ? 120 : 121, 0, t});
    for (int q = 0; q < 12; ++q) {
      sb::SequenceSpec seq{.ticks = 4 * kBar};
      sb::Stream markers;
      for (int i = 0; i < 8; ++i) {
        markers.item_start(0, i).item_stop(4 * kBar, i);
        seq.items.push_back({0, i});
        seq.pattern_ids.push_back(1 + (e * 12 * 8 + q * 8 + i) % 200);
      }
      seq.stream = markers.finish(4 * kBar);
      el.seqs.push_back(std::move(seq));
    }
    spec.elements.push_back(std::move(el));
  }
  spec.mask = 0xFFFF;
  return spec;
}

struct Fixture {
  vantor::set_store::Entry entry;
  std::vector<std::uint8_t> bytes;  // both chunks, for the floor
  Fixture() {
    auto main = sb::main_chunk(large_style());
    auto alt = sb::settings_chunk({.tempo = 120, .volumes = std::array<int, 8>{100, 100, 100, 100, 100, 100, 100, 100}});
    bytes = main;
    bytes.insert(bytes.end(), alt.begin(), alt.end());
    entry.name = "Bench Large";
    entry.cat = "STY";
    entry.korf = vantor::formats::korf::KorfStyle{.name = entry.name, .chunk_main = std::move(main), .chunk_alt = std::move(alt)};
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The memcpy of the chunk bytes, averaged over enough copies to be measurable.
double memcpy_floor() {
  const auto& src = fixture().bytes;
  std::vector<std::uint8_t> dst(src.size());
  constexpr int kCopies = 200;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kCopies; ++i) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  return seconds_since(t0) / kCopies;
}

void report(benchmark::State& state, double total_seconds) {
  const double per = total_seconds / static_cast<double>(state.iterations());
  const double floor = memcpy_floor();
  state.counters["bytes"] = static_cast<double>(fixture().bytes.size());
  state.counters["ms"] = per * 1e3;
  state.counters["memcpy_floor_us"] = floor * 1e6;
  state.counters["ratio"] = per / floor;
}

void BM_decode_entry_and_render(benchmark::State& state) {
  auto entry = fixture().entry;
  int64_t events = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto style = sr::decode_entry(entry);
    const sr::Render r = sr::render_variation(*style, 0);
    events = static_cast<int64_t>(r.events.size());
    benchmark::DoNotOptimize(r.events.data());
  }
  report(state, seconds_since(t0));
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_decode_entry_and_render)->Unit(benchmark::kMillisecond);

void BM_decode_entry(benchmark::State& state) {
  auto entry = fixture().entry;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(sr::decode_entry(entry));
  report(state, seconds_since(t0));
}
BENCHMARK(BM_decode_entry)->Unit(benchmark::kMillisecond);

void BM_render_variation(benchmark::State& state) {
  auto entry = fixture().entry;
  const auto style = sr::decode_entry(entry);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(sr::render_variation(*style, 0));
  report(state, seconds_since(t0));
}
BENCHMARK(BM_render_variation)->Unit(benchmark::kMillisecond);

// A damaged style whose stored lengths ask for billions of messages, in the
// two shapes that cost most: notes in every chord sequence (the first is
// cut) and controllers only (a player looks at every sequence for a note).
// Timed: what a Play waits for, the decode, the render of the part and its
// track sounds (which look at the element's sequences). The floor is
// writing the same number of messages straight into a render, in the same
// run. Goal: under 200 ms in a Release build.
void BM_capped_render(benchmark::State& state) {
  const bool notes = state.range(0) != 0;
  vantor::set_store::Entry entry{.name = "Runaway", .cat = "STY"};
  entry.korf = vantor::formats::korf::KorfStyle{.name = entry.name,
                                                 .chunk_main = sb::main_chunk(sb::runaway_style("Runaway", notes, 12))};
  int64_t events = 0;
  bool cut = false;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto style = sr::decode_entry(entry);
    const sr::Render r = sr::render_variation(*style, 0);
    benchmark::DoNotOptimize(sr::track_sounds(entry, style.get(), 0));
    events = static_cast<int64_t>(r.events.size());
    cut = r.cut;
    benchmark::DoNotOptimize(r.events.data());
  }
  const double per = seconds_since(t0) / static_cast<double>(state.iterations());
  // The floor: the same count of messages written into a render directly.
  constexpr int kFills = 20;
  const auto f0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kFills; ++i) {
    sr::Render r;
    r.events.reserve(static_cast<size_t>(events));
    for (int64_t k = 0; k < events; ++k) r.events.push_back({k / 8, static_cast<int>(k % 8), {0x90, 60, 100}});
    benchmark::DoNotOptimize(r.events.data());
    benchmark::ClobberMemory();
  }
  const double floor = seconds_since(f0) / kFills;
  state.counters["chunk_bytes"] = static_cast<double>(entry.korf->chunk_main->size());
  state.counters["events"] = static_cast<double>(events);
  state.counters["cut"] = cut ? 1 : 0;
  state.counters["ms"] = per * 1e3;
  state.counters["floor_ms"] = floor * 1e3;
  state.counters["ratio"] = per / floor;
}
BENCHMARK(BM_capped_render)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
