#pragma once
// Integer and number helpers shared by every module: division that rounds
// toward minus infinity, rounding half to even, thousands separators and
// digit parsing that never throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::numeric {

// Quotient rounded toward minus infinity (floor_div(-1, 8) == -1). b != 0.
constexpr int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Remainder with the sign of the divisor (floor_mod(-1, 8) == 7). b != 0.
constexpr int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Rounds half to even (2.5 -> 2, 3.5 -> 4), independent of the rounding mode.
double round_half_even(double x);

// "1234567" -> "1,234,567"; "-1234" -> "-1,234". Never depends on the locale.
std::string thousands(int64_t value);

// Parses an optional sign and decimal digits, the whole text. Values past the
// int64 range saturate at its limits. Empty or non-digit text gives none.
std::optional<int64_t> parse_int(std::string_view text);

// Parses the leading run of ASCII digits of `text` (no sign); saturates at
// INT64_MAX. None when `text` does not start with a digit.
std::optional<int64_t> leading_digits(std::string_view text);

// Clamps a 64-bit value into int's range.
constexpr int clamp_int(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int>(v));
}

}  // namespace vantor::numeric
