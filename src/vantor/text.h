#pragma once
// UTF-8 text helpers: counts, cuts and case changes by code point.
// Invalid bytes count as one code point each and are kept as they are.

#include <optional>
#include <string>
#include <string_view>

namespace vantor::text {

// Number of code points.
size_t length(std::string_view s);

// The first `n` code points.
std::string prefix(std::string_view s, size_t n);

// Code points [start, start + n).
std::string substr(std::string_view s, size_t start, size_t n = std::string::npos);

// Unicode upper / lower case (ICU, root locale).
std::string upper(std::string_view s);
std::string lower(std::string_view s);

// ASCII-only case changes (for file names and model ids).
std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);

// Leading and trailing ASCII white space removed.
std::string trim(std::string_view s);

// The code point that starts at byte `i` of `s` and its length in bytes, when
// a well-formed UTF-8 sequence starts there (shortest form, no surrogate, at
// most U+10FFFF); none when the byte at `i` starts none (or `i` is past the end).
struct CodePoint {
  char32_t value = 0;
  size_t bytes = 1;
};
std::optional<CodePoint> decode_at(std::string_view s, size_t i);

// `s` with every byte that is not part of well-formed UTF-8 replaced by
// `replacement`: text that XML writers and readers accept byte for byte.
std::string valid_utf8(std::string_view s, std::string_view replacement = "\uFFFD");

}  // namespace vantor::text
