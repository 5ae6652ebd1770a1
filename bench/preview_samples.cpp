// Preview sample sources: the sample map and preloading of a sound from a
// 64 MB pool (cold: nothing cached; warm: lists and samples cached), parsing
// a DLS bank, and the mixer rendering one 512-frame block at 32, 64 and 128
// voices against the real-time budget of a block (512 / 44100 s = 11.6 ms).
// Each figure runs beside its floor, the least work that gives the same
// result, and reports the ratio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "pool_set.h"
#include "vantor/factory_kits.h"
#include "vantor/formats/kmp_pool.h"
#include "vantor/formats/pool_sound.h"
#include "vantor/pad_sampler.h"
#include "vantor/pad_samples.h"
#include "vantor/set_store.h"

namespace {

namespace fs = std::filesystem;
namespace kp = vantor::formats::kmp_pool;
namespace ps = vantor::formats::pool_sound;
using vantor::bytes::Bytes;

// A SET folder with a 64 MB pool of 64 one-megabyte samples and a USER
// sound whose multisample spreads 16 of them over the keyboard.
vantor::bench::PoolSet& pool() {
  static vantor::bench::PoolSet p("vantor_bench_pool.SET", 64, 4);
  return p;
}

// Seconds per call of `fn`, over `n` calls.
template <class Fn>
double per_call(int64_t n, Fn&& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < n; ++i) fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / static_cast<double>(std::max<int64_t>(n, 1));
}

// Runs the figure under the benchmark's loop, then its floor as many times,
// and reports the floor and the ratio.
template <class Fn, class Floor>
void with_floor(benchmark::State& state, Fn&& fn, Floor&& floor) {
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) fn();
  const double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
                      static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  const double f = per_call(state.iterations(), floor);
  state.counters["floor_us"] = f * 1e6;
  state.counters["x_floor"] = each / f;
}

// The floor of both sample-map figures: reading the pool file once (the map
// reads it on every call).
void read_pool() { benchmark::DoNotOptimize(kp::read_pool_file(kp::pool_path(pool().root.string())).data.data()); }

void sample_map_cold(benchmark::State& state) {
  with_floor(state, [] {
    vantor::pad_samples::detail::reset_caches();
    const auto m = vantor::pad_samples::sample_map(pool().set.get(), vantor::pad_sampler::SoundRef{121, 64, 0});
    benchmark::DoNotOptimize(vantor::pad_samples::preload(m));
  }, read_pool);
}

void sample_map_warm(benchmark::State& state) {
  const auto m0 = vantor::pad_samples::sample_map(pool().set.get(), vantor::pad_sampler::SoundRef{121, 64, 0});
  vantor::pad_samples::preload(m0);
  with_floor(state, [] {
    const auto m = vantor::pad_samples::sample_map(pool().set.get(), vantor::pad_sampler::SoundRef{121, 64, 0});
    benchmark::DoNotOptimize(vantor::pad_samples::preload(m));
  }, read_pool);
}

// A bank like the Windows one in shape: 128 melodic programs and 9 kits,
// 4 regions each, over 256 waves of 20,000 frames.
Bytes dls_bank() {
  auto chunk = [](const std::string& id, const Bytes& d) {
    Bytes o(id.begin(), id.end());
    vantor::bytes::put_u32be(o, 0);
    const auto n = static_cast<std::uint32_t>(d.size());
    for (int i = 0; i < 4; ++i) o[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    o.insert(o.end(), d.begin(), d.end());
    if (d.size() % 2) o.push_back(0);
    return o;
  };
  auto list = [&](const std::string& type, const Bytes& kids) {
    Bytes d(type.begin(), type.end());
    d.insert(d.end(), kids.begin(), kids.end());
    return chunk("LIST", d);
  };
  auto le = [](Bytes& o, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) o.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  Bytes lins;
  for (int i = 0; i < 137; ++i) {
    Bytes insh;
    le(insh, 4, 4);
    le(insh, i < 128 ? 0 : vantor::factory_kits::F_DRUMS, 4);
    le(insh, i < 128 ? i : vantor::factory_kits::GS_KITS[i - 128], 4);
    Bytes lrgn;
    for (int r = 0; r < 4; ++r) {
      Bytes rgnh, wsmp, wlnk;
      le(rgnh, r * 32, 2), le(rgnh, r * 32 + 31, 2), le(rgnh, 0, 8);
      le(wsmp, 20, 4), le(wsmp, r * 32 + 16, 2), le(wsmp, 0, 2), le(wsmp, 0, 4), le(wsmp, 0, 4), le(wsmp, 1, 4);
      le(wsmp, 16, 4), le(wsmp, 0, 4), le(wsmp, 1000, 4), le(wsmp, 10000, 4);
      le(wlnk, 0, 8), le(wlnk, (i * 4 + r) % 256, 4);
      Bytes kids = chunk("rgnh", rgnh);
      for (const auto& c : {chunk("wsmp", wsmp), chunk("wlnk", wlnk)}) kids.insert(kids.end(), c.begin(), c.end());
      const Bytes rg = list("rgn ", kids);
      lrgn.insert(lrgn.end(), rg.begin(), rg.end());
    }
    Bytes kids = chunk("insh", insh);
    const Bytes l = list("lrgn", lrgn);
    kids.insert(kids.end(), l.begin(), l.end());
    const Bytes ins = list("ins ", kids);
    lins.insert(lins.end(), ins.begin(), ins.end());
  }
  Bytes wvpl, ptbl;
  le(ptbl, 8, 4), le(ptbl, 256, 4);
  Bytes data(40000, 0x10);
  for (int w = 0; w < 256; ++w) {
    le(ptbl, static_cast<std::uint32_t>(wvpl.size()), 4);
    Bytes fmt;
    le(fmt, 1, 2), le(fmt, 1, 2), le(fmt, 22050, 4), le(fmt, 44100, 4), le(fmt, 2, 2), le(fmt, 16, 2);
    Bytes kids = chunk("fmt ", fmt);
    const Bytes d = chunk("data", data);
    kids.insert(kids.end(), d.begin(), d.end());
    const Bytes wave = list("wave", kids);
    wvpl.insert(wvpl.end(), wave.begin(), wave.end());
  }
  Bytes body{'D', 'L', 'S', ' '};
  for (const auto& c : {list("lins", lins), chunk("ptbl", ptbl), list("wvpl", wvpl)}) body.insert(body.end(), c.begin(), c.end());
  Bytes out{'R', 'I', 'F', 'F'};
  le(out, static_cast<std::uint32_t>(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

const Bytes& bank_bytes() {
  static const Bytes b = dls_bank();
  return b;
}

// The floor of the parse: copying the bank's bytes, which the parser owns.
void dls_parse(benchmark::State& state) {
  with_floor(state, [] { benchmark::DoNotOptimize(vantor::factory_kits::Dls(bank_bytes()).regions(0, false).size()); },
             [] {
               Bytes copy = bank_bytes();
               benchmark::DoNotOptimize(copy.data());
             });
  state.counters["bank_MB"] = static_cast<double>(bank_bytes().size()) / 1e6;
}

std::vector<vantor::pad_sampler::Voice> voices(int n) {
  auto buf = std::make_shared<const std::vector<float>>(10 * vantor::pad_sampler::OUT_SR, 0.01f);
  std::vector<vantor::pad_sampler::Voice> v;
  for (int i = 0; i < n; ++i) v.push_back({buf, 0.0, std::pow(2.0, (i % 24 - 12) / 12.0), 0.1, 36 + i % 48, -1, {1.0, 0.5}});
  return v;
}

constexpr double kBlockSeconds = 512.0 / vantor::pad_sampler::OUT_SR;

// The floor of a render: adding each voice's frames at step 1, no
// interpolation, pan or release.
void mixer_render(benchmark::State& state) {
  auto v = voices(static_cast<int>(state.range(0)));
  std::vector<float> out(2 * 512);
  double worst = 0;
  with_floor(state, [&] {
    const auto t0 = std::chrono::steady_clock::now();
    vantor::pad_sampler::Sampler::mix(v, out.data(), 512);
    worst = std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(out.data());
    for (auto& x : v) x.position = 0.0;  // keep every voice playing
  }, [&] {
    std::fill(out.begin(), out.end(), 0.0f);
    for (const auto& x : v)
      for (int f = 0; f < 512; ++f) out[2 * f] += (*x.buffer)[f] * 0.1f;
    benchmark::DoNotOptimize(out.data());
  });
  state.counters["worst_of_budget"] = worst / kBlockSeconds;
  state.counters["budget_us"] = kBlockSeconds * 1e6;
}

}  // namespace

BENCHMARK(sample_map_cold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(sample_map_warm)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(dls_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(mixer_render)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);
