#pragma once
// The editing engine: the changes the user makes to a loaded SET in memory
// (swapping and deleting slot entries), the checks that come before them, and
// the small questions the views and the copy actions ask of a SET's banks.
//
// Every change works on the records of the SET store and marks the banks it
// touches dirty; nothing here touches a file. The SET on disk changes only
// when the shell saves the SET. A user-facing failure throws OperationError
// with the text for the user; the shell's guard shows it. All functions run
// on the Tk thread.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <optional>

#include "vantor/copy_prefs.h"
#include "vantor/set_store.h"

namespace vantor::operations {

// A failure of an editing action that the user is told about: its message is
// the text for the user. The shell's guard catches it and shows it.
class OperationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~OperationError() override;
};

using set_store::BankFile;
using set_store::Entry;
using set_store::SetStore;

// Throws OperationError when a bank named `bank_file` may not be created in
// `set`: the user removed a bank of that name from the viewer, and a new bank
// saved under its name would replace the file on disk. Returns normally when
// the bank may be created.
void hidden_check(const SetStore& set, std::string_view bank_file);

// Exchanges the entries of slots `a` and `b` of `bank`, or moves the entry of
// one slot into the other when that one is empty; each moved entry gets its new
// slot number (also in its KORF item, where the item stores one) and the bank
// is marked dirty. Swapping a slot with itself, or two empty slots, changes
// nothing. Throws OperationError, changing nothing, when `bank` is not one of
// `set`'s banks or a slot number lies outside the bank (below 1, or above the
// bank's slot count when the model tables give one).
void swap(BankFile& bank, int a, int b, SetStore& set);

struct DeleteOptions {
  // Also remove the USER sounds and drum kits that the removed entries play
  // and that no entry left in the SET refers to any more (their banks are
  // marked dirty; saving keeps the replaced files in the backup area).
  bool remove_unused_related = true;
  // When given, receives the (bank, sound) pairs removed that way.
  std::vector<set_store::BankEntry>* removed_related = nullptr;
};

// Removes `entries` (compared by identity) from `bank`'s slots and marks the
// bank dirty when at least one was there; entries that the bank does not hold
// are passed over. A Pa5X folder bank also records the leaf files of the
// removed entries in `removed_leaves`, so that saving deletes them. Returns
// the number of entries removed. Throws OperationError, changing nothing, when
// `bank` is not one of `set`'s banks.
int delete_entries(SetStore& set, BankFile& bank, const std::vector<std::shared_ptr<Entry>>& entries,
                   const DeleteOptions& options = {});

// The kind of a style bank by its file name: "fav" for a favourite bank
// (FAVORITE01.STY), "user" for a user bank (USER01.STY; BANK18 to BANK20 of
// the PA2X family, BANK15 and BANK16 of the PA500 family), "" for any other.
// Without a model, BANK18 to BANK20 count as user banks (no other model has
// them) and BANK15 and BANK16 do not.
std::string sty_bank_kind(std::string_view filename, std::string_view model = "");

// The banks of category `cat` that a copy from `set` can take, in the SET's
// order: banks that hold at least one entry and that the user has not removed
// from the viewer. With `which` "fav" or "user", only the style banks of that
// kind (sty_bank_kind with the SET's model); "" and "all" take every bank.
std::vector<std::shared_ptr<BankFile>> source_banks(const SetStore& set, std::string_view cat,
                                                    std::string_view which = "");

// The entry stored at program `program` (0 to 127, counted from 0) of a USER
// sound or drum-kit bank, that is the entry in slot program + 1; null when the
// bank is null, the program lies outside 0..127 or the slot is empty.
std::shared_ptr<Entry> resolve_program(const BankFile* user_bank, int program);
inline std::shared_ptr<Entry> resolve_program(const std::shared_ptr<BankFile>& user_bank, int program) {
  return resolve_program(user_bank.get(), program);
}


// ------------------------------------------------------------ copy options

// Hands the whole copy options state (master switch included) to the copy
// engine; the copies that run afterwards read it through copy_prefs_in_force.
// The state is normalised first.
void set_copy_prefs(const copy_prefs::State& state);
// The state last handed over; the defaults before the first hand-over.
copy_prefs::State copy_prefs_in_force();

// ------------------------------------------------------------ bulk copies

// Why the sample pool of `src` cannot be copied into `dst`; empty when it
// can: `src` has sample files, `dst` has none of its own yet (two pools are
// never merged), and the two SETs are not of different known keyboard
// generations.
std::string pool_copy_refusal(const SetStore& src, const SetStore& dst);

// The memory a copy needs against what the target keyboard holds.
struct RamShort {
  int64_t needed = 0;     // bytes of samples the target SET would hold
  int64_t available = 0;  // bytes of sample memory of the chosen RAM tier

  bool operator==(const RamShort&) const = default;
};

// The text for the user about a RamShort.
std::string ram_short_text(const RamShort& short_of);

}  // namespace vantor::operations
