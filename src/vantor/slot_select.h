#pragma once
// The state rules behind a grid view's selection and search, without any
// drawing: how a click changes the ordered list of selected slots, what a
// search box text means as a query, which entries match it, and which hit a
// repeated search shows next. The grid view applies them to its own state
// and redraws; nothing here touches Tk, a SET or the shell.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::slot_select {

// How a click on a slot changes the selection (1-based slot numbers; the
// first element is the anchor of Shift ranges; no number appears twice):
//   - `slot` 0 or below: unchanged;
//   - `extend` with a selection: the anchor, then every other slot from the
//     smaller to the larger of anchor and `slot`, ascending; everything else
//     is dropped (`toggle` is not looked at);
//   - else `toggle`: `slot` is removed when selected (the next element
//     becomes the anchor), else appended;
//   - else: `slot` alone.
std::vector<int> clicked(const std::vector<int>& selected, int slot, bool toggle = false, bool extend = false);

// The query of a search box text: trimmed and in lower case. None when it is
// empty or is the placeholder (compared in lower case).
std::optional<std::string> query(std::string_view box_text, std::string_view placeholder);

// Whether an entry label matches a query (a lower-case substring of the
// label in lower case).
bool matches(std::string_view label, std::string_view q);

// One search hit: the bank definition's file name, the entry's slot and label.
struct Hit {
  std::string bank_file;
  int slot = 0;
  std::string label;

  bool operator==(const Hit&) const = default;
};

// The index of the hit to show from the current position (file name of the
// bank on show, or none; first selected slot, or 0): the hit after the one at
// the position (after the last, the first again), or the first hit when the
// position is no hit. `hits` must not be empty.
std::size_t next_hit(const std::vector<Hit>& hits, const std::optional<std::string>& bank_file, int slot);

}  // namespace vantor::slot_select
