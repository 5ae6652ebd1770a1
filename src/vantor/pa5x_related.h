#pragma once
// The related sounds of a Pa5X item: the USER sounds and USER drum kits that
// the "Sounds" leaves of its tree point at, found in the USER banks of the
// Pa5X SET folder (a ".KST" folder) that holds the item. The pad preview
// takes the first one's samples.
//
// `related_rows` reads the SET folder with the SET reader on every call (no
// cache), so it belongs on a loading thread; it touches no widget and keeps
// no state.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/bytes.h"
#include "vantor/set_store.h"

namespace vantor::pa5x_related {

using set_store::BankFile;
using set_store::Entry;

// One related sound: the sound's entry and its bank, and the reference of
// the tree that named it (label, bank select MSB and LSB, program).
struct Row {
  std::shared_ptr<Entry> entry;
  std::shared_ptr<BankFile> bank;
  std::string label;
  int msb = 0;
  int lsb = 0;
  int program = 0;
};

// The related sounds of the tree `raw` of an item of category `cat` ("STY",
// "PRF" or "PAD"; no rows for any other) in the SET folder `root`: one row
// per USER reference of its "Sounds" leaves (bank select MSB 121 or 120 with
// LSB 64 or above) that resolves to an entry of the SET's USER banks, in the
// order of the references, each entry once. Empty bytes give no rows and
// read no folder. Throws pa5x_style::Pa5xError for a damaged tree and what
// the SET reader throws for a folder it cannot read.
std::vector<Row> related_rows(const std::string& root, bytes::View raw, std::string_view cat);

}  // namespace vantor::pa5x_related
