#pragma once
// A hover tip: a small borderless window with a line of text that shows near
// the pointer while it rests on a widget, and goes when the pointer leaves,
// a button is pressed or the widget is destroyed.
//
// The text is asked of `text_fn` each time the tip shows, so a widget whose
// shown text is shortened can always offer its whole text. An empty text
// shows no tip. Tk thread only; the tip must go before its interpreter.

#include <functional>
#include <string>
#include <vector>

#include "vantor/tk/interp.h"

namespace vantor::gui::tooltip {

// The pause in milliseconds between the pointer's arrival and the tip.
inline constexpr int DELAY_MS = 500;

class Tooltip {
 public:
  Tooltip(tk::Interp& interp, std::string widget, std::function<std::string()> text_fn);
  ~Tooltip();
  Tooltip(const Tooltip&) = delete;
  Tooltip& operator=(const Tooltip&) = delete;

  // Shows the tip now (what the timer does after DELAY_MS), at the pointer.
  void show();
  void hide();
  // The tip window while it shows, else "".
  const std::string& window() const { return tip_; }
  // The text of the tip on show ("" when none shows).
  const std::string& text() const { return shown_; }

 private:
  void schedule();

  tk::Interp& interp_;
  std::string widget_;
  std::function<std::string()> text_fn_;
  std::string tip_;
  std::string shown_;
  tk::Timer timer_;
  std::vector<tk::Binding> bindings_;
};

}  // namespace vantor::gui::tooltip
