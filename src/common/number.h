#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Number <-> text conversions shared by prices, counters, URLs and JSON.
//
// Parsing is strict: the whole text must be the number (optional sign, no
// spaces, decimal only: no "inf", "nan" or hex forms, which would let a bad
// catalogue value turn into a non-finite price). A failed parse gives 0 and
// an error text in the form the rest of the server prints, e.g.
//   "abc" is not a number
//   "99999999999999999999" is out of range for an integer
namespace common {

struct ParsedFloat {
  double value = 0;
  std::string error;  // empty when the text parsed
};

struct ParsedInt {
  std::int64_t value = 0;
  std::string error;  // empty when the text parsed
};

// Decimal text to a 64-bit float, correctly rounded: [+-] digits [. digits]
// [e|E [+-] digits], with digits on at least one side of the point. Too
// large a magnitude is a range error; too small reads as 0 without error.
ParsedFloat ParseFloat(std::string_view text);

// Decimal text to a 64-bit signed integer: [+-] digits.
ParsedInt ParseInt(std::string_view text);

// Same as ParseInt, for the places that read counters.
ParsedInt Atoi(std::string_view text);

// Shortest decimal text that reads back as the same number, in exponent form
// when the decimal exponent is below -4 or at least 21, the exponent with at
// least two digits: 1e-05, 0.0001, 2.5, 100, 1e+20 is 100000000000000000000,
// 1e+21. Non-finite values give "NaN", "+Inf", "-Inf".
std::string FormatFloat(double value);

// Fixed notation with `decimals` digits after the point, correctly rounded
// (decimals = 6 is the classic "%f": 2.500000).
std::string FormatFixed(double value, int decimals = 6);

// The form numbers take inside JSON documents: shortest round-trip digits,
// exponent form below 1e-6 or from 1e21, with a one-digit negative exponent
// where it fits (1e-7, 1.5e-10, 1e+21). The value must be finite.
std::string FormatJsonFloat(double value);

// `value` times 10^precision, rounded to the nearest integer with halves
// away from zero, divided by 10^precision (RoundFloat(6, 0.7692307) is
// 0.769231, RoundFloat(4, 2.71828) is 2.7183).
double RoundFloat(int precision, double value);

}  // namespace common
