// The pad preview as the user waits for it, on DEMO.SET's first pad (the
// pool's two-zone multisample) with the sample caches cleared before every
// open, so each open reads the SET's pool and decodes its samples again.
//
// open_to_first_note: from open_player to the first note-on at the sampler
// (its first voice), 20 opens. The floor is what any window that polls its
// loader every 100 ms must spend: a bare toplevel, one 100 ms timer, then a
// note-on on a sampler made beforehand. Reports the median and p95 of the
// opens and their ratio to the floor.
//
// refresh: one 40 ms display refresh while the pad plays (the counter, the
// length label and the button check, then idle tasks), against one label
// configure and idle tasks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "paired.h"
#include "vantor/formats/set_reader.h"
#include "vantor/gui/pad_mini_deck.h"
#include "vantor/pad_samples.h"

namespace pmd = vantor::gui::pad_mini_deck;
namespace ps = vantor::pad_sampler;

namespace {

struct Demo {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / fmt::format("bench_pad_{}", ::getpid());
  std::shared_ptr<vantor::set_store::SetStore> set;
  std::shared_ptr<vantor::set_store::Entry> pad;
  Demo() {
    std::filesystem::create_directories(dir);
    if (std::system(fmt::format("{} '{}' >/dev/null", VANTOR_MAKE_DEMO_SET, dir.string()).c_str()) != 0) return;
    set = vantor::formats::set_reader::load_set(dir / "DEMO.SET");
    pad = set->find_bank("USER01.PAD", "PAD")->entry_at(1);
  }
  ~Demo() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

bool has_voice(const std::shared_ptr<ps::Sampler>& s) {
  if (!s) return false;
  std::lock_guard g(s->lock);
  return !s->voices.empty();
}

template <class P>
void pump_until(vantor::tk::Interp& tk, P&& pred) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred() && std::chrono::steady_clock::now() < until) {
    tk.update();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

void open_to_first_note(benchmark::State& state) {
  vantor::tk::Interp tk;
  ps::set_output_source([] { return std::make_shared<ps::NullOutput>(); });
  Demo demo;
  if (!demo.pad) return state.SkipWithError("no demo SET");
  vantor::bench::Paired paired;
  for (auto _ : state) {
    vantor::pad_samples::detail::reset_caches();
    std::shared_ptr<pmd::PadMiniDeck> deck;
    paired.step(
        state,
        [&] {
          deck = pmd::open_player(tk, ".", demo.pad, "PA4X", demo.set);
          pump_until(tk, [&] { return has_voice(deck->eng->sampler()); });
        },
        [&] {
          ps::Sampler s(ps::SampleMap{}, std::make_shared<ps::NullOutput>());
          tk.call("toplevel", ".floor");
          bool fired = false;
          auto timer = tk.after(pmd::POLL_MS, [&] { fired = true; });
          pump_until(tk, [&] { return fired; });
          s.voices.push_back({});
          tk.call("destroy", ".floor");
        });
    if (!has_voice(deck->eng->sampler())) return state.SkipWithError("the pad did not play");
    deck->close();
  }
  paired.report(state);
  state.counters["p95_ms"] = percentile(paired.work, 0.95) * 1e3;
  state.counters["poll_ms"] = pmd::POLL_MS;
}
BENCHMARK(open_to_first_note)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void refresh(benchmark::State& state) {
  vantor::tk::Interp tk;
  ps::set_output_source([] { return std::make_shared<ps::NullOutput>(); });
  Demo demo;
  if (!demo.pad) return state.SkipWithError("no demo SET");
  auto deck = pmd::open_player(tk, ".", demo.pad, "PA4X", demo.set);
  pump_until(tk, [&] { return deck->eng->playing(); });
  if (!deck->eng->playing()) return state.SkipWithError("the pad did not play");
  tk.update();
  vantor::bench::Paired paired;
  int n = 0;
  for (auto _ : state) {
    paired.step(
        state,
        [&] {
          deck->_tick_ui();
          tk.update_idletasks();
        },
        [&] {
          tk.call(deck->meter, "configure", "-text", ++n % 2 ? "Meter 4/4" : "Meter 4/4 ");
          tk.update_idletasks();
        });
  }
  paired.report(state);
  state.counters["p95_ms"] = percentile(paired.work, 0.95) * 1e3;
  deck->close();
}
BENCHMARK(refresh)->Iterations(500)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
