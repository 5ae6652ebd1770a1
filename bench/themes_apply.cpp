// Theme switches over a 1300x820 window of plain Tk widgets, redraw included,
// against bare Tcl recolouring of the same tree: time per switch, the floor
// and their ratio, Tcl calls per switch and per widget, for the three
// built-in themes and 500, 2,000 and 5,000 widgets. Nine interleaved rounds
// each, so that the medians hold on a busy machine. Needs a display (run
// under xvfb-run).
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "paired.h"
#include "vantor/gui/themes.h"
#include "vantor/tk/interp.h"

namespace {

using vantor::gui::themes::apply_theme;
using vantor::tk::Interp;

// Rows of ten plain widgets (a frame holding labels, buttons, an entry, a
// check button and a canvas), gridded into the root: `count` widgets in all.
void build_window(Interp& ip, int count) {
  static const char* const kinds[] = {"label", "button", "label",  "entry",      "checkbutton",
                                      "label", "button", "canvas", "radiobutton"};
  int made = 0;
  for (int row = 0; made < count; ++row) {
    const std::string frame = ".r" + std::to_string(row);
    ip.call("frame", frame);
    ip.call("grid", frame, "-row", row, "-column", 0, "-sticky", "w");
    ++made;
    for (int i = 0; i < 9 && made < count; ++i, ++made) {
      const std::string w = frame + ".w" + std::to_string(i);
      const std::string kind = kinds[i];
      if (kind == "canvas")
        ip.call(kind, w, "-width", 8, "-height", 8);
      else if (kind == "entry")
        ip.call(kind, w, "-width", 4);
      else
        ip.call(kind, w, "-text", "x");
      ip.call("grid", w, "-row", 0, "-column", i);
    }
  }
}

// A theme switch: `theme` and "Classic" applied in turn, each with Tk's
// redraw (`update`). The floor is bare Tcl recolouring the same widget tree
// (each widget configured once with its colours, alternating) and `update`.
void BM_apply_theme(benchmark::State& state, const char* theme) {
  Interp ip;
  ip.call("wm", "geometry", ".", "1300x820+0+0");
  const int widgets = static_cast<int>(state.range(0));
  build_window(ip, widgets);
  ip.update();
  apply_theme(ip, theme);  // the first application also captures the look and draws rounded images
  ip.update();
  std::vector<std::pair<std::string, bool>> tree;  // every widget, and whether it has a foreground
  for (const auto& row : ip.call("winfo", "children", ".").to_list()) {
    tree.emplace_back(row, false);
    for (const auto& w : ip.call("winfo", "children", row).to_list())
      tree.emplace_back(w, ip.call("winfo", "class", w).str() != "Canvas");
  }
  const char* other = std::string(theme) == "Classic" ? "Brimlow" : "Classic";
  vantor::bench::Paired p;
  uint64_t calls = 0;
  int i = 0;
  for (auto _ : state) {
    const bool odd = i++ % 2;
    p.step(
        state,
        [&] {
          const uint64_t before = ip.call_count();
          apply_theme(ip, odd ? other : theme);
          calls += ip.call_count() - before;
          ip.update();
        },
        [&] {
          const char* bg = odd ? "#202830" : "#d9d9d9";
          const char* fg = odd ? "#e0e8f0" : "#000000";
          for (const auto& [w, has_fg] : tree) {
            if (has_fg)
              ip.call(w, "configure", "-background", bg, "-foreground", fg);
            else
              ip.call(w, "configure", "-background", bg);
          }
          ip.update();
        });
  }
  p.report(state);
  const double per_app = static_cast<double>(calls) / static_cast<double>(state.iterations());
  state.counters["tcl_calls"] = per_app;
  state.counters["calls_per_widget"] = per_app / widgets;
  state.SetComplexityN(widgets);
}

BENCHMARK_CAPTURE(BM_apply_theme, brimlow, "Brimlow")
    ->Arg(500)
    ->Arg(2000)
    ->Arg(5000)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(BM_apply_theme, midnight_teal, "Midnight Teal")
    ->Arg(500)
    ->Arg(2000)
    ->Arg(5000)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(BM_apply_theme, classic, "Classic")
    ->Arg(500)
    ->Arg(2000)
    ->Arg(5000)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Complexity(benchmark::oN);

}  // namespace
