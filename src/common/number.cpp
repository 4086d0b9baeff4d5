#include "common/number.h"

#include "common/quote.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace common {
namespace {


std::string SyntaxError(std::string_view kind, std::string_view text) {
  return QuoteText(text) + " is not " + std::string(kind);
}

std::string RangeError(std::string_view kind, std::string_view text) {
  return QuoteText(text) + " is out of range for " + std::string(kind);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Checks the decimal float grammar and estimates the decimal exponent of the
// leading significant digit (saturating), which tells overflow from
// underflow when the conversion reports the value out of range.
bool ScanDecimalFloat(std::string_view s, long long& leading_exponent) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  long long int_digits = 0;  // significant digits before the point
  long long leading_zeros_after_point = 0;
  bool seen_nonzero = false;
  bool any_digit = false;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    any_digit = true;
    if (s[i] != '0') seen_nonzero = true;
    if (seen_nonzero && int_digits < 1'000'000'000) ++int_digits;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      any_digit = true;
      if (s[i] != '0') seen_nonzero = true;
      if (!seen_nonzero && leading_zeros_after_point < 1'000'000'000) ++leading_zeros_after_point;
    }
  }
  if (!any_digit) return false;
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= s.size() || !IsDigit(s[i])) return false;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  if (i != s.size()) return false;
  leading_exponent = int_digits > 0 ? int_digits - 1 + exponent : -(leading_zeros_after_point + 1) + exponent;
  return true;
}

bool ScanDecimalInt(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i])) return false;
  }
  return true;
}

ParsedInt ParseIntAs(std::string_view reader, std::string_view text) {
  if (!ScanDecimalInt(text)) return {0, SyntaxError(reader, text)};
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) return {0, RangeError(reader, text)};
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return {0, SyntaxError(reader, text)};
  return {value, {}};
}

// Shortest round-trip digits of a finite, non-negative value and the decimal
// exponent of the first digit: 1234.5 -> "12345", 3.
struct Decimal {
  std::string digits;
  int exponent = 0;
};

Decimal Shortest(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;  // a double always fits in 64 characters
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::size_t e = text.find('e');
  Decimal decimal;
  for (char c : text.substr(0, e)) {
    if (c != '.') decimal.digits += c;
  }
  std::string_view exp_text = text.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), decimal.exponent);
  return decimal;
}

void AppendFixed(const Decimal& d, std::string& out) {
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
    return;
  }
  std::size_t int_digits = static_cast<std::size_t>(d.exponent) + 1;
  if (d.digits.size() <= int_digits) {
    out += d.digits;
    out.append(int_digits - d.digits.size(), '0');
  } else {
    out.append(d.digits, 0, int_digits);
    out += '.';
    out.append(d.digits, int_digits);
  }
}

// Mantissa and exponent with at least `min_exp_digits` exponent digits.
void AppendExponent(const Decimal& d, int min_exp_digits, std::string& out) {
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += 'e';
  out += d.exponent < 0 ? '-' : '+';
  std::string exp = std::to_string(d.exponent < 0 ? -d.exponent : d.exponent);
  if (static_cast<int>(exp.size()) < min_exp_digits) out.append(min_exp_digits - exp.size(), '0');
  out += exp;
}

// Shortest form, exponent notation when the exponent is outside [low, high).
std::string FormatShortest(double value, int low, int high, int min_exp_digits) {
  std::string out;
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  Decimal d = Shortest(value);
  if (value != 0 && (d.exponent < low || d.exponent >= high)) {
    AppendExponent(d, min_exp_digits, out);
  } else {
    AppendFixed(d, out);
  }
  return out;
}

}  // namespace

ParsedFloat ParseFloat(std::string_view text) {
  static constexpr std::string_view kReader = "a number";
  long long leading_exponent = 0;
  if (!ScanDecimalFloat(text, leading_exponent)) return {0, SyntaxError(kReader, text)};
  std::string_view number = text;
  if (number.front() == '+') number.remove_prefix(1);
  double value = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) {
    if (leading_exponent > 0) return {0, RangeError(kReader, text)};
    // Too small to represent: reads as zero, keeping the sign.
    return {number.front() == '-' ? -0.0 : 0.0, {}};
  }
  if (ec != std::errc() || ptr != number.data() + number.size()) return {0, SyntaxError(kReader, text)};
  return {value, {}};
}

ParsedInt ParseInt(std::string_view text) { return ParseIntAs("an integer", text); }

ParsedInt Atoi(std::string_view text) { return ParseIntAs("an integer", text); }

std::string FormatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  return FormatShortest(value, -4, 21, 2);
}

std::string FormatFixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // 1e308 with 6 decimals needs 316 characters.
  char buffer[400];
  if (decimals < 0) decimals = 0;
  if (decimals > 60) decimals = 60;
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return {};
  return std::string(buffer, end);
}

std::string FormatJsonFloat(double value) { return FormatShortest(value, -6, 21, 1); }

double RoundFloat(int precision, double value) {
  double ratio = std::pow(10.0, precision);
  return std::round(value * ratio) / ratio;
}

}  // namespace common
