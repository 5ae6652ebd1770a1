/*
 * Pure helpers for a grid view's selection and search. clicked computes the next selection list,
 * query and matches filter entry labels, and next_hit steps through the search hits.
 */
#include "vantor/slot_select.h"

#include <algorithm>

#include "vantor/text.h"

namespace vantor::slot_select {

std::vector<int> clicked(const std::vector<int>& selected, int slot, bool toggle, bool extend) {
  if (slot <= 0) return selected;
  // Example: with selection [5, 2], a Shift-click on 3 keeps anchor 5 and fills 3 and 4, giving
  // [5, 3, 4].
  if (extend && !selected.empty()) {
    const int anchor = selected.front();
    const int lo = std::min(anchor, slot);
    const int hi = std::max(anchor, slot);
    std::vector<int> out{anchor};
    for (int n = lo; n <= hi; ++n)
      if (n != anchor) out.push_back(n);
    return out;
  }
  if (toggle) {
    std::vector<int> out = selected;
    const auto it = std::find(out.begin(), out.end(), slot);
    if (it != out.end())
      out.erase(it);
    else
      out.push_back(slot);
    return out;
  }
  return {slot};
}

std::optional<std::string> query(std::string_view box_text, std::string_view placeholder) {
  std::string q = text::lower(text::trim(box_text));
  if (q.empty() || q == text::lower(placeholder)) return std::nullopt;
  return q;
}

bool matches(std::string_view label, std::string_view q) {
  return text::lower(label).find(q) != std::string::npos;
}

std::size_t next_hit(const std::vector<Hit>& hits, const std::optional<std::string>& bank_file, int slot) {
  if (bank_file) {
    // The first hit at the position wins; with three hits and the position at index 2, the result
    // wraps to 0.
    for (std::size_t i = 0; i < hits.size(); ++i)
      if (hits[i].bank_file == *bank_file && hits[i].slot == slot) return (i + 1) % hits.size();
  }
  return 0;
}

}  // namespace vantor::slot_select
