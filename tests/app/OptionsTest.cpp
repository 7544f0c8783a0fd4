// The options before the batch or window arguments: what they set, where they
// end, and the one-line refusal of anything else.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "app/Options.h"

namespace {

struct ParseCase {
  const char* Name;
  std::vector<std::string> Args;
  std::vector<std::string> Remaining;  // the arguments counted afterwards
  TCombineSettings Settings;
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.Name; }

TCombineSettings With(void (*change)(TCombineSettings&)) {
  TCombineSettings s;
  change(s);
  return s;
}

const ParseCase kParseCases[] = {
    {"None", {"a.png", "b.png", "out.png"}, {"a.png", "b.png", "out.png"}, {}},
    {"DirectX2", {"--directx2", "a", "b", "c"}, {"a", "b", "c"}, With([](TCombineSettings& s) { s.GreenDown2 = true; })},
    {"DirectXAll",
     {"--directx", "a", "b"},
     {"a", "b"},
     With([](TCombineSettings& s) { s.GreenDown1 = s.GreenDown2 = s.GreenDownResult = true; })},
    {"DirectXResultAndOne",
     {"--directx1", "--directx-result", "30", "a", "b", "c"},
     {"30", "a", "b", "c"},
     With([](TCombineSettings& s) { s.GreenDown1 = s.GreenDownResult = true; })},
    {"Strengths",
     {"--strength1=0.5", "--strength2=16", "a"},
     {"a"},
     With([](TCombineSettings& s) {
       s.Strength1 = 0.5f;
       s.Strength2 = 16.0f;
     })},
    {"LaterStrengthWins", {"--strength2=2", "--strength2=.25"}, {}, With([](TCombineSettings& s) { s.Strength2 = 0.25f; })},
    {"AlphaAndDepth",
     {"--alpha=2", "--depth=16", "a", "b", "c"},
     {"a", "b", "c"},
     With([](TCombineSettings& s) {
       s.Alpha = TAlphaSource::MapTwo;
       s.Depth = 16;
     })},
    {"AlphaOne", {"--alpha=1", "--depth=8"}, {}, With([](TCombineSettings& s) { s.Alpha = TAlphaSource::MapOne; })},
    // "--" ends the options and is dropped; what follows is taken as it is.
    {"DoubleDashEnds", {"--directx2", "--", "--directx1", "b", "c"}, {"--directx1", "b", "c"},
     With([](TCombineSettings& s) { s.GreenDown2 = true; })},
    {"OnlyDoubleDash", {"--"}, {}, {}},
    {"SecondDoubleDashIsAnArgument", {"--", "--", "b"}, {"--", "b"}, {}},
    // Options only lead: after the first other argument nothing is an option.
    {"OptionAfterAnArgument", {"a", "--directx2", "c"}, {"a", "--directx2", "c"}, {}},
    // Two dashes and no letter, or one dash, is an ordinary argument.
    {"NegativeCutoff", {"-1", "a", "b", "c"}, {"-1", "a", "b", "c"}, {}},
    {"DashDashDigit", {"--5", "--directx2"}, {"--5", "--directx2"}, {}},
    {"SwitchIsNoOption", {"/d", "--directx"}, {"/d", "--directx"}, {}},
    // Not alone, "--help" and "--version" are ordinary arguments, as they were.
    {"HelpAmongArguments", {"--directx2", "--help", "--version"}, {"--help", "--version"},
     With([](TCombineSettings& s) { s.GreenDown2 = true; })},
};

class ParseOptionsTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseOptionsTable, SetsTheSettingsAndLeavesTheRest) {
  const TParsedOptions parsed = ParseOptions(GetParam().Args);
  ASSERT_FALSE(parsed.Error) << *parsed.Error;
  EXPECT_EQ(parsed.Arguments, GetParam().Remaining);
  EXPECT_TRUE(parsed.Settings == GetParam().Settings);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseOptionsTable, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& i) { return i.param.Name; });

struct RefusedCase {
  std::vector<std::string> Args;
  const char* Named;  // what the one line must name
};

TEST(ParseOptions, RefusesUnknownOptionsAndBadValuesNamingThem) {
  const RefusedCase cases[] = {
      {{"--directx3", "a", "b", "c"}, "'--directx3'"},
      {{"--DirectX", "a"}, "'--DirectX'"},
      {{"--help-me"}, "'--help-me'"},
      // Only "--help" itself answers; another case is an unknown option.
      {{"--HELP"}, "'--HELP'"},
      {{"--directx2=yes"}, "'--directx2'"},
      {{"--strength1"}, "'--strength1'"},
      {{"--strength1="}, "''"},
      {{"--strength1=-1"}, "'-1'"},
      {{"--strength1=16.5"}, "'16.5'"},
      {{"--strength1=16.0000000001"}, "'16.0000000001'"},
      {{"--strength2=017"}, "'017'"},
      {{"--strength2=1,5"}, "'1,5'"},
      {{"--strength2=1e0"}, "'1e0'"},
      {{"--strength2=."}, "'.'"},
      {{"--strength2=1.2.3"}, "'1.2.3'"},
      {{"--strength2= 1"}, "' 1'"},
      // Above 0 and below 0.0001: no visible relief, and normals that could underflow.
      {{"--strength2=0.00009"}, "'0.00009'"},
      {{"--alpha=3"}, "'3'"},
      {{"--alpha=0"}, "'0'"},
      {{"--alpha"}, "'--alpha'"},
      {{"--depth=12"}, "'12'"},
      // The first bad option is the one named.
      {{"--directx", "--nope", "--alpha=9"}, "'--nope'"},
  };
  for (const RefusedCase& c : cases) {
    const TParsedOptions parsed = ParseOptions(c.Args);
    ASSERT_TRUE(parsed.Error) << c.Args[0];
    EXPECT_NE(parsed.Error->find(c.Named), std::string::npos) << *parsed.Error;
    EXPECT_EQ(parsed.Error->find('\n'), std::string::npos);
    EXPECT_EQ(parsed.Error->rfind("quorvel: ", 0), 0u);
  }
}

TEST(ParseOptions, StrengthIsTheSingleNearestTheDecimal) {
  struct {
    const char* Text;
    float Value;
  } const cases[] = {
      {"0", 0.0f}, {"0.0", 0.0f}, {"1", 1.0f}, {"1.", 1.0f}, {"16", 16.0f}, {"16.000", 16.0f}, {"0016", 16.0f},
      {"0.1", 0.1f}, {"0.3", 0.3f}, {"2.5", 2.5f}, {"15.9999999999", 16.0f}, {"0.0001", 0.0001f},
      {"0.000000", 0.0f},
      // Halfway between two singles (1 + 2^-24): ties to even, 1.
      {"1.000000059604644775390625", 1.0f},
      // Just above halfway: the next single up.
      {"1.000000059604644775390626", 1.00000012f},
  };
  for (const auto& c : cases) {
    const std::optional<float> s = ReadStrength(c.Text);
    ASSERT_TRUE(s) << c.Text;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*s), std::bit_cast<std::uint32_t>(c.Value)) << c.Text;
  }
}

// The whole program: the option is taken off before the count, an error ends
// it with code 2 and one line, without a window or a job.
TEST(Options, ProgramRefusesWithCodeTwoAndOneLine) {
  ScratchFolder f;
  const Outcome o = RunProgram({"--strength2=17", "a.png", "b.png", "out.png"}, f.Path());
  EXPECT_EQ(o.ExitCode, 2);
  EXPECT_EQ(o.Output, "quorvel: bad value '17' for --strength2 (a decimal number, 0 or from 0.0001 to 16) (see quorvel --help)\n");
  EXPECT_FALSE(std::filesystem::exists(f.Path() / "out.png"));
}

TEST(Options, CountIsTakenAfterTheOptions) {
  ScratchFolder f;
  // Three arguments with the option, two without: the window, and there is no display.
  const Outcome window = RunProgram({"--directx2", "a.png", "b.png"}, f.Path());
  EXPECT_EQ(window.ExitCode, 1);
  EXPECT_EQ(window.Output.rfind("quorvel: no display to open the window on", 0), 0u) << window.Output;
  // A batch job (which fails on its missing maps) after "--".
  const Outcome batch = RunProgram({"--", "missing1.png", "missing2.png", "out.png"}, f.Path());
  EXPECT_EQ(batch.ExitCode, 1);
  EXPECT_EQ(batch.Output.find("no display"), std::string::npos) << batch.Output;
}

TEST(Options, HelpListsEveryOption) {
  ScratchFolder f;
  const Outcome o = RunProgram({"--help"}, f.Path());
  EXPECT_EQ(o.ExitCode, 0);
  for (const char* option : {"--directx1", "--directx2", "--directx-result", "--directx\n", "--strength1=S",
                             "--strength2=S", "--alpha=1", "--alpha=2", "--depth=8", "--depth=16", "(-- ends them)"})
    EXPECT_NE(o.Output.find(option), std::string::npos) << option;
}

}  // namespace
