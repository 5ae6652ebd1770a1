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
struct Pool {
  fs::path root = fs::temp_directory_path() / "vantor_bench_perf_player.SET";
  std::shared_ptr<vantor::set_store::SetStore> set;

  Pool() {
    kp::PoolImage p{.layout = kp::Layout::pa3x, .srec = 99};
    std::vector<std::int16_t> pcm(512 * 1024);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i) * 0.05));
    const Bytes one = kp::pcm16_be(pcm);
    for (int i = 0; i < 16; ++i) p.samples.push_back({.sample_rate = 44100, .channels = 1, .pcm = one});
    for (int z = 0; z < 16; ++z) p.zones.push_back(kp::zone_row(false, z, z * 8 + 7, z * 8 + 4));
    p.ms.push_back(kp::ms_record(false, ps::hash_of("BIG"), 0, 16));
    const Bytes file = kp::write_pool(p);
    fs::create_directories(root / "MULTISMP");
    std::ofstream(root / "MULTISMP" / "RAM.KMP", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    set = std::make_shared<vantor::set_store::SetStore>(vantor::set_store::SetStore{.root = root.string(), .model = "PA4X"});
    auto bank = std::make_shared<vantor::set_store::BankFile>(vantor::set_store::BankFile{.filename = "USER01.PCG", .cat = "PCG"});
    auto e = std::make_shared<vantor::set_store::Entry>(vantor::set_store::Entry{.name = "Big Piano", .slot = 1, .cat = "PCG"});
    e->korf = vantor::formats::korf::KorfStyle{
        .name = "Big Piano", .chunk_main = ps::stored_chunk(vantor::bytes::view(ps::make_instrument({ps::hash_of("BIG")})))};
    bank->entries.push_back(e);
    set->banks.push_back(bank);
  }
  ~Pool() { fs::remove_all(root); }
};

Pool& pool() {
  static Pool p;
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
