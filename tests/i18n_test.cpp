/*
 * Checks the translation layer: fill substitutes named fields, every key the views use has an
 * English text with exactly the fields they pass, missing keys come back unchanged and are logged
 * once each, and choosing a language without a pack keeps English texts. placeholders reads field
 * names straight from a text, so the table's texts can be compared with the fields each caller
 * supplies. The language and the missing-key log are process-wide, so the language test ends by
 * switching back to English.
 */
#include "vantor/i18n.h"

#include <set>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "vantor/log.h"

namespace vantor::i18n {
namespace {

// The names in braces of a text.
std::set<std::string> placeholders(std::string_view text) {
  std::set<std::string> out;
  // Each '{' starts a name that runs to the next '}'; the search resumes one past the '{', so
  // "{{a}}" yields both "{a" and "a".
  for (size_t i = text.find('{'); i != std::string_view::npos; i = text.find('{', i + 1)) {
    const size_t close = text.find('}', i);
    // An unclosed brace ends the scan, so trailing text such as "x {" adds nothing.
    if (close == std::string_view::npos) break;
    out.emplace(text.substr(i + 1, close - i - 1));
  }
  return out;
}

TEST(i18n_test, fill_puts_named_fields_into_the_text) {
  // A value that itself holds braces is inserted as is, not expanded again.
  EXPECT_EQ(fill("Found \"{name}\" ({i} of {n})", {{"name", "Bossa {Nova}"}, {"i", 2}, {"n", 17}}),
            "Found \"Bossa {Nova}\" (2 of 17)");
  // Integers are written without grouping and doubles in their shortest form.
  EXPECT_EQ(fill("{n} MB, {f}", {{"n", int64_t{1234567}}, {"f", 2.5}}), "1234567 MB, 2.5");
  // Doubled braces become single ones, while an unknown field and a lone brace stay as written.
  EXPECT_EQ(fill("{{literal}} {missing} {", {}), "{literal} {missing} {");
  // Multibyte UTF-8 around and inside a field passes through unchanged.
  EXPECT_EQ(fill("€ {x} ✓", {{"x", std::string("ü")}}), "€ ü ✓");
}

// Every key that the grid view, the memory strip, the menus, the dialogs, the
// batch actions and the merge view ask for, with the fields they pass.
TEST(i18n_test, every_key_of_the_views_has_an_english_text_with_its_fields) {
  const std::vector<std::pair<const char*, std::set<std::string>>> used = {
      {"vtr_other", {}},
      {"vtr_search", {}},
      {"vtr_new_set", {}},
      {"vtr_not_available", {}},
      {"vtr_section_unavailable", {"section", "model"}},
      {"vtr_generate_report", {}},
      {"vtr_details_multi", {"n", "bank"}},
      {"vtr_empty_slot", {}},
      {"vtr_load_set", {}},
      {"vtr_load_source", {}},
      {"vtr_save", {}},
      {"vtr_dk_report", {}},
      {"vtr_export_wav", {}},
      {"vtr_available_memory", {}},
      {"used_size", {}},
      {"total_size", {}},
      {"available_size", {}},
      {"vtr_no_sample_ram", {}},
      {"vtr_ram_incompatible", {}},
      {"stat_sample_bar", {}},
      {"stat_sample_noref", {}},
      {"none_in_set", {}},
      {"stat_preload_bar", {}},
      {"vtr_search_hit", {"name", "i", "n"}},
      {"vtr_search_none", {"q"}},
      {"vtr_select_item", {}},
      {"vtr_select_target", {}},
      {"vtr_copy_to_target", {}},
      {"paste_at_slot", {}},
      {"merge_related", {}},
      {"merge_overwrite", {}},
      {"merge_report_a", {}},
      {"merge_ow_on", {}},
      {"merge_ow_off", {}},
      {"merge_copy_banks_title", {}},
      {"merge_copy_banks_intro", {}},
      {"merge_copy_banks_count", {"n"}},
      {"merge_copy_banks_all", {}},
      {"merge_copy_banks_none", {}},
      {"merge_copy_banks_fav", {}},
      {"merge_copy_banks_user", {}},
      {"merge_copy_banks_continue", {}},
      {"merge_copy_banks_cancel", {}},
      {"merge_copy_banks_none_sel", {}},
      {"merge_copy_cat_all", {"cat"}},
      {"merge_copy_sty_fav", {}},
      {"merge_copy_sty_user", {}},
      {"merge_copy_sty_fav_empty", {}},
      {"merge_copy_sty_user_empty", {}},
      {"merge_copy_cat_empty", {"cat"}},
      {"merge_copy_cat_need_a", {}},
      {"merge_copy_cat_confirm_title", {"cat"}},
      {"merge_copy_cat_confirm_py", {"cat", "n", "banks", "rel", "src", "dst", "ow"}},
      {"merge_copy_cat_rel_on_py", {}},
      {"merge_copy_cat_rel_off", {}},
      {"merge_copy_cat_progress", {"cat"}},
      {"merge_copy_cat_done", {"cat", "n"}},
      {"merge_copy_set_all", {}},
      {"merge_copy_set_need_b", {}},
      {"merge_copy_set_need_a", {}},
      {"merge_copy_set_empty", {}},
      {"merge_pool_no_py", {"why"}},
      {"merge_pool_yes_py", {}},
      {"merge_copy_set_confirm_title", {}},
      {"merge_copy_set_confirm_py", {"n", "src", "dst", "pool"}},
      {"merge_copy_set_progress", {}},
      {"merge_copy_set_done_py", {"n", "s"}},
      {"splash_tab_language", {}},
      {"splash_select_lang", {}},
      {"splash_lang_applied", {}},
  };
  // keys() lists the table's keys; a set built from them is smaller only if one appears twice.
  const auto all = keys();
  const std::set<std::string_view> known(all.begin(), all.end());
  EXPECT_EQ(known.size(), all.size()) << "a key is listed twice";
  for (const auto& [key, fields] : used) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(known.count(key));
    // T returns the key itself for a missing key, so text != key is the check that an English text
    // exists.
    const std::string text = T(key);
    EXPECT_NE(text, key);
    EXPECT_FALSE(text.empty());
    // The field names in the text must match the caller's exactly, no more and no fewer.
    EXPECT_EQ(placeholders(text), fields);
  }
  // The memory strip's own fall-back texts, which the table must match.
  EXPECT_EQ(T("stat_sample_bar"), "Sample:");
  EXPECT_EQ(T("stat_preload_bar"), "preLoadBuffer:");
}

TEST(i18n_test, a_missing_key_gives_the_key_and_is_logged_once) {
  // Ring buffer of 16 formatted lines, added to the shared i18n logger so the test can read what T
  // logs.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  auto logger = log::get("vantor.i18n");
  logger->sinks().push_back(sink);
  EXPECT_EQ(T("no_such_key_here"), "no_such_key_here");
  // Passing fields for a missing key neither changes the result nor logs it a second time.
  EXPECT_EQ(T("no_such_key_here", {{"n", 1}}), "no_such_key_here");
  EXPECT_EQ(T("another_missing_key"), "another_missing_key");
  // The sink is removed before reading, so later tests do not write into it.
  logger->sinks().pop_back();
  const auto lines = sink->last_formatted();
  // Three lookups of two distinct keys: one line each.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("'no_such_key_here'"), std::string::npos);
  EXPECT_NE(lines[1].find("'another_missing_key'"), std::string::npos);
}

TEST(i18n_test, languages_switch_and_fall_back_to_english) {
  // English must come first in the list, and codes must be unique.
  ASSERT_GT(std::size(ALL_LANGUAGES), 1u);
  EXPECT_EQ(ALL_LANGUAGES[0].code, "en");
  std::set<std::string_view> codes;
  for (const auto& l : ALL_LANGUAGES) {
    EXPECT_TRUE(codes.insert(l.code).second) << l.code;
    EXPECT_FALSE(l.name.empty());
  }
  EXPECT_EQ(get_language(), "en");
  EXPECT_TRUE(has_pack("en"));
  EXPECT_FALSE(has_pack("de"));

  // With no pack for the language, set_language reports false but still records the code, and T
  // falls back to the English text.
  EXPECT_FALSE(set_language("de"));
  EXPECT_EQ(get_language(), "de");
  EXPECT_EQ(T("vtr_save"), "Save SET");
  // The code is trimmed and case-folded before matching.
  EXPECT_TRUE(set_language(" EN "));
  EXPECT_EQ(get_language(), "en");
  // An empty code selects English.
  EXPECT_TRUE(set_language(""));
  EXPECT_EQ(get_language(), "en");
}

}  // namespace
}  // namespace vantor::i18n
