#pragma once
// Copying entries, whole banks and whole SETs from a source SET (side "B")
// into a target SET (side "A"), with the related USER sounds they play.
//
// Every copy is planned and carried out on staged copies of the target's
// banks (the paste engine places each bank's entries) and committed to the
// target only when all of it went through: a copy that fails part-way, the
// progress callback throwing included, leaves the target as it was. The
// source SET is never changed. Copied entries are new records (clones) whose
// source fields name the source SET's folder, bank and model.
//
// Related USER sounds: an entry's stored sound references are read through
// sample_info's reference reader. A referenced USER sound of the source goes
// to the same bank and slot of the target when that slot is free or already
// holds the same sound; otherwise (the slot holds another sound that the
// target may still use) it goes to a free slot of a USER bank of its kind and
// the copied entry's reference is re-pointed there through the reference
// writer below. The copy options in force (operations::copy_prefs_in_force)
// decide per style and keyboard track whether its sound goes along.
//
// Runs on the caller's thread (the Tk thread in the program); touches no file.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantor/operations.h"
#include "vantor/paste.h"
#include "vantor/sample_info.h"
#include "vantor/set_store.h"

namespace vantor::bulk_copy {

using set_store::BankFile;
using set_store::Entry;
using set_store::SampleFile;
using set_store::SetStore;

// Category code ("STY", "PRF", "PAD", "PCG") to whether the related USER
// sounds of its entries go along; a missing code counts as false.
using RelatedMap = std::map<std::string, bool, std::less<>>;

// Rewrites the sound references of `entry` (of a SET of `model`): each pair
// is (reference as stored, reference to store instead). An OperationError
// from it becomes a warning of the copy; the entry keeps its references.
using RefWriter = std::function<void(Entry& entry, const std::string& model,
                                     const std::vector<std::pair<sample_info::SoundRef, sample_info::SoundRef>>& map)>;
// Installs the writer (an empty one removes it); returns the one before.
RefWriter set_ref_writer(RefWriter writer);

struct CopyOptions {
  bool overwrite = false;  // busy slots of the target are replaced (each one reported)
  RelatedMap related;      // per category: copy the related USER sounds
  // Told a line of progress before each bank and before the related sounds.
  std::function<void(const std::string&)> progress_callback;
  // Bytes of sample memory of the target keyboard; none: not checked.
  std::optional<int64_t> ram_limit;
};

struct BulkResult {
  std::vector<std::shared_ptr<Entry>> pasted;          // the new entries of the copied banks
  std::vector<std::shared_ptr<Entry>> related_sounds;  // the related USER sounds copied with them
  std::vector<SampleFile> samples;                     // sample files taken over
  std::optional<operations::RamShort> ram_short;       // none: the memory suffices (or was not checked)
  std::vector<std::string> warnings;                   // replaced entries, sounds not copied, ...
  std::vector<std::string> skipped;                    // entries left out (no room)
  std::vector<std::string> moved;                      // entries copied to another slot than their own
  int banks = 0;                                       // banks of the target that took entries
  int replaced = 0;                                    // entries of the target replaced

  // One line: what was copied, and how many were skipped or warned about.
  std::string summary() const;
};

// Copies the entries of `banks` (banks of `src`, in that order) into the
// banks of the same file name of `dst`, made in memory where `dst` lacks
// them. Each entry keeps its slot where it can. Without `overwrite` an entry
// whose slot is busy in `dst` goes to a free slot of the same bank (as a
// paste places it; listed in `moved`), and only when the bank has none is it
// left out and listed in `skipped`. Throws
// operations::OperationError, changing nothing, when a bank is not one of
// `src`'s or an entry cannot be stored in `dst` (see paste::plan_paste); an
// exception from the progress callback also leaves `dst` unchanged.
BulkResult copy_banks(SetStore& dst, const SetStore& src, const std::vector<std::shared_ptr<BankFile>>& banks,
                      const CopyOptions& options);

// copy_banks, and then the sample pool of `src` when
// operations::pool_copy_refusal allows it (a warning says why not otherwise).
BulkResult copy_entire_set(SetStore& dst, const SetStore& src, const std::vector<std::shared_ptr<BankFile>>& banks,
                           const CopyOptions& options);

// A paste of copied entries into `bank` of `dst` (paste::plan_paste and
// apply_paste), with their source fields set from `from` and, when
// `related` is on and `src` (the SET they were copied from, null when it is
// no longer open) is given, their related USER sounds. Commits all of it or
// nothing.
struct PasteFrom {
  std::string set_root;
  std::string bank_filename;
  std::string model;
};
BulkResult paste_across(SetStore& dst, BankFile& bank, const std::vector<std::shared_ptr<Entry>>& entries,
                        const paste::PasteSpec& spec, const SetStore* src, const PasteFrom& from, bool related);

}  // namespace vantor::bulk_copy
