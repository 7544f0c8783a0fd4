// Starting without a usable display: the window refuses in a few lines on
// standard error, a "/d" job ends with its own message, and nothing ends by a
// signal, whatever DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM hold.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ProgramRun.h"

namespace {

sockaddr_in LocalDisplayPort(int n) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(6000 + n));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A display number with no X server behind it: no local socket, and nothing
// on its TCP port, where the X library tries next.
std::string AbsentDisplay() {
  for (int n = 250;; ++n) {
    if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) continue;
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = LocalDisplayPort(n);
    const bool listening = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (!listening) return ":" + std::to_string(n);
  }
}

// An X server that accepts connections and never answers: a listening socket
// whose queue the kernel fills while nobody reads it.
class SilentDisplay {
public:
  SilentDisplay() {
    FSocket = socket(AF_INET, SOCK_STREAM, 0);
    for (int n = 150; n < 250 && FName.empty(); ++n) {
      sockaddr_in a = LocalDisplayPort(n);
      if (bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(FSocket, 16) == 0)
        FName = "127.0.0.1:" + std::to_string(n);
    }
  }
  ~SilentDisplay() { close(FSocket); }
  const std::string& Name() const { return FName; }

private:
  int FSocket;
  std::string FName;
};

struct StartCase {
  const char* Name;
  std::vector<std::string> Env;
  const char* Reason;  // in the window's refusal
};

// Without it gtest prints the case's raw bytes, pointers among them, into the
// test's name, which then changes from run to run.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.Name; }

class NoDisplay : public testing::TestWithParam<StartCase> {
protected:
  std::vector<std::string> Env() {
    std::vector<std::string> env = GetParam().Env;
    for (std::string& e : env) {
      if (e == "DISPLAY=absent") e = "DISPLAY=" + AbsentDisplay();
      if (e == "DISPLAY=silent") e = "DISPLAY=" + FSilent.Name();
    }
    return env;
  }
  void ExpectEndedByExit(const Outcome& o) {
    EXPECT_EQ(o.Signal, 0) << o.Output;
    EXPECT_EQ(o.ExitCode, 1) << o.Output;
    EXPECT_EQ(o.Output.find("Reinstalling"), std::string::npos) << o.Output;
  }

  ScratchFolder F;
  SilentDisplay FSilent;
};

const StartCase kCases[] = {
    {"NothingSet", {}, "(neither DISPLAY nor WAYLAND_DISPLAY is set)"},
    {"DisplayWithNoServer", {"DISPLAY=absent"}, "(cannot connect to DISPLAY=:"},
    {"WaylandWithNoServer", {"WAYLAND_DISPLAY=quorvel-test-absent"}, "(cannot connect to WAYLAND_DISPLAY="},
    {"PlatformNonsense", {"QT_QPA_PLATFORM=nonsense"}, "(the display platform \"nonsense\" could not start)"},
    {"PlatformWayland", {"QT_QPA_PLATFORM=wayland"}, "(the display platform \"wayland\" could not start)"},
    {"PlatformXcbNoDisplay", {"QT_QPA_PLATFORM=xcb"}, "(the display platform \"xcb\" could not start)"},
    {"PlatformXcbNoServer", {"QT_QPA_PLATFORM=xcb", "DISPLAY=absent"}, "(the display platform \"xcb\" could not start)"},
    {"DisplayThatNeverAnswers", {"DISPLAY=silent"}, " did not answer within 10 seconds)"},
    // Platforms that start, with nothing to show a window on here.
    {"FramebufferWithoutDevice", {"QT_QPA_PLATFORM=linuxfb:fb=/nonexistent/fb0"}, "(the display platform \"linuxfb\" has no screen)"},
    {"VulkanOnlyPlatform", {"QT_QPA_PLATFORM=vkkhrdisplay"}, "(the display platform \"vkkhrdisplay\" shows no windows but Vulkan's)"},
};

TEST_P(NoDisplay, WindowModeSaysSoAndShowsTheBatchForms) {
  ASSERT_FALSE(FSilent.Name().empty());
  Outcome o = RunProgram({}, F.Path(), "C.UTF-8", Env());
  ExpectEndedByExit(o);
  const std::string first = o.Output.substr(0, o.Output.find('\n'));
  EXPECT_EQ(first.rfind("quorvel: no display to open the window on (", 0), 0u) << o.Output;
  EXPECT_NE(first.find(GetParam().Reason), std::string::npos) << o.Output;
  EXPECT_NE(o.Output.find("\n  quorvel map1 map2 result [/d] "), std::string::npos) << o.Output;
  EXPECT_NE(o.Output.find("\n  quorvel cutoff map1 map2 result "), std::string::npos) << o.Output;
}

TEST_P(NoDisplay, FailureBoxGivesUpQuietly) {
  ASSERT_FALSE(FSilent.Name().empty());
  Outcome o = RunProgram({"missing.bmp", "b.bmp", "out.bmp", "/d"}, F.Path(), "C.UTF-8", Env());
  ExpectEndedByExit(o);
  EXPECT_EQ(o.Output, "quorvel: Cannot open file missing.bmp\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, NoDisplay, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<StartCase>& i) { return i.param.Name; });

}  // namespace

// Without XDG_RUNTIME_DIR (root outside a login session) Qt makes a runtime
// folder of its own and says so; the program has nothing to add, so nothing
// is printed. The window runs until the time limit ends it.
TEST(StartNotices, NoNoticeOfAMissingRuntimeFolder) {
  ScratchFolder f;
  Outcome o = RunProgram({"-c", "env -u XDG_RUNTIME_DIR QT_QPA_PLATFORM=offscreen timeout 3 \"$0\"", QUORVEL_PROGRAM},
                         f.Path(), "C.UTF-8", {}, "/bin/sh");
  EXPECT_EQ(o.ExitCode, 124) << o.Output;  // ended by the time limit, having started
  EXPECT_EQ(o.Output, "");
}
