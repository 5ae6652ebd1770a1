// The memory strip's refresh on a SET of 53,000 sample files, through the
// strip's real path (the sample count of the format readers, the figures,
// the widgets and the bars) and Tk's redraw (`update`), while the count is
// still running (the figures estimated from the files) and after it (the
// counted usage). The floor is the same refresh of a second strip, on a SET
// without samples;
// `extra_ms` is what the samples add to every poll. Needs a display (run
// under xvfb-run).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "paired.h"
#include "vantor/formats/pcm.h"
#include "vantor/gui/memory_strip.h"
#include "vantor/set_store.h"
#include "vantor/tk/interp.h"

namespace {

using namespace vantor;
using gui::memory_strip::MemoryStrip;
using set_store::SetStore;

class Host : public gui::memory_strip::StripHost {
 public:
  std::string side() const override { return "A"; }
  std::shared_ptr<SetStore> set() const override { return set_; }
  std::string view_model() const override { return "PA4X"; }
  bool restyled() const override { return true; }
  std::string target_model() const override { return "PA4X"; }
  void set_mem_tier(int, const std::string&) override {}
  void status(const std::string&, const std::string&) override {}
  std::shared_ptr<SetStore> set_;
};

std::shared_ptr<SetStore> set_of(int samples) {
  auto s = std::make_shared<SetStore>(SetStore{.name = "BIG.SET", .root = "/sets/BIG.SET", .model = "PA4X"});
  for (int i = 0; i < samples; ++i) {
    const bool kmp = i % 50 == 0;
    const std::string rel = kmp ? fmt::format("MULTISMP/BANK{:03d}/RAM{:05d}.KMP", i / 1000, i)
                                : fmt::format("PCM/BANK{:03d}/SAMPLE NAME {:05d}.PCM", i / 1000, i);
    s->samples.push_back(set_store::SampleFile{
        .path = "/sets/BIG.SET/" + rel, .relpath = rel, .kind = kmp ? "KMP" : "PCM", .size = 20000 + i % 977});
  }
  return s;
}

void BM_memory_refresh(benchmark::State& state, bool counting) {
  formats::pcm::reset_usage_cache();
  formats::pcm::UsageComputer previous;
  if (counting)
    previous = formats::pcm::set_usage_computer(
        [](const std::vector<formats::pcm::SampleSource>& s, std::stop_token stop) {
          while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          return formats::pcm::compute_usage(s, stop);
        });
  {
    tk::Interp ip;
    ip.call("wm", "geometry", ".", "1300x260+0+0");
    // Two strips one above the other: one polls the large SET, the other
    // (the floor) a SET without samples.
    Host host_big, host_none;
    host_big.set_ = set_of(53000);
    host_none.set_ = set_of(0);
    ip.call("frame", ".big");
    ip.call("frame", ".none");
    ip.call("pack", ".big", ".none", "-fill", "both", "-expand", 1);
    MemoryStrip strip(ip, host_big, ".big"), floor_strip(ip, host_none, ".none");
    auto refresh = [&](MemoryStrip& m) {
      m.refresh_memory();
      ip.update();
    };
    for (auto* m : {&strip, &floor_strip}) refresh(*m);  // the first refresh starts the counts
    if (!counting)
      for (const auto& s : {host_big.set_, host_none.set_})
        while (formats::pcm::usage_for_set(s).computing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (auto* m : {&strip, &floor_strip}) refresh(*m);
    const int64_t counts = formats::pcm::counts_started();
    vantor::bench::Paired p;
    for (auto _ : state) p.step(state, [&] { refresh(strip); }, [&] { refresh(floor_strip); });
    if (formats::pcm::counts_started() != counts) state.SkipWithError("a poll started a new count");
    p.report(state);
    state.counters["extra_ms"] = (vantor::bench::median(p.work) - vantor::bench::median(p.floor)) * 1e3;
    state.counters["computing"] = strip.mem_info && strip.mem_info->computing;
  }
  formats::pcm::reset_usage_cache();
  if (counting) formats::pcm::set_usage_computer(previous);
}
BENCHMARK_CAPTURE(BM_memory_refresh, count_running, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_memory_refresh, counted, false)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
