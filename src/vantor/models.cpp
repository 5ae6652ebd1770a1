#include "vantor/models.h"

#include <algorithm>
#include <cstdint>

#include "vantor/numeric.h"
#include "vantor/text.h"

namespace vantor::models {
namespace {

// Per-model numbers: bank counts and slots per bank of each category.
struct Facts {
  std::string_view id;
  BankCounts counts;
  int sty = 0;
  int prf = 0;
  int pad = 0;  // 0: the model has no pads
  int pcg = 0;
};

// G1 to G2 banks hold 16 styles and 8 performances; from G3 on a style bank
// holds 64 styles, and the keyboard sets of G4 and G5 come 40 to a bank.
// A user sound bank always holds a full program range of 128.
constexpr std::array<Facts, 23> kFacts{{
    {"MICROARRANGER", {3, 3, 0, 2, 1}, 16, 8, 0, 128},
    {"PA50", {3, 3, 0, 2, 1}, 16, 8, 0, 128},
    {"PA50SD", {3, 3, 0, 2, 1}, 16, 8, 0, 128},
    {"PA60", {3, 3, 0, 2, 1}, 16, 8, 0, 128},
    {"PA80", {3, 3, 0, 2, 1}, 16, 8, 0, 128},
    {"PA1X", {3, 3, 10, 2, 1}, 16, 8, 64, 128},
    {"PA1XPRO", {3, 3, 10, 2, 1}, 16, 8, 64, 128},
    {"PA2X", {3, 3, 10, 2, 1}, 16, 8, 64, 128},
    {"PA2XPRO", {3, 3, 10, 2, 1}, 16, 8, 64, 128},
    {"PA55TR", {3, 3, 10, 2, 1}, 16, 8, 64, 128},
    {"PA800", {3, 3, 10, 2, 1}, 16, 8, 64, 128},
    {"PA500", {2, 2, 10, 1, 1}, 16, 8, 64, 128},
    {"PA588", {2, 2, 10, 1, 1}, 16, 8, 64, 128},
    {"PA300", {3, 0, 8, 2, 1}, 64, 8, 64, 128},
    {"PA3X", {3, 2, 10, 4, 1}, 64, 8, 64, 128},
    {"PA3XLE", {3, 0, 10, 4, 1}, 64, 8, 64, 128},
    {"PA600", {3, 2, 10, 2, 1}, 64, 8, 64, 128},
    {"PA600QT", {3, 2, 10, 2, 1}, 64, 8, 64, 128},
    {"PA900", {3, 2, 10, 4, 1}, 64, 8, 64, 128},
    {"PA4X", {3, 11, 10, 6, 3}, 64, 40, 64, 128},
    {"PA700", {12, 9, 10, 4, 2}, 64, 40, 64, 128},
    {"PA1000", {12, 9, 10, 4, 2}, 64, 40, 64, 128},
    {"PA5X", {3, 11, 10, 6, 3}, 64, 40, 64, 128},
}};

constexpr const Facts* find_facts(std::string_view id) {
  for (const auto& f : kFacts)
    if (f.id == id) return &f;
  return nullptr;
}

constexpr int family_group(std::string_view id) {
  if (G1_BASIC.contains(id) || PA1X_FAMILY.contains(id)) return 1;
  if (G2_BANK_FAMILY.contains(id) || PA500_FAMILY.contains(id)) return 2;
  if (G3_MODELS.contains(id)) return 3;
  if (G4_MODELS.contains(id)) return 4;
  if (G5_MODELS.contains(id)) return 5;
  return 0;
}

constexpr bool tables_agree() {
  for (auto id : MODEL_IDS)
    if (!find_facts(id) || family_group(id) == 0) return false;
  for (const auto& f : kFacts)
    if (!MODEL_IDS.contains(f.id)) return false;
  return true;
}

static_assert(G1_BASIC.sorted() && PA1X_FAMILY.sorted() && G2_BANK_FAMILY.sorted() && PA500_FAMILY.sorted() &&
              G3_MODELS.sorted() && G4_MODELS.sorted() && MODEL_IDS.sorted());
static_assert(tables_agree(), "every model id needs a family and a row of facts");

// Endings of model names that name a variant of a model (keyboard size,
// regional edition) rather than another model.
constexpr std::array<std::string_view, 7> kVariantSuffixes{"INTERNATIONAL", "ORIENTAL", "ORT", "INT", "61", "76", "88"};

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The last component of a path written with "/" or "\".
std::string_view last_component(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The name without its extension: from the last "." on, unless only dots
// come before that "." (".PCG" has no extension).
std::string_view drop_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return name;
  if (name.substr(0, dot).find_first_not_of('.') == std::string_view::npos) return name;
  return name.substr(0, dot);
}

}  // namespace

std::string norm_model(std::string_view name) {
  std::string id;
  id.reserve(name.size());
  for (char c : name)
    if (is_alnum(c)) id.push_back(c);
  id = text::ascii_upper(id);
  if (id.starts_with("KORG")) id.erase(0, 4);
  while (!id.empty()) {
    if (MODEL_IDS.contains(id)) return id;
    const auto suffix = std::find_if(kVariantSuffixes.begin(), kVariantSuffixes.end(), [&](std::string_view s) {
      return id.size() > s.size() && std::string_view(id).ends_with(s);
    });
    if (suffix == kVariantSuffixes.end()) break;
    id.resize(id.size() - suffix->size());
  }
  return "";
}

std::string norm_model(const char* name) { return name ? norm_model(std::string_view(name)) : std::string(); }

std::string norm_model(const std::string& name) { return norm_model(std::string_view(name)); }

int model_group(std::string_view model) { return family_group(norm_model(model)); }

BankCounts bank_counts_for_model(std::string_view model) {
  const Facts* f = find_facts(norm_model(model));
  return f ? f->counts : BankCounts{};
}

int slots_for_cat(std::string_view cat, std::string_view model) {
  const Facts* f = find_facts(norm_model(model));
  if (!f) return 0;
  if (cat == "STY") return f->sty;
  if (cat == "PRF") return f->prf;
  if (cat == "PAD") return f->pad;
  if (cat == "PCG") return f->pcg;
  return 0;
}

std::string norm_bank_filename(std::string_view filename) {
  const std::string trimmed = text::trim(filename);
  return text::ascii_upper(text::trim(last_component(trimmed)));
}

int bank_byte_for_filename(std::string_view filename) {
  const std::string_view stem = drop_extension(last_component(filename));
  size_t first = stem.size();
  while (first > 0 && is_digit(stem[first - 1])) --first;
  const auto number = numeric::parse_int(stem.substr(first));
  if (!number) return 0;
  return static_cast<int>(std::clamp<int64_t>(*number - 1, 0, 255));
}

std::string group_format(std::string_view model) {
  const int group = model_group(model);
  if (group == 5) return "tree";
  if (group >= 1) return "korf";
  return "";
}

}  // namespace vantor::models
