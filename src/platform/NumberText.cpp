/*
 * Reads numbers typed by the user by spelling them again in C syntax and converting that with
 * strtold_l under a private C locale, so the process-wide locale is neither read nor changed. The
 * decimal separator comes from the user's locale settings and is cached in an atomic, where 0
 * means not read yet. Refresh reads the settings again, Set overrides them, and ReadNumber without
 * a separator uses the cached one.
 */
#include "platform/NumberText.h"

#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/Exceptions.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

locale_t CLocale() {
  // Made on the first call and kept for the process's life; every conversion shares it.
  static locale_t loc = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
  return loc;
}

char ReadSeparatorFromSettings() {
  // The empty name takes the numeric settings from the environment; this locale is freed once its
  // radix character is read.
  locale_t loc = newlocale(LC_NUMERIC_MASK, "", locale_t(0));
  if (loc == locale_t(0)) return '.';
  const char* radix = nl_langinfo_l(RADIXCHAR, loc);
  char sep = (radix && radix[0]) ? radix[0] : '.';
  freelocale(loc);
  return sep;
}

std::atomic<char> gSeparator{0};

}  // namespace

std::optional<long double> ReadNumber(std::string_view text, char sep) {
  std::size_t i = 0, n = text.size();
  auto at = [&](std::size_t k) { return k < n ? text[k] : '\0'; };
  while (at(i) == ' ') ++i;

  // For example, "-1,5e3" with ',' as the separator is spelled "-1.5e3", and ",5" is spelled
  // "0.5".
  std::string spelled;  // the number in C syntax, for a correctly rounded conversion
  if (at(i) == '+' || at(i) == '-') spelled += text[i++];

  std::size_t mantissaChars = 0;
  std::string digits;
  while (IsDigit(at(i))) { digits += text[i++]; ++mantissaChars; }
  std::string fraction;
  if (i < n && text[i] == sep) {
    ++i;
    ++mantissaChars;
    while (IsDigit(at(i))) fraction += text[i++];
  }
  // Refuses a mantissa with neither a digit before the separator nor the separator itself, such as
  // "e5" or an empty text.
  if (mantissaChars == 0) return std::nullopt;
  spelled += digits.empty() ? "0" : digits;
  spelled += '.';
  spelled += fraction.empty() ? "0" : fraction;

  if (at(i) == 'E' || at(i) == 'e') {
    ++i;
    bool negative = false;
    if (at(i) == '+' || at(i) == '-') negative = text[i++] == '-';
    // Digits stop being taken once the exponent reaches 500, so the int cannot overflow. Any digit
    // left over then fails the end check: "1e5000" stops at 500 with a '0' unread.
    int exponent = 0;
    while (IsDigit(at(i)) && exponent < 500) exponent = exponent * 10 + (text[i++] - '0');
    spelled += negative ? "e-" : "e";
    spelled += std::to_string(exponent);
  }

  while (at(i) == ' ') ++i;
  if (i != n) return std::nullopt;

  long double value = strtold_l(spelled.c_str(), nullptr, CLocale());
  // A value beyond the long double range comes back infinite and is refused.
  if (std::isinf(value) || std::isnan(value)) return std::nullopt;
  return value;
}

char LocaleDecimalSeparator() {
  // Two threads may both find 0 and read the settings; each stores the same character.
  char sep = gSeparator.load();
  if (sep == 0) {
    sep = ReadSeparatorFromSettings();
    gSeparator.store(sep);
  }
  return sep;
}

void RefreshLocaleDecimalSeparator() { gSeparator.store(ReadSeparatorFromSettings()); }

void SetLocaleDecimalSeparator(char separator) { gSeparator.store(separator); }

std::optional<long double> ReadNumber(std::string_view text) {
  return ReadNumber(text, LocaleDecimalSeparator());
}

long double ReadNumberOr(std::string_view text, long double fallback) {
  return ReadNumber(text).value_or(fallback);
}

