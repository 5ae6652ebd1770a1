// Layout catalogue and memory figures: time to build the whole catalogue, to
// look up an unknown model (a generic layout is built on every call), to list
// the extra banks of a SET of 200 style banks against the PA4X layout, and one
// memory strip refresh (memory_info and every text member) on a SET of 53,000
// sample files, estimated from the files and with exact usage.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "vantor/layouts.h"
#include "vantor/set_store.h"

namespace {

namespace layouts = vantor::layouts;
namespace set_store = vantor::set_store;

void BM_catalogue_build(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(layouts::detail::build_all());
  state.counters["layouts"] = static_cast<double>(layouts::catalogue().LAYOUTS.size());
}
BENCHMARK(BM_catalogue_build)->Unit(benchmark::kMillisecond);

void BM_layout_for_listed_model(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(layouts::layout_for_model("Pa4X"));
}
BENCHMARK(BM_layout_for_listed_model);

void BM_layout_for_unknown_model(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(layouts::layout_for_model("Some Other Keyboard"));
}
BENCHMARK(BM_layout_for_unknown_model)->Unit(benchmark::kMicrosecond);

// 200 style banks: the 39 of the PA4X layout and 161 outside it (numbered
// past the layout's banks, or freely named); each on disk with three entries.
std::shared_ptr<set_store::SetStore> set_of_200_banks() {
  auto s = std::make_shared<set_store::SetStore>();
  s->name = "bench";
  s->model = "PA4X";
  std::vector<std::string> names;
  for (const auto& b : layouts::layout_for_model("PA4X")->section("STY").banks()) names.push_back(b.file);
  for (int i = 1; names.size() < 200; ++i)
    names.push_back(i % 2 ? fmt::format("BANK{:02}.STY", 13 + i) : fmt::format("Styles {}.STY", i));
  for (const auto& n : names) {
    auto b = std::make_shared<set_store::BankFile>();
    b->filename = n;
    b->cat = "STY";
    b->model = "PA4X";
    b->filepath = "/set/STYLE/" + n;
    for (int slot = 1; slot <= 3; ++slot) {
      auto e = std::make_shared<set_store::Entry>();
      e->name = "Style";
      e->slot = slot;
      e->cat = "STY";
      b->entries.push_back(e);
    }
    s->banks.push_back(b);
  }
  return s;
}

void BM_extra_banks_200(benchmark::State& state) {
  const auto s = set_of_200_banks();
  const auto layout = layouts::layout_for_model("PA4X");
  size_t extra = 0;
  for (auto _ : state) {
    auto banks = layouts::extra_banks(s, *layout, "STY");
    extra = banks.size();
    benchmark::DoNotOptimize(banks);
  }
  state.counters["extra"] = static_cast<double>(extra);
}
BENCHMARK(BM_extra_banks_200)->Unit(benchmark::kMicrosecond);

std::shared_ptr<set_store::SetStore> set_of_samples(int count) {
  auto s = std::make_shared<set_store::SetStore>();
  s->name = "bench";
  s->samples.reserve(static_cast<size_t>(count) + 1);
  for (int i = 0; i < count; ++i) {
    const std::string path = fmt::format("MULTISMP/RAM/S{:05}.PCM", i);
    s->samples.push_back({.path = path, .relpath = path, .kind = "PCM", .size = 20000 + i % 5000});
  }
  s->samples.push_back({.path = "MULTISMP/RAM.KMP", .relpath = "RAM.KMP", .kind = "KMP", .size = 65536});
  return s;
}

// One refresh of the memory strip: the figures and every text it shows.
size_t refresh(const std::shared_ptr<set_store::SetStore>& s, const layouts::ModelLayout& layout,
               const layouts::MemoryOptions& opts) {
  const layouts::MemoryInfo m = layouts::memory_info(s, layout, std::nullopt, opts);
  size_t n = 0;
  for (const auto& text : {m.label(), m.used_text(), m.total_text(), m.avail_text(), m.main_overlay(),
                           m.sample_overlay(), m.preload_overlay(), m.badge(true)})
    n += text.size();
  n += static_cast<size_t>(m.available() + m.percent() + m.avail_negative() + m.over());
  n += layouts::flash_fill_colour(m.percent()).size() + layouts::sample_bar_colour(m.fraction()).size();
  return n;
}

void BM_memory_refresh_estimated_53000(benchmark::State& state) {
  const auto s = set_of_samples(53000);
  const auto layout = layouts::layout_for_model("PA5X");
  for (auto _ : state) benchmark::DoNotOptimize(refresh(s, *layout, {.computing = true}));
}
BENCHMARK(BM_memory_refresh_estimated_53000)->Unit(benchmark::kMicrosecond);

void BM_memory_refresh_exact_53000(benchmark::State& state) {
  const auto s = set_of_samples(53000);
  const auto layout = layouts::layout_for_model("PA5X");
  const vantor::formats::pcm::Usage usage{.used = 1200000000, .sample_count = 53000, .noref = 12, .preload = 3000000};
  for (auto _ : state) benchmark::DoNotOptimize(refresh(s, *layout, {.usage = usage}));
}
BENCHMARK(BM_memory_refresh_exact_53000)->Unit(benchmark::kMicrosecond);

}  // namespace
