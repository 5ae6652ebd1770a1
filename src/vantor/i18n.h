#pragma once
// The translation table: the texts that the interface shows, looked up by key
// in the current interface language, with named fields filled in.
//
// A text names its fields in braces ("Found \"{name}\" ({i} of {n})"); "{{"
// and "}}" stand for single braces. A field that the text names but the call
// does not give stays as written, braces included. English is the only pack:
// every other language answers in English until it gets a pack of its own.
//
// The tables are built on first use; the current language is shared by all
// threads (reads and the switch take a lock).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vantor::i18n {

// The value of one named field: a text or a number.
class Field {
 public:
  Field(std::string_view s) : v_(std::string(s)) {}
  Field(const std::string& s) : v_(s) {}
  Field(std::string&& s) : v_(std::move(s)) {}
  Field(const char* s) : v_(std::string(s ? s : "")) {}
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>,
                                      int> = 0>
  Field(I i) : v_(static_cast<int64_t>(i)) {}
  Field(double d) : v_(d) {}

  // Text as it goes into a message: integers in plain decimal (no grouping),
  // other numbers in their shortest exact form.
  std::string text() const;

  bool operator==(const Field&) const = default;

 private:
  std::variant<std::string, int64_t, double> v_;
};

// Named fields of one call: T("vtr_search_hit", {{"name", label}, {"i", 1}, {"n", 4}}).
using Fields = std::map<std::string, Field, std::less<>>;

// The text of `key` in the current language with `fields` filled in. A key
// that no pack knows gives the key itself; each such key is logged once.
std::string T(std::string_view key, const Fields& fields = {});

// Fills the named fields of `text` (the rules above), without a look-up.
std::string fill(std::string_view text, const Fields& fields);

// One interface language: its code, its own name and a flag to show before it.
struct Language {
  std::string_view code;
  std::string_view name;
  std::string_view flag;
  bool operator==(const Language&) const = default;
};

// The languages the settings page offers, English first.
inline constexpr Language ALL_LANGUAGES[] = {
    {"en", "English", "🇬🇧"},   {"de", "Deutsch", "🇩🇪"},  {"fr", "Français", "🇫🇷"},
    {"it", "Italiano", "🇮🇹"},  {"es", "Español", "🇪🇸"},  {"pt", "Português", "🇵🇹"},
    {"nl", "Nederlands", "🇳🇱"}, {"pl", "Polski", "🇵🇱"},   {"tr", "Türkçe", "🇹🇷"},
    {"el", "Ελληνικά", "🇬🇷"},  {"ru", "Русский", "🇷🇺"},  {"ar", "العربية", "🇸🇦"},
};

// The current language code ("en" at start).
std::string get_language();

// Makes `code` the current language (white space trimmed, lower case) and
// returns whether a pack exists for it. An empty code counts as "en".
bool set_language(std::string_view code);

// True when a translation pack exists for `code` (only "en" for now).
bool has_pack(std::string_view code);

// Every key of the English pack, in table order.
std::vector<std::string_view> keys();

}  // namespace vantor::i18n
