/*
 * Reports which USER sounds a SET's entries link to, their sample sizes and whether each exists in
 * a second SET, built from two replaceable process-wide functions held in function-local statics.
 * items_info builds one ItemInfo per entry: a PCG entry with a bank becomes its own row, any other
 * entry is resolved through the reference reader and the SET's USER sound banks by linked_sounds.
 * Each row gets its size from the sample sizer and its existence from a name scan of the
 * comparison SET. report_text renders the infos and totals them, counting a position once however
 * many rows share it.
 */
#include "vantor/sample_info.h"

#include <set>

#include <fmt/format.h>

#include "vantor/models.h"
#include "vantor/operations.h"

namespace vantor::sample_info {
namespace {

// Created on first use and empty until set_ref_reader installs one; the setters swap this same
// object.
RefReader& ref_reader() {
  static RefReader r;
  return r;
}

SampleSizer& sample_sizer() {
  static SampleSizer s;
  return s;
}

// Bank stem, dash, slot padded to three digits: slot 3 of stem USER01 gives "USER01-003".
std::string position(const BankFile& bank, int slot) { return fmt::format("{}-{:03}", bank.stem(), slot); }

// Linear scan of the comparison SET's sounds by name; no SET gives none, not false.
std::optional<bool> exists_in(const SetStore* dst, const std::string& name) {
  if (!dst) return std::nullopt;
  for (const auto& sound : dst->sounds())
    if (sound->name == name) return true;
  return false;
}

SoundRow sound_row(const SetStore& s, const BankFile& bank, const Entry& sound, std::string track,
                   const SetStore* dst) {
  const auto& sizer = sample_sizer();
  return SoundRow{.track = std::move(track),
                  .name = sound.label(),
                  .pos = position(bank, sound.slot),
                  .sample_bytes = sizer ? sizer(s, bank, sound) : std::nullopt,
                  .exists = exists_in(dst, sound.name)};
}

// Without a reader this returns no rows, so a non-sound entry reports as Factory ROM only.
std::vector<SoundRow> linked_sounds(const SetStore& s, const Entry& entry, const SetStore* dst) {
  std::vector<SoundRow> rows;
  const auto& reader = ref_reader();
  if (!reader) return rows;
  const auto user_banks = s.user_sound_banks();
  std::set<std::tuple<std::string, int, int, int>> seen;
  for (const auto& ref : reader(entry, s.model)) {
    const auto key = s.ref_key(ref.msb, ref.lsb, ref.label);
    auto it = user_banks.find(key);
    // References whose bank key is not among the SET's USER sound banks are skipped.
    if (it == user_banks.end()) continue;  // a factory sound
    auto sound = operations::resolve_program(it->second, ref.program);
    if (!sound) continue;
    // Deduplicates per track label, bank key and program, so one sound used by two tracks still
    // gives two rows.
    if (!seen.insert({ref.label, key.first, key.second, ref.program}).second) continue;
    rows.push_back(sound_row(s, *it->second, *sound, ref.label, dst));
  }
  return rows;
}

}  // namespace

// std::exchange returns the previous function, letting a test restore it afterwards.
RefReader set_ref_reader(RefReader reader) { return std::exchange(ref_reader(), std::move(reader)); }
SampleSizer set_sample_sizer(SampleSizer sizer) { return std::exchange(sample_sizer(), std::move(sizer)); }

bool has_ref_reader() { return static_cast<bool>(ref_reader()); }

std::vector<SoundRef> read_refs(const Entry& entry, const std::string& model) {
  const auto& reader = ref_reader();
  return reader ? reader(entry, model) : std::vector<SoundRef>{};
}

std::string_view kind_for(std::string_view cat) {
  for (const auto& [code, kind] : KIND)
    if (code == cat) return kind;
  return "SOUND REPORT";
}

// Negative counts are clamped to 0; 1536 gives "1.5 KB", and 1073741824 is not below 1024³, so it
// gives "1.00 GB".
std::string fmt_pa_size(int64_t bytes) {
  if (bytes < 0) bytes = 0;
  if (bytes < 1024) return fmt::format("{} B", bytes);
  const double b = static_cast<double>(bytes);
  if (bytes < 1024 * 1024) return fmt::format("{:.1f} KB", b / 1024.0);
  if (bytes < int64_t{1024} * 1024 * 1024) return fmt::format("{:.2f} MB", b / (1024.0 * 1024.0));
  return fmt::format("{:.2f} GB", b / (1024.0 * 1024.0 * 1024.0));
}

std::string size_text(std::optional<int64_t> bytes) { return bytes ? fmt_pa_size(*bytes) : "—"; }

// Dedups by position across all items: two items linking USER01-003 at 1000 bytes give (1000, 1).
// The first row of a position sets its size, and rows of unknown size still count as sounds.
std::pair<int64_t, int64_t> totals(const std::vector<ItemInfo>& infos) {
  std::set<std::string> seen;
  int64_t total = 0;
  for (const auto& info : infos)
    for (const auto& row : info.rows)
      if (seen.insert(row.pos).second && row.sample_bytes) total += std::max<int64_t>(0, *row.sample_bytes);
  return {total, static_cast<int64_t>(seen.size())};
}

bool _g14(const SetStore& set) {
  const int g = set.group();
  return g >= 1 && g <= 4;
}

// Null entries are skipped; without a bank the category is the entry's own and the bank name is
// empty.
std::vector<ItemInfo> items_info(const SetStore& s, const BankFile* bank,
                                 const std::vector<std::shared_ptr<Entry>>& items, const SetStore* dst) {
  std::vector<ItemInfo> out;
  for (const auto& e : items) {
    if (!e) continue;
    ItemInfo info{.cat = bank ? bank->cat : e->cat, .item = e->label(), .bank = bank ? bank->filename : "",
                  .slot = e->slot};
    if (info.cat == "PCG" && bank)
      info.rows.push_back(sound_row(s, *bank, *e, "SOUND", dst));
    else
      info.rows = linked_sounds(s, *e, dst);
    out.push_back(std::move(info));
  }
  return out;
}

std::string report_text(const SetStore& s, const std::vector<ItemInfo>& infos, const SetStore* dst,
                        std::string_view title) {
  // The report kind follows the first item's category, or STY when there are none.
  const std::string cat = infos.empty() ? "STY" : infos.front().cat;
  std::string out = fmt::format("{} - {}\n", title, kind_for(cat));
  out += fmt::format("SET: {}   Model: {}\n", s.name, s.model.empty() ? "-" : s.model);
  out += dst ? fmt::format("Exists in: {}\n", dst->name) : std::string("Exists in: (no SET to compare with)\n");
  out += "\n";
  int n = 0;
  for (const auto& info : infos) {
    out += fmt::format("{}  ({} {})\n", info.item, info.bank, info.slot);
    if (info.rows.empty()) out += "    No User Sounds linked — Factory ROM sounds only.\n";
    for (const auto& row : info.rows) {
      // None shows "—" (no comparison SET), otherwise Yes or No.
      const char* exists = !row.exists ? "—" : *row.exists ? "Yes" : "No";
      out += fmt::format("  {:>3}  {:<8} {:<18} {:<14} {:>10}  {}\n", ++n, row.track, row.name, row.pos,
                         size_text(row.sample_bytes), exists);
    }
  }
  // n counts every row printed, repeats included, while totals counts distinct positions.
  const auto [bytes, sounds] = totals(infos);
  out += fmt::format("\nSound Count: {}   Distinct sounds: {}   Total Size: {}\n", n, sounds, fmt_pa_size(bytes));
  return out;
}

}  // namespace vantor::sample_info
