#pragma once
// Running a test's Tk event loop: until a condition holds (false when the
// limit passes first) or for a fixed span; and the slot tiles of a window.

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vantor/tk/interp.h"

namespace vantor::gui::test_support {

inline bool pump_until(tk::Interp& tk, const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    tk.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void pump_for(tk::Interp& tk, std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    tk.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The tiles below `w` (frames that carry the tile tag), in creation order.
inline void tiles(tk::Interp& tk, const std::string& w, std::vector<std::string>& out) {
  auto tags = tk.call("bindtags", w).to_list();
  if (std::find(tags.begin(), tags.end(), "VTRTile") != tags.end() && tk.call("winfo", "class", w).str() == "Frame")
    out.push_back(w);
  for (const auto& c : tk.call("winfo", "children", w).to_list()) tiles(tk, c, out);
}

}  // namespace vantor::gui::test_support
