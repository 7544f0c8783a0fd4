#pragma once
// Reading a number typed by the user (command line, cutoff field): optional
// blanks, sign, digits with the locale's decimal separator, optional exponent.
#include <optional>
#include <string_view>


// The value in extended precision, or nothing when the text is not a number.
std::optional<long double> ReadNumber(std::string_view text, char decimalSeparator);

// Same, with the separator of the user's locale settings.
std::optional<long double> ReadNumber(std::string_view text);
long double ReadNumberOr(std::string_view text, long double fallback);

// First character of the decimal symbol of the user's locale settings ('.' when
// the settings give none). Read once and cached; the process-wide C locale is
// never changed.
char LocaleDecimalSeparator();
// Reads the settings again (the window calls this when the system announces a change).
void RefreshLocaleDecimalSeparator();
// For tests: use this separator until the next refresh.
void SetLocaleDecimalSeparator(char separator);
