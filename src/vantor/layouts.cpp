/*
 * Builds the per-model screen layouts of the catalogue and the memory figures shown beside them.
 * Memory tables (tiers, per-model totals, sample and preload caps) are made once on first use and
 * feed both the layout builders and the memory gauge. Hand-made builders assemble each model's
 * pages from runs of bank files, label sources, column cuts and tabs; an automatic builder derives
 * pages from a per-model file profile. build_all stores the layouts by model id, and the catalogue
 * is built once, with a failure kept as an error text. Lookups normalise the id and fall back to a
 * generic layout; the rest formats page windows, sizes, overlays and gauge colours.
 */
#include "vantor/layouts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "vantor/log.h"
#include "vantor/models.h"
#include "vantor/numeric.h"
#include "vantor/text.h"

namespace vantor::layouts {

using numeric::floor_div;
using numeric::floor_mod;

namespace {

// The logger is fetched on the first message this file writes, and the same handle is returned
// after that.
const auto& logger() {
  static const auto l = log::get("vantor.layouts");
  return l;
}

// Every name of a fixed name list is filled in (an array declared longer than
// its initialiser would hold empty names).
template <size_t N>
constexpr bool all_named(const std::array<std::string_view, N>& names) {
  // Used by the static_asserts below, so a fixed name list with a gap fails the build instead of
  // producing a bank with no name.
  for (auto n : names)
    if (n.empty()) return false;
  return true;
}

// True when the first M entries of list equal head, entry by entry; the static_assert inside
// rejects a head longer than the list at compile time.
template <size_t N, size_t M>
constexpr bool starts_with_list(const std::array<std::string_view, N>& list,
                                const std::array<std::string_view, M>& head) {
  static_assert(M <= N);
  for (size_t i = 0; i < M; ++i)
    if (list[i] != head[i]) return false;
  return true;
}

// An empty name would not show as a blank: Labels::at would return "", and bank() would then
// quietly fall back to the rule label, so the gap is caught here instead.
static_assert(all_named(detail::G1_PRF_NAMES) && all_named(detail::PA1X_PRF_NAMES) &&
              all_named(detail::PA3X_PRF_NAMES) && all_named(detail::PA600_PRF_NAMES) &&
              all_named(detail::PA300_PRF_NAMES) && all_named(detail::PA3X_HIT_NAMES) &&
              all_named(detail::PA3X_SEQ_NAMES) && all_named(detail::PA500_PRF_NAMES));
// A change to either performance name list that breaks the shared head stops the build, since pa1x
// takes all twenty names from the longer list.
static_assert(starts_with_list(detail::PA1X_PRF_NAMES, detail::G1_PRF_NAMES),
              "the PA1X performance banks begin with the ten G1 names");

// Model ids of the memory tables: surrounding white space removed, upper case.
std::string norm_mem_model(std::string_view model) { return text::ascii_upper(text::trim(model)); }

// Returns a copy of the mapped value, or fallback when the key is absent; fallback has the mapped
// type, so a `{}` argument means an empty vector or zero.
template <class Map, class K>
auto get_or(const Map& map, const K& key, typename Map::mapped_type fallback) {
  const auto it = map.find(key);
  return it == map.end() ? fallback : it->second;
}

// Upper-cased but not trimmed before the family look-up, so an id with surrounding spaces is not
// taken as a G2 model.
bool is_g2(std::string_view model) { return models::G2_BANK_FAMILY.contains(text::ascii_upper(model)); }

// Hash mixing in the manner of boost::hash_combine.
template <class T>
void mix(size_t& seed, const T& v) {
  // Each step folds the value's std::hash into seed together with shifted copies of the seed, so
  // the order in which fields are mixed changes the result.
  seed ^= std::hash<T>{}(v) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}
template <class T>
void mix(size_t& seed, const std::vector<T>& v) {
  // The length goes in first, so [a] followed by [b, c] hashes differently from [a, b] followed by
  // [c].
  mix(seed, v.size());
  for (const auto& x : v) mix(seed, x);
}
// The hash of a record: its fields mixed in the order given.
template <class... T>
size_t hash_fields(const T&... fields) {
  // Starts from zero and folds the fields left to right with a fold expression.
  size_t h = 0;
  (mix(h, fields), ...);
  return h;
}

}  // namespace

// ===========================================================================
// Memory tables

const MemoryTables& memory_tables() {
  // The lambda runs on the first call and its result is kept for the run; the language makes that
  // initialisation happen once even when threads reach it together.
  static const MemoryTables tables = [] {
    MemoryTables t;
    // tier_by_label walks this list in the order written; TIER_BY_MB below indexes the same
    // records by size in MB.
    t.MEMORY_TIERS = {
        {"[8 MB] | PA80", 8, 6914048},
        {"[16 MB] | PA80", 16, 13828096},
        {"[32 MB] | PA1X / PA300", 32, 33554432},
        {"[64 MB] | PA800", 64, 67108864},
        {"[96 MB] | PA600", 96, 100663296},
        {"[128 MB] | PA2X/3X/700", 128, 134217728},
        {"[192 MB] | PA900", 192, 201326592},
        {"[256 MB]", 256, 268435456},
        {"[480 MB] | PA1000", 480, 503316480},
        {"[400 MB] | PA4X", 400, 419430400, "OS v1.2.x"},
        {"[1.5 GB] | PA4X OS Next", 1536, 1610611911, "OS v3 NeXT"},
    };
    // emplace keeps the first record for a size, so a second tier with the same MB would be
    // reachable only through the list.
    for (const auto& tier : t.MEMORY_TIERS) t.TIER_BY_MB.emplace(tier.mb, tier);

    // One row per model: default tier, allowed tiers, variants, model memory,
    // sample cap, pre-load buffer. A missing entry is written as nullopt.
    struct Row {
      std::string_view model;
      // nullopt means the model gets no entry in that map, which the look-ups treat differently
      // from an empty list: an absent allowed list accepts every tier, an empty one accepts none.
      std::optional<int> default_tier;
      std::optional<std::vector<int>> allowed;
      std::optional<std::vector<int>> variants;
      int64_t memory;
      int64_t sample_cap;
      int64_t preload;
    };
    using V = std::vector<int>;
    // Rows are keyed by model id; the "PA" row is the catch-all whose memory and preload figures
    // effective_total and memory_info_core read with .at, so removing it makes those calls throw.
    const std::vector<Row> rows = {
        {"PA80", 8, V{8, 16}, V{8, 16}, 6914048, 12672, 4194304},
        {"PA60", 8, V{8, 16}, V{8, 16}, 6914048, 12672, 4194304},
        {"PA50", 8, V{8, 16}, V{8, 16}, 6914048, 12672, 4194304},
        {"PA50SD", 8, V{8, 16}, V{8, 16}, 6914048, 12672, 4194304},
        {"MICROARRANGER", 8, V{8, 16}, V{8, 16}, 6914048, 12672, 4194304},
        {"PA1X", 32, V{32}, std::nullopt, 33554432, 12672, 8388608},
        {"PA1XPRO", 32, V{32}, std::nullopt, 33554432, 12672, 8388608},
        {"PA300", 32, V{32}, std::nullopt, 33554432, 12672, 8388608},
        {"PA800", 64, V{64}, V{64}, 67108864, 12672, 50331648},
        {"PA55TR", 64, V{64}, V{64}, 67108864, 12672, 50331648},
        {"PA2X", 128, V{64, 128, 256}, V{64, 128, 256}, 134217728, 12672, 50331648},
        {"PA2XPRO", 128, V{64, 128, 256}, V{64, 128, 256}, 134217728, 12672, 50331648},
        {"PA700", 128, V{128}, std::nullopt, 134217728, 15048, 50331648},
        {"PA600", 96, V{96}, std::nullopt, 100663296, 12672, 16777216},
        {"PA600QT", 96, V{96}, std::nullopt, 100663296, 12672, 16777216},
        {"PA900", 192, V{192}, std::nullopt, 201326592, 12672, 33554432},
        {"PA3XLE", 192, V{192}, std::nullopt, 201326592, 12672, 33554432},
        {"PA3X", 256, V{128, 256}, V{128, 256}, 268435456, 12672, 50331648},
        {"PA1000", 480, V{480}, std::nullopt, 503316480, 15048, 100663296},
        {"PA4X", 1536, V{400, 1536}, std::nullopt, 1610611911, 15048, 314572800},
        {"PA500", 8, V{8, 16}, std::nullopt, 6914048, 12672, 0},
        {"PA588", 8, V{8, 16}, std::nullopt, 6914048, 12672, 0},
        {"PA5X", 0, std::vector<int>{}, std::nullopt, 4294967296, 53130, 440401920},
        {"PA", std::nullopt, std::nullopt, std::nullopt, 536870912, 15048, 50331648},
    };
    // Each row fills up to six maps under the same id; nullopt columns add nothing, so get_or
    // fallbacks and the absent-entry rules apply to them.
    for (const auto& r : rows) {
      const std::string m(r.model);
      if (r.default_tier) t.DEFAULT_MEM_TIER.emplace(m, *r.default_tier);
      if (r.allowed) t.ALLOWED_MEM_TIERS.emplace(m, *r.allowed);
      if (r.variants) t.MEM_VARIANTS_MB.emplace(m, *r.variants);
      t.MODEL_MEMORY.emplace(m, r.memory);
      t.SAMPLE_CAP.emplace(m, r.sample_cap);
      t.PRELOAD_CAP.emplace(m, r.preload);
    }
    // These models show an 8 MB badge in memory_tag when the tier asked for is not in the tier
    // table.
    for (auto m : {"PA80", "PA60", "PA50", "PA50SD", "MICROARRANGER"}) t.MODEL_MEMORY_BADGE_MB.emplace(m, 8);
    // Copied from the model's memory row, so the fixed total follows any change to that row; .at
    // throws during table construction if the row disappears.
    t.FIXED_TOTAL.emplace("PA5X", t.MODEL_MEMORY.at("PA5X"));
    // Tier size to OS text for the model that has two OS generations, matching the OS notes of
    // those two tiers in the list above.
    t.PA4X_OS_FOR_TIER = {{400, "OS v1.2.x"}, {1536, "OS v3 NeXT"}};
    // Totals for a (model, tier) pair, read by effective_total before the tier table: tier 16 of
    // these two models reports 15302656 bytes instead of the tier's 13828096.
    t.MODEL_TIER_TOTAL = {{{"PA500", 16}, 15302656}, {{"PA588", 16}, 15302656}};
    return t;
  }();
  return tables;
}

// Unknown ids and the catch-all "PA" row, which has no default, give 0; the id is trimmed and
// upper-cased first, so " pa80" finds its row.
int default_mem_tier(std::string_view model) {
  return get_or(memory_tables().DEFAULT_MEM_TIER, norm_mem_model(model), 0);
}

// The largest allowed tier wins, then the largest memory variant, then the default: an allowed
// list {64, 128, 256} gives 256. An empty list falls through to the next source.
int max_mem_tier(std::string_view model) {
  const auto& t = memory_tables();
  const std::string m = norm_mem_model(model);
  if (auto it = t.ALLOWED_MEM_TIERS.find(m); it != t.ALLOWED_MEM_TIERS.end() && !it->second.empty())
    return *std::max_element(it->second.begin(), it->second.end());
  if (auto it = t.MEM_VARIANTS_MB.find(m); it != t.MEM_VARIANTS_MB.end() && !it->second.empty())
    return *std::max_element(it->second.begin(), it->second.end());
  return default_mem_tier(m);
}

// An empty id, the catch-all "PA" and any model without an allowed list accept every size; a model
// listed with an empty list accepts none.
bool mem_tier_allowed(std::string_view model, int mb) {
  const std::string m = norm_mem_model(model);
  if (m.empty() || m == "PA") return true;
  const auto& allowed = memory_tables().ALLOWED_MEM_TIERS;
  const auto it = allowed.find(m);
  if (it == allowed.end()) return true;
  return std::find(it->second.begin(), it->second.end(), mb) != it->second.end();
}

// Resolution order: a (model, tier) override, then the tier's own total, then the OS-dependent
// total of the two-OS model, then the largest memory variant, then the model's memory row, then
// the catch-all row. An empty id is looked up as "PA".
int64_t effective_total(std::string_view model, int tier_mb, std::string_view os_ver) {
  const auto& t = memory_tables();
  std::string m = norm_mem_model(model);
  if (m.empty()) m = "PA";
  // Checked first so that a model whose tier reports a different total than the tier table is not
  // given the table figure.
  if (auto it = t.MODEL_TIER_TOTAL.find({m, tier_mb}); it != t.MODEL_TIER_TOTAL.end()) return it->second;
  if (auto it = t.TIER_BY_MB.find(tier_mb); it != t.TIER_BY_MB.end()) return it->second.total_bytes;
  // Reached only when tier_mb is no known tier: an OS text starting with "OS v1" picks the 400 MB
  // tier total, any other text, the empty one included, the 1536 MB one.
  if (m == "PA4X") return t.TIER_BY_MB.at(os_ver.starts_with("OS v1") ? 400 : 1536).total_bytes;
  // Variant sizes are in MB; a largest variant missing from the tier table is converted as largest
  // × 1048576 bytes, e.g. 48 → 50331648.
  if (auto it = t.MEM_VARIANTS_MB.find(m); it != t.MEM_VARIANTS_MB.end() && !it->second.empty()) {
    const int largest = *std::max_element(it->second.begin(), it->second.end());
    if (auto tier = t.TIER_BY_MB.find(largest); tier != t.TIER_BY_MB.end()) return tier->second.total_bytes;
    return int64_t{largest} * 1048576;
  }
  if (auto it = t.MODEL_MEMORY.find(m); it != t.MODEL_MEMORY.end()) return it->second;
  return t.MODEL_MEMORY.at("PA");
}

// A known tier returns its label as written; otherwise the text is built as "[size] | model" from
// a badge size where the model has one, GB from 1 GiB up, else whole MB.
std::string memory_tag(std::string_view model, int tier_mb, int64_t total) {
  const auto& t = memory_tables();
  if (auto it = t.TIER_BY_MB.find(tier_mb); it != t.TIER_BY_MB.end()) return it->second.label;
  const std::string m = norm_mem_model(model);
  std::string size;
  if (auto it = t.MODEL_MEMORY_BADGE_MB.find(m); it != t.MODEL_MEMORY_BADGE_MB.end()) {
    size = fmt::format("[{} MB]", it->second);
  } else if (total >= 1073741824) {
    const double gb = static_cast<double>(total) / 1073741824.0;
    // Within 0.05 of a whole number the GB figure has no decimals: 4294967296 bytes is exactly 4.0
    // → "[4 GB]"; 1610611911 bytes is about 1.4999, about 0.5 away from 1, so → "[1.5 GB]".
    size = std::fabs(gb - std::nearbyint(gb)) < 0.05 ? fmt::format("[{:.0f} GB]", gb) : fmt::format("[{:.1f} GB]", gb);
  } else {
    // Below 1 GiB the text holds a whole MB count: 6914048 bytes gives "[6 MB]".
    size = fmt::format("[{} MB]", floor_div(total, 1048576));
  }
  // The id is shown normalised (trimmed, upper case), and an empty one as "PA".
  return fmt::format("{} | {}", size, m.empty() ? "PA" : m);
}

// Exact, case-sensitive match against the labels in list order; the first match is returned as a
// copy.
std::optional<MemoryTier> tier_by_label(std::string_view label) {
  for (const auto& tier : memory_tables().MEMORY_TIERS)
    if (tier.label == label) return tier;
  return std::nullopt;
}

// ===========================================================================
// Catalogue records

int BankDef::pages() const { return static_cast<int>(page_count(slots, slots_per_page)); }

// The bank's own file and each alias are normalised the same way before comparing, and the wanted
// name is normalised once.
bool BankDef::matches(std::string_view filename) const {
  const std::string wanted = models::norm_bank_filename(filename);
  if (models::norm_bank_filename(file) == wanted) return true;
  for (const auto& alias : aliases)
    if (models::norm_bank_filename(alias) == wanted) return true;
  return false;
}

// Left column first, then right: the reading order pa3x_named_pads uses when it numbers a group's
// banks.
std::vector<BankDef> BankGroup::banks() const {
  std::vector<BankDef> all = left;
  all.insert(all.end(), right.begin(), right.end());
  return all;
}

// True when the banks of the group carry at least two different section headers; an empty group,
// or one whose banks share a header, gives false.
bool BankGroup::mixed_sections() const {
  std::set<std::string_view> seen;
  for (const auto* column : {&left, &right})
    for (const auto& b : *column) seen.insert(b.section);
  return seen.size() >= 2;
}

// Tiles fill columns of rows = half the slots per page, at least one: 12 per page → 6 rows, 1 per
// page → 1 row.
int SectionLayout::rows() const { return std::max(1, static_cast<int>(floor_div(slots_per_page, 2))); }

// Same order as BankGroup::banks, group after group.
std::vector<BankDef> SectionLayout::banks() const {
  std::vector<BankDef> all;
  for (const auto& g : groups) {
    all.insert(all.end(), g.left.begin(), g.left.end());
    all.insert(all.end(), g.right.begin(), g.right.end());
  }
  return all;
}

// Scans groups in order, left column before right, and returns a copy of the first group holding a
// matching bank; bank_def below makes the same scan for the bank itself.
std::optional<BankGroup> SectionLayout::group_of(std::string_view bank_file) const {
  for (const auto& g : groups)
    for (const auto* column : {&g.left, &g.right})
      for (const auto& b : *column)
        if (b.matches(bank_file)) return g;
  return std::nullopt;
}

std::optional<BankDef> SectionLayout::bank_def(std::string_view bank_file) const {
  for (const auto& g : groups)
    for (const auto* column : {&g.left, &g.right})
      for (const auto& b : *column)
        if (b.matches(bank_file)) return b;
  return std::nullopt;
}

// Goes through put, so a category repeated in the list replaces the earlier section but keeps its
// position.
SectionMap::SectionMap(std::initializer_list<Item> items) {
  for (const auto& item : items) put(item.first, item.second);
}

// Linear scan over the sections in insertion order; nullptr when the category is absent.
const SectionLayout* SectionMap::find(std::string_view cat) const {
  for (const auto& [key, section] : items_)
    if (key == cat) return &section;
  return nullptr;
}

// Insertion order is the order pages are iterated in; an existing key is replaced where it stands
// rather than moved to the end.
void SectionMap::put(std::string cat, SectionLayout section) {
  for (auto& [key, existing] : items_)
    if (key == cat) {
      existing = std::move(section);
      return;
    }
  items_.emplace_back(std::move(cat), std::move(section));
}

// Keys in insertion order.
std::vector<std::string> SectionMap::keys() const {
  std::vector<std::string> out;
  for (const auto& item : items_) out.push_back(item.first);
  return out;
}

namespace {
// A disabled section carrying only the category and its display label, for categories a layout
// does not define.
SectionLayout placeholder_of(std::string_view cat) {
  return SectionLayout{.cat = std::string(cat), .title = models::cat_label(cat), .enabled = false};
}
}  // namespace

// A category the layout lacks gets a disabled placeholder rather than an error, so this returns a
// reference in every case.
const SectionLayout& ModelLayout::section(std::string_view cat) const {
  if (const SectionLayout* s = sections.find(cat)) return *s;
  // Placeholders are made once per code and kept for the run, so callers may
  // hold the reference; the set of codes asked for is small.
  static std::mutex mutex;
  // unique_ptr keeps each placeholder at a fixed address whatever the map does; no entry is ever
  // erased here.
  static std::map<std::string, std::unique_ptr<const SectionLayout>, std::less<>> placeholders;
  // The lock covers the find-or-insert, since several threads may ask for missing sections at the
  // same time.
  const std::lock_guard lock(mutex);
  auto it = placeholders.find(cat);
  if (it == placeholders.end())
    it = placeholders.emplace(std::string(cat), std::make_unique<const SectionLayout>(placeholder_of(cat))).first;
  return *it->second;
}

// Uses the layout's own default size, else its first listed tier; a size without a tier record,
// such as 0 from an empty list, gives nullopt.
std::optional<MemoryTier> ModelLayout::default_tier() const {
  const int mb = default_tier_mb != 0 ? default_tier_mb : (memory_tiers.empty() ? 0 : memory_tiers.front());
  const auto& by_mb = memory_tables().TIER_BY_MB;
  if (auto it = by_mb.find(mb); it != by_mb.end()) return it->second;
  return std::nullopt;
}

// Checks only this layout's tier list, unlike mem_tier_allowed, which lets models without an
// allowed list accept any size.
bool ModelLayout::tier_allowed(int mb) const {
  return std::find(memory_tiers.begin(), memory_tiers.end(), mb) != memory_tiers.end();
}

// Exact match on the id as given, without normalising; an id with no display name comes back
// unchanged.
std::string display_model(std::string_view model) {
  for (const auto& [id, shown] : DISPLAY_NAMES)
    if (id == model) return std::string(shown);
  return std::string(model);
}

// ===========================================================================
// Bank and label rules

Columns split(const std::vector<BankDef>& defs, bool all_left) {
  // all_left puts every bank on the left. Otherwise the left half is rounded up: 5 banks → 3 left
  // and 2 right, 1 bank → 1 left and none right.
  if (all_left) return {defs, {}};
  if (defs.empty()) return {};
  const auto half = static_cast<std::ptrdiff_t>(std::max<size_t>(1, (defs.size() + 1) / 2));
  return {{defs.begin(), defs.begin() + half}, {defs.begin() + half, defs.end()}};
}

namespace detail {

namespace {

// The prefixes a bank file name may start with, tried in this order by stem_num.
constexpr std::array<std::string_view, 5> kPrefixes = {"FAVORITE", "USERDK", "USER", "BANK", "LOCAL"};

bool all_digits(std::string_view s) {
  // ASCII digits only; the empty string does not count, so a bare prefix such as "USER.PCG" yields
  // no number.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An empty view when WORD has no entry for the prefix; original_label then title-cases the prefix
// instead.
std::string_view word_of(std::string_view prefix) {
  for (const auto& [p, w] : WORD)
    if (p == prefix) return w;
  return {};
}

// Each run of ASCII letters starts with a capital and goes on in lower case.
std::string title_case(std::string_view s) {
  // E.g. "USERDK" → "Userdk", "LOCAL" → "Local"; any non-letter ends a word, so "a1b" → "A1B".
  std::string out(s);
  bool in_word = false;
  for (char& c : out) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) {
      c = in_word ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                  : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    in_word = letter;
  }
  return out;
}

// The part of a file name after its last dot; the whole name without a dot.
std::string_view after_last_dot(std::string_view fn) {
  // E.g. "USERDK01.PCG" → "PCG"; a name without a dot comes back whole.
  const auto dot = fn.rfind('.');
  return dot == std::string_view::npos ? fn : fn.substr(dot + 1);
}

// E.g. "bank05.sty" → "bank05"; a name without a dot comes back whole.
std::string_view before_last_dot(std::string_view fn) {
  const auto dot = fn.rfind('.');
  return dot == std::string_view::npos ? fn : fn.substr(0, dot);
}

}  // namespace

// Upper-cases the name without its extension and takes the first prefix whose remainder is all
// digits: "bank05.prf" → {"BANK", 5}. A name that fits none gives the upper-cased stem with 0,
// e.g. "MyBank.sty" → {"MYBANK", 0}; callers test the 0.
StemNum stem_num(std::string_view fn) {
  const std::string stem = text::ascii_upper(before_last_dot(fn));
  for (auto prefix : kPrefixes) {
    if (!std::string_view(stem).starts_with(prefix)) continue;
    const std::string_view digits = std::string_view(stem).substr(prefix.size());
    if (!all_digits(digits)) continue;
    // When leading_digits gives no value the number is 0; clamp_int then fits the 64-bit value
    // into the int field.
    const int64_t n = numeric::leading_digits(digits).value_or(0);
    return {std::string(prefix), numeric::clamp_int(n)};
  }
  return {stem, 0};
}

// The first rule that fits gives the label, so the order of the checks matters. Examples: USERDK 3
// on a PCG page of group 4 or later → "Drum Kit 03"; BANK 19 of STY → "User 2"; BANK 20 of PRF →
// "UserDK"; FAVORITE 4 → "Fav 4".
std::string original_label(std::string_view model, std::string_view cat, std::string_view prefix, int num) {
  const int group = models::model_group(model);
  const bool g3 = models::G3_MODELS.contains(model);
  const bool pa500 = models::PA500_FAMILY.contains(model);
  if (prefix == "USERDK" && cat == "PCG" && group >= 4) return fmt::format("Drum Kit {:02}", num);
  // On G3 models performance banks 15 and 16 keep their bank number; this is checked before the
  // PA500_FAMILY rule below.
  if (prefix == "BANK" && cat == "PRF" && g3 && (num == 15 || num == 16)) return fmt::format("Bank {}", num);
  // On PA500_FAMILY models banks 15 and 16 are the user banks: styles → "User 1" / "User 2",
  // performances → "User" / "UserDK", any other category "Bank 15" / "Bank 16".
  if (prefix == "BANK" && pa500 && (num == 15 || num == 16)) {
    if (cat == "STY") return num == 15 ? "User 1" : "User 2";
    if (cat == "PRF") return num == 15 ? "User" : "UserDK";
    return fmt::format("Bank {}", num);
  }
  // For any model, style banks 18-20 are "User 1" to "User 3"; performance banks 18 and 19 are
  // labelled the same way, and 20 is "UserDK".
  if (prefix == "BANK" && cat == "STY" && num >= 18 && num <= 20) return fmt::format("User {}", num - 17);
  if (prefix == "BANK" && cat == "PRF" && num >= 18 && num <= 20)
    return num == 20 ? "UserDK" : fmt::format("User {}", num - 17);
  if (prefix == "FAVORITE") return fmt::format("Fav {}", num);
  const std::string_view word = word_of(prefix);
  // Fallback: the WORD entry for the prefix, or the title-cased prefix, then the number without
  // padding, e.g. "Local 7" when WORD has no LOCAL entry.
  return fmt::format("{} {}", word.empty() ? title_case(prefix) : std::string(word), num);
}

// Column header for a bank: style and performance BANK files get the user or drum-kit header for
// the user numbers and the banks header otherwise; other prefixes map directly. There is no
// group-4 or G3 case here, unlike original_label.
std::string original_header(std::string_view model, std::string_view cat, std::string_view prefix, int num) {
  if (prefix == "BANK" && (cat == "PRF" || cat == "STY")) {
    const bool pa500 = models::PA500_FAMILY.contains(model);
    if (pa500 && (num == 15 || num == 16))
      return std::string(cat == "STY" || num == 15 ? HDR_USER : HDR_DK);
    if (num >= 18 && num <= 20 && !pa500) {
      if (cat == "STY") return std::string(HDR_USER);
      return std::string(num == 20 ? HDR_DK : HDR_USER);
    }
    return std::string(HDR_BANKS);
  }
  if (prefix == "FAVORITE") return std::string(HDR_FAV);
  if (prefix == "USER") return std::string(HDR_USER);
  if (prefix == "USERDK") return std::string(HDR_DK);
  return std::string(HDR_BANKS);
}

// bank() marks performance banks numbered below this as factory: 1-14 on the PA500_FAMILY and G3
// models, 1-17 on the others.
int first_user_bank(std::string_view model) {
  return models::PA500_FAMILY.contains(model) || models::G3_MODELS.contains(model) ? 15 : 18;
}

// One catalogue record from a file name: label from opts or the label rule, section header and
// factory flag from the bank rules, slot count by category and model, page size by model.
BankDef bank(std::string_view model, std::string_view cat, std::string_view fn, const BankOptions& opts) {
  const StemNum sn = stem_num(fn);
  BankDef b{
      .file = std::string(fn),
      .label = opts.label.empty() ? original_label(model, cat, sn.prefix, sn.num) : opts.label,
      .slots = models::slots_for_cat(cat, model),
      .confirmed = opts.confirmed,
      .note = opts.note,
      .section = original_header(model, cat, sn.prefix, sn.num),
      .factory = cat == "PRF" && sn.prefix == "BANK" && sn.num < first_user_bank(model),
      .aliases = opts.aliases,
      .slots_per_page = model == "PA5X" ? PA5X_SLOTS_PER_PAGE : SLOTS_PER_PAGE,
  };
  // The first user drum kit also answers to the unnumbered name with the same extension,
  // "USERDK01.PCG" → "USERDK.PCG", unless the caller supplied aliases.
  if (sn.prefix == "USERDK" && sn.num == 1 && opts.aliases.empty())
    b.aliases = {fmt::format("USERDK.{}", after_last_dot(fn))};
  return b;
}

// Numbers are zero-padded to two digits: ("BANK", ".STY", {18, 19, 20}) → BANK18.STY, BANK19.STY,
// BANK20.STY; from 100 up they take three digits.
std::vector<std::string> files(std::string_view prefix, std::string_view ext, std::span<const int> nums) {
  std::vector<std::string> out;
  out.reserve(nums.size());
  for (int n : nums) out.push_back(fmt::format("{}{:02}{}", prefix, n, ext));
  return out;
}

// Inclusive range; first greater than last gives an empty list.
std::vector<std::string> files(std::string_view prefix, std::string_view ext, int first, int last) {
  std::vector<int> nums;
  for (int n = first; n <= last; ++n) nums.push_back(n);
  return files(prefix, ext, nums);
}

// Built from the first and last bank of the chunk: BANK01-BANK10 → "Bank 1/10", one bank → "Bank
// 5". A whole run of favourites, user banks or drum kits gets a plain name instead; prefixes
// without a word here keep upper case, e.g. "LOCAL 1/10".
std::string tab_label(const std::vector<BankDef>& chunk, bool whole_run) {
  if (chunk.empty()) return "";
  const StemNum first = stem_num(chunk.front().file);
  const int last = stem_num(chunk.back().file).num;
  if (whole_run) {
    if (first.prefix == "FAVORITE") return "FAVORITE";
    if (first.prefix == "USER") return "User";
    if (first.prefix == "USERDK") return "Drum Kits";
  }
  std::string word = first.prefix;
  if (first.prefix == "FAVORITE") word = "Favorite";
  else if (first.prefix == "BANK") word = "Bank";
  else if (first.prefix == "USER") word = "User";
  else if (first.prefix == "USERDK") word = "Drum Kit";
  if (first.num == last) return fmt::format("{} {}", word, first.num);
  return fmt::format("{} {}/{}", word, first.num, last);
}

// Only G2-family style banks 18-20 get an alias, the matching user style file: BANK19.STY →
// "USER02.STY". Every other case gets none.
std::vector<std::string> aliases(std::string_view model, std::string_view cat, std::string_view fn) {
  const StemNum sn = stem_num(fn);
  if (cat == "STY" && models::G2_BANK_FAMILY.contains(model) && sn.prefix == "BANK" && sn.num >= 18 && sn.num <= 20)
    return {fmt::format("USER{:02}.STY", sn.num - 17)};
  return {};
}

// ===========================================================================
// Memory fields of a layout

namespace {

// The three memory fields copied into a ModelLayout by make_layout.
struct MemoryFields {
  std::vector<int> memory_tiers;
  int64_t sample_cap = DEFAULT_SAMPLE_CAP;
  int default_tier_mb = 0;
};

// With fallbacks for a model the tables do not list.
MemoryFields memory_fields(std::string_view model) {
  // Fallbacks: no allowed list → empty, no sample cap → DEFAULT_SAMPLE_CAP, no default tier → 0.
  // The id is used as given, without normalising.
  const auto& t = memory_tables();
  const std::string m(model);
  return {get_or(t.ALLOWED_MEM_TIERS, m, {}), get_or(t.SAMPLE_CAP, m, DEFAULT_SAMPLE_CAP),
          get_or(t.DEFAULT_MEM_TIER, m, 0)};
}

// Without fallbacks: the G1 basic and PA1X models must have their rows.
MemoryFields memory_fields_required(std::string_view model) {
  const auto& t = memory_tables();
  const std::string m(model);
  // The thrown CatalogueError names the missing table; it passes through build_all to try_build,
  // which records it as the catalogue error.
  auto need = [&](const auto& map, std::string_view table) -> const auto& {
    const auto it = map.find(m);
    if (it == map.end())
      throw CatalogueError(
          fmt::format("cannot build the layout of model '{}': the memory tables have no {} entry for it", m, table));
    return it->second;
  };
  return {need(t.ALLOWED_MEM_TIERS, "ALLOWED_MEM_TIERS"), need(t.SAMPLE_CAP, "SAMPLE_CAP"),
          need(t.DEFAULT_MEM_TIER, "DEFAULT_MEM_TIER")};
}

ModelLayout make_layout(std::string_view model, std::string target, SectionMap sections, MemoryFields mem, int group,
                        std::vector<std::string> sources) {
  // The layout lists only the model it is built for; sections, memory tiers and sources are moved
  // in.
  return ModelLayout{
      .key = std::string(model),
      .target_label = std::move(target),
      .models = {std::string(model)},
      .sections = std::move(sections),
      .memory_tiers = std::move(mem.memory_tiers),
      .sample_cap = mem.sample_cap,
      .default_tier_mb = mem.default_tier_mb,
      .group = group,
      .sources = std::move(sources),
  };
}

// ===========================================================================
// Combinators of the hand-made builders: a run of banks, a label source, a
// column cut, a tab and a page.

// Where the labels of a run come from; k counts the banks of the run from 1.
struct Labels {
  // Rule gives an empty label, so bank() uses the label rule; the other kinds build the label from
  // text, the run position k or the name list.
  enum class Kind { Rule, Fixed, Numbered, TwoDigit, Named };
  Kind kind = Kind::Rule;
  // Labels holds only views, so the text and names it points to must outlive every call to at().
  std::string_view text;
  std::span<const std::string_view> names;

  // k counts from 1 within the run: numbered("Local ") at k = 3 → "Local 3", two_digit("Drum Kit
  // ") at k = 2 → "Drum Kit 02". Named past its list gives "", which again leaves the rule label.
  std::string at(int k) const {
    switch (kind) {
      case Kind::Rule: return "";
      case Kind::Fixed: return std::string(text);
      case Kind::Numbered: return fmt::format("{}{}", text, k);
      case Kind::TwoDigit: return fmt::format("{}{:02}", text, k);
      case Kind::Named: return k >= 1 && size_t(k) <= names.size() ? std::string(names[k - 1]) : "";
    }
    return "";
  }
};

Labels rule_labels() { return {}; }
// fixed gives every bank of the run the same label, e.g. the single "User DK" bank.
Labels fixed(std::string_view text) { return {Labels::Kind::Fixed, text, {}}; }
Labels numbered(std::string_view text) { return {Labels::Kind::Numbered, text, {}}; }
Labels two_digit(std::string_view text) { return {Labels::Kind::TwoDigit, text, {}}; }
Labels named(std::span<const std::string_view> names) { return {Labels::Kind::Named, {}, names}; }

// What a run of banks carries beyond the bank rules.
struct Run {
  Labels labels = rule_labels();
  // confirmed and note are copied to every bank of the run; unconfirmed banks are later listed by
  // unconfirmed_items.
  bool confirmed = true;
  std::string note;
  bool factory = false;            // marked factory banks (a copy with `factory` set)
  bool g2_aliases = false;         // aliases from the G2 user-style rule
  Labels counter = rule_labels();  // counter labels (rule: none)
};

// Banks prefix + first..last + "." + cat, in number order.
std::vector<BankDef> run(std::string_view m, std::string_view cat, std::string_view prefix, int first, int last,
                         const Run& r = {}) {
  // Bank k of the run is the k-th file, so labels count from the start of the run, not from the
  // bank number: run(m, "STY", "BANK", 9, 16, {.labels = numbered("Bank ")}) would label BANK09
  // "Bank 1".
  std::vector<BankDef> out;
  int k = 0;
  for (const auto& fn : files(prefix, fmt::format(".{}", cat), first, last)) {
    ++k;
    BankDef b = bank(m, cat, fn,
                     {.label = r.labels.at(k),
                      .confirmed = r.confirmed,
                      .note = r.note,
                      .aliases = r.g2_aliases ? aliases(m, cat, fn) : std::vector<std::string>{}});
    // Only raises the flag; a run without factory keeps what bank() decided from the bank number.
    if (r.factory) b.factory = true;
    // Counter labels are set only for a non-rule source, so other banks keep their default counter
    // label.
    if (r.counter.kind != Labels::Kind::Rule) b.counter_label = r.counter.at(k);
    out.push_back(std::move(b));
  }
  return out;
}

// a is taken by value and returned with b appended.
std::vector<BankDef> join(std::vector<BankDef> a, const std::vector<BankDef>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// n is clamped to the size, so take and drop never run past the end: of ten banks, take(v, 20)
// gives all ten and drop(v, 20) none.
std::vector<BankDef> take(const std::vector<BankDef>& v, size_t n) {
  return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size()))};
}
std::vector<BankDef> drop(const std::vector<BankDef>& v, size_t n) {
  return {v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size())), v.end()};
}

// Column cuts: halves (the first half, rounded up, left), cut after n banks,
// or two given columns.
Columns halves(const std::vector<BankDef>& v) { return split(v); }
// The left column gets the first n banks and the right the rest: cut(v, 5) of ten banks → 5 | 5.
Columns cut(const std::vector<BankDef>& v, size_t n) { return {take(v, n), drop(v, n)}; }
Columns columns(std::vector<BankDef> left, std::vector<BankDef> right) { return {std::move(left), std::move(right)}; }

struct TabOptions {
  bool confirmed = true;
  std::string note;
};
// One tab of a page; label, columns and note are moved in, and the other BankGroup fields keep
// their defaults.
BankGroup tab(std::string label, Columns cols, TabOptions o = {}) {
  return BankGroup{.label = std::move(label),
                   .left = std::move(cols.first),
                   .right = std::move(cols.second),
                   .confirmed = o.confirmed,
                   .note = std::move(o.note)};
}
// Options for a tab shown as not confirmed, with the note that unconfirmed_items prints for it.
TabOptions unconfirmed(std::string note) { return {.confirmed = false, .note = std::move(note)}; }

std::vector<BankGroup> join(std::vector<BankGroup> a, std::vector<BankGroup> b) {
  a.insert(a.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
  return a;
}

// A page of a hand-made layout: column headers off.
SectionLayout page(std::string cat, std::string title, std::vector<BankGroup> groups) {
  // Only section_headers is turned off; the other SectionLayout fields keep their defaults.
  return SectionLayout{
      .cat = std::move(cat), .title = std::move(title), .groups = std::move(groups), .section_headers = false};
}
// The user sound page: one untabbed "USER SOUND" page with the re-map tool.
SectionLayout sound_page(std::vector<BankGroup> groups) {
  // "SOUND" names the page and "USER SOUND" is its big title, with tabs hidden and the same tools
  // build_auto gives an untabbed sound page.
  SectionLayout s = page("PCG", "SOUND", std::move(groups));
  s.big_title = "USER SOUND";
  s.show_group_tabs = false;
  s.tools = {"RE-MAP MODE"};
  s.sidebar_tools = {"User DK Report"};
  return s;
}

// E.g. screenshot("PAD page") → SCREENSHOT followed by " (PAD page)".
std::string screenshot(std::string_view remark) { return fmt::format("{} ({})", SCREENSHOT, remark); }

constexpr std::string_view kUnseen = "(not confirmed on the keyboard)";

}  // namespace

// ===========================================================================
// Automatic layout builder

namespace {
// Put on the tabs auto_groups makes when its caller marks them unconfirmed.
constexpr std::string_view kAutoTabNote = "tab label made by the labelling rule; not confirmed";
constexpr std::string_view kAutoEmptyNote = "the model profile has no user banks of this category";
// These come first in every automatic layout's sources; AutoOptions::extra_sources are appended
// after them.
constexpr std::array<std::string_view, 4> kAutoSources = {
    "bank files from the model profile table",
    "banks a SET lacks are shown as virtual banks",
    "labels and column headers from the bank label rules",
    "slot counts from the model tables",
};
}  // namespace

// File lists per category by model family, the first family match winning: the older families use
// fixed bank numbers, the others counts from bank_counts_for_model. STY and PRF differ by family;
// PAD and PCG follow the counts for every model.
Profile profile_files(std::string_view model) {
  const models::BankCounts c = models::bank_counts_for_model(model);
  auto cat_files = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  static constexpr int kG2UserStyles[] = {18, 19, 20};
  static constexpr int kPa500UserStyles[] = {15, 16};
  std::vector<std::string> sty;
  std::vector<std::string> prf;
  // G1 basic and PA1X families: 16 style banks, 3 user style banks and 20 performance banks.
  if (models::G1_BASIC.contains(model) || models::PA1X_FAMILY.contains(model)) {
    sty = cat_files({files("BANK", ".STY", 1, 16), files("USER", ".STY", 1, 3)});
    prf = files("BANK", ".PRF", 1, 20);
  } else if (models::G2_BANK_FAMILY.contains(model)) {
    // G2 family: 10 favourites plus the user style banks 18-20.
    sty = cat_files({files("FAVORITE", ".STY", 1, 10), files("BANK", ".STY", kG2UserStyles)});
    prf = files("BANK", ".PRF", 1, 20);
  } else if (models::PA500_FAMILY.contains(model)) {
    sty = files("BANK", ".STY", kPa500UserStyles);
    prf = files("BANK", ".PRF", 1, 16);
  } else if (models::G3_MODELS.contains(model)) {
    // G3 models: 8 favourites on one model, 12 on the others; two models get no performance list,
    // so build_auto shows their performance page disabled.
    sty = cat_files({files("FAVORITE", ".STY", 1, model == "PA300" ? 8 : 12), files("USER", ".STY", 1, 3)});
    if (model != "PA300" && model != "PA3XLE") prf = files("BANK", ".PRF", 1, 16);
  } else if (model == "PA1000" || model == "PA700") {
    sty = files("USER", ".STY", 1, 12);
    prf = files("USER", ".PRF", 1, c.performances);
  } else if (model == "PA5X") {
    // This model uses the STG, KSC and PDC extensions; its category keys stay STY, PRF and PAD.
    sty = cat_files({files("FAVORITE", ".STG", 1, 10), files("USER", ".STG", 1, 3)});
    prf = files("USER", ".KSC", 1, c.performances);
  } else {
    sty = cat_files({files("FAVORITE", ".STY", 1, 10), files("USER", ".STY", 1, c.styles)});
    prf = files("USER", ".PRF", 1, c.performances);
  }
  // build_auto reads these entries by category key, not by position.
  return {
      {"STY", std::move(sty)},
      {"PRF", std::move(prf)},
      {"PAD", files("USER", model == "PA5X" ? ".PDC" : ".PAD", 1, c.pads)},
      {"PCG", cat_files({files("USER", ".PCG", 1, c.sounds), files("USERDK", ".PCG", 1, c.drum_kits)})},
  };
}

// Models of group 4 and later call the performance page KBD SET.
std::string prf_title(std::string_view model) { return models::model_group(model) >= 4 ? "KBD SET" : "PERFORMANCE"; }

// A set within max_per_tab becomes one untabbed group cut in halves. A larger set is cut into runs
// of consecutive banks sharing a prefix, and each run into chunks of MAX_BANKS_PER_TAB, one tab
// per chunk.
AutoGroups auto_groups(const std::vector<BankDef>& defs, const AutoGroupsOptions& opts) {
  if (defs.empty()) return {};
  // A negative max_per_tab counts as 0, so any non-empty set is tabbed.
  if (defs.size() <= static_cast<size_t>(std::max(0, opts.max_per_tab))) {
    auto cols = split(defs, opts.all_left);
    return {{BankGroup{.label = "", .left = std::move(cols.first), .right = std::move(cols.second)}}, false};
  }
  // Runs of consecutive banks with the same prefix word.
  std::vector<std::vector<BankDef>> runs;
  std::string last_word;
  for (const auto& d : defs) {
    std::string word = stem_num(d.file).prefix;
    // A prefix that returns after another one starts a new run, so FAVORITE, USER, FAVORITE gives
    // three runs.
    if (runs.empty() || word != last_word) runs.emplace_back();
    runs.back().push_back(d);
    last_word = std::move(word);
  }
  AutoGroups out{.tabs = true};
  for (const auto& r : runs) {
    // The chunk size is MAX_BANKS_PER_TAB whatever max_per_tab says. With chunks of 10, a run of
    // 25 user banks gives the tabs "User 1/10", "User 11/20" and "User 21/25"; a run of 3 gives
    // one tab "User".
    for (size_t start = 0; start < r.size(); start += MAX_BANKS_PER_TAB) {
      const std::vector<BankDef> chunk = take(drop(r, start), MAX_BANKS_PER_TAB);
      const bool whole_run = chunk.size() == r.size();
      auto cols = split(chunk, opts.all_left);
      out.groups.push_back(BankGroup{.label = tab_label(chunk, whole_run),
                                     .left = std::move(cols.first),
                                     .right = std::move(cols.second),
                                     .confirmed = opts.confirmed,
                                     .note = opts.confirmed ? "" : std::string(kAutoTabNote)});
    }
  }
  return out;
}

// For each category in SECTION_ORDER: an override is used as given; otherwise the profile's files
// become banks with their rule aliases, grouped by auto_groups, or a disabled section when the
// profile has none.
ModelLayout build_auto(std::string_view model, std::string_view target_label, const AutoOptions& opts) {
  const Profile profile = profile_files(model);
  const bool pa5x = model == "PA5X";
  const int per_page = pa5x ? PA5X_SLOTS_PER_PAGE : SLOTS_PER_PAGE;
  SectionMap sections;
  for (auto cat_view : SECTION_ORDER) {
    const std::string cat(cat_view);
    const std::string title = cat == "STY" ? "STYLE" : cat == "PRF" ? prf_title(model) : cat == "PAD" ? "PAD" : "SOUND";
    // An empty override map counts as none.
    if (opts.overrides && !opts.overrides->empty())
      if (const SectionLayout* given = opts.overrides->find(cat)) {
        sections.put(cat, *given);
        continue;
      }
    std::vector<BankDef> defs;
    for (const auto& [key, names] : profile)
      if (key == cat)
        for (const auto& fn : names) defs.push_back(bank(model, cat, fn, {.aliases = aliases(model, cat, fn)}));
    if (defs.empty()) {
      sections.put(cat, SectionLayout{.cat = cat,
                                      .title = title,
                                      .enabled = false,
                                      .slots_per_page = per_page,
                                      .note = std::string(kAutoEmptyNote)});
      continue;
    }
    // One model pages its banks without any tabs, since a limit of 999 keeps its sets in a single
    // group.
    AutoGroups ag = auto_groups(defs, {.max_per_tab = pa5x ? 999 : MAX_BANKS_PER_TAB});
    SectionLayout s{.cat = cat,
                    .title = title,
                    .groups = std::move(ag.groups),
                    .show_group_tabs = ag.tabs,
                    .slots_per_page = per_page};
    if (cat == "PCG") {
      // Untabbed sound pages get the big title and tabbed ones none; both get the sound tools.
      s.big_title = ag.tabs ? "" : "USER SOUND";
      s.sidebar_tools = {"User DK Report"};
      s.tools = {"RE-MAP MODE"};
    }
    sections.put(cat, std::move(s));
  }
  const auto& t = memory_tables();
  const std::string m(model);
  std::vector<std::string> sources(kAutoSources.begin(), kAutoSources.end());
  sources.insert(sources.end(), opts.extra_sources.begin(), opts.extra_sources.end());
  ModelLayout lay = make_layout(model, std::string(target_label), std::move(sections), memory_fields(model),
                                models::model_group(model), std::move(sources));
  // 0 when the model has no fixed total.
  lay.fixed_total = get_or(t.FIXED_TOTAL, m, 0);
  lay.no_sample_ram = t.NO_SAMPLE_RAM.contains(m);
  return lay;
}

// ===========================================================================
// Factory pad groups

std::vector<BankGroup> factory_pad_groups(std::string_view model, bool local) {
  // Factory pads: BANK01-10 form the HIT tab and BANK11-20 the SEQUENCE tab, five per column; a
  // LOCAL tab labelled "Local 1" to "Local 10" is added only when local is set.
  const auto m = model;
  std::vector<BankGroup> tabs = {
      tab("HIT", cut(run(m, "PAD", "BANK", 1, 10), 5), {.note = "factory hit pads (BANK01-10.PAD)"}),
      tab("SEQUENCE", cut(run(m, "PAD", "BANK", 11, 20), 5), {.note = "factory sequence pads (BANK11-20.PAD)"}),
  };
  if (local)
    tabs.push_back(tab("LOCAL", cut(run(m, "PAD", "LOCAL", 1, 10, {.labels = numbered("Local ")}), 5),
                       unconfirmed("LOCAL pad file names assumed")));
  return tabs;
}

// ===========================================================================
// G1 and PA1X layouts

ModelLayout g1_basic(std::string_view model) {
  // Styles in two tabs of eight plus the user banks; performances 1-10 named from G1_PRF_NAMES and
  // 11-20 with rule labels; no pad page; a sound page with two user banks and one drum kit.
  const auto m = model;
  const auto sty_1_8 = run(m, "STY", "BANK", 1, 8);
  const auto sty_9_16 =
      run(m, "STY", "BANK", 9, 16, {.confirmed = false, .note = fmt::format("Bank 9-16 {}", kUnseen)});
  const auto sty_user = run(m, "STY", "USER", 1, 3);
  const auto prf_1_10 = run(m, "PRF", "BANK", 1, 10, {.labels = named(G1_PRF_NAMES)});
  const auto prf_11_17 =
      run(m, "PRF", "BANK", 11, 17, {.confirmed = false, .note = fmt::format("bank name {}", kUnseen)});
  const auto prf_18_20 = run(m, "PRF", "BANK", 18, 20);
  const auto pcg = join(run(m, "PCG", "USER", 1, 2), run(m, "PCG", "USERDK", 1, 1, {.labels = fixed("User DK")}));

  SectionMap sections{
      {"STY", page("STY", "STYLE",
                   {tab("Bank 1/8", halves(sty_1_8)),
                    tab("Bank 9/16", halves(sty_9_16), unconfirmed("contents assumed 9-12 | 13-16")),
                    tab("User", halves(sty_user))})},
      {"PRF", page("PRF", "PERFORMANCE",
                   {tab("Bank 1/10", halves(prf_1_10)), tab("Bank 11/20", halves(join(prf_11_17, prf_18_20)))})},
      {"PAD", SectionLayout{.cat = "PAD", .title = "PAD", .enabled = false, .note = "these models have no pads"}},
      {"PCG", sound_page({tab("User", halves(pcg))})},
  };
  // Group 1 is passed directly; memory_fields_required throws when the tables lack this model's
  // rows.
  return make_layout(m, "PA50 / PA60 / PA80 / microArranger", std::move(sections), memory_fields_required(m), 1,
                     {screenshot("STYLE, PERFORMANCE and SOUND pages of the PA80"),
                      "performance bank names 1-10 as the PA80 shows them",
                      "style banks 9-16 and performance bank names 11-17 assumed"});
}

ModelLayout pa1x(std::string_view model) {
  const auto m = model;
  const std::string sty_note = "tab labels taken over from the G1 layout; not confirmed for the PA1X";
  // take and drop at 8 rebuild the same style tabs as the G1 layout.
  const auto sty = run(m, "STY", "BANK", 1, 16);
  const auto sty_user =
      run(m, "STY", "USER", 1, 3, {.confirmed = false, .note = "the three USER style banks are assumed"});
  // All twenty performance names come from PA1X_PRF_NAMES, whose first ten are the G1 names, as
  // the static_assert above checks.
  const auto prf = run(m, "PRF", "BANK", 1, 20, {.labels = named(PA1X_PRF_NAMES)});
  const auto pad_user = run(m, "PAD", "USER", 1, 10);
  const auto pcg = join(run(m, "PCG", "USER", 1, 2), run(m, "PCG", "USERDK", 1, 1, {.labels = fixed("User DK")}));

  SectionMap sections{
      {"STY", page("STY", "STYLE",
                   {tab("Bank 1/8", halves(take(sty, 8)), unconfirmed(sty_note)),
                    tab("Bank 9/16", halves(drop(sty, 8)), unconfirmed(sty_note)),
                    tab("User", halves(sty_user), unconfirmed(sty_note))})},
      {"PRF", page("PRF", "PERFORMANCE",
                   {tab("Bank 1/10", halves(take(prf, 10))),
                    tab("Bank 11/20", halves(drop(prf, 10)))})},
      {"PAD", page("PAD", "PAD", join(factory_pad_groups(m, false), {tab("USER", halves(pad_user))}))},
      {"PCG", sound_page({tab("User", halves(pcg))})},
  };
  return make_layout(m, "PA1X / PA1X Pro / PA1X Pro Elite", std::move(sections), memory_fields_required(m), 1,
                     {screenshot("PERFORMANCE, PAD and SOUND pages of the PA1X"),
                      "performance bank names 1-20 as the PA1X shows them",
                      "style tab labels and USER style banks assumed from the G1 layout"});
}

// ===========================================================================
// G2 and PA3X layouts

ModelLayout g2_bank(std::string_view model, std::string_view target) {
  const auto m = model;
  // Styles 1-17 are the numbered banks; 18-20 are the user banks and carry their USER aliases, so
  // a SET file under either name matches.
  const auto sty = run(m, "STY", "BANK", 1, 17);
  const auto sty_user = run(m, "STY", "BANK", 18, 20, {.g2_aliases = true});
  const auto fav = run(m, "STY", "FAVORITE", 1, 10);
  const auto prf = run(m, "PRF", "BANK", 1, 20, {.labels = named(PA1X_PRF_NAMES)});
  const auto pad_user = run(m, "PAD", "USER", 1, 10);
  const auto pcg = join(run(m, "PCG", "USER", 1, 2), run(m, "PCG", "USERDK", 1, 1, {.labels = fixed("User DK")}));

  SectionMap sections{
      {"STY", page("STY", "STYLE",
                   {tab("Bank 1/10", halves(take(sty, 10)), unconfirmed("split into banks 1-5 and 6-10 inferred")),
                    tab("Bank 11/20", halves(join(drop(sty, 10), sty_user))),
                    tab("FAVORITE", halves(fav))})},
      {"PRF", page("PRF", "PERFORMANCE",
                   {tab("Bank 1/10", halves(take(prf, 10))),
                    tab("Bank 11/20", halves(drop(prf, 10)))})},
      {"PAD", page("PAD", "PAD", join(factory_pad_groups(m, false), {tab("USER", halves(pad_user))}))},
      {"PCG", sound_page({tab("User", halves(pcg))})},
  };
  // Unlike the two builders above, missing memory rows fall back to defaults here instead of
  // throwing.
  return make_layout(m, std::string(target), std::move(sections), memory_fields(m), models::model_group(m),
                     {screenshot("STYLE, PERFORMANCE, PAD and SOUND pages of the PA2X")});
}

// Builder for the PA3X class: the performance count comes from the name list; favourite, pad and
// user-sound counts come from the options.
ModelLayout pa3x(std::string_view model, const Pa3xOptions& o) {
  const auto m = model;
  const int n = static_cast<int>(o.prf_names.size());
  // Fifteen style banks, all marked factory whatever first_user_bank says.
  const auto sty = run(m, "STY", "BANK", 1, 15, {.factory = true});
  const auto fav = run(m, "STY", "FAVORITE", 1, o.favs, {.labels = numbered("Favorite ")});
  const auto sty_user = run(m, "STY", "USER", 1, 3);
  const auto prf = run(m, "PRF", "BANK", 1, n, {.labels = named(o.prf_names)});
  const auto pad_user = run(m, "PAD", "USER", 1, o.pad_n);
  const auto pcg_user = run(m, "PCG", "USER", 1, o.pcg_users);
  const auto pcg_dk = run(m, "PCG", "USERDK", 1, 1, {.labels = fixed("User DK")});
  // Column cuts: performances at n / 2 rounded down (9 names → 4 | 5), pads at half rounded up (8
  // → 4 | 4), user sounds with at most three on the left and the rest plus the drum kit on the
  // right (4 users → USER01-03 | USER04 and the kit).
  const size_t h = static_cast<size_t>(std::max(0, n / 2));
  const size_t p = static_cast<size_t>(std::max(0, (o.pad_n + 1) / 2));
  const size_t u = static_cast<size_t>(std::clamp(o.pcg_users, 0, 3));

  // The Fav/User tab puts favourites 1-8 left and later favourites plus the user banks right; with
  // 8 favourites the right column holds only the user banks.
  SectionMap sections{
      {"STY", page("STY", "STYLE",
                   {tab("Factory", cut(sty, 8), {.note = "factory banks"}),
                    tab("Fav/User", columns(take(fav, 8), join(drop(fav, 8), sty_user)))})},
      {"PRF", page("PRF", "PERFORMANCE", {tab("Factory", cut(prf, h))})},
      {"PAD", page("PAD", "PAD", join(factory_pad_groups(m, true), {tab("USER", cut(pad_user, p))}))},
      {"PCG", sound_page({tab("", columns(take(pcg_user, u), join(drop(pcg_user, u), pcg_dk)))})},
  };
  return make_layout(m, o.target, std::move(sections), memory_fields(m), models::model_group(m),
                     {screenshot("STYLE, PERFORMANCE, PAD and SOUND pages of the PA3X class")});
}

// ===========================================================================
// PA4X and PA700 layouts

ModelLayout pa4x(std::string_view model, const Pa4xOptions& o) {
  // h is the left column of each KBD SET tab, half rounded up: 9 banks → 5 | 4.
  const auto m = model;
  const size_t h = static_cast<size_t>(std::max(0, (o.kbd + 1) / 2));
  // Thirteen factory style banks labelled "Bank 1" to "Bank 13", cut 7 | 6 below.
  const auto sty = run(m, "STY", "BANK", 1, 13, {.labels = numbered("Bank "), .factory = true});
  const auto fav = run(m, "STY", "FAVORITE", 1, 10, {.labels = numbered("Favorite ")});
  const auto sty_user = run(m, "STY", "USER", 1, 3, {.labels = numbered("User ")});
  const auto sty_local = run(m, "STY", "LOCAL", 1, 13,
                             {.labels = numbered("Local "), .confirmed = false, .note = "LOCAL01-13.STY assumed"});
  const auto kbd = run(m, "PRF", "BANK", 1, o.kbd, {.labels = numbered("Bank "), .factory = true});
  const auto kbd_user = run(m, "PRF", "USER", 1, o.kbd, {.labels = numbered("User ")});
  const auto kbd_local = run(m, "PRF", "LOCAL", 1, o.kbd,
                             {.labels = numbered("Local "), .confirmed = false, .note = "LOCAL01-11.PRF assumed"});
  const auto pad_user = run(m, "PAD", "USER", 1, 10);
  // User sounds come first, then drum kits labelled "Drum Kit 01" and on; pcg_cut puts every user
  // sound left and every drum kit right.
  const auto pcg = join(run(m, "PCG", "USER", 1, o.pcg_users),
                        run(m, "PCG", "USERDK", 1, o.dk, {.labels = two_digit("Drum Kit ")}));
  const size_t pcg_cut = static_cast<size_t>(std::max(0, o.pcg_users));

  SectionMap sections{
      {"STY", page("STY", "STYLE",
                   {tab("Factory", cut(sty, 7)),
                    tab("Fav/User", columns(take(fav, 7), join(drop(fav, 7), sty_user))),
                    tab("LOCAL", cut(sty_local, 7))})},
      {"PRF", page("PRF", "KBD SET",
                   {tab("Factory", cut(kbd, h)), tab("User", cut(kbd_user, h)), tab("LOCAL", cut(kbd_local, h))})},
      {"PAD", page("PAD", "PAD", join(factory_pad_groups(m, true), {tab("USER", cut(pad_user, 5))}))},
      {"PCG", sound_page({tab("", cut(pcg, pcg_cut))})},
  };
  return make_layout(m, o.target, std::move(sections), memory_fields(m), models::model_group(m),
                     {screenshot("STYLE, KBD SET, PAD and SOUND pages of the PA4X")});
}

ModelLayout pa700(std::string_view model, std::string_view target) {
  const auto m = model;
  // Starts from the pa4x layout with 9 KBD SETs, 4 user sounds and 2 drum kits, then replaces only
  // the style page.
  const ModelLayout base = pa4x(m, {.kbd = 9, .pcg_users = 4, .dk = 2, .target = std::string(target)});
  const auto sty = run(m, "STY", "BANK", 1, 12, {.labels = numbered("Bank "), .factory = true});
  const auto sty_user = run(m, "STY", "USER", 1, 12, {.labels = numbered("User ")});
  const auto sty_local = run(m, "STY", "LOCAL", 1, 12,
                             {.labels = numbered("Local "), .confirmed = false, .note = "LOCAL01-12.STY assumed"});

  SectionLayout styles = base.section("STY");  // a copy
  // Three tabs of twelve banks each, cut 6 | 6.
  styles.groups = {tab("Factory", cut(sty, 6)), tab("User", cut(sty_user, 6)), tab("LOCAL", cut(sty_local, 6))};
  ModelLayout lay = base;
  // put replaces STY where it stands, so the page order stays that of the base layout.
  lay.sections.put("STY", std::move(styles));
  return lay;
}

// ===========================================================================
// PA500 layout

ModelLayout pa500(std::string_view model) {
  const auto m = model;
  // Sixteen style and sixteen performance banks, each shown as two tabs of eight.
  const auto sty = run(m, "STY", "BANK", 1, 16);
  const auto prf = run(m, "PRF", "BANK", 1, 16, {.labels = named(PA500_PRF_NAMES)});
  const auto pad_user = run(m, "PAD", "USER", 1, 10);
  const auto pcg = join(run(m, "PCG", "USER", 1, 1), run(m, "PCG", "USERDK", 1, 1, {.labels = fixed("User DK")}));
  // Local pads are labelled "Bank 1" to "Bank 4" with counters "Local 1" to "Local 4".
  const auto pad_local =
      run(m, "PAD", "LOCAL", 1, 4, {.labels = numbered("Bank "), .confirmed = false, .counter = numbered("Local ")});

  SectionMap sections{
      {"STY", page("STY", "STYLE",
                   {tab("Bank 1/8", halves(take(sty, 8))),
                    tab("Bank 9/16", halves(drop(sty, 8)))})},
      {"PRF", page("PRF", "PERFORMANCE",
                   {tab("BANK 1/8", halves(take(prf, 8))),
                    tab("BANK 9/16", halves(drop(prf, 8)))})},
      {"PAD", page("PAD", "PAD",
                   join(factory_pad_groups(m, false),
                        {tab("LOCAL", halves(pad_local), unconfirmed("LOCAL pad file names assumed")),
                         tab("USER", halves(pad_user))}))},
      {"PCG", sound_page({tab("User", halves(pcg))})},
  };
  return make_layout(m, "PA500 / PA588", std::move(sections), memory_fields(m), models::model_group(m),
                     {screenshot("STYLE, PERFORMANCE, PAD and SOUND pages of the PA500"),
                      "performance bank names as the PA500 shows them"});
}

// ===========================================================================
// PA3X named pads

ModelLayout pa3x_named_pads(const ModelLayout& lay) {
  // A layout without a PAD page comes back as an unchanged copy.
  const SectionLayout* pads = lay.sections.find("PAD");
  if (!pads) return lay;
  SectionLayout named_pads = *pads;
  for (auto& g : named_pads.groups) {
    const bool hit = g.label == "HIT";
    const bool seq = g.label == "SEQUENCE";
    const bool local = g.label == "LOCAL";
    // Only the factory HIT, SEQUENCE and LOCAL tabs are relabelled; USER and any other tab is kept
    // as it is.
    if (!hit && !seq && !local) continue;
    // Banks are numbered in reading order, left column then right, from 1.
    std::vector<BankDef> banks = g.banks();
    for (size_t i = 0; i < banks.size(); ++i) {
      const int n = static_cast<int>(i) + 1;
      BankDef& b = banks[i];
      if (local) {
        b.label = fmt::format("Bank {}", n);
        b.counter_label = fmt::format("Local {}", n);
      } else {
        const auto& names = hit ? PA3X_HIT_NAMES : PA3X_SEQ_NAMES;
        // A position past the name list keeps its old label but still gets a counter label.
        if (i < names.size()) b.label = std::string(names[i]);
        // Sequence counters continue after the hits, so the first SEQUENCE bank counts as "Bank
        // 11".
        b.counter_label = fmt::format("Bank {}", hit ? n : n + 10);
      }
    }
    // Re-cut at five per column whatever the old split was.
    auto [left, right] = cut(banks, 5);
    g.left = std::move(left);
    g.right = std::move(right);
  }
  ModelLayout out = lay;
  out.sections.put("PAD", std::move(named_pads));
  return out;
}

// ===========================================================================
// Catalogue assembly

Catalogue build_all() {
  Catalogue c;
  // Stores an immutable shared layout under id; a repeated id replaces the earlier entry where it
  // stands, so the last builder for an id wins while LAYOUTS keeps first-insertion order.
  auto store = [&c](std::string_view id, ModelLayout lay) {
    auto ptr = std::make_shared<const ModelLayout>(std::move(lay));
    for (auto& [key, existing] : c.LAYOUTS)
      if (key == id) {
        existing = std::move(ptr);
        return;
      }
    c.LAYOUTS.emplace_back(std::string(id), std::move(ptr));
  };
  // Family loops run first; the single-model stores after them replace any family member with the
  // same id.
  for (auto id : models::G1_BASIC) store(id, g1_basic(id));
  for (auto id : models::PA1X_FAMILY) store(id, pa1x(id));
  for (auto id : models::G2_BANK_FAMILY) store(id, g2_bank(id, "PA2X / PA800"));
  for (auto id : {"PA500", "PA588"}) store(id, pa500(id));
  // Every layout of the PA3X class and later, except the automatic one, gets the named pad tabs.
  store("PA3X", pa3x_named_pads(pa3x("PA3X")));
  for (auto id : {"PA600", "PA600QT"})
    store(id, pa3x_named_pads(pa3x(id, {.prf_names = PA600_PRF_NAMES, .pcg_users = 2, .target = "PA600"})));
  store("PA900", pa3x_named_pads(pa3x("PA900", {.prf_names = PA600_PRF_NAMES, .pcg_users = 4, .target = "PA900"})));
  store("PA300", pa3x_named_pads(pa3x("PA300", {.prf_names = PA300_PRF_NAMES,
                                                .pcg_users = 2,
                                                .target = "PA300",
                                                .favs = 8,
                                                .pad_n = 8})));
  store("PA3XLE", pa3x_named_pads(pa3x("PA3XLE", {.prf_names = PA600_PRF_NAMES, .pcg_users = 4, .target = "PA3X Le"})));
  store("PA4X", pa3x_named_pads(pa4x("PA4X")));
  store("PA700", pa3x_named_pads(pa700("PA700")));
  store("PA1000", pa3x_named_pads(pa700("PA1000", "PA1000")));
  store("PA5X", build_auto("PA5X", "PA5X"));

  // The PA80 layout is required; a catalogue without it is treated as a failed build.
  c.G1_LAYOUT = c.find("PA80");
  if (!c.G1_LAYOUT) throw CatalogueError("cannot build the layout catalogue: it holds no layout of model 'PA80'");
  return c;
}

// Runs build and records either the catalogue or the error text; exceptions not derived from
// std::exception pass through.
CatalogueState try_build(const std::function<Catalogue()>& build) {
  CatalogueState state;
  try {
    state.catalogue = build();
    logger()->debug("layout catalogue built: {} models", state.catalogue->LAYOUTS.size());
  } catch (const std::exception& e) {
    state.error = e.what();
    // An exception with an empty message still leaves a non-empty error, which catalogue() throws
    // later.
    if (state.error.empty()) state.error = "cannot build the layout catalogue";
    logger()->error("{}", state.error);
  }
  return state;
}

// ===========================================================================
// Gauge helpers

std::array<int, 3> hx(std::string_view c) {
  while (!c.empty() && c.front() == '#') c.remove_prefix(1);
  // Each channel is two hex digits, upper or lower case, read after any leading '#' signs; a
  // non-hex digit throws invalid_argument.
  auto nibble = [&](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    throw std::invalid_argument(fmt::format("not a colour: '{}'", c));
  };
  // Fewer than six digits throws; characters after the sixth are ignored, so "#22dd22ff" reads
  // like "#22dd22".
  if (c.size() < 6) throw std::invalid_argument(fmt::format("not a colour: '{}'", c));
  std::array<int, 3> out{};
  for (size_t i = 0; i < 3; ++i) out[i] = nibble(c[2 * i]) * 16 + nibble(c[2 * i + 1]);
  return out;
}

// Each channel is rounded, clamped to 0..255 and written as two lower-case hex digits, with a NaN
// after rounding written as 00: {255, 300, -5} → "#ffff00".
std::string rgb(const std::array<double, 3>& t) {
  std::string out = "#";
  for (double v : t) {
    const double r = numeric::round_half_even(v);
    const int channel = std::isnan(r) ? 0 : static_cast<int>(std::clamp(r, 0.0, 255.0));
    out += fmt::format("{:02x}", channel);
  }
  return out;
}

// t is clamped to [0, 1] with NaN taken as 1; t = 0.5 gives the midpoint of a and b.
std::array<double, 3> lerp(const std::array<double, 3>& a, const std::array<double, 3>& b, double t) {
  if (!(t < 1.0)) t = 1.0;
  if (!(t > 0.0)) t = 0.0;
  std::array<double, 3> out{};
  for (size_t i = 0; i < 3; ++i) out[i] = a[i] + (b[i] - a[i]) * t;
  return out;
}

}  // namespace detail

// ===========================================================================
// Catalogue and lookup

std::shared_ptr<const ModelLayout> Catalogue::find(std::string_view key) const {
  // Linear scan in insertion order; nullptr when absent. The key is compared as given, so callers
  // normalise it first.
  for (const auto& [id, lay] : LAYOUTS)
    if (id == key) return lay;
  return nullptr;
}

std::vector<std::string> Catalogue::keys() const {
  std::vector<std::string> out;
  for (const auto& item : LAYOUTS) out.push_back(item.first);
  return out;
}

namespace {
// Built on the first call and kept, failure included: a failed build is not retried for the rest
// of the run.
const detail::CatalogueState& catalogue_state() {
  static const detail::CatalogueState state = detail::try_build(&detail::build_all);
  return state;
}
}  // namespace

// Throws CatalogueError with the recorded message when the build failed.
const Catalogue& catalogue() {
  const auto& state = catalogue_state();
  if (!state.catalogue) throw CatalogueError(state.error);
  return *state.catalogue;
}

// nullopt after a successful build, otherwise the recorded message.
std::optional<std::string> catalogue_error() {
  const auto& state = catalogue_state();
  if (state.catalogue) return std::nullopt;
  return state.error;
}

// Builds a new layout on every call, without caching: pages from the automatic builder's rules for
// one fixed model id, labelled with the normalised id ("PA" for an empty one), with no memory
// tiers, the default sample cap, group 0 and the generic flag set.
std::shared_ptr<const ModelLayout> generic_layout(std::string_view model) {
  std::string key = models::norm_model(model);
  if (key.empty()) key = "PA";
  const ModelLayout rules = detail::build_auto("PA4X", key);
  return std::make_shared<const ModelLayout>(ModelLayout{
      .key = key,
      .target_label = key,
      .models = {key},
      .sections = rules.sections,
      .memory_tiers = {},
      .sample_cap = DEFAULT_SAMPLE_CAP,
      .group = 0,
      .generic = true,
      .sources = {"fallback: PA4X rules"},
  });
}

// The id is normalised, then looked up in the catalogue; an unknown id or a failed catalogue gives
// the generic layout rather than an error.
std::shared_ptr<const ModelLayout> layout_for_model(std::string_view model) {
  const std::string key = models::norm_model(model);
  const auto& state = catalogue_state();
  if (state.catalogue)
    if (auto lay = state.catalogue->find(key)) return lay;
  return generic_layout(key);
}

// A null pointer is looked up as an empty id.
std::shared_ptr<const ModelLayout> layout_for_model(const char* model) {
  return layout_for_model(model ? std::string_view(model) : std::string_view());
}

std::shared_ptr<const ModelLayout> layout_for_model(const std::string& model) {
  return layout_for_model(std::string_view(model));
}

// An empty optional is looked up as an empty id.
std::shared_ptr<const ModelLayout> layout_for_model(const std::optional<std::string>& model) {
  return layout_for_model(model ? std::string_view(*model) : std::string_view());
}

// ===========================================================================
// Target keyboards and layout notes

std::vector<TargetRow> target_rows(bool include_extra) {
  // The main targets in table order, followed by the extra ones when asked for.
  std::vector<TargetRow> rows;
  for (const auto& [label, model] : TARGET_KEYBOARDS) rows.push_back({std::string(label), std::string(model)});
  if (include_extra)
    for (const auto& [label, model] : TARGET_KEYBOARDS_EXTRA) rows.push_back({std::string(label), std::string(model)});
  return rows;
}

// Falls back like layout_for_model, so an unknown model returns its own normalised id.
std::string target_label_for(std::string_view model) { return layout_for_model(model)->target_label; }

// One line per unconfirmed tab and per unconfirmed bank, in page, tab and column order, with
// "unverified" for an empty note: e.g. "STYLE tab 'Bank 9/16': contents assumed 9-12 | 13-16".
std::vector<std::string> unconfirmed_items(const ModelLayout& layout) {
  std::vector<std::string> lines;
  auto note_or = [](const std::string& note) {
    return note.empty() ? std::string_view("unverified") : std::string_view(note);
  };
  for (const auto& [cat, section] : layout.sections)
    for (const auto& g : section.groups) {
      if (!g.confirmed) lines.push_back(fmt::format("{} tab '{}': {}", section.title, g.label, note_or(g.note)));
      for (const auto* column : {&g.left, &g.right})
        for (const auto& b : *column)
          if (!b.confirmed)
            lines.push_back(fmt::format("{} {} ({}): {}", section.title, b.label, b.file, note_or(b.note)));
    }
  return lines;
}

// ===========================================================================
// SET banks against a layout

namespace detail {

// Record for a SET bank the layout does not list: section "Other", confirmed, slots the larger of
// the category default and the bank's own count, a rule label when the name has a number, else the
// name without its extension ("MYSTYLES.STY" → "MYSTYLES").
BankDef extra_bank_def(std::string_view model, std::string_view cat, std::string_view filename,
                       int64_t bank_slot_count, int slots_per_page) {
  const StemNum sn = stem_num(filename);
  const auto dot = filename.rfind('.');
  const int64_t slots = std::max<int64_t>(models::slots_for_cat(cat, model), bank_slot_count);
  return BankDef{
      .file = std::string(filename),
      .label = sn.num != 0 ? original_label(model, cat, sn.prefix, sn.num)
                           : std::string(dot == std::string_view::npos ? filename : filename.substr(0, dot)),
      .slots = numeric::clamp_int(slots),
      .confirmed = true,
      .note = "in this SET, not in the model's standard layout",
      .section = "Other",
      .slots_per_page = slots_per_page,
  };
}

// Normalised names of every bank file and alias on the page, to compare with names normalised by
// norm_bank.
std::set<std::string, std::less<>> known_names(const SectionLayout& section) {
  std::set<std::string, std::less<>> names;
  for (const auto& g : section.groups)
    for (const auto* column : {&g.left, &g.right})
      for (const auto& b : *column) {
        names.insert(models::norm_bank_filename(b.file));
        for (const auto& alias : b.aliases) names.insert(models::norm_bank_filename(alias));
      }
  return names;
}

std::string norm_bank(std::string_view filename) { return models::norm_bank_filename(filename); }

}  // namespace detail

// ===========================================================================
// Grid paging

namespace {
// Page sizes and counts below 1 are taken as 1, which keeps the divisions below from dividing by
// zero.
int64_t at_least_one(int64_t v) { return v < 1 ? 1 : v; }
}  // namespace

// Negating around floor_div rounds up, with at least one page: 25 slots at 12 per page → 3 pages,
// 0 slots → 1.
int64_t page_count(int64_t slots, int64_t per_page) {
  per_page = at_least_one(per_page);
  return std::max<int64_t>(1, -floor_div(-slots, per_page));
}

// Slots count from 1: page 2 of 25 slots at 12 per page → 13 to 24, page 3 → 25 alone, page 4 →
// empty.
std::vector<int64_t> page_slots(int64_t page, int64_t slots, int64_t per_page) {
  per_page = at_least_one(per_page);
  std::vector<int64_t> out;
  const int64_t start = (page - 1) * per_page + 1;
  for (int64_t s = start; s < start + per_page && s <= slots; ++s) out.push_back(s);
  return out;
}

// Tiles run down columns: with 12 per page there are 6 rows, so index 7 → first value 1 (index mod
// rows), second value 1 (index div rows).
TilePos tile_position(int64_t index, int64_t per_page) {
  const int64_t rows = std::max<int64_t>(1, floor_div(at_least_one(per_page), 2));
  return {floor_mod(index, rows), floor_div(index, rows)};
}

// Slot 12 at 12 per page is on page 1, slot 13 on page 2.
int64_t page_of_slot(int64_t slot, int64_t per_page) { return floor_div(slot - 1, at_least_one(per_page)) + 1; }

// Up to max_shown page numbers around current, kept inside 1..pages: with 10 pages and 5 shown,
// current 1 → 1-5, current 5 → 3-7, current 10 → 6-10.
std::vector<int64_t> nav_window(int64_t current, int64_t pages, int64_t max_shown) {
  pages = at_least_one(pages);
  const int64_t half = floor_div(max_shown, 2);
  int64_t start = std::min(pages - max_shown, current - 1 - half);
  if (start < 0) start = 0;
  std::vector<int64_t> out;
  for (int64_t p = start + 1; p <= std::min(start + max_shown, pages); ++p) out.push_back(p);
  return out;
}

// Fixed blocks rather than a sliding window: with 23 pages and width 10, current 14 → 11-20 with
// arrows, current 23 → 21-23; 10 pages or fewer are all listed without arrows.
PageWindow page_window(int64_t current, int64_t pages, int64_t width) {
  width = at_least_one(width);
  PageWindow w;
  if (pages <= width) {
    for (int64_t p = 1; p <= pages; ++p) w.pages.push_back(p);
    return w;
  }
  const int64_t start = floor_div(current - 1, width) * width + 1;
  for (int64_t p = start; p <= std::min(pages, start + width - 1); ++p) w.pages.push_back(p);
  w.arrows = true;
  return w;
}

// The bank label on the first line, "used / total" on the second.
std::string counter_text(std::string_view bank_label, int64_t used, int64_t total) {
  return fmt::format("{}\n{} / {}", bank_label, used, total);
}

// ===========================================================================
// Byte and size texts

namespace {
// Binary units: a KB is 1024 bytes, an MB 1024 KB and a GB 1024 MB.
constexpr int64_t kKB = 1024;
constexpr int64_t kMB = 1048576;
constexpr int64_t kGB = 1073741824;

double per(int64_t b, int64_t unit) { return static_cast<double>(b) / static_cast<double>(unit); }
}  // namespace

// Precision falls as the value grows: "1.50 GB", "512 MB", "25.0 MB", "5.00 MB", then whole KB;
// from 1000 KB up the text is already in MB, so 1024000 bytes → "0.98 MB".
std::string fmt_short(int64_t b) {
  if (b <= 0) return "0 B";
  if (b >= kGB) return fmt::format("{:.2f} GB", per(b, kGB));
  if (b >= 100 * kMB) return fmt::format("{:.0f} MB", per(b, kMB));
  if (b >= 10 * kMB) return fmt::format("{:.1f} MB", per(b, kMB));
  if (b >= 1000 * kKB) return fmt::format("{:.2f} MB", per(b, kMB));
  return fmt::format("{:.0f} KB", per(b, kKB));
}

// The exact count, then the short form after two spaces; g2_plain looks for exactly that "  ["
// separator.
std::string fmt_bytes(int64_t b) {
  if (b <= 0) return "0 B";
  return fmt::format("{}  [{}]", numeric::thousands(b), fmt_short(b));
}

std::string fmt_preload(int64_t b) {
  if (b <= 0) return "0 B";
  if (b >= kGB) return fmt::format("{:.2f} GB", per(b, kGB));
  const bool mb = b >= 1000 * kKB;
  const double v = per(b, mb ? kMB : kKB);
  const std::string_view unit = mb ? "MB" : "KB";
  if (v >= 100) return fmt::format("{:.0f} {}", v, unit);
  if (v >= 10) return fmt::format("{:.1f} {}", v, unit);
  return fmt::format("{:.2f} {}", v, unit);
}

// Same text as fmt_short; fmt_size below gives the same text as fmt_bytes.
std::string fmt_mb(int64_t n) { return fmt_short(n); }
std::string fmt_size(int64_t n) { return fmt_bytes(n); }

// ===========================================================================
// Memory figures

std::string g2_plain(std::string_view txt) {
  // Commas are dropped only before the first "  [", leaving the bracketed short form untouched:
  // "1,234,567  [1.18 MB]" → "1234567  [1.18 MB]". Without the separator the whole text loses its
  // commas.
  const auto sep = txt.find("  [");
  const std::string_view head = txt.substr(0, sep);
  std::string out;
  out.reserve(txt.size());
  for (char c : head)
    if (c != ',') out.push_back(c);
  if (sep != std::string_view::npos) out += txt.substr(sep);
  return out;
}

// Never below 0: usage over the total gives 0 here, and avail_text shows the negative figure
// separately.
int64_t MemoryInfo::available() const { return total - used > 0 ? total - used : 0; }

// 0 for a zero total and capped at 1, so an over-full gauge draws as full.
double MemoryInfo::fraction() const {
  if (total == 0) return 0.0;
  return std::min(static_cast<double>(used) / static_cast<double>(total), 1.0);
}

double MemoryInfo::percent() const { return fraction() * 100.0; }

// Needs a positive total, so a zero total never reports being over.
bool MemoryInfo::over() const { return total > 0 && used > total; }

std::string MemoryInfo::label() const { return memory_tag(model, tier_mb, total); }

// Used and total lose the commas of the exact part; a model without sample RAM shows fixed texts
// instead.
std::string MemoryInfo::used_text() const { return no_sample_ram ? "0 B" : g2_plain(fmt_bytes(used)); }

std::string MemoryInfo::total_text() const { return no_sample_ram ? "No sample RAM" : g2_plain(fmt_bytes(total)); }

// Only G2 models show the shortfall as a negative figure.
bool MemoryInfo::avail_negative() const { return !no_sample_ram && over() && is_g2(model); }

// E.g. total 100 and used 150 on a G2 model → "-50  [-50 bytes]"; without sample RAM an em dash.
std::string MemoryInfo::avail_text() const {
  if (avail_negative()) {
    const int64_t n = total - used;
    return fmt::format("{}  [{} bytes]", n, n);
  }
  if (no_sample_ram) return "\u2014";
  return g2_plain(fmt_bytes(available()));
}

std::string MemoryInfo::main_overlay() const {
  if (no_sample_ram) return "No sample RAM";
  return fmt::format("{} / {}", fmt_short(used), fmt_short(total));
}

namespace {
// English fallbacks used when no translator is given; an unknown key comes back as itself.
std::string builtin_text(std::string_view key) {
  if (key == "stat_sample_bar") return "Sample:";
  if (key == "stat_sample_noref") return "No Ref";
  if (key == "none_in_set") return "None in SET";
  return std::string(key);
}
std::string text_of(const Translate& tr, std::string_view key) { return tr ? tr(key) : builtin_text(key); }
}  // namespace

// G2 models group sample counts with thousands separators; other models print plain digits.
std::string MemoryInfo::smp(int64_t n) const { return is_g2(model) ? numeric::thousands(n) : fmt::format("{}", n); }

// E.g. 120 samples against a cap of 12672, 3 without a reference, on a non-G2 model → "Sample: 120
// / 12672 - No Ref (3)"; with no samples → "Sample: 0 / 12672  (None in SET)".
std::string MemoryInfo::sample_overlay(const Translate& tr) const {
  const std::string bar = text_of(tr, "stat_sample_bar");
  if (no_sample_ram) return bar + " \u2014 (PA500 / PA588)";
  if (sample_count != 0) {
    std::string out = fmt::format("{} {} / {}", bar, smp(sample_count), smp(sample_cap));
    if (noref > 0) out += fmt::format(" - {} ({})", text_of(tr, "stat_sample_noref"), noref);
    return out;
  }
  return fmt::format("{} 0 / {}  ({})", bar, smp(sample_cap), text_of(tr, "none_in_set"));
}

std::string MemoryInfo::preload_overlay(const Translate& tr) const {
  // This key has its own English fallback because builtin_text does not know it.
  const std::string bar = tr ? tr("stat_preload_bar") : std::string("preLoadBuffer:");
  if (no_sample_ram) return bar + " \u2014";
  return fmt::format("{} {} / {}", bar, fmt_preload(preload), fmt_short(preload_cap));
}

// On the two-OS model the OS text adds a suffix, tested as "NEXT" in any case first, then "v2",
// then "v1" as written: "OS v3 NeXT" → " · OS Next". target prefixes "TARGET  ".
std::string MemoryInfo::badge(bool target) const {
  if (no_sample_ram) return model + "  \u00b7  No sample RAM";
  std::string suffix;
  if (model == "PA4X" && !os_ver.empty()) {
    if (text::ascii_upper(os_ver).find("NEXT") != std::string::npos)
      suffix = " \u00b7 OS Next";
    else if (os_ver.find("v2") != std::string::npos)
      suffix = " \u00b7 OS v2";
    else if (os_ver.find("v1") != std::string::npos)
      suffix = " \u00b7 OS v1";
  }
  const std::string m = display_model(model);
  return target ? "TARGET  " + m + suffix : m + suffix;
}

namespace detail {

// KMP adds to the byte total only, PCM to bytes and count; other kinds are ignored.
void tally_sample(SampleTally& t, std::string_view kind, int64_t size) {
  if (kind == "PCM" || kind == "KMP") t.bytes += size;
  if (kind == "PCM") ++t.count;
}

// Tier choice: the given size, else the layout default, else its first tier, else 0. A size with
// no tier record still goes to effective_total and counts as compatible.
MemoryInfo memory_info_core(const ModelLayout& layout, std::optional<int> tier_mb, const MemoryOptions& opts,
                            const std::function<SampleTally()>& tally) {
  const auto& t = memory_tables();
  // A generic layout with an empty key is looked up as the catch-all "PA".
  const std::string model = layout.generic && layout.key.empty() ? std::string("PA") : layout.key;
  int tier = 0;
  if (tier_mb)
    tier = *tier_mb;
  else if (layout.default_tier_mb != 0)
    tier = layout.default_tier_mb;
  else if (!layout.memory_tiers.empty())
    tier = layout.memory_tiers.front();
  std::optional<MemoryTier> tier_rec;
  if (auto it = t.TIER_BY_MB.find(tier); it != t.TIER_BY_MB.end()) tier_rec = it->second;
  const int64_t total = effective_total(model, tier, opts.os_ver);
  const int64_t sample_cap = layout.sample_cap;
  // The preload cap falls back to the catch-all row for models without their own.
  const int64_t preload_cap = get_or(t.PRELOAD_CAP, model, t.PRELOAD_CAP.at("PA"));
  const bool compatible = !tier_rec || mem_tier_allowed(model, tier);

  // Without sample RAM every figure is zero and no tier record is kept.
  if (layout.no_sample_ram)
    return MemoryInfo{.tier = std::nullopt,
                      .used = 0,
                      .total = 0,
                      .sample_count = 0,
                      .sample_cap = 0,
                      .approximate = false,
                      .compatible = compatible,
                      .no_sample_ram = true,
                      .model = model,
                      .tier_mb = 0,
                      .os_ver = opts.os_ver};
  // Measured usage wins when it reports a positive used count; zero used falls through to the
  // estimate.
  if (opts.usage && opts.usage->used > 0)
    return MemoryInfo{.tier = tier_rec,
                      .used = opts.usage->used,
                      .total = total,
                      .sample_count = opts.usage->sample_count,
                      .sample_cap = sample_cap,
                      .approximate = false,
                      .compatible = compatible,
                      .noref = opts.usage->noref,
                      .preload = opts.usage->preload,
                      .preload_cap = preload_cap,
                      .model = model,
                      .tier_mb = tier,
                      .os_ver = opts.os_ver};
  // tally is called only here, so no estimate is computed when measured usage or the no-RAM case
  // answers first; approximate is set only when the estimate found bytes.
  const SampleTally est = tally ? tally() : SampleTally{};
  return MemoryInfo{.tier = tier_rec,
                    .used = est.bytes,
                    .total = total,
                    .sample_count = est.count,
                    .sample_cap = sample_cap,
                    .approximate = est.bytes > 0,
                    .compatible = compatible,
                    .computing = opts.computing,
                    .preload_cap = preload_cap,
                    .model = model,
                    .tier_mb = tier,
                    .os_ver = opts.os_ver};
}

}  // namespace detail

// ===========================================================================
// Gauge colours

std::string_view mem_ui(std::string_view key, std::string_view fallback) {
  // Linear look-up in MEM_UI; fallback for a key it lacks.
  for (const auto& [k, colour] : MEM_UI)
    if (k == key) return colour;
  return fallback;
}

// Percent clamped to 0..100 with NaN taken as 100. Flat green below 58, then blends green→yellow
// up to 80, yellow→orange up to 92 and orange→red up to 100: 69 % lands halfway between green and
// yellow.
std::string flash_fill_colour(double pct) {
  double p = pct;
  if (!(p < 100.0)) p = 100.0;
  if (!(p > 0.0)) p = 0.0;
  if (p < 58.0) return "#22dd22";
  auto triple = [](std::string_view c) {
    const auto t = detail::hx(c);
    return std::array<double, 3>{double(t[0]), double(t[1]), double(t[2])};
  };
  // Static, so each colour text is parsed once.
  static const auto green = triple("#22dd22");
  static const auto yellow = triple("#ffdd22");
  static const auto orange = triple("#ff8800");
  static const auto red = triple("#dd2222");
  if (p < 80.0) return detail::rgb(detail::lerp(green, yellow, (p - 58.0) / 22.0));
  if (p < 92.0) return detail::rgb(detail::lerp(yellow, orange, (p - 80.0) / 12.0));
  return detail::rgb(detail::lerp(orange, red, (p - 92.0) / 8.0));
}

namespace {
struct SampleStop {
  double frac;
  std::array<int, 3> rgb;
};
// Stops in rising fraction order; the search in sample_bar_colour relies on it.
constexpr std::array<SampleStop, 5> kSampleStops = {{
    {0.0, {91, 200, 245}},
    {0.4, {33, 150, 243}},
    {0.7, {21, 101, 192}},
    {0.9, {13, 47, 255}},
    {1.0, {0, 63, 255}},
}};
}  // namespace

// Fraction clamped to 0..1 with NaN taken as 1; the first pair of stops holding it is blended and
// channels truncated: 0.55 lies between 0.4 and 0.7 at t = 0.5, giving (27, 125, 217) → "#1b7dd9".
// A fraction on a stop, such as 0.4, uses the earlier pair at t = 1.
std::string sample_bar_colour(double frac) {
  double f = frac;
  if (!(f < 1.0)) f = 1.0;
  if (!(f > 0.0)) f = 0.0;
  for (size_t i = 0; i + 1 < kSampleStops.size(); ++i) {
    const auto& a = kSampleStops[i];
    const auto& b = kSampleStops[i + 1];
    if (!(a.frac <= f && f <= b.frac)) continue;
    // Guards the division for two stops at the same fraction.
    const double t = b.frac - a.frac < 1e-09 ? 0.0 : (f - a.frac) / (b.frac - a.frac);
    std::string out = "#";
    for (size_t c = 0; c < 3; ++c) {
      const double v = a.rgb[c] + (b.rgb[c] - a.rgb[c]) * t;
      out += fmt::format("{:02x}", static_cast<int>(std::trunc(v)));
    }
    return out;
  }
  return "#003fff";
}

}  // namespace vantor::layouts

// ===========================================================================
// Hashes

size_t std::hash<vantor::layouts::BankDef>::operator()(const vantor::layouts::BankDef& b) const noexcept {
  // Fields go in in this order; reordering them changes every hash, and a field left out lets
  // records that differ only in it hash the same.
  return vantor::layouts::hash_fields(b.file, b.label, b.slots, b.confirmed, b.note, b.section, b.factory, b.aliases,
                                      b.slots_per_page, b.counter_label);
}

// Both columns go through the vector overload of mix, each bank hashed with the BankDef hash
// above.
size_t std::hash<vantor::layouts::BankGroup>::operator()(const vantor::layouts::BankGroup& g) const noexcept {
  return vantor::layouts::hash_fields(g.label, g.left, g.right, g.confirmed, g.enabled, g.note, g.needs_data);
}

size_t std::hash<vantor::layouts::SectionLayout>::operator()(const vantor::layouts::SectionLayout& s) const noexcept {
  // groups are hashed through the BankGroup hash above, tools and sidebar tools as string vectors
  // with their lengths.
  return vantor::layouts::hash_fields(s.cat, s.title, s.groups, s.enabled, s.big_title, s.show_group_tabs, s.tools,
                                      s.sidebar_tools, s.slots_per_page, s.section_headers, s.note);
}
