/*
 * Tests the memory strip in two layers. The first layer is the pure bar builders (flash, sample,
 * preload), which turn a MemoryInfo and a canvas size into canvas items. The second is MemoryStrip
 * itself, built on a live Tk interpreter against a FakeHost that records every usage ask, tier
 * choice and status message. A strip test sets the host's fields first, then calls make(), then
 * drives refresh_memory(), the tier combobox or the event loop. The strip reads the host on each
 * call, so a field changed after make() takes effect at the next refresh or query.
 */
#include "vantor/gui/memory_strip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vantor/gui/themes.h"
#include "vantor/i18n.h"
#include "vantor/tk/interp.h"
#include "pump.h"

namespace vantor::gui::memory_strip {
namespace {

using formats::pcm::Usage;
using formats::pcm::UsageStatus;
using layouts::MemoryInfo;
using set_store::SampleFile;
using tk::Interp;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- bars

MemoryInfo figures(int64_t used, int64_t total) {
  // No tier and a sample count of 0 against a cap of 100, so the sample bar draws only its
  // background unless a test sets these fields.
  return MemoryInfo{.tier = std::nullopt, .used = used, .total = total, .sample_count = 0, .sample_cap = 100};
}

// Keeps the rectangles in drawing order, so index 0 is the background and any later entries are
// fills or gradient segments.
std::vector<BarItem> rects(const BarItems& items) {
  std::vector<BarItem> out;
  for (const auto& i : items)
    if (i.kind == "rectangle") out.push_back(i);
  return out;
}

bool has_text(const BarItems& items) {
  for (const auto& i : items)
    if (i.kind == "text") return true;
  return false;
}

// Worked cases on a 100 px canvas. 50 of 100 gives a 50 px fill. 200 of 100 is clamped to the full
// width. 1 of 1000 is 0.1 px, which truncates to 0, so no fill rectangle is drawn at all.
TEST(FlashBar, fill_width_and_colour_follow_used_against_total) {
  struct Case {
    int64_t used, total;
    int fill;      // expected fill width; 0: no fill rectangle
    double pct;    // expected colour percentage
  };
  const Case cases[] = {
      {50, 100, 50, 50.0},
      {200, 100, 100, 100.0},  // over the total: full bar
      {5, 0, 100, 100.0},      // a total of 0 counts as 1
      {0, 100, 0, 0.0},
      {1, 1000, 0, 0.0},       // less than one pixel
      {-40, 100, 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.used << " of " << c.total);
    const auto items = flash_bar_items(figures(c.used, c.total), 100, 26, "VTRMemBar");
    ASSERT_TRUE(items);
    const auto r = rects(*items);
    // The background always comes first and covers the whole canvas, whatever the figures are.
    EXPECT_EQ(r.front(), (BarItem{.kind = "rectangle", .coords = {0, 0, 100, 26}, .fill = "#1a1a1a"}));
    if (c.fill == 0) {
      EXPECT_EQ(r.size(), 1u);
    } else {
      ASSERT_EQ(r.size(), 2u);
      EXPECT_EQ(r[1].coords, (std::vector<int>{0, 0, c.fill, 26}));
      EXPECT_EQ(r[1].fill, layouts::flash_fill_colour(c.pct));
    }
    // The overlay text is always the last item, centred at half the width and height: (100/2,
    // 26/2) = (50, 13).
    EXPECT_EQ(items->back(), (BarItem{.kind = "text",
                                      .coords = {50, 13},
                                      .fill = "#ffffff",
                                      .text = figures(c.used, c.total).main_overlay(),
                                      .font = "VTRMemBar"}));
  }
}

// A width below 2 yields an empty optional rather than an empty item list, so the caller skips the
// canvas entirely. A width of 2 is the smallest one drawn.
TEST(Bars, a_canvas_narrower_than_two_pixels_is_left_alone) {
  const auto info = figures(10, 100);
  EXPECT_FALSE(flash_bar_items(info, 1, 26, "f"));
  EXPECT_FALSE(sample_bar_items(info, 1, 20, "f"));
  EXPECT_FALSE(preload_bar_items(info, 0, 20, "f"));
  EXPECT_TRUE(flash_bar_items(info, 2, 26, "f"));
}

// The flash text needs a height of at least 11 and the sample and preload texts at least 9. Below
// that height only rectangles are drawn.
TEST(Bars, texts_need_enough_height_and_sit_in_the_middle) {
  const auto info = figures(10, 100);
  EXPECT_FALSE(has_text(*flash_bar_items(info, 100, 10, "f")));
  EXPECT_TRUE(has_text(*flash_bar_items(info, 100, 11, "f")));
  EXPECT_FALSE(has_text(*sample_bar_items(info, 100, 8, "f")));
  EXPECT_TRUE(has_text(*sample_bar_items(info, 100, 9, "f")));
  EXPECT_FALSE(has_text(*preload_bar_items(info, 100, 8, "f")));
  // The centre uses integer halves: width 101 and height 9 give (50, 4).
  EXPECT_EQ(preload_bar_items(info, 101, 9, "f")->back().coords, (std::vector<int>{50, 4}));
  // With a height of 1 there is no text, so the last item is a rectangle.
  EXPECT_EQ(flash_bar_items(info, 3, 1, "f")->back().kind, "rectangle");
}

// The sample fill is split into gradient segments. For example, 80 px at full use gives 40
// segments of 2 px, and 119 px gives 60 segments of at most 2 px.
TEST(SampleBar, gradient_segments_follow_the_fill_width) {
  struct Case {
    int w;
    int64_t count, cap;
    size_t segments;
    int step;
  };
  const Case cases[] = {
      {100, 1, 100, 1, 1},     // a 1-pixel fill is one segment 0..1
      {80, 50, 50, 40, 2},     // 80 pixels: 40 segments of 2
      {400, 50, 50, 40, 10},   // 400 pixels: 40 segments of 10
      {119, 9, 9, 60, 2},      // the largest count
      {200, 500, 100, 40, 5},  // more samples than the cap: full width
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "w=" << c.w << " count=" << c.count);
    MemoryInfo info = figures(0, 100);
    info.sample_count = c.count;
    info.sample_cap = c.cap;
    const auto items = sample_bar_items(info, c.w, 20, "f");
    auto r = rects(*items);
    EXPECT_EQ(r.front().fill, "#050a12");
    r.erase(r.begin());
    ASSERT_EQ(r.size(), c.segments);
    // The fill fraction is capped at 1, so 500 samples against a cap of 100 fill all 200 px.
    const double frac = std::min(static_cast<double>(c.count) / c.cap, 1.0);
    int x = 0;
    // Segments must be contiguous from x = 0 and at most `step` wide. Each one is coloured by the
    // fraction at its midpoint, and that fraction never exceeds the fill fraction.
    for (const auto& seg : r) {
      EXPECT_EQ(seg.coords[0], x);
      EXPECT_LE(seg.coords[2] - seg.coords[0], c.step);
      // For example, the segment 0..2 on an 80 px canvas has its midpoint at 1/80.
      const double mid = (seg.coords[0] + seg.coords[2]) / 2.0 / c.w;
      EXPECT_EQ(seg.fill, layouts::sample_bar_colour(std::min(mid, frac)));
      x = seg.coords[2];
    }
    // The last segment ends at the truncated fill width, e.g. 200 * 1.0 = 200.
    EXPECT_EQ(x, static_cast<int>(c.w * frac));
  }
}

// With no sample RAM, the flash and sample bars keep only their backgrounds despite used=90 and
// count=50. The preload bar still draws: 30 of 60 on 100 px is 50 px, in a fixed colour.
TEST(Bars, no_sample_ram_leaves_flash_and_sample_empty_but_draws_the_preload_bar) {
  MemoryInfo info = figures(90, 100);
  info.no_sample_ram = true;
  info.sample_count = 50;
  info.preload = 30;
  info.preload_cap = 60;
  EXPECT_EQ(rects(*flash_bar_items(info, 100, 26, "f")).size(), 1u);
  EXPECT_EQ(rects(*sample_bar_items(info, 100, 20, "f")).size(), 1u);
  const auto pre = rects(*preload_bar_items(info, 100, 20, "f"));
  ASSERT_EQ(pre.size(), 2u);
  EXPECT_EQ(pre[1], (BarItem{.kind = "rectangle", .coords = {0, 0, 50, 20}, .fill = "#7a2866"}));
}

// A negative preload draws no fill. 500 of 100 is clamped to the full width. A cap of 0 counts as
// 1, so 5 of it is also clamped to full.
TEST(PreloadBar, negative_or_missing_figures_draw_no_fill_and_overfull_is_clamped) {
  MemoryInfo info = figures(0, 100);
  info.preload = -5;
  info.preload_cap = 100;
  EXPECT_EQ(rects(*preload_bar_items(info, 100, 20, "f")).size(), 1u);
  info.preload = 500;
  EXPECT_EQ(rects(*preload_bar_items(info, 100, 20, "f"))[1].coords, (std::vector<int>{0, 0, 100, 20}));
  info.preload = 5;
  info.preload_cap = 0;  // counts as 1
  EXPECT_EQ(rects(*preload_bar_items(info, 100, 20, "f"))[1].coords, (std::vector<int>{0, 0, 100, 20}));
}

// ---------------------------------------------------------------- strip

// A view and shell that record what the strip asks and hands over.
struct FakeHost : StripHost {
  // Side "A" with target model PA3X and no stored tier gives the default 256 MB tier in most strip
  // tests.
  std::string side_ = "A";
  std::shared_ptr<SetStore> set_;
  std::string view_model_;
  std::string target_model_ = "PA3X";
  std::string target_os_;
  std::optional<int> stored_;
  // True by default so that refresh_memory() proceeds. One test clears it to check that the strip
  // waits.
  bool restyled_ = true;
  bool no_sample_ram_ = false;
  // Replaced by tests to script what each usage ask returns, e.g. "still computing" followed by
  // final figures.
  std::function<UsageStatus()> usage_fn = [] { return UsageStatus{}; };

  // Set by make() so that usage() can record whether a re-poll timer was pending at the moment of
  // each ask.
  MemoryStrip* strip = nullptr;
  int usage_calls = 0;
  std::vector<bool> pending_at_call;  // whether a re-poll was pending when the usage was asked
  // Timestamps of each ask, used to check that timer-driven asks are at least one re-poll period
  // apart.
  std::vector<std::chrono::steady_clock::time_point> asked_at;
  std::vector<std::pair<int, std::string>> tiers;
  std::vector<std::pair<std::string, std::string>> statuses;

  std::string side() const override { return side_; }
  std::shared_ptr<SetStore> set() const override { return set_; }
  std::string view_model() const override { return view_model_; }
  bool restyled() const override { return restyled_; }
  std::string target_model() const override { return target_model_; }
  std::string target_os() const override { return target_os_; }
  std::optional<int> stored_tier() const override { return stored_; }
  void set_mem_tier(int mb, const std::string& hint) override { tiers.emplace_back(mb, hint); }
  void status(const std::string& text, const std::string& kind) override { statuses.emplace_back(text, kind); }
  // Counts the ask and records its timing before delegating to usage_fn, so the records exist even
  // if usage_fn throws.
  UsageStatus usage(const std::shared_ptr<SetStore>&) override {
    ++usage_calls;
    pending_at_call.push_back(strip && strip->poll_pending());
    asked_at.push_back(std::chrono::steady_clock::now());
    return usage_fn();
  }
  // Returns a modified copy, not the shared base layout, so forcing no_sample_ram leaves the base
  // untouched for other calls and tests.
  std::shared_ptr<const layouts::ModelLayout> layout(const std::string& model) const override {
    auto base = StripHost::layout(model);
    if (!no_sample_ram_) return base;
    auto copy = std::make_shared<layouts::ModelLayout>(*base);
    copy->no_sample_ram = true;
    return copy;
  }
};

// Each test gets a fresh interpreter with a 900x260 root window and a frame .v that fills it; the
// strip is built inside .v.
class Strip : public ::testing::Test {
 protected:
  void SetUp() override {
    tk.call("wm", "geometry", ".", "900x260+0+0");
    tk.call("frame", ".v");
    tk.call("pack", ".v", "-fill", "both", "-expand", 1);
  }
  void TearDown() override {
    // The strip is destroyed before the background-error check, so errors raised while tearing
    // down its widgets or timers still fail the test.
    strip.reset();
    EXPECT_TRUE(tk.take_background_errors().empty());
  }
  MemoryStrip& make() {
    // Host fields that matter at construction must be set before this call.
    strip = std::make_unique<MemoryStrip>(tk, host, ".v");
    // Linked after construction, because usage() reads poll_pending() through this pointer.
    host.strip = strip.get();
    return *strip;
  }
  // Runs the event loop for a while.
  void pump(std::chrono::milliseconds span) {
    // Runs the loop for a fixed span, not until a condition holds. Tests use it to show that
    // nothing more happens.
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      tk.update();
      std::this_thread::sleep_for(5ms);
    }
  }
  // Runs the event loop until `done` holds; false if it did not within a
  // span no loaded machine needs for a timer of a few hundred ms.
  bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return test_support::pump_until(tk, pred, limit);
  }
  // Reads one configuration option of a widget as a string.
  std::string get(const std::string& w, const std::string& opt) { return tk.call(w, "cget", opt).str(); }

  Interp tk;
  FakeHost host;
  std::unique_ptr<MemoryStrip> strip;
};

TEST_F(Strip, builds_its_widgets_under_the_grid_with_fixed_colours) {
  auto& m = make();
  const auto info = tk.call("grid", "info", m.mem).to_list();
  // The strip occupies row 1 of .v's grid, spans two columns, is stretched east-west and has 4 px
  // of top padding only.
  const std::vector<std::string> want = {"-in", ".v", "-column", "0", "-row", "1", "-columnspan", "2", "-rowspan",
                                         "1", "-ipadx", "0", "-ipady", "0", "-padx", "0", "-pady", "4 0", "-sticky",
                                         "ew"};
  EXPECT_EQ(info, want);
  EXPECT_EQ(get(m.mem, "-bg"), "#040608");
  // Eleven tier choices, starting with the smallest tier.
  EXPECT_EQ(tk.call(m.mem_combo, "cget", "-values").to_list().size(), 11u);
  EXPECT_EQ(tk.call(m.mem_combo, "cget", "-values").to_list().front(), "[8 MB] | PA80");
  EXPECT_EQ(get(m.mem_combo, "-state"), "readonly");
  EXPECT_EQ(get(m.mem_title, "-text"), i18n::T("vtr_available_memory"));

  // Available shows its value left of its caption; the others the other way round.
  for (const auto& [key, pair] : m.mem_labels) {
    // The value label and the caption share an inner frame, and their pack order gives their
    // left-to-right order.
    const auto inner = tk.call("winfo", "parent", pair.first).str();
    const auto order = tk.call("pack", "slaves", inner).to_list();
    if (key == "avail")
      EXPECT_EQ(order, (std::vector<std::string>{pair.second, pair.first}));
    else
      EXPECT_EQ(order, (std::vector<std::string>{pair.first, pair.second}));
  }
  EXPECT_EQ(get(m.mem_labels.at("avail").second, "-fg"), "#44dd66");
  EXPECT_EQ(get(m.mem_labels.at("used").second, "-fg"), "#d8e0ea");

  // The keep-colours mark is set on every fixed-colour widget of the strip, so that theme changes
  // leave their colours alone. The combobox alone is left to the theme.
  auto& marks = tk.marks();
  for (const auto& w : {m.mem, m.mem_title, m.mem_badge, m.mem_bar, m.sample_bar, m.preload_bar,
                        m.mem_labels.at("used").first})
    EXPECT_TRUE(marks.has(w, themes::KEEP_COLOURS_MARK)) << w;
  EXPECT_FALSE(marks.has(m.mem_combo, themes::KEEP_COLOURS_MARK));

  // Before the first refresh.
  EXPECT_EQ(get(m.mem_badge, "-text"), "\u2500");
  EXPECT_EQ(get(m.mem_labels.at("total").second, "-text"), "\u2500");
  EXPECT_EQ(m.mem_var.get(), "");
  EXPECT_EQ(m.sample_lbl.cget(), "");
}

TEST_F(Strip, refresh_waits_for_the_first_restyle) {
  // While the host reports no restyle yet, refresh_memory() returns before asking for usage and
  // leaves mem_info unset.
  host.restyled_ = false;
  auto& m = make();
  m.refresh_memory();
  EXPECT_FALSE(m.mem_info);
  EXPECT_EQ(host.usage_calls, 0);
  host.restyled_ = true;
  m.refresh_memory();
  ASSERT_TRUE(m.mem_info);
  // PA3X with no stored tier resolves to 256 MB.
  EXPECT_EQ(m.mem_var.get(), "[256 MB]");
  EXPECT_EQ(get(m.mem_badge, "-text"), m.mem_info->badge(true));
  EXPECT_EQ(m.sample_lbl.cget(), m.mem_info->sample_overlay([](std::string_view k) { return i18n::T(k); }));
  EXPECT_NE(m.sample_lbl.cget(), "");
}

TEST_F(Strip, model_follows_the_target_on_side_a_and_the_set_on_side_b) {
  auto& m = make();
  struct Case {
    std::string side, target, view, want;
  };
  // Side A prefers the target model and falls back to the view model. Side B uses only the view
  // model and ignores the target.
  const Case cases[] = {
      {"A", "PA4X", "PA2X", "PA4X"},
      {"A", "", "PA2X", "PA2X"},
      {"A", "", "", ""},
      {"B", "PA4X", "PA2X", "PA2X"},
      {"B", "PA4X", "", ""},
  };
  for (const auto& c : cases) {
    host.side_ = c.side;
    host.target_model_ = c.target;
    host.view_model_ = c.view;
    EXPECT_EQ(m.mem_model(), c.want) << c.side << " " << c.target << " " << c.view;
  }
}

TEST_F(Strip, stored_tier_is_used_only_when_listed_and_allowed) {
  auto& m = make();
  struct Case {
    std::string model;
    std::optional<int> stored;
    int want;
  };
  // A stored tier is used only if the model lists it. PA4X allows 400 and PA3X allows 128.
  // Otherwise PA3X falls back to 256, including for 400, 100, 0 or no stored tier.
  const Case cases[] = {
      {"PA4X", 400, 400},  {"PA3X", 400, 256}, {"PA3X", 128, 128}, {"PA3X", 100, 256},
      {"PA3X", 0, 256},    {"PA3X", std::nullopt, 256},
  };
  for (const auto& c : cases) {
    host.target_model_ = c.model;
    host.stored_ = c.stored;
    EXPECT_EQ(m.mem_tier(), c.want) << c.model << " " << c.stored.value_or(-1);
  }
}

TEST_F(Strip, os_version_only_for_pa4x) {
  auto& m = make();
  struct Case {
    std::string side, model, target_os;
    int tier;
    std::string want;
  };
  // Only PA4X has an OS text. On side A, a given target OS is used as is. Otherwise the text
  // follows the tier: 400 gives OS v1.2.x, while 256 and 1536 give OS v3 NeXT. Side B ignores the
  // target OS.
  const Case cases[] = {
      {"A", "PA4X", "OS v2.0.1", 400, "OS v2.0.1"}, {"A", "PA4X", "", 400, "OS v1.2.x"},
      {"A", "PA4X", "", 256, "OS v3 NeXT"},          {"A", "PA4X", "", 1536, "OS v3 NeXT"},
      {"B", "PA4X", "OS v2.0.1", 400, "OS v1.2.x"},  {"A", "PA3X", "OS v2.0.1", 256, ""},
  };
  for (const auto& c : cases) {
    host.side_ = c.side;
    host.target_model_ = c.model;
    host.view_model_ = c.model;
    host.target_os_ = c.target_os;
    EXPECT_EQ(m.mem_os(c.tier), c.want) << c.side << " " << c.target_os << " " << c.tier;
  }
}

TEST_F(Strip, repolls_once_at_a_time_while_counting_and_stops_when_done) {
  bool computing = true;
  host.usage_fn = [&] { return UsageStatus{.usage = std::nullopt, .computing = computing}; };
  auto& m = make();
  // Each refresh asks for usage, giving three asks, but while the count is still being computed at
  // most one re-poll timer is kept.
  for (int i = 0; i < 3; ++i) m.refresh_memory();
  EXPECT_TRUE(m.poll_pending());
  EXPECT_EQ(host.usage_calls, 3);

  // Each re-poll comes from the one pending timer: it was cleared before the
  // refresh ran, a new one follows since still counting, and the asks are a
  // whole period apart (the first timer dates from the first ask). Stacked
  // timers would ask in a burst instead.
  ASSERT_TRUE(pump_until([&] { return host.usage_calls >= 5; }));
  const auto period = std::chrono::milliseconds(REPOLL_MS) - 2ms;  // slack for the two clocks' rounding
  // The fourth ask (index 3) is the first one fired by the timer, at least one period after the
  // first ask.
  EXPECT_GE(host.asked_at[3] - host.asked_at[0], period);
  for (size_t i = 3; i < host.pending_at_call.size(); ++i) {
    EXPECT_FALSE(host.pending_at_call[i]) << "ask " << i;
    if (i > 3) {
      EXPECT_GE(host.asked_at[i] - host.asked_at[i - 1], period) << "ask " << i;
    }
  }
  EXPECT_TRUE(m.poll_pending());
  EXPECT_TRUE(m.mem_info->computing);

  // Once computing stops, the next ask stores the figures and arms no further timer, so no further
  // ask comes during the 330 ms pump.
  computing = false;
  host.usage_fn = [&] {
    return UsageStatus{.usage = Usage{.used = 4096, .sample_count = 3, .noref = 0, .preload = 100},
                       .computing = false};
  };
  const int asked = host.usage_calls;
  ASSERT_TRUE(pump_until([&] { return host.usage_calls > asked; }));
  EXPECT_EQ(host.usage_calls, asked + 1);
  EXPECT_FALSE(m.poll_pending());
  EXPECT_EQ(m.mem_info->used, 4096);
  pump(330ms);
  EXPECT_EQ(host.usage_calls, asked + 1);
}

TEST_F(Strip, destroying_the_strip_cancels_its_pending_repoll) {
  host.usage_fn = [] { return UsageStatus{.usage = std::nullopt, .computing = true}; };
  make().refresh_memory();
  EXPECT_TRUE(strip->poll_pending());
  // Destroying the strip must cancel the pending timer. Otherwise the timer would ask for usage
  // again after the strip was gone.
  strip.reset();
  host.strip = nullptr;
  // The strip's own frame, .v.mem, goes with it.
  EXPECT_EQ(tk.call("winfo", "exists", ".v.mem").str(), "0");
  pump(330ms);
  EXPECT_EQ(host.usage_calls, 1);
}

TEST_F(Strip, a_repoll_after_the_widgets_are_gone_ends_quietly) {
  host.usage_fn = [] { return UsageStatus{.usage = std::nullopt, .computing = true}; };
  make().refresh_memory();
  // Destroying the parent frame removes the widgets but keeps the strip object, whose timer is
  // still pending.
  tk.call("destroy", ".v");
  // The timer fires, finds the widgets gone, and ends without asking for usage or re-arming.
  ASSERT_TRUE(pump_until([&] { return !strip->poll_pending(); }));
  pump(330ms);
  EXPECT_EQ(host.usage_calls, 1);
  // Drawing with no widgets must not raise, since TearDown fails on any background error.
  strip->_draw_mem_bars();
}

TEST_F(Strip, a_refused_tier_is_not_stored_and_the_list_shows_the_tier_in_force) {
  auto& m = make();
  m.refresh_memory();
  ASSERT_EQ(m.mem_var.get(), "[256 MB]");
  // PA3X does not list 1.5 GB. The selection event stores nothing, sends one "warn" status naming
  // the model in brackets, and resets the list to the tier in force.
  m.mem_var.set("[1.5 GB] | PA4X OS Next");
  tk.call("event", "generate", m.mem_combo, "<<ComboboxSelected>>");
  EXPECT_TRUE(host.tiers.empty());
  ASSERT_EQ(host.statuses.size(), 1u);
  EXPECT_EQ(host.statuses[0],
            (std::pair<std::string, std::string>{i18n::T("vtr_ram_incompatible") + ": [PA3X]", "warn"}));
  EXPECT_EQ(m.mem_var.get(), "[256 MB]");

  // With no target model, side A takes the view model PA800, which does not allow 128 MB.
  host.target_model_ = "";
  host.view_model_ = "PA800";  // allows 64 only
  m.mem_var.set("[128 MB] | PA2X/3X/700");
  m._tier_selected();
  EXPECT_EQ(host.statuses.back().first, i18n::T("vtr_ram_incompatible") + ": [PA800]");
  EXPECT_TRUE(host.tiers.empty());
}

TEST_F(Strip, an_allowed_tier_goes_to_the_shell_without_a_refresh) {
  auto& m = make();
  m.refresh_memory();
  const int asked = host.usage_calls;
  m.mem_var.set("[128 MB] | PA2X/3X/700");
  m._tier_selected();
  host.target_model_ = "PA4X";
  m.mem_var.set("[1.5 GB] | PA4X OS Next");
  m._tier_selected();
  m.mem_var.set("[400 MB] | PA4X");
  m._tier_selected();
  m.mem_var.set("not a tier");
  m._tier_selected();
  // Allowed tiers reach the shell as megabytes plus an OS hint: 1.5 GB becomes 1536. A text that
  // does not parse as a tier is ignored without a status message.
  EXPECT_EQ(host.tiers, (std::vector<std::pair<int, std::string>>{{128, ""}, {1536, "OS v3 NeXT"}, {400, "OS v1.2.x"}}));
  // Choosing a tier causes no usage ask, so the figures are unchanged until the next refresh.
  EXPECT_EQ(host.usage_calls, asked);
  EXPECT_TRUE(host.statuses.empty());
}

TEST_F(Strip, a_model_without_sample_ram_disables_the_tier_list) {
  host.no_sample_ram_ = true;
  auto& m = make();
  m.refresh_memory();
  // Without sample RAM, the list is disabled and shows the no-sample-RAM text. The next refresh
  // with sample RAM restores the list.
  EXPECT_EQ(get(m.mem_combo, "-state"), "disabled");
  EXPECT_EQ(m.mem_var.get(), i18n::T("vtr_no_sample_ram"));
  host.no_sample_ram_ = false;
  m.refresh_memory();
  EXPECT_EQ(get(m.mem_combo, "-state"), "readonly");
  EXPECT_EQ(m.mem_var.get(), "[256 MB]");
}

TEST_F(Strip, an_overfull_g2_set_shows_available_in_red_until_it_fits_again) {
  host.target_model_ = "PA2X";
  host.set_ = std::make_shared<SetStore>();
  // A 200,000,000-byte sample exceeds what the PA2X has available, so the available figure goes
  // negative.
  host.set_->samples.push_back(SampleFile{.path = "", .relpath = "PCM/BIG.PCM", .kind = "PCM", .size = 200000000});
  auto& m = make();
  m.refresh_memory();
  ASSERT_TRUE(m.mem_info->avail_negative());
  EXPECT_EQ(get(m.mem_labels.at("avail").second, "-fg"), "#ff0000");
  EXPECT_EQ(get(m.mem_labels.at("avail").second, "-text"), m.mem_info->avail_text());
  host.set_->samples.clear();
  m.refresh_memory();
  // Once the set fits again, the colour returns to the normal green.
  EXPECT_EQ(get(m.mem_labels.at("avail").second, "-fg"), "#44dd66");
  EXPECT_EQ(get(m.mem_labels.at("used").second, "-text"), m.mem_info->used_text());
}

TEST_F(Strip, bars_are_painted_on_laid_out_canvases_and_unlaid_ones_are_skipped) {
  auto& m = make();
  host.usage_fn = [] {
    return UsageStatus{.usage = Usage{.used = 100000000, .sample_count = 6000, .noref = 2, .preload = 20000000},
                       .computing = false};
  };
  // The bars row never gets laid out: its canvases report a width of 1.
  tk.call("grid", "remove", ".v.mem.bars");
  tk.update();
  m.refresh_memory();
  // The flash bar is outside the removed row and is painted. The sample canvas still has width 1
  // and is skipped by the under-2 rule.
  EXPECT_EQ(tk.call(m.mem_bar, "find", "all").to_list().size(), 3u);  // background, fill, text
  EXPECT_TRUE(tk.call(m.sample_bar, "find", "all").to_list().empty());

  tk.call("grid", ".v.mem.bars");
  tk.update();  // <Configure> paints them
  EXPECT_GE(tk.call(m.sample_bar, "find", "all").to_list().size(), 3u + 30u);  // background, segments, text
  EXPECT_EQ(tk.call(m.preload_bar, "find", "all").to_list().size(), 3u);
  const auto width = tk.call("winfo", "width", m.mem_bar).to_int();
  // Each redraw replaces the old items, so the flash bar still holds exactly three items after two
  // more draws.
  m.refresh_memory();
  m._draw_mem_bars();
  EXPECT_EQ(tk.call(m.mem_bar, "find", "all").to_list().size(), 3u);  // nothing piles up
  const auto last = tk.call(m.mem_bar, "find", "all").to_list().back();
  EXPECT_EQ(tk.call(m.mem_bar, "itemcget", last, "-text").str(), m.mem_info->main_overlay());
  EXPECT_GT(width, 100);

  // A wider window: the bars take the width their canvas has now, also
  // when a refresh follows.
  tk.call("grid", "columnconfigure", ".v", 0, "-weight", 1);
  tk.call("wm", "geometry", ".", "1300x260");
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (tk.call("winfo", "width", m.mem_bar).to_int() <= width && std::chrono::steady_clock::now() < end) pump(10ms);
  const auto wide = tk.call("winfo", "width", m.mem_bar).to_int();
  ASSERT_GT(wide, width);
  m.refresh_memory();
  const auto background = tk.call(m.mem_bar, "find", "all").to_list().front();
  const auto coords = tk.call(m.mem_bar, "coords", background).to_list();
  ASSERT_EQ(coords.size(), 4u);
  // The background spans the canvas's current width, which shows that the refresh reads the live
  // width rather than an earlier one.
  EXPECT_EQ(std::stod(coords[2]), static_cast<double>(wide));
}

}  // namespace
}  // namespace vantor::gui::memory_strip
