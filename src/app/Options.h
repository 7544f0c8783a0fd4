#pragma once
// The options written before the batch or window arguments: read here, in one
// place, into the settings value that the batch job and the window receive.
#include <optional>
#include <string>
#include <vector>

#include "platform/CombineSettings.h"

struct TParsedOptions {
  TCombineSettings Settings;
  // The arguments after the options, which choose the window or a batch job
  // as they would alone.
  std::vector<std::string> Arguments;
  // The one line (no newline) naming an unknown option or a bad value; the
  // program then prints it and ends with code 2.
  std::optional<std::string> Error;
};

// Options are the leading arguments that begin with two dashes and a letter,
// "--help" and "--version" aside (they answer only alone, as before); "--"
// ends them and is dropped. Any other argument, and every one after it, is
// left as it is. Later options override earlier ones.
TParsedOptions ParseOptions(const std::vector<std::string>& args);

// The option lines of the usage text, one option a line pair.
std::string OptionsUsageText();
