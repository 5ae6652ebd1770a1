/*
 * Builds the loading overlay: a framed box with a bold label and a determinate ttk progress bar,
 * created hidden inside a parent view. `show` composes the line, sets the bar, then calls
 * `place_fitted`. That reads the parent's width, shortens the text with a middle ellipsis through
 * `fit_text`, sizes the bar and places the box. `hide` only drops the placement, so the widgets
 * live on until the destructor destroys the box.
 */
#include "vantor/gui/loading.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "vantor/text.h"

namespace vantor::gui::loading {
namespace {

// The mark that the theme walk reads on each widget by itself.
constexpr const char* KEEP_COLOURS = "_vtr_keep_colours";

constexpr std::string_view ELLIPSIS = "\u2026";

// A child of the root "." is ".name", not "..name".
std::string child_path(const std::string& parent, const std::string& name) {
  return parent == "." ? "." + name : parent + "." + name;
}

// The first (kept + 1) / 2 and the last kept / 2 code points of `text`
// around the ellipsis.
std::string cut(const std::string& text, size_t n, size_t kept) {
  // The head takes the odd character: kept 5 gives 3 code points before the ellipsis and 2 after.
  const size_t head = (kept + 1) / 2, tail = kept / 2;
  return text::prefix(text, head) + std::string(ELLIPSIS) + text::substr(text, n - tail);
}

}  // namespace

std::string fit_text(tk::Interp& tk, const std::string& label, const std::string& text, int max_px) {
  if (max_px <= 40) return text;
  try {
    const std::string font = tk.call(label, "cget", "-font").str();
    const auto width = [&](const std::string& s) { return tk.call("font", "measure", font, "-displayof", label, s).to_int(); };
    if (width(text) <= max_px) return text;
    const size_t n = text::length(text);
    size_t lo = 0, hi = n;
    // Binary search for the largest kept count whose cut fits; mid rounds up so `lo = mid` always
    // advances, and lo ending at 0 leaves just the ellipsis.
    while (lo < hi) {
      const size_t mid = (lo + hi + 1) / 2;
      if (width(cut(text, n, mid)) <= max_px)
        lo = mid;
      else
        hi = mid - 1;
    }
    return cut(text, n, lo);
  } catch (const std::exception&) {
    return text;
  }
}

void place_fitted(tk::Interp& tk, const std::string& box, const std::string& label, const std::string& bar,
                  const std::string& parent, const std::string& text, int bar_px) {
  int64_t pw = 0;
  try {
    pw = tk.call("winfo", "width", parent).to_int();
  } catch (const std::exception&) {
    pw = 0;
  }
  // A parent of 100 px or less, or an unreadable width (0), gives avail 0. Then the text goes in
  // unshortened and the bar keeps its length. With pw 500, avail is 460, room is 428 and the bar
  // gets min(380, 428) = 380.
  const int64_t avail = pw > 100 ? pw - 40 : 0;
  const int room = static_cast<int>(std::min<int64_t>(avail - 32, 1 << 30));
  tk.call(label, "configure", "-text", avail != 0 ? fit_text(tk, label, text, room) : text);
  if (avail != 0) tk.call(bar, "configure", "-length", std::max(120, std::min(bar_px, room)));
  tk.call("place", box, "-in", parent, "-relx", 0.5, "-rely", 0.45, "-anchor", "center");
}

LoadingOverlay::LoadingOverlay(tk::Interp& interp, std::string parent_path)
    : tk(interp),
      parent(std::move(parent_path)),
      box(child_path(parent, tk.unique_name("vtr_loading"))),
      label(box + ".label"),
      bar(box + ".bar") {
  tk.call("frame", box, "-background", BG, "-highlightthickness", 1, "-highlightbackground", EDGE,
          "-highlightcolor", EDGE);
  tk.call("label", label, "-text", "", "-background", BG, "-foreground", FG, "-font",
          tk::Word::List{"Segoe UI", 9, "bold"});
  tk.call("pack", label, "-padx", 16, "-pady", tk::Word::List{10, 4});
  tk.call("ttk::progressbar", bar, "-length", DEFAULT_BAR_PX, "-maximum", 100, "-mode", "determinate");
  tk.call("pack", bar, "-padx", 16, "-pady", tk::Word::List{0, 12});
  // Both marks keep the theme walk from recolouring the box and label.
  tk.marks().set(box, KEEP_COLOURS);
  tk.marks().set(label, KEEP_COLOURS);
}

LoadingOverlay::~LoadingOverlay() {
  // No Tk call is made once the interpreter is gone.
  if (tk.alive()) tk.try_call("destroy", box);
}

void LoadingOverlay::show(std::string_view title, double pct, std::string_view stage) {
  if (!std::isfinite(pct)) throw std::invalid_argument(fmt::format("not a percentage: {}", pct));
  // 99.9 shows as 99, -3 as 0 and 150 as 100.
  const int p = static_cast<int>(std::clamp(std::trunc(pct), 0.0, 100.0));
  text = fmt::format("{}  {}%  -  {}", title, p, stage);
  tk.call(bar, "configure", "-value", p);
  place_fitted(tk, box, label, bar, parent, text);
  visible = true;
  // Raising after placing keeps the box above siblings placed later.
  tk.call("raise", box);
}

void LoadingOverlay::hide() {
  tk.call("place", "forget", box);
  visible = false;
}

}  // namespace vantor::gui::loading
