/*
 * Carries out the in-memory edits and queries of the editing engine. Swaps and deletions first
 * check that the bank is one of the SET's own, then change entry slots, bank entry lists and the
 * dirty flag. Deleting can also pull now-unused related sounds out of other banks through
 * sound_refs. The copy preferences are one process-wide state behind a mutex: set_copy_prefs
 * writes it and copy_prefs_in_force returns a copy.
 */
#include "vantor/operations.h"

#include "vantor/formats/sound_refs.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "vantor/log.h"
#include "vantor/models.h"
#include "vantor/numeric.h"

namespace vantor::operations {

OperationError::~OperationError() = default;

namespace {

// Membership is by object identity, so a different BankFile with the same filename does not count.
bool holds_bank(const SetStore& set, const BankFile& bank) {
  return std::any_of(set.banks.begin(), set.banks.end(), [&](const auto& b) { return b.get() == &bank; });
}

void require_bank_of(const SetStore& set, const BankFile& bank) {
  if (!holds_bank(set, bank))
    throw OperationError(fmt::format("The bank {} is not part of the SET {}.", bank.filename, set.name));
}

// Both sides go through norm_bank_filename, so any two spellings it maps to one key count as the
// same bank.
bool is_hidden(const SetStore& set, std::string_view filename) {
  const auto key = models::norm_bank_filename(filename);
  return std::any_of(set.hidden_banks.begin(), set.hidden_banks.end(),
                     [&](const std::string& h) { return models::norm_bank_filename(h) == key; });
}

// The KORF item's slot is set one lower than the entry's (entry slot 5 gives 4), and only when the
// item already holds a slot value.
void move_to(Entry& entry, int slot) {
  entry.slot = slot;
  if (entry.korf && entry.korf->slot) entry.korf->slot = slot - 1;
}

// The number that follows `prefix` at the start of `stem` and ends it, when
// that is all digits.
std::optional<int64_t> number_after(std::string_view stem, std::string_view prefix) {
  // A stem equal to the prefix or shorter gives none, so "BANK" alone has no number.
  if (stem.size() <= prefix.size() || stem.substr(0, prefix.size()) != prefix) return std::nullopt;
  const auto digits = stem.substr(prefix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  // "BANK18" gives 18 and "BANK1A" none; because every remaining character is a digit,
  // leading_digits reads the whole rest.
  return numeric::leading_digits(digits);
}

}  // namespace

void hidden_check(const SetStore& set, std::string_view bank_file) {
  if (is_hidden(set, bank_file))
    throw OperationError(fmt::format(
        "The bank {} was removed from the viewer. Open the SET again to work on it; a new bank of that "
        "name would replace its file when the SET is saved.",
        models::norm_bank_filename(bank_file)));
}

void swap(BankFile& bank, int a, int b, SetStore& set) {
  require_bank_of(set, bank);
  const int limit = bank.slot_count();
  for (int s : {a, b}) {
    // Both slots are checked before anything moves, so a bad second slot leaves the bank
    // untouched. A limit of 0 checks no upper bound, so slot 500 passes then.
    if (s < 1 || (limit > 0 && s > limit))
      throw OperationError(limit > 0 ? fmt::format("Slot {} is not a slot of {} (slots 1 to {}).", s, bank.filename, limit)
                                     : fmt::format("Slot {} is not a slot of {}.", s, bank.filename));
  }
  if (a == b) return;
  // Both entries are looked up before either moves; a lookup of b after moving ea would find ea
  // itself there.
  auto ea = bank.entry_at(a);
  auto eb = bank.entry_at(b);
  if (!ea && !eb) return;
  if (ea) move_to(*ea, b);
  if (eb) move_to(*eb, a);
  bank.dirty = true;
}

namespace {

// Takes `entry` out of `bank` (by identity); false when it is not there.
bool take_out(BankFile& bank, const std::shared_ptr<Entry>& entry) {
  auto it = std::find(bank.entries.begin(), bank.entries.end(), entry);
  if (it == bank.entries.end()) return false;
  // Tree-form banks record the removed entry's leaf path; an entry with an empty path records
  // nothing.
  if (bank.is_tree() && !entry->tree_path.empty()) bank.removed_leaves.push_back(entry->tree_path);
  bank.entries.erase(it);
  bank.dirty = true;
  return true;
}

}  // namespace

int delete_entries(SetStore& set, BankFile& bank, const std::vector<std::shared_ptr<Entry>>& entries,
                   const DeleteOptions& options) {
  require_bank_of(set, bank);
  std::vector<std::shared_ptr<Entry>> removed;
  // Null entries and entries the bank no longer holds are skipped, so a duplicate in `entries` is
  // removed and counted once.
  for (const auto& entry : entries)
    if (entry && take_out(bank, entry)) removed.push_back(entry);
  if (!removed.empty() && options.remove_unused_related) {
    // Related sounds are sought only for entries actually removed. A sound its bank no longer
    // holds, such as one that was itself in `entries`, fails take_out and is neither logged nor
    // reported.
    for (auto& [sound_bank, sound] : formats::sound_refs::unused_related(set, removed)) {
      if (!take_out(*sound_bank, sound)) continue;
      log::get("vantor.operations")
          ->info("removed the unused related sound \"{}\" from {}", sound->label(), sound_bank->filename);
      if (options.removed_related) options.removed_related->emplace_back(sound_bank, sound);
    }
  }
  // The count leaves out the related sounds removed with the entries.
  return static_cast<int>(removed.size());
}

std::string sty_bank_kind(std::string_view filename, std::string_view model) {
  BankFile probe{.filename = std::string(filename)};
  const std::string stem = probe.stem();
  // Only the last path component names the bank.
  const auto slash = stem.find_last_of("/\\");
  const std::string_view name = slash == std::string::npos ? std::string_view(stem)
                                                           : std::string_view(stem).substr(slash + 1);
  // A name shorter than three characters just gives a shorter substring and falls through.
  // "USER01" gives "user", but "USERX" does not.
  if (name.substr(0, 3) == "FAV") return "fav";
  if (name.size() > 4 && name.substr(0, 4) == "USER" && std::isdigit(static_cast<unsigned char>(name[4])))
    return "user";
  if (auto n = number_after(name, "BANK")) {
    const std::string m = models::norm_model(model);
    // An empty model counts as the G2 family, so "BANK19" with no model gives "user".
    const bool g2 = m.empty() || models::G2_BANK_FAMILY.contains(m);
    if (g2 && *n >= 18 && *n <= 20) return "user";
    if (models::PA500_FAMILY.contains(m) && (*n == 15 || *n == 16)) return "user";
  }
  return "";
}

std::vector<std::shared_ptr<BankFile>> source_banks(const SetStore& set, std::string_view cat,
                                                    std::string_view which) {
  // Any `which` other than "fav" or "user" takes every bank, not only "" and "all".
  const bool filtered = which == "fav" || which == "user";
  std::vector<std::shared_ptr<BankFile>> out;
  for (const auto& bank : set.banks_for_cat(cat)) {
    if (bank->entries.empty() || is_hidden(set, bank->filename)) continue;
    if (filtered && (bank->cat != "STY" || sty_bank_kind(bank->filename, set.model) != which)) continue;
    out.push_back(bank);
  }
  return out;
}

std::shared_ptr<Entry> resolve_program(const BankFile* user_bank, int program) {
  if (!user_bank || program < 0 || program > 127) return nullptr;
  return user_bank->entry_at(program + 1);
}


namespace {

std::mutex& prefs_mutex() {
  static std::mutex m;
  return m;
}

// The state is created on first use, so the defaults exist before any set_copy_prefs call; both
// callers reach it only under prefs_mutex.
copy_prefs::State& prefs_in_force() {
  static copy_prefs::State st = copy_prefs::DEFAULTS();
  return st;
}

}  // namespace

void set_copy_prefs(const copy_prefs::State& state) {
  auto st = copy_prefs::normalize(state);
  std::lock_guard lock(prefs_mutex());
  prefs_in_force() = std::move(st);
}

copy_prefs::State copy_prefs_in_force() {
  std::lock_guard lock(prefs_mutex());
  // Returns a copy made under the lock, so the caller never reads the shared state while another
  // thread replaces it.
  return prefs_in_force();
}

std::string pool_copy_refusal(const SetStore& src, const SetStore& dst) {
  // The checks run in this order, so an empty source pool is reported before a full target. The
  // texts call `src` SET B and `dst` SET A.
  if (src.samples.empty()) return "SET B has no sample files.";
  if (!dst.samples.empty()) return "SET A already has sample files of its own, and two sample pools are never merged.";
  const int a = src.group(), b = dst.group();
  // A group of 0 or below never causes a refusal; only two positive, different groups do.
  if (a > 0 && b > 0 && a != b) return "the two SETs belong to different keyboard generations.";
  return "";
}

std::string ram_short_text(const RamShort& short_of) {
  // A megabyte is 1024 × 1024 bytes, so 268435456 bytes prints as 256.0 MB.
  const auto mb = [](int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); };
  return fmt::format(
      "The samples of SET A now need {:.1f} MB, but the chosen keyboard memory holds only {:.1f} MB.\n\n"
      "Remove samples or choose a larger RAM tier before you load this SET on the keyboard.",
      mb(short_of.needed), mb(short_of.available));
}

}  // namespace vantor::operations
