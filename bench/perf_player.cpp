// Performance and sound previews: naming the General MIDI program of 1,000
// sound names (the keyword table walked in order, ICU expressions over the
// Unicode lower case; goal under 50 us a name), and loading a USER sound of a
// 16 MB pool for a preview, cold (nothing cached) and warm (sample lists and
// samples cached). Each runs beside its floor in the same run and prints the
// ratio: for the names, lower-casing them (what every look-up must do
// first); for the loads, the pool reader's own map, preload and sampler,
// which is the least work that gives the same sampler.

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "paired.h"
#include "pool_set.h"
#include "vantor/formats/kmp_pool.h"
#include "vantor/formats/pool_sound.h"
#include "vantor/pad_samples.h"
#include "vantor/perf_player.h"
#include "vantor/set_store.h"
#include "vantor/text.h"

namespace {

namespace fs = std::filesystem;
namespace kp = vantor::formats::kmp_pool;
namespace ps = vantor::formats::pool_sound;
namespace pp = vantor::perf_player;
using vantor::bytes::Bytes;

// 1,000 names of the kinds a SET holds: instrument words in several
// languages, synthesizer words, and names without any keyword (which walk
// the whole table).
const std::vector<std::string>& names() {
  static const std::vector<std::string> out = [] {
    const std::vector<std::string> words = {"Grand Piano", "Clean Gtr",  "Violaçe",     "Strings Pad", "Tenor Sax",
                                            "Kaval Solo",  "Ethno Mix",  "Café Sound",  "Warm",        "Sazi Ören",
                                            "Fretless",    "Juno Brass", "Gajda Duo",   "Ñandú Lead",  "My Sound",
                                            "Organ B3",    "Klarinet",   "Zurna Ritmo", "Choir Ooh",   "Αρμόνικα"};
    std::vector<std::string> v;
    for (int i = 0; i < 1000; ++i) v.push_back(words[static_cast<std::size_t>(i) % words.size()] + " " + std::to_string(i));
    return v;
  }();
  return out;
}

void gm_from_name(benchmark::State& state) {
  vantor::bench::Paired p;
  const auto& ns = names();
  pp::gm_from_name("warm up");  // the table and this thread's matchers
  for (auto _ : state)
    p.step(
        state,
        [&] {
          for (const auto& n : ns) benchmark::DoNotOptimize(pp::gm_from_name(n));
        },
        [&] {
          for (const auto& n : ns) benchmark::DoNotOptimize(vantor::text::lower(n));
        });
  p.report(state);
  state.counters["us_per_name"] = vantor::bench::median(p.work) * 1e6 / static_cast<double>(ns.size());
}
BENCHMARK(gm_from_name)->UseManualTime()->Unit(benchmark::kMillisecond);

// A SET folder with a 16 MB pool of 16 one-megabyte samples and a USER sound
// whose multisample spreads them over the keyboard.
vantor::bench::PoolSet& pool() {
  static vantor::bench::PoolSet p("vantor_bench_perf_player.SET", 16, 1);
  return p;
}

constexpr vantor::pad_sampler::SoundRef kRef = {121, 64, 0};

void load_samples() {
  const auto l = pp::load(pool().set.get(), kRef);
  if (l.mode != "samples") throw std::runtime_error("the bench sound did not load its samples: " + l.reason);
  benchmark::DoNotOptimize(l.sampler.get());
}

void floor_samples() {
  const auto m = vantor::pad_samples::sample_map(pool().set.get(), kRef);
  vantor::pad_samples::preload(m);
  benchmark::DoNotOptimize(std::make_shared<vantor::pad_samples::AnySampler>(m).get());
}

void load_cold(benchmark::State& state) {
  vantor::bench::Paired p;
  for (auto _ : state)
    p.step(
        state,
        [] {
          vantor::pad_samples::detail::reset_caches();
          load_samples();
        },
        [] {
          vantor::pad_samples::detail::reset_caches();
          floor_samples();
        });
  p.report(state);
}
BENCHMARK(load_cold)->UseManualTime()->Unit(benchmark::kMillisecond);

void load_warm(benchmark::State& state) {
  vantor::bench::Paired p;
  load_samples();
  for (auto _ : state) p.step(state, load_samples, floor_samples);
  p.report(state);
}
BENCHMARK(load_warm)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
