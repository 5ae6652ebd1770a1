/*
 * Walks UTF-8 strings by code point. The loose `step` measures a lead byte and its continuation
 * bytes, and `length`, `substr` and `prefix` count or cut with it, so a malformed byte counts as
 * one unit and is kept. `decode_at` is the strict decoder, and `valid_utf8` uses it to replace
 * each byte it rejects. Case changes go through ICU with the root locale, or touch ASCII letters
 * only; `trim` strips ASCII white space.
 */
#include "vantor/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vantor::text {
namespace {

// Byte length of the code point starting at s[i]; 1 for an invalid byte.
size_t step(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3 and 11110xxx 4. A
  // stray continuation byte, or 0xF8 and up, gives 1; for example 0xC3 gives 2.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  // A sequence cut short by the end of the string steps one byte, so the callers' loops never step
  // past s.size().
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

}  // namespace

size_t length(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); i += step(s, i)) ++count;
  return count;
}

std::string substr(std::string_view s, size_t start, size_t n) {
  size_t i = 0, cp = 0;
  // Skips `start` code points first; a start past the end leaves i at s.size(), and the result is
  // then empty.
  while (i < s.size() && cp < start) {
    i += step(s, i);
    ++cp;
  }
  size_t j = i, taken = 0;
  // With n equal to npos this runs to the end of the string.
  while (j < s.size() && taken < n) {
    j += step(s, j);
    ++taken;
  }
  return std::string(s.substr(i, j - i));
}

std::string prefix(std::string_view s, size_t n) { return substr(s, 0, n); }

std::string upper(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  const size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

std::optional<CodePoint> decode_at(std::string_view s, size_t i) {
  if (i >= s.size()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return CodePoint{b0, 1};
  size_t n = 0;
  char32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  // The check is written as size minus i, which cannot wrap because i < size was checked above.
  if (s.size() - i < n) return std::nullopt;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below min 0x80), surrogates and values past
  // U+10FFFF.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return CodePoint{cp, n};
}

std::string valid_utf8(std::string_view s, std::string_view replacement) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (auto c = decode_at(s, i)) {
      out.append(s.substr(i, c->bytes));
      i += c->bytes;
    } else {
      out.append(replacement);
      // Only the rejected byte is replaced, and the next byte is tried afresh as a lead. Two
      // broken bytes therefore give two replacements.
      ++i;
    }
  }
  return out;
}

}  // namespace vantor::text
