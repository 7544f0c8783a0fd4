/*
 * Reads the leading options into TCombineSettings and returns the arguments that follow them.
 * Reading stops at the first argument that is not an option, or at "--". The first unknown option
 * or bad value sets Error and ends the reading. The file also holds the option lines of the usage
 * text.
 */
#include "app/Options.h"

#include <cctype>


namespace {

// "--help" and "--version" answer only alone (before the options are read);
// elsewhere they stay the ordinary arguments they always were.
bool IsOption(const std::string& arg) {
  // "--5" and "-x" are not options. The cast to unsigned char keeps isalpha defined for bytes
  // above 127.
  return arg.size() > 2 && arg[0] == '-' && arg[1] == '-' && std::isalpha(static_cast<unsigned char>(arg[2])) &&
         arg != "--help" && arg != "--version";
}

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

}  // namespace

TParsedOptions ParseOptions(const std::vector<std::string>& args) {
  TParsedOptions parsed;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      // Moving i past "--" drops it from the returned arguments.
      ++i;
      break;
    }
    if (!IsOption(arg)) break;
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    // "--depth=" has an empty value, which then fails the check of that value. "--directx=" counts
    // as having a value and is refused.
    const bool hasValue = equals != std::string::npos;
    const std::string value = hasValue ? arg.substr(equals + 1) : "";
    auto fail = [&](const std::string& line) {
      // On failure the settings read so far stay as they are and Arguments stays empty; main
      // checks Error first.
      parsed.Error = "quorvel: " + line + " (see quorvel --help)";
      return parsed;
    };
    TCombineSettings& s = parsed.Settings;
    if (name == "--directx1" || name == "--directx2" || name == "--directx-result" || name == "--directx") {
      if (hasValue) return fail("option " + Quoted(name) + " takes no value");
      // The combined "--directx" sets all three flags. No option clears a flag, so a flag set
      // earlier stays set.
      if (name == "--directx1" || name == "--directx") s.GreenDown1 = true;
      if (name == "--directx2" || name == "--directx") s.GreenDown2 = true;
      if (name == "--directx-result" || name == "--directx") s.GreenDownResult = true;
    } else if (name == "--strength1" || name == "--strength2") {
      if (!hasValue) return fail("option " + Quoted(name) + " needs a value: " + name + "=S");
      const std::optional<float> strength = ReadStrength(value);
      if (!strength) return fail("bad value " + Quoted(value) + " for " + name + " (a decimal number, 0 or from 0.0001 to 16)");
      (name == "--strength1" ? s.Strength1 : s.Strength2) = *strength;
    } else if (name == "--alpha") {
      if (!hasValue) return fail("option '--alpha' needs a value: --alpha=1 or --alpha=2");
      if (value != "1" && value != "2") return fail("bad value " + Quoted(value) + " for --alpha (1 or 2)");
      s.Alpha = value == "1" ? TAlphaSource::MapOne : TAlphaSource::MapTwo;
    } else if (name == "--depth") {
      if (!hasValue) return fail("option '--depth' needs a value: --depth=8 or --depth=16");
      if (value != "8" && value != "16") return fail("bad value " + Quoted(value) + " for --depth (8 or 16)");
      // A later option overrides an earlier one: "--depth=8 --depth=16" leaves 16.
      s.Depth = value == "8" ? 8 : 16;
    } else {
      // Any other argument that begins with two dashes and a letter is an error; it is not passed
      // on as an argument.
      return fail("unknown option " + Quoted(name));
    }
  }
  // i now points past the last option and past any "--". For example,
  // {"--depth=16","a.png","b.png","c.png"} leaves i=1 and three arguments.
  parsed.Arguments.assign(args.begin() + std::ptrdiff_t(i), args.end());
  return parsed;
}

std::string OptionsUsageText() {
  return "Options, before the other arguments (-- ends them):\n"
         "  --directx1, --directx2\n"
         "      map one, or map two, is green-down (DirectX): its decoded y is negated\n"
         "  --directx-result\n"
         "      write the result green-down: the combined y is negated before encoding\n"
         "  --directx\n"
         "      all three\n"
         "  --strength1=S, --strength2=S\n"
         "      the strength of map one's or map two's relief, S from 0 to 16 (1: as is,\n"
         "      0: flat; above 0 at least 0.0001): the decoded x and y are multiplied by S\n"
         "      before normalising\n"
         "  --alpha=1, --alpha=2\n"
         "      the result takes map one's or map two's alpha (255 where its file has\n"
         "      none); JPEG results have no alpha\n"
         "  --depth=8, --depth=16\n"
         "      bits a channel of the result\n";
}
