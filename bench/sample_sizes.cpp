// The sample-size window's figures: the sample bytes of 8, 32 and 128 USER
// sounds of one bank, each playing its own four samples of a 100 MB pool,
// told from nothing cached (as when the window opens on a SET just loaded).
// The floor is one read of the pool into a buffer of its size, the least
// work that can tell any of the sizes; the ratio must not grow with the
// number of sounds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "paired.h"
#include "vantor/formats/kmp_pool.h"
#include "vantor/formats/pool_sound.h"
#include "vantor/pad_samples.h"
#include "vantor/related_refs.h"
#include "vantor/sample_info.h"
#include "vantor/set_store.h"

namespace {

namespace fs = std::filesystem;
namespace kp = vantor::formats::kmp_pool;
namespace ps = vantor::formats::pool_sound;
using vantor::bytes::Bytes;
using vantor::set_store::BankFile;
using vantor::set_store::Entry;
using vantor::set_store::SetStore;

constexpr int kSounds = 128;
constexpr int kSamplesPerSound = 4;

// A SET folder whose pool holds 512 samples of 200,000 bytes (102 MB), four
// for each of 128 multisamples.
struct Pool {
  fs::path root = fs::temp_directory_path() / fmt::format("vantor_bench_sizes_{}.SET", ::getpid());

  Pool() {
    kp::PoolImage p{.layout = kp::Layout::pa3x, .srec = 99};
    std::vector<std::int16_t> pcm(100'000);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.05));
    const Bytes one = kp::pcm16_be(pcm);
    for (int i = 0; i < kSounds * kSamplesPerSound; ++i) p.samples.push_back({.sample_rate = 44100, .channels = 1, .pcm = one});
    for (int s = 0; s < kSounds; ++s) {
      for (int z = 0; z < kSamplesPerSound; ++z)
        p.zones.push_back(kp::zone_row(false, s * kSamplesPerSound + z, z * 32 + 31, z * 32 + 16));
      p.ms.push_back(kp::ms_record(false, ps::hash_of(fmt::format("MS{}", s)), s * kSamplesPerSound, kSamplesPerSound));
    }
    const Bytes file = kp::write_pool(p);
    fs::create_directories(root / "MULTISMP");
    std::ofstream(root / "MULTISMP" / "RAM.KMP", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  ~Pool() { fs::remove_all(root); }
};

Pool& pool() {
  static Pool p;
  return p;
}

// A SET on the pool whose USER01.PCG holds `n` sounds, one per multisample.
// Made anew for every round, so that no size is known yet.
std::shared_ptr<SetStore> set_of(int n) {
  auto set = std::make_shared<SetStore>(SetStore{.name = "SIZES.SET", .root = pool().root.string(), .model = "PA4X"});
  auto bank = std::make_shared<BankFile>(BankFile{.filename = "USER01.PCG", .cat = "PCG", .filepath = "x"});
  for (int s = 0; s < n; ++s) {
    const std::string name = fmt::format("Sound {}", s);
    auto e = std::make_shared<Entry>(Entry{.name = name, .slot = s + 1, .cat = "PCG"});
    e->korf = vantor::formats::korf::KorfStyle{
        .name = name, .chunk_main = ps::stored_chunk(vantor::bytes::view(ps::make_instrument({ps::hash_of(fmt::format("MS{}", s))})))};
    bank->entries.push_back(e);
  }
  set->banks.push_back(bank);
  return set;
}

void BM_sample_sizes(benchmark::State& state) {
  vantor::related_refs::install();
  const int n = static_cast<int>(state.range(0));
  const std::string path = kp::pool_path(pool().root.string()).string();
  vantor::bench::Paired p;
  int64_t total = 0;
  for (auto _ : state) {
    const auto set = set_of(n);
    const auto& bank = set->banks.front();
    vantor::pad_samples::detail::reset_caches();
    p.step(
        state,
        [&] {
          const auto infos = vantor::sample_info::items_info(*set, bank.get(), bank->entries);
          total = vantor::sample_info::totals(infos).first;
        },
        [&] { benchmark::DoNotOptimize(kp::read_pool_file(path).data.data()); });
  }
  p.report(state);
  state.counters["sample_mb"] = static_cast<double>(total) / 1e6;
  if (total != int64_t{n} * kSamplesPerSound * 200'000) state.SkipWithError("wrong sample total");
}
BENCHMARK(BM_sample_sizes)->Arg(8)->Arg(32)->Arg(128)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
