// The grid view on a large SET: the PA5X layout with every user bank full,
// plus 200 banks of 128 entries outside the layout (so the styles section
// also gets the extra tab). Time and Tcl calls of a tile click, a page step,
// a bank switch (in a standard tab and in the extra tab), a tab switch and a
// restyle. Each figure is the view's work and Tk's redraw (`update`). Needs a display (run
// under xvfb-run).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <map>
#include <memory>
#include <string>

#include "vantor/gui/grid_view.h"
#include "vantor/gui/themes.h"
#include "vantor/gui/view_host.h"
#include "vantor/layouts.h"
#include "vantor/tk/interp.h"

namespace {

using namespace vantor;
using gui::grid_view::GridView;

class Host : public gui::view_host::ViewHost {
 public:
  explicit Host(tk::Interp& ip) : ip_(ip) {}
  tk::Interp& root_interp() override { return ip_; }
  std::string target_model_id() const override { return "PA5X"; }
  std::shared_ptr<set_store::SetStore> session_set(std::string_view side) const override {
    return side == "A" ? set : nullptr;
  }
  void status_set(std::string_view, std::string_view) override {}
  bool _guard(std::string_view, const std::function<void()>& action) override {
    action();
    return true;
  }
  std::shared_ptr<set_store::SetStore> set;

 private:
  tk::Interp& ip_;
};

std::shared_ptr<set_store::SetStore> large_set() {
  auto s = std::make_shared<set_store::SetStore>();
  s->name = "BIG.KST";
  s->root = "/sets/BIG.KST";
  s->model = "PA5X";
  auto fill = [&](const std::string& file, const std::string& cat, int slots) {
    auto b = std::make_shared<set_store::BankFile>(
        set_store::BankFile{.filename = file, .cat = cat, .filepath = "/disk", .model = "PA5X", .fmt = "tree"});
    for (int i = 1; i <= slots; ++i)
      b->entries.push_back(std::make_shared<set_store::Entry>(
          set_store::Entry{.name = fmt::format("{} {:03d}", file.substr(0, file.find('.')), i), .slot = i, .cat = cat}));
    s->banks.push_back(b);
  };
  const auto layout = layouts::layout_for_model("PA5X");
  for (const auto& [cat, sec] : layout->sections)
    for (const auto& def : sec.banks()) fill(def.file, cat, def.slots);
  for (int i = 1; i <= 200; ++i) fill(fmt::format("EXTRA{:03d}.STG", i), "STY", 128);
  return s;
}

struct Fixture {
  tk::Interp ip;
  Host host{ip};
  std::unique_ptr<GridView> view;

  Fixture() {
    host.set = large_set();
    ip.call("wm", "geometry", ".", "1300x820+0+0");
    view = std::make_unique<GridView>(host, ".");
    ip.call("pack", view->frame, "-fill", "both", "-expand", 1);
    ip.update();
  }
};

// Runs `step(i)` once per iteration and reports the Tcl calls it made.
template <class F>
void measure(benchmark::State& state, Fixture& f, F step) {
  uint64_t calls = 0;
  int i = 0;
  for (auto _ : state) {
    const uint64_t before = f.ip.call_count();
    step(i++);
    calls += f.ip.call_count() - before;
    f.ip.update();  // the redraw is part of what the user waits for
  }
  state.counters["tcl_calls"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
}

void BM_tile_click(benchmark::State& state) {
  Fixture f;
  measure(state, f, [&](int i) { f.view->select_slot(1 + i % 10); });
}

void BM_page_step(benchmark::State& state) {
  Fixture f;
  f.view->show_bank("FAVORITE01.STG");
  measure(state, f, [&](int i) { f.view->page_step(i % 2 == 0 ? 1 : -1); });
}

void BM_bank_switch(benchmark::State& state) {
  Fixture f;
  measure(state, f, [&](int i) { f.view->show_bank(i % 2 == 0 ? "FAVORITE02.STG" : "USER01.STG"); });
}

void BM_bank_switch_extra_tab(benchmark::State& state) {
  Fixture f;
  f.view->show_bank("EXTRA001.STG");
  measure(state, f, [&](int i) { f.view->show_bank(i % 2 == 0 ? "EXTRA150.STG" : "EXTRA001.STG"); });
}

void BM_tab_switch(benchmark::State& state) {
  Fixture f;
  const int extra = static_cast<int>(f.view->groups().size()) - 1;
  measure(state, f, [&](int i) { f.view->show_group(i % 2 == 0 ? extra : 0); });
}

void BM_section_switch(benchmark::State& state) {
  Fixture f;
  measure(state, f, [&](int i) { f.view->show_section(i % 2 == 0 ? "PRF" : "PCG"); });
}

void BM_restyle(benchmark::State& state) {
  Fixture f;
  const gui::themes::ThemePtr themes[2] = {gui::themes::BRIMLOW(), gui::themes::MIDNIGHT_TEAL()};
  measure(state, f, [&](int i) { f.view->restyle(themes[i % 2]); });
}

BENCHMARK(BM_tile_click)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_page_step)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bank_switch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bank_switch_extra_tab)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tab_switch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_section_switch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_restyle)->Unit(benchmark::kMillisecond);

}  // namespace
