// The bash completion: which argument is being completed decides between the
// maps the registry reads, the results it writes and "/d".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "app/CommandLine.h"
#include "imagefiles/PictureFormats.h"

namespace {

// The completion script is found in the source tree's packaging folder, reached relative to the
// test data folder.
constexpr const char* CompletionFile = QUORVEL_TESTDATA "/../../packaging/quorvel.bash-completion";

std::string Quoted(const std::string& s) {
  std::string q = "'";
  // Each embedded quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// What the completion offers for the words typed, the last being completed.
std::set<std::string> Complete(const std::filesystem::path& folder, const std::vector<std::string>& words) {
  // The script sources the completion and fills COMP_WORDS with the typed words. COMP_CWORD is the
  // last word's index, so {"quorvel", ""} gives 1. It then calls _quorvel and prints each
  // COMPREPLY entry on its own line.
  std::string script = "source " + Quoted(CompletionFile) + " && COMP_WORDS=(";
  for (const std::string& w : words) script += Quoted(w) + " ";
  script += ") && COMP_CWORD=" + std::to_string(words.size() - 1) +
            " && { _quorvel; for r in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$r\"; done; }";
  // The script is quoted once more to form a single argument to bash -c. The cd makes file names
  // complete relative to the folder, and --norc --noprofile keep the user's shell settings out.
  const std::string command = "cd " + Quoted(folder.string()) + " && bash --norc --noprofile -c " + Quoted(script);
  // pclose closes the pipe and waits for the shell. If popen returns null, the loop below reads
  // nothing and the result is an empty set.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::set<std::string> offered;
  std::string line;
  // printf ends every reply with a newline, so each reply becomes one set entry, and duplicate
  // replies collapse into one.
  for (int c; pipe && (c = std::fgetc(pipe.get())) != EOF;) {
    if (c != '\n') {
      line += char(c);
    } else {
      offered.insert(line);
      line.clear();
    }
  }
  return offered;
}

std::string Upper(std::string s) {
  // toupper is given unsigned char values, because passing a negative char to it is undefined.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return s;
}

class CompletionTest : public testing::Test {
protected:
  void SetUp() override {
    // A picture of every extension the registry reads, in both letter cases,
    // beside files it does not read and a folder.
    for (const TFileFormat& format : FileFormats().Entries()) {
      // The extension "png", for instance, yields both "pic.png" and "PIC.PNG".
      for (const std::string& name : {"pic." + format.Extension, "PIC." + Upper(format.Extension)}) {
        Touch(name);
        Maps.insert(name);
        const auto& written = WrittenExtensions();
        // A name is expected for the result argument only if the program also writes its
        // extension.
        if (std::find(written.begin(), written.end(), format.Extension) != written.end()) Results.insert(name);
      }
    }
    // These must never be offered: an extension that is not read, a name that is an extension
    // without a dot, and a name with no extension.
    for (const char* name : {"notes.txt", "pic.jpe", "png", "README"}) Touch(name);
    // A folder whose name ends like a picture is expected among both the maps and the results.
    std::filesystem::create_directory(F.Path() / "maps.png");
    Maps.insert("maps.png");
    Results.insert("maps.png");
  }
  void Touch(const std::string& name) { std::ofstream(F.File(name)) << "x"; }

  ScratchFolder F;
  std::set<std::string> Maps, Results;
};

TEST_F(CompletionTest, EachArgumentCompletesToWhatItTakes) {
  const std::set<std::string> option{"/d"}, none;
  const struct {
    std::vector<std::string> words;
    // This holds a reference to the fixture's Maps or Results, or to one of the two local sets
    // above.
    const std::set<std::string>& offered;
  } cases[] = {
      {{"quorvel", ""}, Maps},
      {{"quorvel", "a.png", ""}, Maps},
      {{"quorvel", "a.png", "b.png", ""}, Results},
      {{"quorvel", "a.png", "b.png", "c.png", ""}, option},
      {{"quorvel", "a.png", "b.png", "c.png", "/d", ""}, none},
      {{"quorvel", "30", ""}, Maps},
      {{"quorvel", "30", "a.png", ""}, Maps},
      {{"quorvel", "2,5e1", "a.png", "b.png", ""}, Results},
      {{"quorvel", "30", "a.png", "b.png", "c.png", ""}, none},
      // -1 is a file name, so the plain form.
      {{"quorvel", "-1", "a.png", "b.png", ""}, option},
      {{"quorvel", "-1.0", "a.png", ""}, Results},
      // Empty arguments are not counted.
      {{"quorvel", "a.png", "", "b.png", ""}, Results},
  };
  for (const auto& c : cases) {
    std::string typed;
    // Brackets show each word, empty ones included, as in [quorvel][a.png][].
    for (const std::string& w : c.words) typed += "[" + w + "]";
    EXPECT_EQ(Complete(F.Path(), c.words), c.offered) << typed;
  }
}

TEST_F(CompletionTest, ThePartTypedNarrowsTheChoice) {
  // Completion keeps the letter case typed, so "PIC.J" offers only the upper-case names and never
  // pic.jpe.
  EXPECT_EQ(Complete(F.Path(), {"quorvel", "PIC.J"}), (std::set<std::string>{"PIC.JPEG", "PIC.JPG"}));
  EXPECT_EQ(Complete(F.Path(), {"quorvel", "a.png", "b.png", "c.png", "/"}), (std::set<std::string>{"/d"}));
  EXPECT_EQ(Complete(F.Path(), {"quorvel", "--v"}), (std::set<std::string>{"--version"}));
  // A single dash offers only the two information options.
  EXPECT_EQ(Complete(F.Path(), {"quorvel", "-"}), (std::set<std::string>{"--help", "--version"}));
}

// Leading options are not counted as arguments, and "--" ends them; values
// complete after "=", whether bash split the word there or not.
TEST_F(CompletionTest, OptionsLeadAndAreNotCounted) {
  const std::set<std::string> option{"/d"};
  const struct {
    std::vector<std::string> words;
    // These sets are held by value because several cases give literal sets of option values.
    std::set<std::string> offered;
  } cases[] = {
      {{"quorvel", "--directx2", ""}, Maps},
      {{"quorvel", "--directx", "--alpha=1", "a.png", "b.png", ""}, Results},
      {{"quorvel", "--alpha", "=", "2", "a.png", "b.png", ""}, Results},
      {{"quorvel", "--strength2=0.5", "a.png", "b.png", "c.png", ""}, option},
      {{"quorvel", "--", "--directx", ""}, Maps},
      {{"quorvel", "--", "a.png", "b.png", ""}, Results},
      {{"quorvel", "--alpha="}, {"1", "2"}},
      {{"quorvel", "--depth", "=", ""}, {"8", "16"}},
      {{"quorvel", "--alpha", "="}, {"1", "2"}},
      {{"quorvel", "--dir"}, {"--directx1", "--directx2", "--directx-result", "--directx"}},
      {{"quorvel", "--directx", "--st"}, {"--strength1=", "--strength2="}},
  };
  for (const auto& c : cases) {
    std::string typed;
    for (const std::string& w : c.words) typed += "[" + w + "]";
    EXPECT_EQ(Complete(F.Path(), c.words), c.offered) << typed;
  }
}

}  // namespace
