/*
 * Holds the interface texts and the chosen language. T looks a key up in the English pack, a hash
 * map built once from the ENGLISH table, and fills its {name} fields through fill; a key absent
 * from the pack is logged once and returned as its own text. The language code lives in one
 * mutex-guarded State beside the set of keys already logged. set_language stores any code, but
 * has_pack reports a pack only for "en", and T consults the English pack whatever code is set.
 */
#include "vantor/i18n.h"

#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "vantor/log.h"
#include "vantor/text.h"

namespace vantor::i18n {
namespace {

// The English pack. Keys are lower case with underscores; keys ending in
// "_py" take named fields (so do a few others, as their texts show).
constexpr std::pair<std::string_view, std::string_view> ENGLISH[] = {
    // Grid browser
    {"vtr_other", "Other"},
    {"vtr_search", "Search…"},
    {"vtr_new_set", "New SET"},
    {"vtr_not_available", "not available on this keyboard"},
    {"vtr_section_unavailable", "{section} is not available on the {model}"},
    {"vtr_generate_report", "Generate report"},
    {"vtr_details_multi", "{n} slots selected in {bank}"},
    {"vtr_empty_slot", "Empty slot"},
    {"vtr_load_set", "Load SET"},
    {"vtr_load_source", "Load source SET"},
    {"vtr_save", "Save SET"},
    {"vtr_dk_report", "User DK report"},
    {"vtr_export_wav", "Export WAV"},
    // Memory strip
    {"vtr_available_memory", "Available memory"},
    {"used_size", "Used"},
    {"total_size", "Total"},
    {"available_size", "Available"},
    {"vtr_no_sample_ram", "No sample RAM on this model"},
    {"vtr_ram_incompatible", "This RAM size is not available on the model"},
    {"stat_sample_bar", "Sample:"},
    {"stat_sample_noref", "No Ref"},
    {"none_in_set", "None in SET"},
    {"stat_preload_bar", "preLoadBuffer:"},
    // Selection, search and slot commands
    {"vtr_search_hit", "Found \"{name}\" ({i} of {n})"},
    {"vtr_search_none", "No entry matches \"{q}\""},
    {"vtr_select_item", "Select an entry first."},
    {"vtr_select_target", "Select a target slot first."},
    {"vtr_copy_to_target", "Copy to target SET"},
    {"paste_at_slot", "Paste here"},
    // Two-SET merge: menus and switches
    {"home_btn", "Home"},
    {"merge_related", "Copy related sounds"},
    {"merge_overwrite", "Overwrite busy slots"},
    {"merge_report_a", "Report of SET A"},
    {"merge_ow_on", "busy slots are overwritten"},
    {"merge_ow_off", "busy slots are kept; entries go to free slots"},
    // Bank pick dialog
    {"merge_copy_banks_title", "Choose the banks to copy"},
    {"merge_copy_banks_intro", "Tick the banks of SET B to copy into SET A."},
    {"merge_copy_banks_count", "{n} entries"},
    {"merge_copy_banks_all", "All"},
    {"merge_copy_banks_none", "None"},
    {"merge_copy_banks_fav", "Favorites"},
    {"merge_copy_banks_user", "User banks"},
    {"merge_copy_banks_continue", "Continue"},
    {"merge_copy_banks_cancel", "Cancel"},
    {"merge_copy_banks_none_sel", "Tick at least one bank to copy."},
    // Category copy
    {"merge_copy_cat_all", "Copy all {cat}"},
    {"merge_copy_sty_fav", "Copy favorite style banks"},
    {"merge_copy_sty_user", "Copy user style banks"},
    {"merge_copy_sty_fav_empty", "SET B has no favorite style bank with entries."},
    {"merge_copy_sty_user_empty", "SET B has no user style bank with entries."},
    {"merge_copy_cat_empty", "SET B has no {cat} to copy."},
    {"merge_copy_cat_need_a", "Load or create SET A first: it receives the copies."},
    {"merge_copy_cat_confirm_title", "Copy all {cat}"},
    {"merge_copy_cat_confirm_py",
     "Copy {n} {cat} entries in {banks} banks from \"{src}\" into \"{dst}\"?\n\nRelated sounds: {rel}.\n"
     "Busy slots: {ow}."},
    {"merge_copy_cat_rel_on_py", "copied with the entries"},
    {"merge_copy_cat_rel_off", "not copied"},
    {"merge_copy_cat_progress", "Copying {cat}…"},
    {"merge_copy_cat_done", "Copied {n} {cat} entries into SET A"},
    // Whole-SET copy
    {"merge_copy_set_all", "Copy entire SET"},
    {"merge_copy_set_need_b", "Load SET B, the SET to copy from, first."},
    {"merge_copy_set_need_a", "Load or create SET A first: it receives the copies."},
    {"merge_copy_set_empty", "SET B has no banks to copy."},
    {"merge_pool_no_py", "The sample pool is not copied: {why}"},
    {"merge_pool_yes_py", "The sample pool is copied as well."},
    {"merge_copy_set_confirm_title", "Copy entire SET"},
    {"merge_copy_set_confirm_py", "Copy {n} entries from \"{src}\" into \"{dst}\"?\n\n{pool}"},
    {"merge_copy_set_progress", "Copying the entire SET…"},
    {"merge_copy_set_done_py", "Copied {n} entries and {s} samples into SET A"},
    // Settings page
    {"splash_tab_language", "Language"},
    {"splash_select_lang", "Choose the interface language"},
    {"splash_lang_applied", "The whole window follows at once."},
};

using Pack = std::unordered_map<std::string_view, std::string_view>;

const Pack& english() {
  // A function-local static, built on the first call; C++ makes that first build thread-safe. Keys
  // and texts stay views into the table's literals.
  static const Pack pack = [] {
    Pack p;
    for (const auto& [key, text] : ENGLISH) p.emplace(key, text);
    return p;
  }();
  return pack;
}

struct State {
  std::mutex mutex;
  std::string language = "en";
  // std::less<> lets a string_view be compared without building a string; emplace still stores its
  // own copy of the key.
  std::set<std::string, std::less<>> missing_logged;
};

State& state() {
  // One State for the whole program, made on first use.
  static State s;
  return s;
}

}  // namespace

std::string Field::text() const {
  if (const auto* s = std::get_if<std::string>(&v_)) return *s;
  if (const auto* i = std::get_if<int64_t>(&v_)) return fmt::format("{}", *i);
  // Integers print in decimal; a double prints through fmt's default shortest form, so 2.5 becomes
  // "2.5".
  return fmt::format("{}", std::get<double>(v_));
}

// Worked example: "{{n}} of {n}" with n = 3 gives "{n} of 3"; doubled braces collapse to one and
// named fields are replaced.
std::string fill(std::string_view text, const Fields& fields) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Doubled braces are tested before fields, so "{{" is never read as the start of a field name.
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      out += c;
      i += 2;
      continue;
    }
    if (c == '{') {
      const size_t close = text.find('}', i + 1);
      // A '{' with no closing brace, or naming no given field, is copied as it stands: "{x}"
      // without x stays "{x}", its inner characters copied one by one.
      if (close != std::string_view::npos) {
        const auto name = text.substr(i + 1, close - i - 1);
        if (auto it = fields.find(name); it != fields.end()) {
          out += it->second.text();
          i = close + 1;
          continue;
        }
      }
    }
    out += c;
    ++i;
  }
  return out;
}

std::string T(std::string_view key, const Fields& fields) {
  const auto& pack = english();
  // fill runs even with no fields, so doubled braces in a found text collapse.
  if (auto it = pack.find(key); it != pack.end()) return fill(it->second, fields);
  auto& s = state();
  bool first = false;
  {
    std::lock_guard lock(s.mutex);
    // emplace reports true only the first time a key is added, so each missing key warns once per
    // run; the lock is released before logging.
    first = s.missing_logged.emplace(key).second;
  }
  if (first) log::get("vantor.i18n")->warn("no text for translation key '{}'", key);
  // The key itself stands in for the text, so a missing entry shows its key rather than nothing.
  return std::string(key);
}

std::string get_language() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.language;
}

bool set_language(std::string_view code) {
  // Normalised to trimmed lower case, with empty meaning "en": " EN " stores "en" and returns
  // true.
  std::string c = text::ascii_lower(text::trim(code));
  if (c.empty()) c = "en";
  const bool pack = has_pack(c);
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    // Stored even without a pack, so get_language returns whatever code was last set.
    s.language = c;
  }
  log::get("vantor.i18n")->info("interface language: {}{}", c, pack ? "" : " (no pack; English texts)");
  return pack;
}

// Normalises like set_language, so "En " has a pack as well.
bool has_pack(std::string_view code) { return text::ascii_lower(text::trim(code)) == "en"; }

// Keys in table order, as views into static storage that stay valid for the whole run.
std::vector<std::string_view> keys() {
  std::vector<std::string_view> out;
  out.reserve(std::size(ENGLISH));
  for (const auto& [key, text] : ENGLISH) out.push_back(key);
  return out;
}

}  // namespace vantor::i18n
