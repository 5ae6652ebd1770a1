/*
 * Implements the SET records declared in the header: reading item files, the lock-guarded
 * SharedBytes, the per-entry and per-bank queries, the lazy entry walk, the SetStore look-ups and
 * the debug forms. read_item_file and read_item_block share one templated reader and differ only
 * in their storage: a zero-filled vector, or an uninitialised shared array that a Chunk then
 * views. Entry::load_tree_raw is the only path here that reaches the disk; it reads through
 * read_item_file and stores through SharedBytes::fill_once, so overlapping first reads end with
 * one result. SetStore queries walk `banks` in order, then each bank's `entries`. USER bank-select
 * keys come from bank stems through the local helpers below.
 */
#include "vantor/set_store.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantor/log.h"
#include "vantor/models.h"
#include "vantor/numeric.h"
#include "vantor/text.h"

namespace vantor::set_store {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  // A function-local static, so the logger is fetched once, on first use, even when several
  // threads make that first call.
  static const auto instance = log::get("vantor.set_store");
  return instance;
}

bool all_digits(std::string_view s) {
  // An empty view counts as all digits; callers that need at least one digit check emptiness
  // themselves.
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 63 + n as a bank select LSB; n saturates, so the sum cannot wrap.
int user_lsb(std::string_view digits) {
  // A value that numeric::parse_int does not yield counts as 0, giving LSB 63.
  const int64_t n = numeric::parse_int(digits).value_or(0);
  return numeric::clamp_int(n > INT64_MAX - 63 ? INT64_MAX : n + 63);
}

// The bank select key of a USER sound bank stem ("USER" and digits) or a
// USER drum-kit bank stem ("USERDK" and any digits); none for other stems.
std::optional<SoundBankKey> user_bank_key(std::string_view stem) {
  // The USERDK test must come first, because every USERDK stem also starts with "USER" and would
  // otherwise get MSB 121.
  if (stem.starts_with("USERDK")) {
    std::string_view digits = stem.substr(6);
    if (!all_digits(digits)) return std::nullopt;
    while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
    // Leading zeros are stripped, so "USERDK002" gives {120, 65}; "USERDK" and "USERDK000" both
    // leave no digits and give {120, 64}.
    return SoundBankKey{120, digits.empty() ? 64 : user_lsb(digits)};
  }
  if (stem.starts_with("USER")) {
    const std::string_view digits = stem.substr(4);
    // Unlike the drum-kit form, a bare "USER" gets no key. "USER3" gives {121, 66}.
    if (digits.empty() || !all_digits(digits)) return std::nullopt;
    return SoundBankKey{121, user_lsb(digits)};
  }
  return std::nullopt;
}

// USER drum-kit bank 2 under any number of zeros ("USERDK2", "USERDK002").
bool is_userdk2(std::string_view stem) {
  if (!stem.starts_with("USERDK")) return false;
  std::string_view digits = stem.substr(6);
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  // After the zeros are stripped only "2" matches, so "USERDK20" and "USERDK" do not.
  return digits == "2";
}

template <class T>
bool same_records(const std::vector<std::shared_ptr<T>>& a, const std::vector<std::shared_ptr<T>>& b) {
  // The four-iterator std::equal also requires equal lengths. Two null pointers match through x ==
  // y; one null pointer never matches a non-null one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const auto& x, const auto& y) { return x == y || (x && y && *x == *y); });
}

std::string in_quotes(std::string_view s) { return fmt::format("'{}'", s); }

std::string bytes_form(const std::shared_ptr<const Bytes>& bytes) {
  // Prints only the size, so debug forms never dump byte content; "none" separates absent bytes
  // from "<0 bytes>".
  return bytes ? fmt::format("<{} bytes>", bytes->size()) : std::string("none");
}

std::string bytes_form(const std::optional<Chunk>& bytes) {
  return bytes ? fmt::format("<{} bytes>", bytes->size()) : std::string("none");
}

}  // namespace

// ------------------------------------------------------------------ reading

namespace {

// Storage for read_item_file: a vector (zero-filled as it grows).
struct VectorStorage {
  Bytes bytes;
  std::uint8_t* data() { return bytes.data(); }
  size_t size() const { return bytes.size(); }
  // std::vector::resize value-initialises the new bytes, which is the zero fill that ArrayStorage
  // avoids.
  void resize(size_t n) { bytes.resize(n); }
};

// Storage for read_item_block: an array left unfilled, as the read fills
// it. Growing copies what it holds into a larger one.
struct ArrayStorage {
  std::shared_ptr<std::uint8_t[]> array;
  size_t length = 0;
  std::uint8_t* data() { return array.get(); }
  size_t size() const { return length; }
  void resize(size_t n) {
    // Shrinking only shortens `length`; the array keeps its size and its bytes.
    if (n <= length) {
      length = n;
      return;
    }
    // make_shared_for_overwrite leaves the new bytes uninitialised; the read or the memcpy writes
    // every byte before `have` counts it.
    auto larger = std::make_shared_for_overwrite<std::uint8_t[]>(n);
    if (length) std::memcpy(larger.get(), array.get(), length);
    array = std::move(larger);
    length = n;
  }
};

// Reads the whole regular file at `path` into `out` (see read_item_file);
// returns how many of out's bytes the file filled.
template <class Storage>
size_t read_regular_file(const std::string& path, int64_t limit, Storage& out) {
  const std::filesystem::path fs_path(path);
  // Every failure is thrown as filesystem_error with the path and a generic errno category code.
  auto fail = [&](const char* what, int code) {
    throw std::filesystem::filesystem_error(what, fs_path, std::error_code(code, std::generic_category()));
  };
  // Opened without blocking, so a FIFO put in the place of a leaf is refused
  // rather than waited on.
  const int fd = ::open(fs_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // O_NONBLOCK lets open return at once for a FIFO with no writer, so the S_ISREG check below can
  // refuse it.
  if (fd < 0) fail("cannot open", errno);
  // The descriptor is closed on every exit, including the throws from `fail` after a successful
  // open.
  std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  struct stat st{};
  if (::fstat(fd, &st) != 0) fail("cannot read", errno);
  // Checked on the open descriptor, not the path, so the checked file is the one that is read.
  if (!S_ISREG(st.st_mode)) fail("not a regular file:", EINVAL);
  // The size check runs before any storage is allocated, so nothing is read from an oversized
  // file.
  if (st.st_size > limit) fail("file too large:", EFBIG);
  // Read straight into storage of the file's size. Once it is full, one
  // byte more tells whether the file grew after fstat; only then is the
  // storage grown, in small steps, the limit holding all the same.
  out.resize(static_cast<size_t>(st.st_size));
  size_t have = 0;
  for (;;) {
    // Example: fstat says 10 bytes. Ten bytes fill the storage, then the one-byte probe returns 0
    // and the loop ends with 10. If the file has grown, the probe gets a byte, the storage grows
    // to min(limit, 10 + 65536), the byte lands at index 10 and reading goes on.
    if (have == out.size()) {
      std::uint8_t probe = 0;
      ssize_t more;
      while ((more = ::read(fd, &probe, 1)) < 0 && errno == EINTR) {}
      if (more < 0) fail("cannot read", errno);
      if (more == 0) break;
      // `have` bytes are already held and one more has arrived, so reaching `limit` here means the
      // file holds more than `limit` bytes.
      if (static_cast<int64_t>(have) >= limit) fail("file too large:", EFBIG);
      out.resize(std::min<size_t>(static_cast<size_t>(limit), have + 64 * 1024));
      out.data()[have++] = probe;
      continue;
    }
    // Reads as much as the remaining space allows; short reads just repeat the loop.
    const ssize_t got = ::read(fd, out.data() + have, out.size() - have);
    if (got < 0) {
      // Only an interrupted read is retried; any other error throws.
      if (errno == EINTR) continue;
      fail("cannot read", errno);
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  // May be less than the fstat size when the file shrank while it was read; the callers use this
  // count, not the storage size.
  return have;
}

}  // namespace

Bytes read_item_file(const std::string& path, int64_t limit) {
  VectorStorage out;
  // Shrinks the vector to the bytes actually read when the file shrank or grew by less than a
  // growth step.
  out.resize(read_regular_file(path, limit, out));
  return std::move(out.bytes);
}

Chunk read_item_block(const std::string& path, int64_t limit) {
  ArrayStorage out;
  const size_t have = read_regular_file(path, limit, out);
  // A file that shrank after fstat leaves the rest of the array unused (and
  // never read).
  const std::uint8_t* start = out.array.get();
  // `start` is taken before `out.array` is moved from, since the move leaves it null; the Chunk
  // owns the array through the type-erased shared pointer and views only its first `have` bytes.
  return Chunk::viewing(std::shared_ptr<const void>(std::move(out.array)), bytes::View(start, have));
}

// ---------------------------------------------------------------- SharedBytes

SharedBytes& SharedBytes::operator=(const SharedBytes& other) {
  // Other's bytes are fetched under other's lock and stored under this one's, so the two locks are
  // never held together; self-assignment does not lock one mutex twice.
  auto bytes = other.get();
  {
    std::lock_guard lock(mutex_);
    bytes_.swap(bytes);
  }
  return *this;  // the bytes held before are released outside the lock
}

std::shared_ptr<const Bytes> SharedBytes::get() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::shared_ptr<const Bytes> SharedBytes::fill_once(std::shared_ptr<const Bytes> bytes) {
  std::lock_guard lock(mutex_);
  // Never replaces bytes already present, so bytes that have been handed out keep describing the
  // entry.
  if (!bytes_) bytes_ = std::move(bytes);
  return bytes_;
}

bool SharedBytes::operator==(const SharedBytes& other) const {
  // Each side is snapshotted under its own lock and compared afterwards; equal pointers, both null
  // included, short-cut the byte comparison.
  const auto a = get();
  const auto b = other.get();
  return a == b || (a && b && *a == *b);
}

// ---------------------------------------------------------------------- Entry

std::string Entry::kind() const {
  if (korf) return "korf";
  const auto bytes = tree_raw.get();
  // Bytes that are present but empty, with no path, still give "name".
  if (!tree_path.empty() || (bytes && !bytes->empty())) return "tree";
  return "name";
}

std::shared_ptr<const Bytes> Entry::load_tree_raw() {
  if (auto bytes = tree_raw.get()) return bytes;
  if (tree_path.empty()) return nullptr;
  // The file is read without holding the SharedBytes lock, so overlapping calls may read it twice;
  // fill_once then keeps the first result and each caller returns that.
  auto read = std::make_shared<const Bytes>(read_item_file(tree_path));
  logger()->debug("read leaf file {} ({} bytes)", tree_path, read->size());
  return tree_raw.fill_once(std::move(read));
}

std::shared_ptr<Entry> Entry::clone() const {
  // Designated initialisers set the first three fields; the rest are copied one by one below.
  auto copy = std::make_shared<Entry>(Entry{.name = name, .slot = slot, .cat = cat});
  if (korf) copy->korf = korf->copy();
  copy->tree_path = tree_path;
  // Copies the shared pointer, not the bytes, so the clone and the original share the same
  // immutable leaf bytes.
  copy->tree_raw = tree_raw;
  copy->display_name = display_name;
  copy->source_set = source_set;
  copy->source_bank = source_bank;
  copy->source_model = source_model;
  copy->repointed = repointed;
  return copy;
}

// ------------------------------------------------------------------- BankFile

std::string BankFile::stem() const {
  const std::string_view full(filename);
  const auto cut = full.find_last_of("/\\");
  const size_t base = cut == std::string_view::npos ? 0 : cut + 1;
  std::string_view component = full.substr(base);
  const auto dot = component.rfind('.');
  if (dot != std::string_view::npos && component.substr(0, dot).find_first_not_of('.') != std::string_view::npos)
    component = component.substr(0, dot);
  // Example: "banks/user01.pcg" gives "BANKS/USER01"; "A.B.PCG" gives "A.B"; ".PCG" keeps its dot
  // because only dots come before it.
  return text::ascii_upper(full.substr(0, base)) + text::ascii_upper(component);
}

bool BankFile::is_userdk() const { return cat == "PCG" && stem().starts_with("USERDK"); }

int BankFile::slot_count() const { return models::slots_for_cat(cat, model); }

std::vector<std::shared_ptr<Entry>> BankFile::sorted_entries() const {
  auto sorted = entries;
  // A stable sort, so entries sharing a slot keep their order from `entries`.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a->slot < b->slot; });
  return sorted;
}

std::shared_ptr<Entry> BankFile::entry_at(int slot) const {
  // A linear scan returning the first match, so with duplicate slots the earlier entry in
  // `entries` wins.
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e->slot == slot; });
  return it == entries.end() ? nullptr : *it;
}

std::set<int> BankFile::used_slots() const {
  std::set<int> used;
  for (const auto& e : entries) used.insert(e->slot);
  return used;
}

std::vector<int> BankFile::free_slots(int count, const FreeSlotOptions& options) const {
  std::vector<int> found;
  if (count <= 0) return found;
  // Starts from the occupied slots; `exclude` then adds slots to treat as taken.
  std::set<int> used = used_slots();
  used.insert(options.exclude.begin(), options.exclude.end());
  // A model table answer of 0 falls back to models::SLOTS_PER_BANK.
  const int64_t limit = slot_count() != 0 ? slot_count() : models::SLOTS_PER_BANK;
  // Slot numbers are held as int64_t so the loop past the limit can reach INT_MAX without
  // overflowing.
  const int64_t start = std::max(options.start, 1);
  const auto full = [&] { return found.size() == static_cast<size_t>(count); };
  const auto consider = [&](int64_t slot) {
    if (!used.contains(static_cast<int>(slot))) found.push_back(static_cast<int>(slot));
    return full();
  };
  // Example: slots {1, 3} used, limit 3, count 2, start 2. This pass takes 2, the wrap-around pass
  // finds 1 taken, and the last pass takes 4, giving [2, 4].
  for (int64_t s = start; s <= limit; ++s)
    if (consider(s)) return found;
  // The wrap-around stops below `start`, or at the limit when `start` lies past it.
  for (int64_t s = 1; s < std::min(start, limit + 1); ++s)
    if (consider(s)) return found;
  // No room left inside the bank: go on past its limit rather than drop items.
  for (int64_t s = std::max<int64_t>(limit, 0) + 1; s <= INT_MAX; ++s)
    if (consider(s)) return found;
  // Reached only if the slots up to INT_MAX run out.
  return found;
}

int BankFile::bank_byte() const {
  struct Vote {
    int bank;
    int count;
  };
  std::vector<Vote> votes;  // in order of each value's first vote
  for (const auto& e : entries) {
    // Entries without a KORF item, or with an empty name, do not vote.
    if (!e->korf || e->name.empty()) continue;
    const int value = e->korf->bank;
    const auto it = std::find_if(votes.begin(), votes.end(), [&](const Vote& v) { return v.bank == value; });
    if (it == votes.end())
      votes.push_back({value, 1});
    else
      ++it->count;
  }
  if (!votes.empty()) {
    // max_element keeps the first of equal maxima: the value seen first wins a tie.
    return std::max_element(votes.begin(), votes.end(), [](const Vote& a, const Vote& b) {
             // Example: bank values 5, 7, 7, 5 give counts 2 and 2, and 5 wins because it voted
             // first.
             return a.count < b.count;
           })->bank;
  }
  // The stem table is consulted only for group-4 sound banks; every other bank that had no votes
  // falls through to its file name.
  if (cat == "PCG" && models::model_group(model) == 4) {
    if (const int* byte = models::G4_PCG_BANK_BYTES.find(stem())) return *byte;
  }
  return models::bank_byte_for_filename(filename);
}

bool BankFile::operator==(const BankFile& other) const {
  // Entries are compared by value through same_records, so clones in equal positions count as
  // equal.
  return filename == other.filename && cat == other.cat && filepath == other.filepath && model == other.model &&
         fmt == other.fmt && same_records(entries, other.entries) && raw == other.raw && error == other.error &&
         dirty == other.dirty && bank_dir == other.bank_dir && removed_leaves == other.removed_leaves;
}

// ---------------------------------------------------------------- EntryRange

EntryRange::iterator::iterator(const SetStore* store, std::optional<std::string> cat)
    : store_(store), cat_(std::move(cat)), done_(false) {
  // Positions the new iterator on the first pair, or marks it done when there is none.
  settle();
}

EntryRange::iterator& EntryRange::iterator::operator++() {
  ++pos_;
  settle();
  return *this;
}

// Moves to the next pair at or after the current position, entering (and
// sorting) the next bank of the wanted category when this one is used up.
void EntryRange::iterator::settle() {
  // A loop, because a bank of another category or with no entries yields nothing and the walk must
  // move on.
  while (pos_ >= sorted_.size()) {
    bank_.reset();
    sorted_.clear();
    pos_ = 0;
    // A default-constructed iterator has no store and ends here at once.
    if (!store_ || next_bank_ >= store_->banks.size()) {
      done_ = true;
      current_ = {};
      return;
    }
    auto bank = store_->banks[next_bank_++];
    if (cat_ && bank->cat != *cat_) continue;
    // The sorted list is a snapshot taken on entering the bank; later changes to its `entries` are
    // not seen by this walk.
    sorted_ = bank->sorted_entries();
    bank_ = std::move(bank);
  }
  // `bank_` holds a shared pointer, so the current bank stays alive while the walk is inside it.
  current_ = {bank_, sorted_[pos_]};
}

// ------------------------------------------------------------------ SetStore

int SetStore::group() const { return models::model_group(model); }

// The ".KST" test folds case, but the model must match "PA5X" exactly.
bool SetStore::is_kst() const { return model == "PA5X" || text::ascii_upper(root).ends_with(".KST"); }

namespace {
std::vector<std::shared_ptr<Entry>> entries_of(const SetStore& set, std::string_view cat) {
  std::vector<std::shared_ptr<Entry>> out;
  // Collects the entry half of each pair; the slot order within each bank comes from the walk.
  for (const auto& [bank, entry] : set.iter_entries(cat)) out.push_back(entry);
  return out;
}
}  // namespace

std::vector<std::shared_ptr<Entry>> SetStore::styles() const { return entries_of(*this, "STY"); }
std::vector<std::shared_ptr<Entry>> SetStore::performances() const { return entries_of(*this, "PRF"); }
std::vector<std::shared_ptr<Entry>> SetStore::pads() const { return entries_of(*this, "PAD"); }
std::vector<std::shared_ptr<Entry>> SetStore::sounds() const { return entries_of(*this, "PCG"); }

std::vector<std::shared_ptr<BankFile>> SetStore::banks_for_cat(std::string_view cat) const {
  std::vector<std::shared_ptr<BankFile>> out;
  for (const auto& b : banks)
    if (b->cat == cat) out.push_back(b);
  return out;
}

void SetStore::mark(const BankFile& bank, std::span<const int> slots) {
  // The file name is upper-cased, so "user01.pcg" and "USER01.PCG" share their marks; the category
  // is compared as given.
  const std::string file = text::ascii_upper(bank.filename);
  for (int slot : slots) marks.insert(SlotMark{bank.cat, file, slot});
}

bool SetStore::is_marked(const BankFile* bank, int slot) const {
  if (!bank) return false;
  return marks.contains(SlotMark{bank->cat, text::ascii_upper(bank->filename), slot});
}

std::shared_ptr<BankFile> SetStore::find_bank(std::string_view filename, std::optional<std::string_view> cat) const {
  // Both sides pass through norm_bank_filename, so the caller's spelling needs no normalising
  // first.
  const std::string wanted = models::norm_bank_filename(filename);
  for (const auto& b : banks) {
    if (cat && b->cat != *cat) continue;
    if (models::norm_bank_filename(b->filename) == wanted) return b;
  }
  return nullptr;
}

EntryRange SetStore::iter_entries(std::optional<std::string_view> cat) const {
  return EntryRange(*this, cat ? std::optional<std::string>(std::string(*cat)) : std::nullopt);
}

std::shared_ptr<BankFile> SetStore::owner_of(const Entry& entry) const {
  // Compares addresses only, so an equal-valued clone in another bank is not found.
  for (const auto& b : banks)
    for (const auto& e : b->entries)
      if (e.get() == &entry) return b;
  return nullptr;
}

std::map<SoundBankKey, std::shared_ptr<BankFile>> SetStore::user_sound_banks() const {
  auto ordered = banks_for_cat("PCG");
  // A stable partition puts banks on disk first while keeping `banks` order within both groups.
  std::stable_partition(ordered.begin(), ordered.end(), [](const auto& b) { return !b->is_virtual(); });
  std::map<SoundBankKey, std::shared_ptr<BankFile>> result;
  for (const auto& b : ordered)
    if (const auto key = user_bank_key(b->stem())) result.emplace(*key, b);  // the first claim keeps the key
  return result;
}

SoundBankKey SetStore::ref_key(int msb, int lsb, std::string_view label) const {
  // Only a scanned reference to 120/65 (USER drum-kit bank 2) takes the fallback; every other key
  // passes through unchanged.
  if (label == "SCAN" && msb == 120 && lsb == 65) {
    bool has_dk2 = false;
    bool has_numberless_dk = false;
    for (const auto& b : banks_for_cat("PCG")) {
      const std::string stem = b->stem();
      has_dk2 = has_dk2 || is_userdk2(stem);
      has_numberless_dk = has_numberless_dk || stem == "USERDK";
    }
    // Example: a SET with "USERDK" but no "USERDK2" or "USERDK02" turns 120/65 into 120/64, the
    // key user_bank_key gives the numberless bank.
    if (!has_dk2 && has_numberless_dk) return {120, 64};
  }
  return {msb, lsb};
}

Stats SetStore::stats() const {
  Stats out;
  // Virtual banks count towards the entry totals; only the "banks" figure leaves them out.
  for (auto cat : models::CATEGORIES) {
    int64_t n = 0;
    for (const auto& b : banks)
      if (b->cat == cat) n += static_cast<int64_t>(b->entries.size());
    out.emplace_back(std::string(cat), n);
  }
  out.emplace_back("samples", static_cast<int64_t>(samples.size()));
  // std::count_if returns a ptrdiff_t, which fits the int64_t count.
  out.emplace_back("banks", std::count_if(banks.begin(), banks.end(), [](const auto& b) { return !b->is_virtual(); }));
  return out;
}

std::vector<std::shared_ptr<BankFile>> SetStore::dirty_banks() const {
  std::vector<std::shared_ptr<BankFile>> out;
  for (const auto& b : banks)
    if (b->dirty) out.push_back(b);
  return out;
}

bool SetStore::operator==(const SetStore& other) const {
  // samples_version and _user_new are not compared, so two SETs differing only in those are equal.
  return name == other.name && root == other.root && model == other.model && same_records(banks, other.banks) &&
         samples == other.samples && warnings == other.warnings && pending_copies == other.pending_copies &&
         pending_removes == other.pending_removes && sample_merge_state == other.sample_merge_state &&
         marks == other.marks && hidden_banks == other.hidden_banks && display_names == other.display_names;
}

// --------------------------------------------------------------- debug forms

std::ostream& operator<<(std::ostream& out, const Entry& e) {
  std::string korf = "none";
  // The KORF part is formatted separately, as "none" when absent; its optional slot prints as
  // "none" when empty.
  if (e.korf) {
    korf = fmt::format("KorfStyle(name={}, bank={}, slot={}, chunk_main={}, chunk_alt={})", in_quotes(e.korf->name),
                       e.korf->bank, e.korf->slot ? std::to_string(*e.korf->slot) : "none",
                       bytes_form(e.korf->chunk_main), bytes_form(e.korf->chunk_alt));
  }
  return out << fmt::format(
             "Entry(name={}, slot={}, cat={}, korf={}, tree_path={}, tree_raw={}, display_name={}, source_set={}, "
             "source_bank={}, source_model={}, repointed={})",
             in_quotes(e.name), e.slot, in_quotes(e.cat), korf, in_quotes(e.tree_path), bytes_form(e.tree_raw.get()),
             in_quotes(e.display_name), in_quotes(e.source_set), in_quotes(e.source_bank), in_quotes(e.source_model),
             e.repointed);
}

std::ostream& operator<<(std::ostream& out, const BankFile& b) {
  out << fmt::format("BankFile(filename={}, cat={}, filepath={}, model={}, fmt={}, entries=[", in_quotes(b.filename),
                     in_quotes(b.cat), in_quotes(b.filepath), in_quotes(b.model), in_quotes(b.fmt));
  // Entries print in `entries` order, not slot order, and `raw` is never printed.
  for (size_t i = 0; i < b.entries.size(); ++i) out << (i ? ", " : "") << *b.entries[i];
  return out << fmt::format("], error={}, dirty={}, bank_dir={}, removed_leaves=[{}])",
                            b.error ? in_quotes(*b.error) : "none", b.dirty, in_quotes(b.bank_dir),
                            fmt::join(b.removed_leaves, ", "));
}

std::ostream& operator<<(std::ostream& out, const SampleFile& s) {
  return out << fmt::format("SampleFile(path={}, relpath={}, kind={}, size={})", in_quotes(s.path),
                            in_quotes(s.relpath), in_quotes(s.kind), s.size);
}

std::ostream& operator<<(std::ostream& out, const SetStore& set) {
  out << fmt::format("SetStore(name={}, root={}, model={}, banks=[", in_quotes(set.name), in_quotes(set.root),
                     in_quotes(set.model));
  // Banks print in full with their entries; the trailing lists print only their sizes.
  for (size_t i = 0; i < set.banks.size(); ++i) out << (i ? ", " : "") << *set.banks[i];
  out << "], samples=[";
  for (size_t i = 0; i < set.samples.size(); ++i) out << (i ? ", " : "") << set.samples[i];
  return out << fmt::format("], warnings={}, marks={}, hidden_banks={}, display_names={})", set.warnings.size(),
                            set.marks.size(), set.hidden_banks.size(), set.display_names.size());
}

}  // namespace vantor::set_store
