// The grid view on a large SET: the PA5X layout with every user bank full,
// plus 200 banks of 128 entries outside the layout (so the styles section
// also gets the extra tab). Time and Tcl calls of a tile click, a page step,
// a bank switch (in a standard tab and in the extra tab), a tab switch and a
// restyle. Each figure is the view's work and Tk's redraw (`update`). The
// page step and bank switch run once more, on a full PA4X SET (every bank of
// the layout full) and on the large PA5X SET, each against its floor in the
// same run: the bare Tcl configure calls that give the same tiles their new
// texts and colours, plus `update`. Needs a display (run under xvfb-run).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "paired.h"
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
  explicit Host(tk::Interp& ip, std::string model = "PA5X") : ip_(ip), model_(std::move(model)) {}
  tk::Interp& root_interp() override { return ip_; }
  std::string target_model_id() const override { return model_; }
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
  std::string model_;
};

// Every bank of the model's layout full; `extra` more style banks of 128
// entries outside the layout.
std::shared_ptr<set_store::SetStore> large_set(const std::string& model = "PA5X", int extra = 200) {
  auto s = std::make_shared<set_store::SetStore>();
  s->name = "BIG.KST";
  s->root = "/sets/BIG.KST";
  s->model = model;
  auto fill = [&](const std::string& file, const std::string& cat, int slots) {
    auto b = std::make_shared<set_store::BankFile>(set_store::BankFile{
        .filename = file, .cat = cat, .filepath = "/disk", .model = model, .fmt = model == "PA5X" ? "tree" : "korf"});
    for (int i = 1; i <= slots; ++i)
      b->entries.push_back(std::make_shared<set_store::Entry>(
          set_store::Entry{.name = fmt::format("{} {:03d}", file.substr(0, file.find('.')), i), .slot = i, .cat = cat}));
    s->banks.push_back(b);
  };
  const auto layout = layouts::layout_for_model(model);
  for (const auto& [cat, sec] : layout->sections)
    for (const auto& def : sec.banks()) fill(def.file, cat, def.slots);
  for (int i = 1; i <= extra; ++i) fill(fmt::format("EXTRA{:03d}.STG", i), "STY", 128);
  return s;
}

struct Fixture {
  tk::Interp ip;
  Host host;
  std::unique_ptr<GridView> view;

  explicit Fixture(const std::string& model = "PA5X", int extra = 200) : host(ip, model) {
    host.set = large_set(model, extra);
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

// What the tiles show: per tile the frame's colours and the two labels'
// texts and colours, read back from Tk.
struct TileLook {
  std::string path, name, num;
  std::string bg, border, name_text, name_fg, num_text, num_fg;
};

std::vector<TileLook> tile_looks(Fixture& f) {
  std::vector<TileLook> out;
  auto get = [&](const std::string& w, const char* opt) { return f.ip.call(w, "cget", opt).str(); };
  for (const auto& t : f.view->tiles) {
    if (!t->shown()) continue;
    out.push_back({t->path, t->name, t->num, get(t->path, "-background"), get(t->path, "-highlightbackground"),
                   get(t->name, "-text"), get(t->name, "-foreground"), get(t->num, "-text"),
                   get(t->num, "-foreground")});
  }
  return out;
}

// The floor of a view change: the bare configure calls that give the tiles
// `look`, and `update`.
void paint_tiles(Fixture& f, const std::vector<TileLook>& look) {
  for (const auto& t : look) {
    f.ip.call(t.path, "configure", "-background", t.bg, "-highlightbackground", t.border, "-highlightcolor", t.border);
    f.ip.call(t.name, "configure", "-text", t.name_text, "-background", t.bg, "-foreground", t.name_fg);
    f.ip.call(t.num, "configure", "-text", t.num_text, "-background", t.bg, "-foreground", t.num_fg);
  }
  f.ip.update();
}

// A change between two states of the view on the full PA4X SET, `go(0)` and
// `go(1)` in turn, against its floor. Each timed half flips what the screen
// shows: the work moves the view to the other state, the floor paints the
// tiles of the state that the screen does not show.
template <class F>
void measure_paired(benchmark::State& state, Fixture& f, F go) {
  std::vector<TileLook> looks[2];
  for (int k : {1, 0}) {
    go(k);
    f.ip.update();
    looks[k] = tile_looks(f);
  }
  if (looks[0].empty() || looks[0].size() != looks[1].size()) state.SkipWithError("no page of tiles");
  int shown = 0;  // the state on the screen
  int view_at = 0;
  uint64_t calls = 0;
  vantor::bench::Paired p;
  for (auto _ : state) {
    p.step(
        state,
        [&] {
          view_at = 1 - view_at;
          const uint64_t before = f.ip.call_count();
          go(view_at);
          calls += f.ip.call_count() - before;
          f.ip.update();
          shown = view_at;
        },
        [&] {
          shown = 1 - shown;
          paint_tiles(f, looks[shown]);
        });
  }
  p.report(state);
  state.counters["tcl_calls"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
  state.counters["tiles"] = static_cast<double>(looks[0].size());
}

// On the full PA4X SET (8 tiles a page) and on the large PA5X SET above (10
// tiles a page, 200 banks outside the layout).
void BM_page_step_paired(benchmark::State& state, const char* model) {
  const bool pa4x = std::string(model) == "PA4X";
  Fixture f(model, pa4x ? 0 : 200);
  f.view->show_bank(pa4x ? "USER01.STY" : "FAVORITE01.STG");
  measure_paired(state, f, [&](int k) { f.view->page_step(k == 1 ? 1 : -1); });
}

void BM_bank_switch_paired(benchmark::State& state, const char* model) {
  const bool pa4x = std::string(model) == "PA4X";
  Fixture f(model, pa4x ? 0 : 200);
  const char* banks[2] = {pa4x ? "USER01.STY" : "USER01.STG", pa4x ? "USER02.STY" : "FAVORITE02.STG"};
  measure_paired(state, f, [&](int k) { f.view->show_bank(banks[k]); });
}

BENCHMARK_CAPTURE(BM_page_step_paired, full_pa4x, "PA4X")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(BM_bank_switch_paired, full_pa4x, "PA4X")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(BM_page_step_paired, large_pa5x, "PA5X")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(BM_bank_switch_paired, large_pa5x, "PA5X")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_tile_click)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_page_step)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bank_switch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bank_switch_extra_tab)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tab_switch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_section_switch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_restyle)->Unit(benchmark::kMillisecond);

}  // namespace
