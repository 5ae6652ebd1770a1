/*
 * Works out a paste and then carries it out. `plan_paste` drops null entries, runs every check
 * that can refuse the paste (which may load a Pa5X item's tree data into memory) and hands out
 * slots without touching the bank. `apply_paste` then removes the replaced entries, adds clones at
 * the planned slots and marks the bank. `apply_paste` relies on the plan being made for the same
 * bank and entries, because it trusts each placement's slot and replaced entry as given.
 */
#include "vantor/paste.h"

#include <algorithm>
#include <exception>
#include <set>

#include <fmt/format.h>

#include "vantor/models.h"
#include "vantor/operations.h"

namespace vantor::paste {
namespace {

using operations::OperationError;

// The highest slot a KORF bank file can hold.
constexpr int MAX_SLOT = 0xFFFF;

// One entry gives "the entry"; three give "the 3 entries".
std::string entries_text(size_t n) { return n == 1 ? std::string("the entry") : fmt::format("the {} entries", n); }

// Refuses an entry that the bank cannot take.
void check_entry(const SetStore& set, const BankFile& bank, Entry& e) {
  // An entry with no category passes; `apply_paste` later gives its clone the bank's category.
  if (!e.cat.empty() && e.cat != bank.cat)
    throw OperationError(fmt::format("Cannot paste \"{}\" into {}: it is one of the {} and the bank holds {}.",
                                     e.label(), bank.filename, models::cat_label(e.cat),
                                     models::cat_label(bank.cat)));
  if (set.is_kst() && e.korf)
    throw OperationError(
        fmt::format("Cannot paste \"{}\" into {}: an item of a G1 to G4 SET cannot be stored in a Pa5X SET.",
                    e.label(), bank.filename));
  if (!set.is_kst() && !e.korf && e.kind() == "tree")
    throw OperationError(fmt::format("Cannot paste \"{}\" into {}: a Pa5X item can only be stored in a Pa5X SET.",
                                     e.label(), bank.filename));
  // The data is loaded here so that an unreadable leaf file refuses the paste before `apply_paste`
  // changes anything.
  if (!e.tree_path.empty() && !e.tree_raw.has_value()) {
    // The data must be in memory before anything changes.
    try {
      e.load_tree_raw();
    } catch (const std::exception& err) {
      throw OperationError(
          fmt::format("Cannot paste \"{}\": cannot read '{}': {}", e.label(), e.tree_path, err.what()));
    }
  }
}

}  // namespace

PastePlan plan_paste(const SetStore& set, const BankFile& bank, const std::vector<std::shared_ptr<Entry>>& entries,
                     const PasteSpec& spec) {
  // Null pointers are dropped, so a clipboard of nulls counts as empty.
  std::vector<std::shared_ptr<Entry>> sources;
  for (const auto& e : entries)
    if (e) sources.push_back(e);
  if (sources.empty()) throw OperationError("The clipboard is empty: copy entries first.");
  // The bank is matched by address, so a bank that `set` does not hold is refused even if it looks
  // the same.
  if (std::none_of(set.banks.begin(), set.banks.end(), [&](const auto& b) { return b.get() == &bank; }))
    throw OperationError(fmt::format("The bank {} is not part of the SET {}.", bank.filename, set.name));
  // Every entry is checked before any slot is handed out; the first entry that fails throws.
  for (const auto& e : sources) check_entry(set, bank, *e);

  // A slot count of 0 or less means no limit from the model tables: 65535. A count of 128 gives
  // 128, and 70000 gives 65535.
  const int limit = bank.slot_count() > 0 ? std::min(bank.slot_count(), MAX_SLOT) : MAX_SLOT;
  const std::set<int> busy = bank.used_slots();
  // Holds the slots already given in this plan, so that two entries never share a slot, even with
  // overwrite.
  std::set<int> taken;
  const auto in_range = [limit](int n) { return n >= 1 && n <= limit; };
  const auto is_free = [&](int n) { return in_range(n) && !busy.contains(n) && !taken.contains(n); };
  // The first free slot from `start` up to the limit, then from 1 up.
  const auto free_from = [&](int start) -> std::optional<int> {
    // Entries with slot 0 or a negative slot start the search at 1.
    start = std::max(start, 1);
    for (int n = start; n <= limit; ++n)
      if (is_free(n)) return n;
    // This wraps round to the start. With limit 10, start 8 and slots 8 to 10 busy, it tries 1 to
    // 7. With start 20, the first loop is empty and this one scans 1 to 10.
    for (int n = 1; n < std::min(start, limit + 1); ++n)
      if (is_free(n)) return n;
    return std::nullopt;
  };

  PastePlan plan;
  const auto place = [&](const std::shared_ptr<Entry>& e, std::optional<int> slot) {
    if (!slot) {
      plan.skipped.push_back(fmt::format("\"{}\": no free slot left in {}", e->label(), bank.filename));
      return;
    }
    taken.insert(*slot);
    // `replaced` is null when the slot was free.
    plan.placed.push_back(Placement{.source = e, .slot = *slot, .replaced = bank.entry_at(*slot)});
  };

  if (spec.target_slot) {
    int cursor = *spec.target_slot;
    for (const auto& e : sources) {
      if (spec.overwrite) {
        // Slot after slot from the target on, busy or not.
        place(e, in_range(cursor) ? std::optional<int>(cursor) : std::nullopt);
        ++cursor;
      } else {
        // The cursor moves past the slot found. With target 5 and slot 6 busy, the first entry
        // goes to 5 and the second to 7.
        const auto slot = free_from(cursor);
        place(e, slot);
        if (slot) cursor = *slot + 1;
      }
    }
  } else {
    for (const auto& e : sources) {
      const int own = e->slot;
      // An entry keeps its own slot only when that slot is in range, not yet taken, and either
      // free or allowed to be overwritten. Otherwise it goes to a free slot and replaces nothing.
      if (in_range(own) && !taken.contains(own) && (spec.overwrite || !busy.contains(own)))
        place(e, own);
      else
        place(e, free_from(own));
    }
  }
  // A partial paste succeeds and lists the rest in `skipped`; only a plan with no placement at all
  // throws.
  if (plan.placed.empty())
    throw OperationError(fmt::format("Nothing was pasted: {} has no room for {} (slots 1 to {}).", bank.filename,
                                     entries_text(sources.size()), limit));
  return plan;
}

std::vector<std::shared_ptr<Entry>> apply_paste(SetStore& set, BankFile& bank, const PastePlan& plan) {
  const int bank_byte = bank.bank_byte();
  std::vector<std::shared_ptr<Entry>> added;
  std::vector<int> slots;
  for (const auto& p : plan.placed) {
    if (p.replaced) {
      // The replaced entry is found by pointer; if it is no longer in the bank, nothing is
      // removed.
      auto it = std::find(bank.entries.begin(), bank.entries.end(), p.replaced);
      if (it != bank.entries.end()) {
        // A tree bank remembers the removed leaf's path so that saving can deal with that file.
        if (bank.is_tree() && !p.replaced->tree_path.empty()) bank.removed_leaves.push_back(p.replaced->tree_path);
        bank.entries.erase(it);
      }
    }
    auto c = p.source->clone();
    c->slot = p.slot;
    if (c->cat.empty()) c->cat = bank.cat;
    if (c->korf) {
      // The KORF slot counts from 0: bank slot 5 becomes 4. It is set only when the item's slot
      // field tests true.
      if (c->korf->slot) c->korf->slot = p.slot - 1;
      c->korf->bank = bank_byte;
    }
    // The data are in memory: the new entry must not name the leaf file of
    // the original, which a later delete would otherwise remove on saving.
    if (c->tree_raw.has_value()) c->tree_path.clear();
    bank.entries.push_back(c);
    added.push_back(std::move(c));
    slots.push_back(p.slot);
  }
  // An empty plan leaves the bank unmarked and not dirty.
  if (!slots.empty()) {
    set.mark(bank, slots);
    bank.dirty = true;
  }
  return added;
}

}  // namespace vantor::paste
