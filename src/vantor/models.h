#pragma once
// Facts about the Korg Pa models and the entry categories that the whole
// program shares: category codes and captions, model id normalisation,
// generations and families, slots per bank, bank counts, bank file name
// comparison, bank bytes and the format tag of new banks.
//
// Everything here is a constant table or a pure function; nothing is built at
// start-up and nothing throws. Model arguments may be ids or names in any
// form that `norm_model` accepts; an unknown model gives 0 or "" as stated.

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace vantor::models {

// A fixed collection of model ids, held in ascending character-code order so
// that walking it gives the sorted order.
template <std::size_t N>
struct ModelSet {
  std::array<std::string_view, N> ids;

  constexpr bool contains(std::string_view id) const {
    for (auto m : ids)
      if (m == id) return true;
    return false;
  }
  constexpr auto begin() const { return ids.begin(); }
  constexpr auto end() const { return ids.end(); }
  constexpr std::size_t size() const { return N; }
  constexpr bool sorted() const {
    for (std::size_t i = 1; i < N; ++i)
      if (!(ids[i - 1] < ids[i])) return false;
    return true;
  }
};

// A small constant map from text to V, looked up by key; walking it gives the
// order in which it is written.
template <class V, std::size_t N>
struct ConstMap {
  std::array<std::pair<std::string_view, V>, N> items;

  constexpr const V* find(std::string_view key) const {
    for (const auto& item : items)
      if (item.first == key) return &item.second;
    return nullptr;
  }
  constexpr bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The value of `key`; throws std::out_of_range when the map lacks it.
  constexpr const V& at(std::string_view key) const {
    if (const V* v = find(key)) return *v;
    throw std::out_of_range("no such key in model table");
  }
  constexpr V get(std::string_view key, V fallback) const {
    const V* v = find(key);
    return v ? *v : fallback;
  }
  constexpr auto begin() const { return items.begin(); }
  constexpr auto end() const { return items.end(); }
  constexpr std::size_t size() const { return N; }
};

// The four category codes; statistics and reports go through them in this order.
inline constexpr std::array<std::string_view, 4> CATEGORIES{"STY", "PRF", "PAD", "PCG"};

// Caption of each category code.
inline constexpr ConstMap<std::string_view, 4> CAT_LABEL{{{
    {"STY", "Styles"},
    {"PRF", "Performances"},
    {"PAD", "Pads"},
    {"PCG", "Sounds"},
}}};

// The caption of `code`, or the code itself when it has none.
inline std::string cat_label(std::string_view code) { return std::string(CAT_LABEL.get(code, code)); }

// Model families. Each member is a canonical id as `norm_model` gives it.
inline constexpr ModelSet<5> G1_BASIC{{"MICROARRANGER", "PA50", "PA50SD", "PA60", "PA80"}};
inline constexpr ModelSet<2> PA1X_FAMILY{{"PA1X", "PA1XPRO"}};
inline constexpr ModelSet<4> G2_BANK_FAMILY{{"PA2X", "PA2XPRO", "PA55TR", "PA800"}};
inline constexpr ModelSet<2> PA500_FAMILY{{"PA500", "PA588"}};
inline constexpr ModelSet<6> G3_MODELS{{"PA300", "PA3X", "PA3XLE", "PA600", "PA600QT", "PA900"}};
inline constexpr ModelSet<3> G4_MODELS{{"PA1000", "PA4X", "PA700"}};
inline constexpr ModelSet<1> G5_MODELS{{"PA5X"}};

// Every model id the tables know, sorted.
inline constexpr ModelSet<23> MODEL_IDS{{
    "MICROARRANGER", "PA1000", "PA1X",  "PA1XPRO", "PA2X", "PA2XPRO", "PA300", "PA3X",
    "PA3XLE",        "PA4X",   "PA50",  "PA500",   "PA50SD", "PA55TR", "PA588", "PA5X",
    "PA60",          "PA600",  "PA600QT", "PA700", "PA80", "PA800",   "PA900",
}};

// The canonical upper-case model id of a model name: case, spaces and
// punctuation do not matter ("Pa3X Le" gives "PA3XLE", "pa 4x" gives "PA4X"),
// a leading "Korg" and a variant suffix such as "-76" or "Oriental" are
// dropped. An empty or unknown name gives "". Never throws.
std::string norm_model(std::string_view name);
std::string norm_model(const char* name);  // null counts as no name
std::string norm_model(const std::string& name);

// The generation of a model, 1 to 5; 0 for an unknown model.
int model_group(std::string_view model);

// The user bank counts of a model, in the order the layout builders unpack
// them (auto [s, p, d, u, k] = bank_counts_for_model(id)). All 0 for an
// unknown model.
struct BankCounts {
  int styles = 0;        // user style banks
  int performances = 0;  // user performance / keyboard set banks
  int pads = 0;          // pad banks
  int sounds = 0;        // user sound banks
  int drum_kits = 0;     // user drum-kit banks
  bool operator==(const BankCounts&) const = default;
};
BankCounts bank_counts_for_model(std::string_view model);

// Slots per bank of category `cat` ("STY", "PRF", "PAD", "PCG") on `model`;
// 0 when the tables give no number (unknown model or category, or a category
// the model lacks).
int slots_for_cat(std::string_view cat, std::string_view model);

// The slot count to use when `slots_for_cat` gives 0.
inline constexpr int SLOTS_PER_BANK = 64;

// The comparison form of a bank file name: the last path component, white
// space trimmed, in ASCII upper case. Case variants compare equal; a bank and
// its alias (USERDK.PCG and USERDK01.PCG, BANK18.STY and USER01.STY) do not.
std::string norm_bank_filename(std::string_view filename);

// Bank byte of each sound bank of the Pa4X family, keyed by upper-case stem.
// On these keyboards the drum-kit banks continue the numbering of the user
// sound banks.
inline constexpr ConstMap<int, 10> G4_PCG_BANK_BYTES{{{
    {"USER01", 0},
    {"USER02", 1},
    {"USER03", 2},
    {"USER04", 3},
    {"USER05", 4},
    {"USER06", 5},
    {"USERDK", 6},
    {"USERDK01", 6},
    {"USERDK02", 7},
    {"USERDK03", 8},
}}};

// The bank byte of a bank file: the number that ends its stem, minus one,
// held within 0..255 ("BANK05.STY" gives 4); 0 when the stem ends in no
// digit. Digits saturate, so a huge number gives 255.
int bank_byte_for_filename(std::string_view filename);

// Format tag of a bank created in memory for `model`: "tree" for models whose
// banks are folders of leaf files (Pa5X), "korf" for the other known models,
// "" for an unknown model.
std::string group_format(std::string_view model);

}  // namespace vantor::models
