/*
 * Builds a Tk memory strip and keeps it in step with a SET's sample usage. The constructor lays
 * out the widgets and binds each bar canvas's <Configure> to `_draw_mem_bars`. `refresh_memory`
 * collects the layout, tier, OS and usage through `StripHost` into a `MemoryInfo`, updates the
 * labels through `set_options`, then repaints the bars. The bars come from the pure `*_bar_items`
 * functions, which `paint` compares with what each canvas already shows. Nothing draws until a
 * refresh has stored `mem_info`; while usage is still being counted, one timer at a time calls
 * `refresh_memory` again.
 */
#include "vantor/gui/memory_strip.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vantor/gui/themes.h"
#include "vantor/i18n.h"
#include "vantor/log.h"
#include "vantor/models.h"
#include "vantor/numeric.h"

namespace vantor::gui::memory_strip {
namespace {

using tk::Word;

// Created on first use and shared by every strip.
const auto& logger() {
  static const auto l = log::get("vantor.gui.memory_strip");
  return l;
}

// A MEM_UI colour; every key asked for here exists.
std::string ui(std::string_view key) { return std::string(layouts::mem_ui(key)); }

// The root path "." must not be doubled: child(".", "mem") gives ".mem", child(".v", "mem") gives
// ".v.mem".
std::string child(const std::string& parent, std::string_view name) {
  return (parent == "." ? std::string() : parent) + "." + std::string(name);
}

std::string translate(std::string_view key) { return i18n::T(key); }

// The placement of every text on a bar: its middle, at least (1, 1).
std::vector<int> middle(int w, int h) {
  // For a 200 x 26 canvas this gives (100, 13); a 1 x 1 canvas gives 0 from the division, raised
  // to (1, 1).
  return {std::max(static_cast<int>(numeric::floor_div(w, 2)), 1),
          std::max(static_cast<int>(numeric::floor_div(h, 2)), 1)};
}

BarItem rect(int x0, int y0, int x1, int y1, std::string fill) {
  return BarItem{.kind = "rectangle", .coords = {x0, y0, x1, y1}, .fill = std::move(fill)};
}

// Text items are centred on the bar by `middle`, so they need only the canvas size, not the fill
// width.
BarItem text(int w, int h, std::string txt, std::string fill, const std::string& font) {
  return BarItem{.kind = "text", .coords = middle(w, h), .fill = std::move(fill), .text = std::move(txt), .font = font};
}

// w * fraction with the fractional part dropped.
int truncated(int w, double fraction) { return static_cast<int>(std::trunc(static_cast<double>(w) * fraction)); }

}  // namespace

StripHost::~StripHost() = default;

formats::pcm::UsageStatus StripHost::usage(const std::shared_ptr<SetStore>& s) {
  return formats::pcm::usage_for_set(s);
}

std::shared_ptr<const layouts::ModelLayout> StripHost::layout(const std::string& model) const {
  return layouts::layout_for_model(model);
}

// ---------------------------------------------------------------- bars

std::optional<BarItems> flash_bar_items(const MemoryInfo& info, int w, int h, const std::string& font) {
  // An unlaid canvas reports a width of 0 or 1; returning none makes `paint` leave it and its
  // cache alone.
  if (w < 2) return std::nullopt;
  BarItems items{rect(0, 0, w, h, ui("main_bg"))};
  // Clamping the total to 1 avoids dividing by zero. Example: used 300 of total 1200 on a
  // 200-pixel bar gives frac 0.25 and a 50-pixel fill coloured for 25 percent.
  const int64_t tot = std::max<int64_t>(info.total, 1);
  const int64_t u = std::min(info.used, tot);  // a SET over the total shows a full bar
  const double frac = static_cast<double>(u) / static_cast<double>(tot);
  const int fw = truncated(w, frac);
  // No fill rectangle is pushed when the fill truncates to 0 pixels or the model has no sample
  // RAM; the background and overlay still are.
  if (fw > 0 && !info.no_sample_ram) items.push_back(rect(0, 0, fw, h, layouts::flash_fill_colour(frac * 100.0)));
  // The overlay needs more than 10 pixels of height here, against more than 8 on the two smaller
  // bars.
  if (h > 10) items.push_back(text(w, h, info.main_overlay(), ui("main_text"), font));
  return items;
}

std::optional<BarItems> sample_bar_items(const MemoryInfo& info, int w, int h, const std::string& font,
                                         const layouts::Translate& tr) {
  if (w < 2) return std::nullopt;
  BarItems items{rect(0, 0, w, h, ui("sample_bg"))};
  const int64_t cap = std::max<int64_t>(info.sample_cap, 1);
  // With no sample RAM the bar stays empty whatever the count; otherwise a count over the cap is
  // clamped to a full bar.
  const double frac =
      info.no_sample_ram ? 0.0 : std::min(static_cast<double>(info.sample_count) / static_cast<double>(cap), 1.0);
  const int fw = truncated(w, frac);
  if (fw > 0) {
    // A gradient of adjacent segments, each coloured by the position of its
    // middle along the whole bar, never beyond the filled fraction.
    const int step = std::max(static_cast<int>(numeric::floor_div(fw, 40)), 2);
    for (int x = 0; x < fw;) {
      const int x2 = std::min(x + step, fw);
      // The middle is measured against the whole width w, not the fill, so a colour marks an
      // absolute position on the bar; min with frac keeps the last segment's colour from passing
      // the filled fraction.
      const double mid = (x + x2) / 2.0 / std::max(w, 1);
      items.push_back(rect(x, 0, x2, h, layouts::sample_bar_colour(std::min(mid, frac))));
      x = x2;
    }
  }
  if (h > 8) items.push_back(text(w, h, info.sample_overlay(tr), ui("sample_text"), font));
  return items;
}

std::optional<BarItems> preload_bar_items(const MemoryInfo& info, int w, int h, const std::string& font,
                                          const layouts::Translate& tr) {
  if (w < 2) return std::nullopt;
  BarItems items{rect(0, 0, w, h, ui("preload_bg"))};
  const int64_t pcap = std::max<int64_t>(info.preload_cap, 1);
  // A negative preload counts as 0 and one over the cap as a full bar.
  const double frac =
      std::min(static_cast<double>(std::max<int64_t>(info.preload, 0)) / static_cast<double>(pcap), 1.0);
  const int fw = truncated(w, frac);
  if (fw > 0) items.push_back(rect(0, 0, fw, h, ui("preload_fill")));
  if (h > 8) items.push_back(text(w, h, info.preload_overlay(tr), ui("preload_text"), font));
  return items;
}

// ---------------------------------------------------------------- SampleText

std::string SampleText::cget(const std::string&) const {
  if (!strip_->mem_info) return {};
  return strip_->mem_info->sample_overlay(translate);
}

// ---------------------------------------------------------------- strip

MemoryStrip::MemoryStrip(tk::Interp& root, StripHost& host, const std::string& parent, bool compact)
    : sample_lbl(*this), root_(root), host_(host) {
  auto& r = root_;
  const auto keep = [&r](const std::string& path) { r.marks().set(path, themes::KEEP_COLOURS_MARK, "1"); };
  const std::string bg = ui("mem_bg");

  f_mem_title = themes::app_font(r, "VTRMemTitle", 10, "bold");
  f_mem_badge = themes::app_font(r, "VTRMemBadge", 9, "bold");
  f_mem_val = themes::app_font(r, "VTRMemValue", 10, "bold");
  f_mem_bar = themes::app_font(r, "VTRMemBar", 10, "bold");

  mem = child(parent, "mem");
  // The one-pixel highlight is the border that `set_border` colours.
  r.call("frame", mem, "-bg", bg, "-highlightthickness", 1);
  keep(mem);
  r.call("grid", mem, "-row", 1, "-column", 0, "-columnspan", 2, "-sticky", "ew", "-pady", Word::List{4, 0});
  r.call("grid", "columnconfigure", mem, 0, "-weight", 1);

  // Title, tier list and model badge.
  const std::string top = child(mem, "top");
  r.call("frame", top, "-bg", bg);
  keep(top);
  r.call("grid", top, "-row", 0, "-column", 0, "-sticky", "ew", "-padx", 10, "-pady", Word::List{6, 2});
  mem_title = child(top, "title");
  r.call("label", mem_title, "-text", i18n::T("vtr_available_memory"), "-font", f_mem_title, "-bg", bg, "-fg",
         ui("title_fg"));
  keep(mem_title);
  r.call("pack", mem_title, "-side", "left", "-padx", Word::List{0, 8});

  // Starts empty; the first `refresh_memory` writes the tier label into it.
  mem_var = tk::StringVar(r, "");
  std::vector<std::string> labels;
  for (const auto& tier : layouts::memory_tables().MEMORY_TIERS) labels.push_back(tier.label);
  mem_combo = child(top, "tier");
  // The dropdown height equals the number of tiers, so every tier shows without scrolling.
  r.call("ttk::combobox", mem_combo, "-textvariable", mem_var.name(), "-state", "readonly", "-width",
         compact ? 20 : 26, "-height", static_cast<int>(labels.size()), "-values", Word(labels));
  r.call("pack", mem_combo, "-side", "left", "-ipady", 1);
  // Held in `bindings_`, which the destructor clears before the frame is destroyed.
  bindings_.push_back(r.bind(mem_combo, "<<ComboboxSelected>>", {}, [this] { _tier_selected(); }));

  mem_badge = child(top, "badge");
  // The badge and the figure values show a line character until the first refresh sets their text.
  r.call("label", mem_badge, "-text", "\u2500", "-font", f_mem_badge, "-padx", 8, "-pady", 2, "-bg",
         ui("model_badge_bg"), "-fg", ui("model_fg"));
  keep(mem_badge);
  r.call("pack", mem_badge, "-side", "left", "-padx", Word::List{10, 0});

  // The three figures, sharing the row's width.
  const std::string figures = child(mem, "figures");
  r.call("frame", figures, "-bg", bg);
  keep(figures);
  r.call("grid", figures, "-row", 1, "-column", 0, "-sticky", "ew", "-padx", 8, "-pady", Word::List{2, 0});
  // Each key names its cell's widget path and its `mem_labels` entry; `refresh_memory` reads those
  // entries with `at`, so all three must exist.
  const std::pair<std::string_view, std::string_view> cells[] = {
      {"used", "used_size"}, {"total", "total_size"}, {"avail", "available_size"}};
  for (const auto& [key, caption_key] : cells) {
    const std::string cell = child(figures, key);
    r.call("frame", cell, "-bg", bg);
    keep(cell);
    r.call("pack", cell, "-side", "left", "-expand", 1, "-fill", "both", "-padx", 3);
    const std::string inner = child(cell, "in");
    r.call("frame", inner, "-bg", bg);
    keep(inner);
    r.call("pack", inner, "-anchor", "center");
    const std::string caption = child(inner, "caption");
    r.call("label", caption, "-text", i18n::T(caption_key), "-font", f_mem_badge, "-padx", 6, "-pady", 2, "-bg",
           ui("badge_bg"), "-fg", ui("badge_fg"));
    keep(caption);
    const std::string value = child(inner, "value");
    r.call("label", value, "-text", "\u2500", "-font", f_mem_val, "-bg", bg, "-fg",
           ui(key == "avail" ? "avail_fg" : "value_fg"));
    keep(value);
    // Compact stacks caption over value; otherwise Available shows value before caption, and the
    // others caption before value.
    if (compact) {
      r.call("pack", caption, "-side", "top");
      r.call("pack", value, "-side", "top", "-pady", Word::List{2, 0});
    } else if (key == "avail") {
      r.call("pack", value, "-side", "left");
      r.call("pack", caption, "-side", "left", "-padx", Word::List{6, 0});
    } else {
      r.call("pack", caption, "-side", "left");
      r.call("pack", value, "-side", "left", "-padx", Word::List{6, 0});
    }
    const std::string line = child(cell, "line");
    r.call("frame", line, "-bg", ui("accent_line"), "-height", 2);
    keep(line);
    r.call("pack", line, "-fill", "x", "-pady", Word::List{4, 0});
    mem_labels[std::string(key)] = {caption, value};
  }

  // The flash bar, then the Sample and pre-load buffer bars side by side.
  mem_bar = child(mem, "flash");
  // The requested heights are only a starting point: the bars are drawn for the size each canvas
  // actually has.
  r.call("canvas", mem_bar, "-height", 26, "-bg", ui("main_bg"), "-highlightthickness", 0, "-bd", 0);
  keep(mem_bar);
  r.call("grid", mem_bar, "-row", 2, "-column", 0, "-sticky", "ew", "-padx", 10, "-pady", Word::List{10, 6});
  const std::string bars = child(mem, "bars");
  r.call("frame", bars, "-bg", bg);
  keep(bars);
  r.call("grid", bars, "-row", 3, "-column", 0, "-sticky", "ew", "-padx", 10, "-pady", Word::List{0, 8});
  r.call("grid", "columnconfigure", bars, 0, "-weight", 1);
  r.call("grid", "columnconfigure", bars, 1, "-weight", 1);
  sample_bar = child(bars, "sample");
  r.call("canvas", sample_bar, "-height", 20, "-bg", ui("sample_bg"), "-highlightthickness", 0, "-bd", 0);
  keep(sample_bar);
  r.call("grid", sample_bar, "-row", 0, "-column", 0, "-sticky", "nsew", "-padx", Word::List{0, 4});
  preload_bar = child(bars, "preload");
  r.call("canvas", preload_bar, "-height", 20, "-bg", ui("preload_bg"), "-highlightthickness", 0, "-bd", 0);
  keep(preload_bar);
  r.call("grid", preload_bar, "-row", 0, "-column", 1, "-sticky", "nsew", "-padx", Word::List{4, 0});

  // A compact strip takes the width its view has: its bars ask for none.
  if (compact)
    for (const auto* canvas : {&mem_bar, &sample_bar, &preload_bar}) r.call(*canvas, "configure", "-width", 40);
  // With no figures yet, `_draw_mem_bars` returns at once, so a <Configure> arriving before the
  // first refresh records the size and draws nothing.
  mem_info.reset();
  sizes_.clear();
  for (const auto* canvas : {&mem_bar, &sample_bar, &preload_bar})
    bindings_.push_back(r.bind(*canvas, "<Configure>", {"%w", "%h"}, [this, canvas = *canvas](const tk::Args& a) {
      // A malformed event leaves the recorded size alone but still redraws, which then falls back
      // to asking Tk for the size.
      if (a.size() == 2) sizes_[canvas] = {std::atoi(a[0].c_str()), std::atoi(a[1].c_str())};
      _draw_mem_bars();
      // The empty string is the Tcl result of the binding.
      return std::string();
    }));
}

MemoryStrip::~MemoryStrip() {
  // The re-poll is cancelled first, so no `refresh_memory` is scheduled for a strip being torn
  // down.
  mem_poll_.cancel();
  bindings_.clear();
  // A Tcl error while destroying is logged at debug level rather than allowed out of the
  // destructor.
  try {
    if (exists()) root_.call("destroy", mem);
  } catch (const std::exception& e) {
    logger()->debug("memory strip not destroyed: {}", e.what());
  }
}

bool MemoryStrip::exists() const {
  // A failed query counts as the frame not existing.
  auto r = root_.try_call("winfo", "exists", mem);
  return r && r->str() == "1";
}

std::string MemoryStrip::mem_model() const {
  // Side B uses only its SET's model; side A prefers the shell's target model and falls back to
  // the view's, both normalised.
  if (host_.side() == "B") return models::norm_model(host_.view_model());
  std::string m = host_.target_model();
  if (m.empty()) m = host_.view_model();
  return models::norm_model(m);
}

std::shared_ptr<const layouts::ModelLayout> MemoryStrip::mem_layout() const { return host_.layout(mem_model()); }

int MemoryStrip::mem_tier() const {
  const std::string model = mem_model();
  const int stored = host_.stored_tier().value_or(0);
  const auto& by_mb = layouts::memory_tables().TIER_BY_MB;
  // A stored 0, an unlisted size or one the model does not allow all fall back to the model's
  // default tier.
  if (stored != 0 && by_mb.contains(stored) && layouts::mem_tier_allowed(model, stored)) return stored;
  return layouts::default_mem_tier(model);
}

std::string MemoryStrip::mem_os(int tier) const {
  if (mem_model() != "PA4X") return {};
  // On side A a non-empty target OS wins over the tier table; a tier missing from the table gets
  // "OS v3 NeXT".
  if (host_.side() == "A") {
    std::string os = host_.target_os();
    if (!os.empty()) return os;
  }
  const auto& table = layouts::memory_tables().PA4X_OS_FOR_TIER;
  const auto it = table.find(tier);
  return it == table.end() ? std::string("OS v3 NeXT") : it->second;
}

void MemoryStrip::refresh_memory() {
  if (!host_.restyled()) return;
  if (!exists()) return;  // the view's widgets are gone: end quietly
  const auto layout = mem_layout();
  tier_mb = mem_tier();
  const auto s = host_.set();
  // `usage` may be partial while `computing` is true.
  const auto [usage, computing] = host_.usage(s);
  // While the count runs, every poll shows the estimate from the recorded
  // sizes: it is added up once per state of the sample list.
  MemoryInfo info = layouts::detail::memory_info_core(
      *layout, tier_mb, {.usage = usage, .computing = computing, .os_ver = mem_os(*tier_mb)},
      [&] { return sample_tally(s); });
  // The pending check keeps at most one timer. Its callback empties `mem_poll_` before refreshing,
  // so that refresh sees nothing pending and can schedule the next poll while counting continues.
  if (computing && !mem_poll_.pending()) {
    mem_poll_ = root_.after(REPOLL_MS, [this] {
      mem_poll_ = tk::Timer{};
      refresh_memory();
    });
  }
  // Stored before the widgets are updated, because `_draw_mem_bars` and `SampleText` read it.
  mem_info = info;

  // Writing the variable redraws the combobox even with the same text.
  const std::string label = info.no_sample_ram ? i18n::T("vtr_no_sample_ram") : info.label();
  if (mem_var.get() != label) mem_var.set(label);
  // Quiet: a Tcl error while setting the tier list's state is logged and not thrown.
  set_options(mem_combo, {"-state", info.no_sample_ram ? "disabled" : "readonly"}, /*quiet=*/true);
  set_options(mem_badge, {"-text", info.badge(host_.side() == "A")});
  set_options(mem_labels.at("used").second, {"-text", info.used_text()});
  set_options(mem_labels.at("total").second, {"-text", info.total_text()});
  // Unlike `ui`, the negative colour is looked up with a fallback.
  const std::string avail_fg = info.avail_negative() ? std::string(layouts::mem_ui("avail_neg_fg", "#ff0000"))
                                                     : ui("avail_fg");
  set_options(mem_labels.at("avail").second, {"-text", info.avail_text(), "-fg", avail_fg});
  // Passes checked=true because `exists` was already confirmed at the top of this refresh.
  _draw_mem_bars(/*checked=*/true);
}

void MemoryStrip::set_options(const std::string& w, std::vector<std::string> options, bool quiet) {
  // The first call for a widget makes an empty entry, so an empty option list on a first call
  // sends nothing.
  auto& last = shown_[w];
  if (last == options) return;
  std::vector<Word> words{w, "configure"};
  words.insert(words.end(), options.begin(), options.end());
  try {
    root_.call_words(words);
  } catch (const tk::TclError& e) {
    // A rethrown error leaves `last` unchanged, so the next call with the same options tries
    // again.
    if (!quiet) throw;
    logger()->debug("strip option: {}", e.what());
    return;
  }
  // Recorded only after Tk accepted the options.
  last = std::move(options);
}

layouts::SampleTally MemoryStrip::sample_tally(const std::shared_ptr<SetStore>& s) {
  if (!s) return {};
  // The cache is reused only for the same SET, sample list version and sample count; any change
  // recounts every sample.
  if (tally_ && tally_->set.lock() == s && tally_->version == s->samples_version &&
      tally_->count == s->samples.size())
    return tally_->tally;
  layouts::SampleTally t;
  for (const auto& f : s->samples) layouts::detail::tally_sample(t, f.kind, f.size);
  tally_ = TallyCache{.set = s, .version = s->samples_version, .count = s->samples.size(), .tally = t};
  return t;
}

void MemoryStrip::_tier_selected() {
  // Text that names no tier is ignored.
  const auto tier = layouts::tier_by_label(mem_var.get());
  if (!tier) return;
  const std::string model = mem_model();
  // An allowed tier is only handed to the shell; the strip shows it when the shell next refreshes
  // the view.
  if (layouts::mem_tier_allowed(model, tier->mb)) {
    host_.set_mem_tier(tier->mb, tier->os_hint);
    return;
  }
  // An empty model is shown as a dash.
  host_.status(i18n::T("vtr_ram_incompatible") + ": [" + (model.empty() ? std::string("\u2014") : model) + "]",
               "warn");
  // The refresh rewrites the tier list with the current tier's label, undoing the refused choice.
  refresh_memory();
}

void MemoryStrip::paint(const std::string& canvas, const std::optional<BarItems>& items) {
  // None means the canvas is not laid out: it and its cache are left as they are.
  if (!items) return;
  // A poll that gives the same bars sends Tk nothing: recreating the items
  // would have Tk allocate their colours from the X server again.
  auto& last = painted_[canvas];
  if (last == items) return;
  last = items;
  // Every item is deleted and recreated whenever anything on the canvas changes.
  root_.call(canvas, "delete", "all");
  for (const auto& item : *items) {
    std::vector<Word> words{canvas, "create", item.kind};
    for (int c : item.coords) words.emplace_back(c);
    words.emplace_back("-fill");
    words.emplace_back(item.fill);
    if (item.kind == "rectangle") {
      words.emplace_back("-outline");
      // An empty outline stops adjacent gradient segments from being drawn with borders.
      words.emplace_back("");
    } else {
      words.emplace_back("-text");
      words.emplace_back(item.text);
      words.emplace_back("-font");
      words.emplace_back(item.font);
    }
    root_.call_words(words);
  }
}

void MemoryStrip::_draw_mem_bars(bool checked) {
  if (!mem_info) return;
  // When the caller has not just checked, this confirms the widgets exist so a redraw after
  // teardown does nothing.
  if (!checked && !exists()) return;
  const auto size = [this](const std::string& canvas) {
    // A canvas with no <Configure> seen yet is asked its size by Tk; that answer is not stored in
    // `sizes_`.
    if (const auto it = sizes_.find(canvas); it != sizes_.end()) return it->second;
    return std::pair<int, int>{static_cast<int>(root_.call("winfo", "width", canvas).to_int()),
                               static_cast<int>(root_.call("winfo", "height", canvas).to_int())};
  };
  const auto [fw, fh] = size(mem_bar);
  paint(mem_bar, flash_bar_items(*mem_info, fw, fh, f_mem_bar));
  const auto [sw, sh] = size(sample_bar);
  paint(sample_bar, sample_bar_items(*mem_info, sw, sh, f_mem_badge, translate));
  const auto [pw, ph] = size(preload_bar);
  paint(preload_bar, preload_bar_items(*mem_info, pw, ph, f_mem_badge, translate));
}

void MemoryStrip::set_border(const std::string& colour) {
  // Both colours are set so the border looks the same whether or not the frame has focus.
  root_.call(mem, "configure", "-highlightbackground", colour, "-highlightcolor", colour);
}

}  // namespace vantor::gui::memory_strip
