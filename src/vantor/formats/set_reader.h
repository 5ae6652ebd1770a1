#pragma once
// Reading and writing SET folders (the format is written up in
// docs/set-folder.md).
//
// A SET is a folder. Its banks live in the sub-folders "STYLE", "PERFORM",
// "PAD" and "SOUND" (matched without regard to case): a G1 to G4 bank is one
// KORF file (USER01.STY), a Pa5X bank is a folder of one leaf file per item
// (USER01.STG/001_Pop.STG). Its samples are the files under "MULTISMP" (kind
// "KMP", the pool RAM.KMP) and under "PCM" (kind "PCM").
//
// load_set builds the SetStore of a folder; save_set writes a SetStore back,
// only what changed, every file through safe_io::atomic_write_bytes. Both run
// on the caller's thread, keep no state between calls and may run on several
// threads at once for different SETs.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/set_store.h"

namespace vantor::formats::set_reader {

struct LoadOptions {
  // Also list, as virtual banks (no file, no folder, no entries), the user
  // banks of the SET's model layout that the folder lacks. Needs a known
  // model; a SET whose model is open ("") gets none.
  bool inject_virtual = false;
  // Called on the loading thread as the load advances, with the share done
  // so far (0 to 100, never falling) and the stage: the caption of the
  // category being read ("Styles", "Performances", "Pads", "Sounds"), then
  // "Samples"; the last call gives 100. Each bank and each sample folder is
  // one step. Must not throw.
  std::function<void(int pct, std::string_view stage)> progress;
  // A stop request ends the load between two banks with LoadStopped.
  std::stop_token stop;
};

// A load ended early by a stop request; nothing of it is kept.
class LoadStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the SET in `folder`.
//
// Result: a new SetStore, owned by the caller, with
// - `name`: the folder's own name ("DEMO.SET"); `root`: `folder` as given,
//   without trailing separators;
// - `model`: the model id that the SET's banks name (a KORF file in its
//   header, a bank folder always "PA5X"); "" when they disagree (with a
//   warning) or none names one. Every bank's `model` is set to it;
// - `banks`: category by category in models::CATEGORIES order, within a
//   category by file name (case-blind, then byte order); each bank's entries
//   in stored order (KORF) or leaf name order (folder banks), with `korf` set
//   for KORF items and `tree_path` for leaves (leaf bytes are read later, by
//   Entry::load_tree_raw). KORF banks get `fmt` "korf" and `raw`, folder
//   banks `fmt` "tree" and `bank_dir`;
// - `samples`: the sample files, in path order, with relative paths written
//   with "/";
// - `warnings`: one line for every bank that could not be read and every
//   file or leaf that was skipped, every sample folder that could not be
//   read, and every slot settled after an interrupted save.
//
// A bank that cannot be read (truncated, wrong magic, sizes past its end,
// unreadable, not a regular file, larger than set_store::MAX_ITEM_FILE_SIZE,
// or too large for the memory left) stays listed with `error` set, no
// entries, and a warning
// ("cannot read bank 'STYLE/USER01.STY': ..."); the load goes on. Unknown
// files are skipped with a warning. Never crashes on any folder content.
//
// Throws operations::OperationError naming the folder when `folder` is
// missing, not a folder or cannot be listed ("cannot open SET folder
// '/x/GIG.SET': no such folder"), and LoadStopped when asked to stop.
std::shared_ptr<set_store::SetStore> load_set(const std::filesystem::path& folder, const LoadOptions& options = {});

struct SaveOptions {
  // Where to write; empty: the SET's own `root` (a SET without a root needs
  // one). A different folder is a "save as": every bank that has entries or
  // a file of its own is written there, and the sample files are copied. In
  // the SET's own folder only the sample files whose `path` lies elsewhere
  // (taken over from another SET) are copied in, to their `relpath`.
  std::filesystem::path folder;
  // Keep a timestamped copy of every file replaced or removed, under
  // "<folder>/_vantor_backup/" (mirroring the SET's own sub-folders).
  bool backup = true;
};

// What a save did, each list in the order it happened. Paths are relative to
// the folder written, with "/".
struct SaveResult {
  std::vector<std::string> written;  // files created or replaced
  std::vector<std::string> removed;  // files taken away (moved into the backup area)
  std::vector<std::filesystem::path> backups;  // copies of the files replaced or removed
  std::vector<std::string> warnings;  // what was left alone, and why

  bool operator==(const SaveResult&) const = default;
};

// Writes `set` to its folder.
//
// - Only what changed is written: a bank that is `dirty` (or, for a folder
//   bank, has `removed_leaves`) is rebuilt from its entries; a file whose new
//   content equals what is on disk is left untouched; banks that are not
//   dirty are not touched. A bank that is not dirty but whose file lies
//   elsewhere (a bank taken from another SET, or every bank in a "save as")
//   is copied verbatim; a bank made in the viewer is written once it has
//   entries.
// - The form on disk follows the SET: a bank already on disk in this folder
//   keeps its form; any other bank is a bank folder when the SET is a Pa5X
//   SET (its model is of generation 5, or the folder's name ends in ".KST"),
//   a KORF file when the model is of generations 1 to 4, and otherwise
//   follows its `fmt`. The bank's `fmt` is set to match.
// - In the SET's own folder, `pending_removes` (paths of bank files or bank
//   folders, relative to the folder or absolute inside it) are applied before
//   the banks are written, and the `removed_leaves` of a folder bank (leaf
//   paths, or leaf names inside its folder) after that bank's leaves are
//   written; a "save as" leaves the old folder alone and only drops them.
//   Leaves of a rewritten bank folder that no entry names any more go too.
//   Nothing outside the folder is ever removed (such a path is left alone,
//   with a warning in the result), and with `backup` on a removed file is
//   moved into the backup area, not deleted.
// - Only files whose real path (links resolved) lies inside the folder's real
//   path are written, replaced, moved or removed. A category folder, a bank
//   folder, a bank file, a leaf or the backup area that leads outside (a link
//   to elsewhere) is refused before any file is touched, with a message
//   naming it.
// - What other files depend on is written first: the sample files, then the
//   sound banks ("PCG"), then the other banks in `banks` order, so that an
//   interrupted save can leave a sound no item plays, never an item that
//   plays a USER sound that is not there.
// - Before any file is touched, every file the save replaces and every
//   folder it writes into, creates or removes from is checked against the
//   process's permissions; when one cannot be written (a bank file made
//   read-only included) the whole save is refused with a message naming
//   them all.
// - A replaced file keeps its permission bits; a new one takes those of its
//   folder's other banks or leaves, else 0644 less the umask. Temporary files
//   that an interrupted write left for a bank saved now are taken away.
// - A bank folder gets its new leaves first and loses its stale ones after;
//   a marker file (".vantor_saving", naming the leaves the bank is to hold)
//   stands in the folder meanwhile, so that load_set, after a crash in
//   between, lists each slot once with its new item (and a warning).
// - Afterwards the records describe the disk: `root` and `name` name the
//   folder written, written banks have `filepath` or `bank_dir`, `raw`,
//   `dirty` false, `error` none (a damaged bank copied verbatim keeps its
//   error; one that could not be read at all is left out of a "save as",
//   with a warning) and no `removed_leaves`; their entries stand in the order
//   loading gives, KORF entries each with the item that was stored, leaf
//   entries with their new `tree_path`; `pending_removes` is empty. Loading
//   the folder again gives records equal to these, apart from leaf bytes
//   already read (loading reads none).
//
// Throws operations::OperationError with the text for the user, before any
// file is touched, when the SET cannot be written as it stands: no folder,
// a bank file name that is not a plain name, two banks that would be saved
// under one name, an item that does not fit the
// bank's form (a Pa5X leaf in a KORF bank or a KORF item in a bank folder),
// an item whose leaf bytes cannot be read, or a value that the format cannot
// hold. A file system failure during the writes throws OperationError too
// ("cannot write 'SOUND/USER01.PCG': ..."); the banks written before it stay
// written and clean, the others stay dirty, and no file is ever left half
// written.
SaveResult save_set(set_store::SetStore& set, const SaveOptions& options = {});

// --- Building blocks of the format, for the tools and the tests -----------

// Sub-folder of a category: "STYLE", "PERFORM", "PAD", "SOUND"; "" for
// another code.
std::string category_folder(std::string_view cat);

// The category of a bank by its file (or folder) name's extension, looked at
// case-blind: .STY/.STG "STY", .PRF/.KSC "PRF", .PAD/.PDC "PAD", .PCG "PCG";
// none for another name.
std::optional<std::string> category_of(std::string_view filename);

// The file name of a leaf: the slot with at least three digits, "_", the
// item's name with the characters that file names cannot hold written as
// %XX, and the bank's extension ("001_Pop.STG").
std::string leaf_name(int slot, std::string_view name, std::string_view ext);

struct LeafName {
  int slot = 0;
  std::string name;
  bool operator==(const LeafName&) const = default;
};

// Slot and item name of a leaf file name ending in `ext` (case-blind); none
// when the name is not a leaf name (or the slot is not 1 to 65535).
std::optional<LeafName> parse_leaf_name(std::string_view filename, std::string_view ext);

// The KORF file of a bank: its entries in slot order, under the model
// `model`. Entries without a KORF item are stored with their name, the
// bank's bank byte and empty chunks. Throws OperationError when an entry
// holds only Pa5X leaf data or a value does not fit the format.
set_store::Bytes korf_bank_bytes(const set_store::BankFile& bank, std::string_view model);

// Test seam: the hook runs before each bank file or bank folder is read by
// load_set, with its path; what it throws counts as thrown by the reading (a
// std::bad_alloc fails that bank alone). An empty function removes it. Meant
// for tests only; not thread-safe.
void set_read_hook(std::function<void(const std::filesystem::path&)> hook);

}  // namespace vantor::formats::set_reader
