/*
 * Shows a delayed hover tip for one widget. The constructor binds the widget: "<Enter>" starts a
 * timer of DELAY_MS that calls show, while "<Leave>", "<ButtonPress>" and "<Destroy>" call hide,
 * which cancels the timer and destroys any tip window. tip_ and shown_ are non-empty only while a
 * tip shows. The callbacks hold this, so the object cannot be copied.
 */
#include "vantor/gui/tooltip.h"

#include <utility>

namespace vantor::gui::tooltip {

Tooltip::Tooltip(tk::Interp& interp, std::string widget, std::function<std::string()> text_fn)
    : interp_(interp), widget_(std::move(widget)), text_fn_(std::move(text_fn)) {
  bindings_.push_back(interp_.bind(widget_, "<Enter>", {}, [this] { schedule(); }, true));
  for (const char* ev : {"<Leave>", "<ButtonPress>"})
    bindings_.push_back(interp_.bind(widget_, ev, {}, [this] { hide(); }, true));
  bindings_.push_back(interp_.bind(widget_, "<Destroy>", {}, [this] { hide(); }, true));
}

Tooltip::~Tooltip() {
  timer_.cancel();
  // Destroys a showing tip only while the interpreter is still alive.
  if (!tip_.empty() && interp_.alive()) interp_.try_call("destroy", tip_);
}

void Tooltip::schedule() {
  timer_ = interp_.after(DELAY_MS, [this] { show(); });
}

void Tooltip::show() {
  // Clears any earlier tip and pending timer first, so at most one tip exists.
  hide();
  const std::string text = text_fn_ ? text_fn_() : std::string();
  // An empty text or a widget that no longer exists shows nothing and leaves both fields empty.
  if (text.empty() || !interp_.call("winfo", "exists", widget_).to_bool()) return;
  tip_ = interp_.unique_name(".vtrtip");
  interp_.call("toplevel", tip_, "-background", "#202020", "-borderwidth", 0);
  interp_.call("wm", "overrideredirect", tip_, 1);
  interp_.call("label", tip_ + ".l", "-text", text, "-background", "#FFFFE0", "-foreground", "#000000", "-padx", 6,
               "-pady", 2, "-justify", "left", "-borderwidth", 1, "-relief", "solid");
  interp_.call("pack", tip_ + ".l");
  shown_ = text;
  // Placed 12 pixels right of and 18 below the pointer.
  const auto x = interp_.call("winfo", "pointerx", widget_).to_int() + 12;
  const auto y = interp_.call("winfo", "pointery", widget_).to_int() + 18;
  interp_.call("wm", "geometry", tip_, "+" + std::to_string(x) + "+" + std::to_string(y));
}

void Tooltip::hide() {
  timer_.cancel();
  if (tip_.empty()) return;
  shown_.clear();
  // tip_ is emptied before the destroy call, so text() and window() read "" from then on.
  const std::string tip = std::exchange(tip_, {});
  interp_.try_call("destroy", tip);
}


}  // namespace vantor::gui::tooltip
