/*
 * Lists the USER sounds that a Pa5X tree refers to. It reads the tree's Sounds rows and drops the
 * non-USER references before it loads the SET folder, then resolves each remaining reference to a
 * bank entry.
 */
#include "vantor/pa5x_related.h"

#include <algorithm>

#include "vantor/formats/set_reader.h"
#include "vantor/operations.h"
#include "vantor/pa5x_style.h"

namespace vantor::pa5x_related {

namespace {

// USER sound banks are MSB 121, USER drum-kit banks MSB 120, numbered from
// LSB 64 (USER01) up.
bool is_user_ref(const pa5x_style::TreeSound& s) { return (s.msb == 121 || s.msb == 120) && s.lsb >= 64; }

}  // namespace

std::vector<Row> related_rows(const std::string& root, bytes::View raw, std::string_view cat) {
  std::vector<Row> rows;
  if (raw.empty() || !(cat == "STY" || cat == "PRF" || cat == "PAD")) return rows;
  std::vector<pa5x_style::TreeSound> refs = pa5x_style::tree_sound_refs(raw);
  // Filtering first means a tree with only factory references returns before any folder is read.
  std::erase_if(refs, [](const auto& s) { return !is_user_ref(s); });
  if (refs.empty()) return rows;
  const auto set = formats::set_reader::load_set(root, {.inject_virtual = false});
  const auto banks = set->user_sound_banks();
  for (const auto& s : refs) {
    const auto it = banks.find(set->ref_key(s.msb, s.lsb, s.label));
    if (it == banks.end()) continue;
    auto e = operations::resolve_program(it->second, s.program);
    // Duplicates are found by entry identity, so when several references land on one entry, the
    // first one keeps its row.
    if (!e || std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.entry == e; })) continue;
    rows.push_back({.entry = e, .bank = it->second, .label = s.label, .msb = s.msb, .lsb = s.lsb, .program = s.program});
  }
  return rows;
}

}  // namespace vantor::pa5x_related
