/*
 * Number helpers: round to nearest with ties to even whatever the current rounding mode, decimal
 * text with thousands commas, and integer parsing that saturates at the int64 limits instead of
 * overflowing. Both parsers share one accumulator.
 */
#include "vantor/numeric.h"

#include <cfenv>
#include <cmath>
#include <limits>

namespace vantor::numeric {

double round_half_even(double x) {
  const int saved = std::fegetround();
  // nearbyint follows the current rounding mode; forcing FE_TONEAREST makes 2.5 give 2 and 3.5
  // give 4, and the caller's mode is restored afterwards.
  if (saved != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(x);
  if (saved != FE_TONEAREST) std::fesetround(saved);
  return r;
}

std::string thousands(int64_t value) {
  // Work on the magnitude as unsigned so INT64_MIN has no overflow.
  const bool negative = value < 0;
  uint64_t magnitude = negative ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 + 1);
  // The first group's size: seven digits "1234567" give lead 1, so commas go before indexes 1 and
  // 4, giving "1,234,567".
  const size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (i - lead) % 3 == 0 && i >= lead) out.push_back(',');
    out.push_back(digits[i]);
  }
  return negative ? "-" + out : out;
}

namespace {
int64_t accumulate(std::string_view digits, bool negative) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t v = 0;
  for (char c : digits) {
    const int d = c - '0';
    if (!negative) {
      if (v > (kMax - d) / 10) return kMax;
      v = v * 10 + d;
    } else {
      // Negatives accumulate downward, so "-9223372036854775808" reaches INT64_MIN exactly.
      if (v < (kMin + d) / 10) return kMin;
      v = v * 10 - d;
    }
  }
  return v;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// One optional sign, then only digits: "", "-" and "12a" give nullopt; out-of-range values
// saturate.
std::optional<int64_t> parse_int(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (!is_digit(c)) return std::nullopt;
  return accumulate(text, negative);
}

// Stops at the first non-digit, so "42abc" gives 42; a sign is not accepted.
std::optional<int64_t> leading_digits(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && is_digit(text[n])) ++n;
  if (n == 0) return std::nullopt;
  return accumulate(text.substr(0, n), false);
}

}  // namespace vantor::numeric
