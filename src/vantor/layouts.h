#pragma once
// Model layouts and memory figures.
//
// The layout catalogue describes, for every supported Korg Pa model, how the
// keyboard presents its banks: category pages (sections), their tabs (bank
// groups), the banks of each tab with file names, labels and slot counts, and
// how a bank's slots are paged on screen. The memory figures hold the RAM tiers
// and memory tables of every model and compute how much of a model's sample
// memory, sample count and pre-load buffer a SET uses, with the texts and gauge
// colours of the memory strip.
//
// Everything here is immutable after it is first built. The catalogue and the
// memory tables are built once, on first use, inside function-local statics;
// readers on any thread share them without locking. Nothing here opens a file,
// reads a setting, starts a thread or opens a window.
//
// The SET store is not linked: the functions that read a SET (find_bank,
// extra_banks, memory_info) are templates over any pointer-like SET handle that
// offers the SET store's queries (see the comments at each template).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vantor/formats/pcm.h"

namespace vantor::layouts {

// ---------------------------------------------------------------------------
// Grid constants

inline constexpr int SLOTS_PER_PAGE = 8;        // tiles per grid page
inline constexpr int PA5X_SLOTS_PER_PAGE = 10;  // tiles per grid page of the PA5X
inline constexpr int MAX_NAV_PAGES = 16;        // default window of nav_window
inline constexpr int MAX_PAGE_BUTTONS = 4;      // default block of page_window
inline constexpr int MAX_BANKS_PER_TAB = 10;    // banks per automatically cut tab

// The categories of every automatic layout, in page order.
inline constexpr std::array<std::string_view, 4> SECTION_ORDER = {"STY", "PRF", "PAD", "PCG"};

// Column headers of the bank rules.
inline constexpr std::string_view HDR_FAV = "Favorites";
inline constexpr std::string_view HDR_BANKS = "Banks";
inline constexpr std::string_view HDR_USER = "User Banks";
inline constexpr std::string_view HDR_DK = "Drum Kits";

// The source phrase that opens the first provenance note of a hand-made layout.
inline constexpr std::string_view SCREENSHOT = "Layout as read from the keyboard's own screens";

// ---------------------------------------------------------------------------
// Memory tiers and model memory tables

// One selectable RAM option of a keyboard.
struct MemoryTier {
  std::string label;    // entry of the tier list; the identity a chosen entry maps back by
  int mb = 0;           // size in megabytes; tiers are chosen, stored and looked up by it
  int64_t total_bytes = 0;  // sample memory in bytes that the tier gives a SET
  std::string os_hint;  // operating-system version the tier implies (the two PA4X tiers)

  bool operator==(const MemoryTier&) const = default;
};

// The sample limit of a model without its own SAMPLE_CAP entry, and of the
// generic layout.
inline constexpr int64_t DEFAULT_SAMPLE_CAP = 15048;

// The fixed memory facts of every model. Keys are canonical model ids; "PA"
// is the fallback row of MODEL_MEMORY and PRELOAD_CAP. A missing key and an
// empty entry differ (PA5X has an empty ALLOWED_MEM_TIERS entry).
struct MemoryTables {
  using Less = std::less<>;
  std::vector<MemoryTier> MEMORY_TIERS;              // the eleven tiers, in list order
  std::map<int, MemoryTier> TIER_BY_MB;              // every tier under its mb
  std::map<std::string, int, Less> DEFAULT_MEM_TIER;  // 0: the model has no tier
  std::map<std::string, std::vector<int>, Less> ALLOWED_MEM_TIERS;  // ascending
  std::map<std::string, std::vector<int>, Less> MEM_VARIANTS_MB;
  std::map<std::string, int64_t, Less> MODEL_MEMORY;
  std::map<std::string, int, Less> MODEL_MEMORY_BADGE_MB;
  std::map<std::string, int64_t, Less> FIXED_TOTAL;
  std::set<std::string, Less> NO_SAMPLE_RAM;
  std::map<std::string, int64_t, Less> SAMPLE_CAP;
  std::map<std::string, int64_t, Less> PRELOAD_CAP;
  std::map<int, std::string> PA4X_OS_FOR_TIER;
  std::map<std::pair<std::string, int>, int64_t> MODEL_TIER_TOTAL;  // (model, mb) overrides
};

// The memory tables, built on first use.
const MemoryTables& memory_tables();

// Model arguments below are normalised first: surrounding white space removed,
// upper case (" pa4x" is PA4X).

// The tier in MB that the model starts on; 0 when it has none.
int default_mem_tier(std::string_view model);
// The largest tier in MB that the model can have; 0 for PA5X and unlisted models.
int max_mem_tier(std::string_view model);
// Whether the model can have the tier; a model that no table lists accepts every tier.
bool mem_tier_allowed(std::string_view model, int mb);
// Bytes of sample memory that the model gives with the tier (0: none chosen) and
// operating-system version. A chosen tier wins over the model.
int64_t effective_total(std::string_view model, int tier_mb = 0, std::string_view os_ver = "");
// What the tier list shows: the tier's own label, or "[size] | MODEL" without a tier.
std::string memory_tag(std::string_view model, int tier_mb, int64_t total);
// The tier whose label is exactly `label`.
std::optional<MemoryTier> tier_by_label(std::string_view label);

// ---------------------------------------------------------------------------
// Catalogue records. Values: equal when all fields are equal; a variant is a
// copy with some fields replaced.

// One bank of a model's standard layout.
struct BankDef {
  std::string file;   // file name as a SET stores it
  std::string label;  // caption of the bank's button
  int slots = 0;      // number of slots
  bool confirmed = true;  // false: placement or label assumed, see note
  std::string note;
  std::string section;  // column header the bank is filed under; "" for none
  bool factory = false;
  std::vector<std::string> aliases;  // further file names of the same bank
  int slots_per_page = SLOTS_PER_PAGE;
  std::string counter_label;  // name in the counter text instead of label; "" for label

  // counter_label when set, else label.
  const std::string& counter_name() const { return counter_label.empty() ? label : counter_label; }
  // Grid pages of the bank: slots / slots_per_page rounded up, at least 1.
  int pages() const;
  // Whether `filename` names this bank (its file or an alias), compared in the
  // model tables' normalised form.
  bool matches(std::string_view filename) const;

  bool operator==(const BankDef&) const = default;
};

// One tab of a category page: banks in a left and a right column.
struct BankGroup {
  std::string label;
  std::vector<BankDef> left;
  std::vector<BankDef> right;
  bool confirmed = true;
  bool enabled = true;  // false: inactive, cannot be chosen
  std::string note;
  bool needs_data = false;  // active only while the SET holds one of its banks with entries

  // left, then right.
  std::vector<BankDef> banks() const;
  // The banks carry two or more distinct section values ("" counts as one).
  bool mixed_sections() const;

  bool operator==(const BankGroup&) const = default;
};

// One category page of a model.
struct SectionLayout {
  std::string cat;    // "STY", "PRF", "PAD" or "PCG"
  std::string title;  // "STYLE", "PERFORMANCE", ...
  std::vector<BankGroup> groups;
  bool enabled = true;  // false: the model has no such page
  std::string big_title;
  bool show_group_tabs = true;
  std::vector<std::string> tools;
  std::vector<std::string> sidebar_tools;
  int slots_per_page = SLOTS_PER_PAGE;
  bool section_headers = true;
  std::string note;

  // title + " SELECT:".
  std::string select_label() const { return title + " SELECT:"; }
  // Tile rows of a page: slots_per_page / 2, at least 1.
  int rows() const;
  // The banks of all groups, group by group, left column first.
  std::vector<BankDef> banks() const;
  // The first tab holding a bank that matches `bank_file`.
  std::optional<BankGroup> group_of(std::string_view bank_file) const;
  // The first bank of the page that matches `bank_file`.
  std::optional<BankDef> bank_def(std::string_view bank_file) const;

  bool operator==(const SectionLayout&) const = default;
};

// The category pages of a layout, in the order the builder added them.
// Putting a page under a key that is there already replaces it in place.
class SectionMap {
 public:
  using Item = std::pair<std::string, SectionLayout>;

  SectionMap() = default;
  SectionMap(std::initializer_list<Item> items);

  const SectionLayout* find(std::string_view cat) const;
  bool contains(std::string_view cat) const { return find(cat) != nullptr; }
  void put(std::string cat, SectionLayout section);
  std::vector<std::string> keys() const;

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  bool operator==(const SectionMap&) const = default;

 private:
  std::vector<Item> items_;
};

// The whole layout of one model.
struct ModelLayout {
  std::string key;           // the model id the catalogue files it under
  std::string target_label;  // caption of the target keyboard family
  std::vector<std::string> models;
  SectionMap sections;
  std::vector<int> memory_tiers;  // selectable sizes in MB; empty: no choice
  int64_t sample_cap = 0;
  int default_tier_mb = 0;
  int64_t fixed_total = 0;
  bool no_sample_ram = false;
  int group = 0;         // generation 1..5; 0 for the generic fallback
  bool generic = false;  // the fallback for a model the catalogue does not list
  std::vector<std::string> sources;  // provenance notes; nothing interprets them

  // The page of a category; a disabled placeholder page without tabs,
  // titled with the category's caption, when the layout has none. The
  // reference stays valid as long as the layout (placeholders: for the whole
  // run; they are shared, immutable and equal for one code).
  const SectionLayout& section(std::string_view cat) const;
  // The tier of default_tier_mb, else of the first memory tier; none when
  // there is no tier of that size.
  std::optional<MemoryTier> default_tier() const;
  bool tier_allowed(int mb) const;

  bool operator==(const ModelLayout&) const = default;
};

// Shown forms of model ids that differ from the id.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 1> DISPLAY_NAMES = {{
    {"PA3XLE", "PA3X Le"},
}};

// The shown form of a model id ("PA3XLE" -> "PA3X Le"); others unchanged
// (the look-up is exact: letter case matters).
std::string display_model(std::string_view model);

// ---------------------------------------------------------------------------
// Catalogue

// The catalogue could not be built (a fault of the built-in tables). The
// message says which model and which table.
class CatalogueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every listed model's layout, keyed by model id in the order of first storing.
struct Catalogue {
  std::vector<std::pair<std::string, std::shared_ptr<const ModelLayout>>> LAYOUTS;
  std::shared_ptr<const ModelLayout> G1_LAYOUT;  // the very record under "PA80"

  // The layout filed under `key` (exact id); null when not listed.
  std::shared_ptr<const ModelLayout> find(std::string_view key) const;
  std::vector<std::string> keys() const;
};

// The catalogue, built on first use. Throws CatalogueError when it cannot be
// built; every later call throws the same error again (it is not retried).
const Catalogue& catalogue();

// The build error of the catalogue, or none when it is sound. Never throws;
// the application calls it at start to report a broken build.
std::optional<std::string> catalogue_error();

// The layout of any model name: the catalogue's own record for a listed model
// (the same pointer on every call), else a new generic layout. Never throws: a
// catalogue that cannot be built is logged and every model gets the generic
// layout.
std::shared_ptr<const ModelLayout> layout_for_model(std::string_view model);
std::shared_ptr<const ModelLayout> layout_for_model(const char* model);  // null: no model
std::shared_ptr<const ModelLayout> layout_for_model(const std::string& model);
std::shared_ptr<const ModelLayout> layout_for_model(const std::optional<std::string>& model);

// A new generic layout (PA4X rules, no tiers, `generic` true) for `model`,
// filed under its normalised id, or "PA" when the model tables do not know it.
std::shared_ptr<const ModelLayout> generic_layout(std::string_view model);

// ---------------------------------------------------------------------------
// Target keyboards and layout notes

struct TargetRow {
  std::string label;
  std::string model;
  bool operator==(const TargetRow&) const = default;
};

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 12> TARGET_KEYBOARDS = {{
    {"PA50 / PA60 / PA80 / microArranger", "PA80"},
    {"PA1X / PA1X Pro / PA1X Pro Elite", "PA1X"},
    {"PA2X / PA800", "PA2X"},
    {"PA500 / PA588", "PA500"},
    {"PA3X", "PA3X"},
    {"PA600", "PA600"},
    {"PA900", "PA900"},
    {"PA300", "PA300"},
    {"PA3X Le", "PA3XLE"},
    {"PA4X", "PA4X"},
    {"PA700", "PA700"},
    {"PA1000", "PA1000"},
}};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 1> TARGET_KEYBOARDS_EXTRA = {{
    {"PA5X", "PA5X"},
}};

// The rows of the target chooser: TARGET_KEYBOARDS, then the extra rows.
std::vector<TargetRow> target_rows(bool include_extra = true);
// The target label of the layout that layout_for_model gives for `model`.
std::string target_label_for(std::string_view model);
// One line per unconfirmed tab and bank of the layout, in layout order.
std::vector<std::string> unconfirmed_items(const ModelLayout& layout);

// ---------------------------------------------------------------------------
// Grid paging. Slots and pages count from 1, tiles, rows and columns from 0.
// per_page and width below 1 count as 1.

struct TilePos {
  int64_t row = 0;
  int64_t col = 0;
  bool operator==(const TilePos&) const = default;
};

struct PageWindow {
  std::vector<int64_t> pages;
  bool arrows = false;  // back and forward arrows are needed
  bool operator==(const PageWindow&) const = default;
};

int64_t page_count(int64_t slots, int64_t per_page = SLOTS_PER_PAGE);
std::vector<int64_t> page_slots(int64_t page, int64_t slots, int64_t per_page = SLOTS_PER_PAGE);
TilePos tile_position(int64_t index, int64_t per_page = SLOTS_PER_PAGE);
int64_t page_of_slot(int64_t slot, int64_t per_page = SLOTS_PER_PAGE);
std::vector<int64_t> nav_window(int64_t current, int64_t pages, int64_t max_shown = MAX_NAV_PAGES);
PageWindow page_window(int64_t current, int64_t pages, int64_t width = MAX_PAGE_BUTTONS);
// "label\nused / total".
std::string counter_text(std::string_view bank_label, int64_t used, int64_t total);

// ---------------------------------------------------------------------------
// Column split, used by the builders and by views that lay out extra banks:
// the first half (rounded up) goes left; all_left puts everything left.

using Columns = std::pair<std::vector<BankDef>, std::vector<BankDef>>;
Columns split(const std::vector<BankDef>& defs, bool all_left = false);

// ---------------------------------------------------------------------------
// Byte and size texts. The same in every locale: "," groups the exact count,
// "." is the decimal point, units of 1024.

std::string fmt_bytes(int64_t b);    // "6,914,048  [6.59 MB]"; "0 B" for b <= 0
std::string fmt_short(int64_t b);    // "6.59 MB"
std::string fmt_preload(int64_t b);  // three significant digits: "2.46 KB"
std::string fmt_mb(int64_t n);       // same as fmt_short
std::string fmt_size(int64_t n);     // same as fmt_bytes

// ---------------------------------------------------------------------------
// Memory figures of a SET

// Translation of a text key; an empty function means the built-in English texts.
using Translate = std::function<std::string(std::string_view key)>;

// The memory figures of one SET against one model and tier. Built by
// memory_info; its texts are computed from the fields on each call.
struct MemoryInfo {
  std::optional<MemoryTier> tier;  // the tier of tier_mb; none when no tier has that size
  int64_t used = 0;                // bytes of sample memory the SET takes
  int64_t total = 0;               // bytes the model gives with the tier
  int64_t sample_count = 0;
  int64_t sample_cap = 0;
  bool approximate = true;  // used and sample_count are estimated from the sample files
  bool compatible = true;   // the model can have the tier
  bool no_sample_ram = false;
  int64_t noref = 0;    // samples no sound refers to
  int64_t preload = 0;  // bytes of the pre-load buffer used
  bool computing = false;  // the exact usage is still being computed
  int64_t preload_cap = 0;
  std::string model;  // model key the figures are for
  int tier_mb = 0;
  std::string os_ver;

  int64_t available() const;  // total - used, never below 0
  double fraction() const;    // used / total within 0..1; 0 for no total
  double percent() const;     // fraction * 100
  bool over() const;          // total > 0 and used > total
  std::string label() const;  // tier list entry (memory_tag)
  std::string used_text() const;
  std::string total_text() const;
  bool avail_negative() const;  // an over-full G2 SET shows a negative Available
  std::string avail_text() const;
  std::string main_overlay() const;
  std::string sample_overlay(const Translate& tr = {}) const;
  std::string preload_overlay(const Translate& tr = {}) const;
  std::string badge(bool target = true) const;
  // A sample count: grouped with "," on G2 models, plain elsewhere.
  std::string smp(int64_t n) const;

  bool operator==(const MemoryInfo&) const = default;
};

// Removes the thousands separators before the first "  [" of a byte text.
std::string g2_plain(std::string_view txt);

// The keyword arguments of memory_info.
struct MemoryOptions {
  std::optional<formats::pcm::Usage> usage;  // the SET's PCM usage, when there is one
  bool computing = false;                    // the usage is still being computed
  std::string os_ver;                        // the keyboard's OS version (matters for PA4X)
};

// Bytes and samples of a SET's own sample files: "PCM" and "KMP" files add
// their size, "PCM" files count as samples.
struct SampleTally {
  int64_t bytes = 0;
  int64_t count = 0;
  bool operator==(const SampleTally&) const = default;
};

namespace detail {
MemoryInfo memory_info_core(const ModelLayout& layout, std::optional<int> tier_mb, const MemoryOptions& opts,
                            const std::function<SampleTally()>& tally);
void tally_sample(SampleTally& t, std::string_view kind, int64_t size);
// A record reached through a pointer or held by value.
using formats::pcm::detail::deref;
}  // namespace detail

// The memory figures of a SET (any pointer-like handle with a `samples` list
// whose items, or the pointees of its items, have `kind` and `size`; null for
// a side without a SET) against `layout` and a tier (none: the layout's
// default tier; 0 is "no tier").
template <class SetPtr>
MemoryInfo memory_info(const SetPtr& s, const ModelLayout& layout, std::optional<int> tier_mb = std::nullopt,
                       const MemoryOptions& opts = {}) {
  return detail::memory_info_core(layout, tier_mb, opts, [&s] {
    SampleTally t;
    if constexpr (!std::is_same_v<SetPtr, std::nullptr_t>) {
      if (s)
        for (const auto& f : s->samples) {
          const auto& file = detail::deref(f);
          detail::tally_sample(t, file.kind, static_cast<int64_t>(file.size));
        }
    }
    return t;
  });
}

// ---------------------------------------------------------------------------
// Gauge colours of the memory strip

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 17> MEM_UI = {{
    {"mem_bg", "#040608"},
    {"model_fg", "#5a6b7c"},
    {"model_badge_bg", "#0f141c"},
    {"badge_bg", "#123a52"},
    {"badge_fg", "#e8eef4"},
    {"accent_line", "#1e3a50"},
    {"value_fg", "#d8e0ea"},
    {"avail_fg", "#44dd66"},
    {"title_fg", "#c8d0da"},
    {"main_bg", "#1a1a1a"},
    {"main_text", "#ffffff"},
    {"sample_bg", "#050a12"},
    {"sample_fill", "#1e5670"},
    {"sample_text", "#e8eef4"},
    {"preload_bg", "#0c060e"},
    {"preload_fill", "#7a2866"},
    {"preload_text", "#ece4ee"},
}};

// The MEM_UI colour of `key`, or `fallback` when the table has none.
std::string_view mem_ui(std::string_view key, std::string_view fallback = "");

// Fill of the main bar for a percentage: green to 58 %, then through yellow
// (80 %) and orange (92 %) to red (100 %). NaN counts as 100.
std::string flash_fill_colour(double pct);
// Sample bar gradient at a fraction of the bar, light sky blue to saturated
// blue. NaN counts as 1.
std::string sample_bar_colour(double frac);

// ---------------------------------------------------------------------------
// SET banks against a layout.
//
// SetPtr is any pointer-like handle (shared_ptr, raw pointer) to a SET with
//   find_bank(std::string filename, std::string cat)  -> pointer-like bank or null
//   banks_for_cat(std::string cat)                    -> range of pointer-like banks
// and banks with `filename`, `filepath`, `entries` and `slot_count()`.

namespace detail {
BankDef extra_bank_def(std::string_view model, std::string_view cat, std::string_view filename,
                       int64_t bank_slot_count, int slots_per_page);
// The normalised file names (files and aliases) of a page's banks.
std::set<std::string, std::less<>> known_names(const SectionLayout& section);
std::string norm_bank(std::string_view filename);
}  // namespace detail

// The SET's bank behind a layout bank: found under bd.file, else under each
// alias in turn. Null when the SET or the bank is absent or nothing matches.
template <class SetPtr>
auto find_bank(const SetPtr& s, const BankDef* bd, std::string_view cat)
    -> decltype(s->find_bank(std::string{}, std::string{})) {
  using Result = decltype(s->find_bank(std::string{}, std::string{}));
  if (!s || !bd) return Result{};
  if (auto b = s->find_bank(bd->file, std::string(cat))) return b;
  for (const auto& alias : bd->aliases)
    if (auto b = s->find_bank(alias, std::string(cat))) return b;
  return Result{};
}

template <class SetPtr>
auto find_bank(const SetPtr& s, const BankDef& bd, std::string_view cat) {
  return find_bank(s, &bd, cat);
}

// The SET's banks of `cat` that the layout does not list (by file or alias),
// as new bank records filed under "Other", in the SET's bank order. Banks
// that exist only in memory and hold nothing are left out. Labels and default
// slot counts follow the layout's model (PA4X for the generic layout).
template <class SetPtr>
std::vector<BankDef> extra_banks(const SetPtr& s, const ModelLayout& layout, std::string_view cat) {
  std::vector<BankDef> out;
  if (!s) return out;
  const SectionLayout& section = layout.section(cat);
  const auto known = detail::known_names(section);
  const std::string model = layout.generic ? std::string("PA4X") : layout.key;
  for (const auto& bank_ptr : s->banks_for_cat(std::string(cat))) {
    const auto& bank = detail::deref(bank_ptr);
    if (bank.entries.empty() && bank.filepath.empty()) continue;
    if (known.contains(detail::norm_bank(bank.filename))) continue;
    out.push_back(detail::extra_bank_def(model, cat, bank.filename, static_cast<int64_t>(bank.slot_count()),
                                         section.slots_per_page));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Builder rules and builders. Module-internal; exposed for the tests and for
// views that label banks the way the catalogue does.

namespace detail {

// Prefix words of bank labels.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> WORD = {{
    {"FAVORITE", "Favorite"},
    {"BANK", "Bank"},
    {"USER", "User"},
    {"USERDK", "UserDK"},
}};

// Prefix (upper case) and number (0 when none) read from a bank file name.
struct StemNum {
  std::string prefix;
  int num = 0;
  bool operator==(const StemNum&) const = default;
};

StemNum stem_num(std::string_view fn);
std::string original_label(std::string_view model, std::string_view cat, std::string_view prefix, int num);
std::string original_header(std::string_view model, std::string_view cat, std::string_view prefix, int num);
int first_user_bank(std::string_view model);

struct BankOptions {
  std::string label;  // "" : the rule label
  bool confirmed = true;
  std::string note;
  std::vector<std::string> aliases;
};
BankDef bank(std::string_view model, std::string_view cat, std::string_view fn, const BankOptions& opts = {});

// prefix + number (at least two digits) + ext, for each number.
std::vector<std::string> files(std::string_view prefix, std::string_view ext, std::span<const int> nums);
std::vector<std::string> files(std::string_view prefix, std::string_view ext, int first, int last);
std::string tab_label(const std::vector<BankDef>& chunk, bool whole_run);
std::vector<std::string> aliases(std::string_view model, std::string_view cat, std::string_view fn);

// Automatic builder.
using Profile = std::vector<std::pair<std::string, std::vector<std::string>>>;
Profile profile_files(std::string_view model);
std::string prf_title(std::string_view model);

struct AutoGroupsOptions {
  bool all_left = false;
  bool confirmed = false;
  int max_per_tab = MAX_BANKS_PER_TAB;
};
struct AutoGroups {
  std::vector<BankGroup> groups;
  bool tabs = false;  // the page shows tab buttons
};
AutoGroups auto_groups(const std::vector<BankDef>& defs, const AutoGroupsOptions& opts = {});

struct AutoOptions {
  std::optional<SectionMap> overrides;
  std::vector<std::string> extra_sources;
};
ModelLayout build_auto(std::string_view model, std::string_view target_label, const AutoOptions& opts = {});

// Hand-made builders.
inline constexpr std::array<std::string_view, 10> G1_PRF_NAMES = {
    "Piano", "E. Piano", "Mallet & Bell", "Accordion", "Organ",
    "Digi Organ", "Guitar", "Strings & Vocal", "Trumpet & Trbn.", "Brass"};
inline constexpr std::array<std::string_view, 20> PA1X_PRF_NAMES = {
    "Piano",  "E. Piano", "Mallet & Bell",  "Accordion",      "Organ",
    "Digi Organ", "Guitar", "Strings & Vocal", "Trumpet & Trbn.", "Brass",
    "Sax",    "Woodwind", "Synth 1 (Pad)",  "Synth 2 (Lead)", "Bass",
    "Drum & Perc", "SFX", "User 1",         "User 2",         "User DK"};
inline constexpr std::array<std::string_view, 16> PA3X_PRF_NAMES = {
    "Piano", "E. Piano", "Mallet & Bell", "Accordion", "Organ",    "Guitar",     "Strings & Vocal", "Trumpet & Trbn.",
    "Brass", "Sax",      "Woodwind",      "Synth Pad", "Synth Lead", "Ethnic", "Bass",            "Drum & SFX"};
inline constexpr std::array<std::string_view, 8> PA600_PRF_NAMES = {
    "Piano & E. Piano", "Organ", "Guitar", "String", "Brass", "Trumpet & Trbn.", "Sax & Winds", "Synth & FX"};
inline constexpr std::array<std::string_view, 6> PA300_PRF_NAMES = {
    "Piano & E. Piano", "Organ", "Guitar", "String & Vocals", "Winds", "Synth & Ethnic"};
inline constexpr std::array<std::string_view, 10> PA3X_HIT_NAMES = {
    "Drum",  "Percussion", "World 1", "World 2",      "Orchestral",
    "Synth & Pad", "Voice", "Blocks",  "Misc & SFX 1", "Misc & SFX 2"};
inline constexpr std::array<std::string_view, 10> PA3X_SEQ_NAMES = {
    "Drum", "Percussion", "Groove", "Bass", "Piano", "Guitar", "Orchestral", "Solo", "Synth & Pad", "Misc & SFX"};
inline constexpr std::array<std::string_view, 16> PA500_PRF_NAMES = {
    "Piano", "E. Piano", "Accordion", "Organ", "Guitar", "Strings & Vocal", "Trumpet & Trbn.", "Brass",
    "Sax",   "Woodwind", "Synth",     "Bass",  "Drum & Perc", "SFX",       "User",            "User DK"};

std::vector<BankGroup> factory_pad_groups(std::string_view model, bool local);
ModelLayout g1_basic(std::string_view model);
ModelLayout pa1x(std::string_view model);
ModelLayout g2_bank(std::string_view model, std::string_view target);

struct Pa3xOptions {
  std::span<const std::string_view> prf_names = PA3X_PRF_NAMES;
  int pcg_users = 4;
  std::string target = "PA3X";
  int favs = 12;
  int pad_n = 10;
};
ModelLayout pa3x(std::string_view model, const Pa3xOptions& opts = {});

struct Pa4xOptions {
  int kbd = 11;
  int pcg_users = 6;
  int dk = 3;
  std::string target = "PA4X";
};
ModelLayout pa4x(std::string_view model = "PA4X", const Pa4xOptions& opts = {});
ModelLayout pa700(std::string_view model = "PA700", std::string_view target = "PA700");
ModelLayout pa500(std::string_view model);
ModelLayout pa3x_named_pads(const ModelLayout& lay);

// The whole catalogue, in the order of first storing. Throws CatalogueError.
Catalogue build_all();

// The build state behind catalogue(): the catalogue, or the error text of a
// build that failed. `build` is called once; its exceptions are caught.
struct CatalogueState {
  std::optional<Catalogue> catalogue;
  std::string error;
};
CatalogueState try_build(const std::function<Catalogue()>& build);

// Gauge helpers.
std::array<int, 3> hx(std::string_view c);  // throws std::invalid_argument on a bad colour
std::string rgb(const std::array<double, 3>& t);
std::array<double, 3> lerp(const std::array<double, 3>& a, const std::array<double, 3>& b, double t);

}  // namespace detail

}  // namespace vantor::layouts

// Hashes over all fields, so the records can key maps and fill sets.
template <>
struct std::hash<vantor::layouts::BankDef> {
  size_t operator()(const vantor::layouts::BankDef& b) const noexcept;
};
template <>
struct std::hash<vantor::layouts::BankGroup> {
  size_t operator()(const vantor::layouts::BankGroup& g) const noexcept;
};
template <>
struct std::hash<vantor::layouts::SectionLayout> {
  size_t operator()(const vantor::layouts::SectionLayout& s) const noexcept;
};
