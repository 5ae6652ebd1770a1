// apply_theme over a window of plain Tk widgets: time per application, Tcl
// calls per application and per widget, for the three built-in themes and
// 500, 2,000 and 5,000 widgets. Needs a display (run under xvfb-run).
#include <benchmark/benchmark.h>

#include <string>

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

void BM_apply_theme(benchmark::State& state, const char* theme) {
  Interp ip;
  const int widgets = static_cast<int>(state.range(0));
  build_window(ip, widgets);
  ip.update();
  apply_theme(ip, theme);  // the first application also captures the look and draws rounded images
  ip.update();
  uint64_t calls = 0;
  for (auto _ : state) {
    const uint64_t before = ip.call_count();
    apply_theme(ip, theme);
    calls += ip.call_count() - before;
    ip.update();  // the redraw is part of what the user waits for
  }
  const double per_app = static_cast<double>(calls) / static_cast<double>(state.iterations());
  state.counters["tcl_calls"] = per_app;
  state.counters["calls_per_widget"] = per_app / widgets;
  // Seconds per widget and application (printed with an SI prefix: "3u" is 3 us).
  state.counters["time_per_widget"] = benchmark::Counter(static_cast<double>(state.iterations()) * widgets,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetComplexityN(widgets);
}

BENCHMARK_CAPTURE(BM_apply_theme, brimlow, "Brimlow")
    ->Arg(500)
    ->Arg(2000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(BM_apply_theme, midnight_teal, "Midnight Teal")
    ->Arg(500)
    ->Arg(2000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(BM_apply_theme, classic, "Classic")
    ->Arg(500)
    ->Arg(2000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
