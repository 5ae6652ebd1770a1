#pragma once
// The in-memory records of one loaded SET: the SET itself (`SetStore`), its
// banks (`BankFile`), the items in their slots (`Entry`) and its sample files
// (`SampleFile`), with the small questions the rest of the program asks of
// them (slot counts, free slots, bank bytes, user sound banks, counts).
//
// Ownership and identity: a SetStore owns its banks and a BankFile its
// entries, both through std::shared_ptr; "the same bank" or "the same entry"
// means the same pointer, and the look-ups that search for one record compare
// pointers, never field values. `entries` and `banks` hold no null pointers.
// Records compare equal (==) when all their fields are equal, the banks and
// entries they hold included.
//
// The records are used on the Tk thread and take no locks, with one
// exception: Entry::load_tree_raw may also run on decoding threads (see
// there). The SET reader fills the records and the editing engine changes
// them; this module reads no settings and touches the disk only to read a
// Pa5X leaf file on demand.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantor/formats/korf.h"

namespace vantor::set_store {

using formats::korf::Bytes;
using formats::korf::Chunk;
using formats::korf::KorfStyle;

// The largest bank file or leaf file that is read into memory.
inline constexpr int64_t MAX_ITEM_FILE_SIZE = int64_t{1} << 30;

// The whole content of the regular file at `path`. Throws
// std::filesystem::filesystem_error with the system's reason when it cannot
// be opened or read, when it is not a regular file (a FIFO or a device is
// refused without blocking), or when it holds more than `limit` bytes (then
// nothing is read).
Bytes read_item_file(const std::string& path, int64_t limit = MAX_ITEM_FILE_SIZE);
// The same, read into storage of its own that is not zero-filled first (a
// bank file's chunks view their parts of it); throws as read_item_file.
Chunk read_item_block(const std::string& path, int64_t limit = MAX_ITEM_FILE_SIZE);

// Bytes that are either absent or one immutable byte string, shared by an
// entry and its clones and never changed in place. Reading, assigning and the
// once-only fill each hold the object's own lock, so one thread may fill the
// bytes while another reads them. Absent and present-but-empty are different
// states.
class SharedBytes {
 public:
  SharedBytes() = default;
  SharedBytes(std::nullopt_t) {}
  SharedBytes(Bytes bytes) : bytes_(std::make_shared<const Bytes>(std::move(bytes))) {}
  SharedBytes(std::shared_ptr<const Bytes> bytes) : bytes_(std::move(bytes)) {}
  SharedBytes(const SharedBytes& other) : bytes_(other.get()) {}
  SharedBytes& operator=(const SharedBytes& other);

  // The bytes as they stand now; null when absent.
  std::shared_ptr<const Bytes> get() const;
  bool has_value() const { return get() != nullptr; }

  // Stores `bytes` when no bytes are there yet. Returns the bytes that are
  // there afterwards: `bytes`, or those another call stored first.
  std::shared_ptr<const Bytes> fill_once(std::shared_ptr<const Bytes> bytes);

  // Equal when both are absent or both hold equal bytes.
  bool operator==(const SharedBytes& other) const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Bytes> bytes_;
};

// One slot item: a style, a performance or keyboard set, a pad or a sound.
struct Entry {
  std::string name;  // the item's name as stored in the bank
  int slot = 0;      // 1-based slot position in its bank
  std::string cat;   // "STY", "PRF", "PAD" or "PCG"
  std::optional<KorfStyle> korf;  // the parsed item of a G1 to G4 bank file
  std::string tree_path;          // path of the Pa5X leaf file
  SharedBytes tree_raw;           // the leaf file's bytes once read
  std::string display_name;       // shown instead of `name` when not empty
  std::string source_set;         // copied entry: folder of the SET it came from
  std::string source_bank;        // copied entry: the bank it came from
  std::string source_model;       // copied entry: model id of its SET
  bool repointed = false;         // its sound references have been re-pointed

  // "korf" with a KORF item; else "tree" with a leaf path or at least one
  // leaf byte; else "name".
  std::string kind() const;

  // `display_name` when not empty, else `name`.
  const std::string& label() const { return display_name.empty() ? name : display_name; }

  // The leaf bytes: when absent and `tree_path` is set, reads the whole file
  // once (read_item_file: a regular file of at most MAX_ITEM_FILE_SIZE bytes)
  // and keeps the bytes (empty ones too) in `tree_raw`. Null when there
  // are neither bytes nor a path; touches no file then. A missing,
  // unreadable, oversized or irregular file throws
  // std::filesystem::filesystem_error and leaves
  // `tree_raw` absent, so a later call tries again. Safe to call from several
  // threads at once: overlapping first calls may each read the file, the first
  // bytes stored win and every caller gets those.
  std::shared_ptr<const Bytes> load_tree_raw();

  // A new entry with the same fields and its own copy of the KORF item; the
  // leaf bytes are shared. No field is reset.
  std::shared_ptr<Entry> clone() const;

  bool operator==(const Entry&) const = default;
};

// Keyword arguments of BankFile::free_slots.
struct FreeSlotOptions {
  int start = 1;          // first slot to try; below 1 counts as 1
  std::set<int> exclude;  // slots to treat as used besides the entries' slots
};

// One bank: a KORF file of a G1 to G4 SET or a Pa5X bank folder of leaf files.
struct BankFile {
  std::string filename;  // such as "USER01.PCG"; banks are matched by it
  std::string cat;       // category code of the bank's entries
  std::string filepath;  // the bank file on disk; empty when there is none
  std::string model;     // model id of the SET the bank belongs to
  std::string fmt;       // "tree" for a Pa5X bank folder; else a KORF bank
  std::vector<std::shared_ptr<Entry>> entries;  // in no particular order
  std::optional<Chunk> raw;           // the bank file's bytes as read (its entries' chunks view them); not printed
  std::optional<std::string> error;   // why reading the bank failed
  bool dirty = false;                 // has changes not yet saved
  std::string bank_dir;               // folder of a tree bank on disk
  std::vector<std::string> removed_leaves;  // leaves removed from a tree bank

  // No file and no folder on disk: the bank exists only in the viewer.
  bool is_virtual() const { return filepath.empty() && bank_dir.empty(); }
  bool is_tree() const { return fmt == "tree"; }
  // `filename` without its extension, in ASCII upper case; a folder part
  // stays. Only the last "." of the last component starts an extension, and
  // not when only dots come before it (".PCG" stays ".PCG").
  std::string stem() const;
  // A sound bank whose stem begins with "USERDK".
  bool is_userdk() const;
  // Slots per bank from the model tables; 0 when they give no number.
  int slot_count() const;

  // The entries ordered by slot; equal slots keep their order in `entries`.
  std::vector<std::shared_ptr<Entry>> sorted_entries() const;
  // The first entry in `entries` at `slot`, or null.
  std::shared_ptr<Entry> entry_at(int slot) const;
  std::set<int> used_slots() const;
  // Exactly `count` free slot numbers (none for a count of 0 or less): from
  // `start` to the bank's limit, then from 1 up to `start`, then past the
  // limit upward. Numbers past the limit are returned, never dropped.
  std::vector<int> free_slots(int count, const FreeSlotOptions& options = {}) const;
  // The bank byte the bank's items carry on disk: the most common `bank` of
  // the named entries' KORF items (a tie goes to the value seen first in
  // `entries`), else the Pa4X family's sound bank table, else the file name.
  int bank_byte() const;

  bool operator==(const BankFile& other) const;
};

// One sample file of the SET.
struct SampleFile {
  std::string path;
  std::string relpath;
  std::string kind;   // "PCM" and "KMP" count towards the memory figures
  int64_t size = 0;   // in bytes

  bool operator==(const SampleFile&) const = default;
};

// A marked slot: category code, bank file name in upper case, slot number.
struct SlotMark {
  std::string cat;
  std::string bank;
  int slot = 0;

  auto operator<=>(const SlotMark&) const = default;
};

// (bank select MSB, bank select LSB): 121 / 63 + n is USER sound bank n,
// 120 / 63 + n USER drum-kit bank n.
using SoundBankKey = std::pair<int, int>;

// A bank and one of its entries.
using BankEntry = std::pair<std::shared_ptr<BankFile>, std::shared_ptr<Entry>>;

// Named counts in a fixed order.
using Stats = std::vector<std::pair<std::string, int64_t>>;

struct SetStore;

// The (bank, entry) pairs of a SET, produced one at a time: bank by bank in
// `banks` order, each bank's entries in slot order, sorted when the walk
// reaches the bank. The range refers to its SET, which must outlive it.
class EntryRange {
 public:
  class iterator {
   public:
    using value_type = BankEntry;
    using difference_type = std::ptrdiff_t;
    using iterator_concept = std::input_iterator_tag;

    iterator() = default;
    const BankEntry& operator*() const { return current_; }
    const BankEntry* operator->() const { return &current_; }
    iterator& operator++();
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return done_; }

   private:
    friend class EntryRange;
    iterator(const SetStore* store, std::optional<std::string> cat);
    void settle();

    const SetStore* store_ = nullptr;
    std::optional<std::string> cat_;
    std::size_t next_bank_ = 0;
    std::shared_ptr<BankFile> bank_;
    std::vector<std::shared_ptr<Entry>> sorted_;
    std::size_t pos_ = 0;
    BankEntry current_;
    bool done_ = true;
  };

  EntryRange(const SetStore& store, std::optional<std::string> cat) : store_(&store), cat_(std::move(cat)) {}
  iterator begin() const { return iterator(store_, cat_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  const SetStore* store_;
  std::optional<std::string> cat_;
};

// One loaded SET.
struct SetStore {
  std::string name;
  std::string root;   // the SET folder on disk; empty when there is none
  std::string model;  // keyboard model id
  std::vector<std::shared_ptr<BankFile>> banks;  // look-ups take the first match in this order
  std::vector<SampleFile> samples;
  // Changes whenever `samples` does: code that changes an item of the list
  // in place (its path, kind or size) calls samples_changed(). The sample
  // count is keyed on it and on the list's length, so a poll hashes no
  // paths. Not compared by ==.
  uint64_t samples_version = 0;
  std::vector<std::string> warnings;  // raised while the SET was read
  std::vector<std::pair<std::string, std::string>> pending_copies;  // editing engine's
  std::vector<std::string> pending_removes;                         // editing engine's
  std::optional<nlohmann::json> sample_merge_state;                 // editing engine's
  std::set<SlotMark> marks;
  std::set<std::string> hidden_banks;                  // upper-case bank file names
  std::map<std::string, std::string> display_names;    // by upper-case bank file name
  bool _user_new = false;  // the user started this SET as a new one (it may have no folder yet)

  void samples_changed() { ++samples_version; }

  // The model's generation from the model tables (0 when unknown).
  int group() const;
  // A Pa5X SET: `model` is exactly "PA5X", or `root` ends in ".KST" in any case.
  bool is_kst() const;

  // The entries of all banks of one category, in iter_entries order.
  std::vector<std::shared_ptr<Entry>> styles() const;
  std::vector<std::shared_ptr<Entry>> performances() const;
  std::vector<std::shared_ptr<Entry>> pads() const;
  std::vector<std::shared_ptr<Entry>> sounds() const;

  // The banks of category `cat` in `banks` order, virtual ones included.
  std::vector<std::shared_ptr<BankFile>> banks_for_cat(std::string_view cat) const;

  // Marks the slots of `bank`; marks follow the bank's category and file
  // name, not the record.
  void mark(const BankFile& bank, std::span<const int> slots);
  void mark(const BankFile& bank, std::initializer_list<int> slots) {
    mark(bank, std::span<const int>(slots.begin(), slots.size()));
  }
  // False for a null bank.
  bool is_marked(const BankFile* bank, int slot) const;
  bool is_marked(const std::shared_ptr<BankFile>& bank, int slot) const { return is_marked(bank.get(), slot); }

  // The first bank (of category `cat` when given) whose file name compares
  // equal to `filename` under the model tables' norm_bank_filename; or null.
  std::shared_ptr<BankFile> find_bank(std::string_view filename,
                                      std::optional<std::string_view> cat = std::nullopt) const;

  // All (bank, entry) pairs, or those of one category, produced lazily.
  EntryRange iter_entries(std::optional<std::string_view> cat = std::nullopt) const;

  // The first bank that holds this very record (by identity), or null.
  std::shared_ptr<BankFile> owner_of(const Entry& entry) const;
  std::shared_ptr<BankFile> owner_of(const std::shared_ptr<Entry>& entry) const {
    return entry ? owner_of(*entry) : nullptr;
  }

  // A new map from bank select to the USER sound or USER drum-kit bank it
  // names. Banks on disk claim their key before virtual ones; otherwise the
  // earlier bank in `banks` keeps the key.
  std::map<SoundBankKey, std::shared_ptr<BankFile>> user_sound_banks() const;

  // The key under which a sound reference is looked up in user_sound_banks.
  // A scanned ("SCAN") reference to USER drum-kit bank 2 falls back to the
  // numberless USERDK bank when the SET has no drum-kit bank 2 but has that.
  SoundBankKey ref_key(int msb, int lsb, std::string_view label = "") const;

  // Entries per category (in the model tables' CATEGORIES order, virtual
  // banks included), then "samples" and "banks" (banks on disk only).
  Stats stats() const;

  // The banks with unsaved changes, in `banks` order.
  std::vector<std::shared_ptr<BankFile>> dirty_banks() const;

  bool operator==(const SetStore& other) const;
};

// Debug forms of the records (BankFile leaves out `raw`).
std::ostream& operator<<(std::ostream& out, const Entry& entry);
std::ostream& operator<<(std::ostream& out, const BankFile& bank);
std::ostream& operator<<(std::ostream& out, const SampleFile& sample);
std::ostream& operator<<(std::ostream& out, const SetStore& set);

}  // namespace vantor::set_store
