// Welcome artwork: the brushed-metal backdrop at 1920 x 1080 drawn afresh
// (every cache missed), a Gaussian blur of radius 10 on a 400 x 240 panel,
// and one redraw of the whole welcome page at a new size with Tk's `update`.
// Each reports its floor, the least work that gives an image of the same
// kind, measured in the same run, and the ratio of the two.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "vantor/gui/splash_art.h"
#include "vantor/gui/themes.h"
#include "vantor/gui/welcome.h"
#include "vantor/raster.h"
#include "vantor/tk/interp.h"
#include "vantor/tk/photo.h"

namespace {

namespace art = vantor::gui::splash_art;
namespace raster = vantor::raster;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Times `floor` a few times and reports it beside the mean of the timed loop.
template <class Floor>
void report(benchmark::State& state, double total_ms, Floor floor) {
  constexpr int rounds = 5;
  const auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) floor();
  const double floor_ms = ms_since(t0) / rounds;
  const double ms = total_ms / static_cast<double>(state.iterations());
  state.counters["ms"] = ms;
  state.counters["floor_ms"] = floor_ms;
  state.counters["ratio"] = ms / floor_ms;
}

// 128 colours whose textures all differ: cycling through more than the
// caches hold makes every call draw the texture again.
std::string colour(int i) { return fmt::format("#{:02X}0F15", (i % 128) * 2); }

void BM_metal_background_1920x1080_uncached(benchmark::State& state) {
  int i = 0;
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(art::metal_background(1920, 1080, colour(i++)));
    total += ms_since(t0);
  }
  // The floor: one random draw per pixel written into a fresh image.
  report(state, total, [] {
    raster::Random rnd(7);
    raster::Image im(1920, 1080);
    uint8_t* p = im.data();
    for (int k = 0; k < 1920 * 1080; ++k, p += 4) p[0] = p[1] = p[2] = static_cast<uint8_t>(20 + rnd.uniform(-3, 3)), p[3] = 255;
    benchmark::DoNotOptimize(im);
  });
}
BENCHMARK(BM_metal_background_1920x1080_uncached)->Unit(benchmark::kMillisecond)->Iterations(12);

void BM_gaussian_radius_10_on_a_panel(benchmark::State& state) {
  const raster::Image panel = art::metal_background(1920, 1080)->crop({100, 100, 500, 340});
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(raster::gaussian_blur(panel, 10));
    total += ms_since(t0);
  }
  // The floor: a box blur of radius 1 (nine taps), the cheapest smoothing
  // pass over the same pixels.
  report(state, total, [&] { benchmark::DoNotOptimize(raster::box_blur(panel, 1)); });
}
BENCHMARK(BM_gaussian_radius_10_on_a_panel)->Unit(benchmark::kMillisecond);

void BM_glass_panel_400x240(benchmark::State& state) {
  const auto bg = art::background(1920, 1080);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(art::glass(*bg, {100, 100, 500, 340}, 14, {.glow = "#1FC5FF", .pad = 12}));
    total += ms_since(t0);
  }
  report(state, total, [&] { benchmark::DoNotOptimize(raster::gaussian_blur(bg->crop({100, 100, 500, 340}), 10)); });
}
BENCHMARK(BM_glass_panel_400x240)->Unit(benchmark::kMillisecond);

// What the user waits for after resizing the window: the whole welcome page
// drawn at a size whose backdrop is not cached, then Tk's redraw.
void BM_welcome_page_at_a_new_size(benchmark::State& state) {
  vantor::tk::Interp tk;
  vantor::gui::themes::apply_theme(tk, "Brimlow");
  vantor::gui::welcome::WelcomeScreen screen(tk, ".home", {});
  tk.call("pack", ".home", "-fill", "both", "-expand", 1);
  int i = 0;
  double total = 0;
  for (auto _ : state) {
    const int w = 1400 + (i++ % 6) * 16;  // six sizes: more than the backdrop cache holds
    const auto t0 = Clock::now();
    tk.call(screen.canvas(), "configure", "-width", w, "-height", 860);
    tk.update();
    screen.render();
    tk.update();
    total += ms_since(t0);
  }
  // The floor: the same number of pixels handed to Tk and redrawn.
  vantor::tk::Photo photo(tk);
  tk.call("label", ".floor", "-image", photo.name());
  tk.call("place", ".floor", "-x", 0, "-y", 0);
  const raster::Image im(1440, 860, {10, 12, 16, 255});
  report(state, total, [&] {
    art::to_photo(photo, im);
    tk.update();
  });
  state.counters["width"] = static_cast<double>(screen.current_layout().w);
}
BENCHMARK(BM_welcome_page_at_a_new_size)->Unit(benchmark::kMillisecond)->Iterations(12);

}  // namespace
