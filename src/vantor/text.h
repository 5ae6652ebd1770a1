#pragma once
// UTF-8 text helpers: counts, cuts and case changes by code point.
// Invalid bytes count as one code point each and are kept as they are.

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

}  // namespace vantor::text
