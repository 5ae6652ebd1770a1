#pragma once
// Pasting copied entries into a bank of a SET, in memory.
//
// A paste is worked out first (`plan_paste`: where each entry goes, which
// entries do not fit) and only then carried out (`apply_paste`). Every check
// that can refuse a paste runs in the first step, so a refused paste changes
// nothing. Busy slots are replaced only when the paste says so (`overwrite`);
// otherwise the entries go to free slots. The pasted entries are new records
// (clones of the copied ones), so a clipboard can be pasted any number of
// times. Runs on the Tk thread; touches no file.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantor/set_store.h"

namespace vantor::paste {

using set_store::BankFile;
using set_store::Entry;
using set_store::SetStore;

struct PasteSpec {
  // The slot the first entry goes to, the others following it; none: each
  // entry goes to its own slot number.
  std::optional<int> target_slot;
  // Busy slots may be replaced. Without it an entry whose slot is busy goes
  // to the next free slot (from its slot upwards, then from slot 1).
  bool overwrite = false;
};

// One entry's place.
struct Placement {
  std::shared_ptr<Entry> source;    // the copied entry
  int slot = 0;                     // where it goes
  std::shared_ptr<Entry> replaced;  // the entry it replaces, or null

  bool operator==(const Placement&) const = default;
};

struct PastePlan {
  std::vector<Placement> placed;
  std::vector<std::string> skipped;  // one text per entry that does not fit
};

// Works out the paste of `entries` (in their order) into `bank`; changes
// nothing. Throws operations::OperationError when the paste cannot be done
// at all: no entries, `bank` not one of `set`'s banks, an entry of another
// category than the bank's, a KORF item into a Pa5X SET or a Pa5X item into
// a SET of another model, a Pa5X item whose data cannot be read, or no entry
// fitting into the bank. Slots lie from 1 to the bank's slot count (to 65535
// when the model tables give none).
PastePlan plan_paste(const SetStore& set, const BankFile& bank, const std::vector<std::shared_ptr<Entry>>& entries,
                     const PasteSpec& spec);

// Carries out a plan made for the same SET, bank and entries: removes the
// replaced entries, adds a clone of each source at its slot (its KORF item
// takes the slot and the bank's bank byte; a Pa5X item keeps its data in
// memory and forgets the leaf file it came from), marks the slots and the bank
// dirty. Returns the new entries in plan order.
std::vector<std::shared_ptr<Entry>> apply_paste(SetStore& set, BankFile& bank, const PastePlan& plan);

}  // namespace vantor::paste
