#include "ui/DisplayStart.h"

#include <unistd.h>

#include <QScreen>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct HeldMessage {
  QtMsgType Type;
  QString Category;
  QString Text;
};

// The state of the one start in progress; a message handler has no user data.
std::mutex StartMutex;
GiveUp StartGiveUp = nullptr;
QtMessageHandler PreviousHandler = nullptr;
std::vector<HeldMessage> Held;

std::string PlatformReason() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const std::string display = NamedDisplay();
  if (!platform.isEmpty()) return "the display platform \"" + platform.toStdString() + "\" could not start";
  if (display.empty()) return "neither DISPLAY nor WAYLAND_DISPLAY is set";
  return "cannot connect to " + display;
}

[[noreturn]] void Quit(const std::string& reason) {
  if (StartGiveUp) StartGiveUp(reason);
  std::fflush(stdout);
  std::fflush(stderr);
  // Not exit(): the application object is half made, and its static
  // destructors must not run.
  _exit(1);
}

// Qt says this whenever it makes its own runtime folder in /tmp for want of
// XDG_RUNTIME_DIR (as for root outside a login session), which is all that
// this program needs of one: the user has nothing to do about it.
bool IsRuntimeFolderNotice(const QString& text) {
  return text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"));
}

// Passes every message on to the handler that was there before the start, but
// the notice above.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (IsRuntimeFolderNotice(text)) return;
  if (PreviousHandler) PreviousHandler(type, context, text);
}

void HoldingHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  // Qt's fatal message ends in abort() once this returns, so it never returns.
  if (type == QtFatalMsg) Quit(PlatformReason());
  if (IsRuntimeFolderNotice(text)) return;
  std::lock_guard lock(StartMutex);
  Held.push_back({type, QString::fromUtf8(context.category ? context.category : ""), text});
}

// Ends the process when the start takes too long: a display that accepts the
// connection and never answers would otherwise hold it for ever.
class Watchdog {
public:
  Watchdog()
      : FThread([this] {
          std::unique_lock lock(FMutex);
          if (!FDone.wait_for(lock, std::chrono::seconds(DisplayAnswerSeconds), [this] { return FDisarmed; }))
            Quit((NamedDisplay().empty() ? std::string("the display") : NamedDisplay()) + " did not answer within " +
                 std::to_string(DisplayAnswerSeconds) + " seconds");
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(FMutex);
      FDisarmed = true;
    }
    FDone.notify_one();
    FThread.join();
  }

private:
  std::mutex FMutex;
  std::condition_variable FDone;
  bool FDisarmed = false;
  std::thread FThread;
};

}  // namespace

std::string NamedDisplay() {
  std::string named;
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const QByteArray value = qgetenv(name);
    if (value.isEmpty()) continue;
    if (!named.empty()) named += ", ";
    named += std::string(name) + "=" + value.toStdString();
  }
  return named;
}

std::unique_ptr<QApplication> StartApplicationOrExit(int& argc, char** argv, GiveUp giveUp,
                                                     const char* quietFallback) {
  StartGiveUp = giveUp;
  Held.clear();
  if (const QtMessageHandler before = qInstallMessageHandler(HoldingHandler); before != QuietHandler)
    PreviousHandler = before;
  std::unique_ptr<QApplication> app;
  {
    Watchdog watchdog;
    app = std::make_unique<QApplication>(argc, argv);
  }
  qInstallMessageHandler(QuietHandler);
  std::vector<HeldMessage> held;
  {
    std::lock_guard lock(StartMutex);
    held.swap(Held);
  }
  // Some platforms start with nothing to show a window on: linuxfb without a
  // framebuffer, vkkhrdisplay (Vulkan surfaces only). A window or box there
  // would wait unseen for ever.
  const std::string platform = QGuiApplication::platformName().toStdString();
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen || screen->geometry().isEmpty()) Quit("the display platform \"" + platform + "\" has no screen");
  if (platform == "vkkhrdisplay") Quit("the display platform \"" + platform + "\" shows no windows but Vulkan's");
  if (!(quietFallback && QGuiApplication::platformName() == QLatin1String(quietFallback))) {
    for (const HeldMessage& m : held) {
      const QByteArray category = m.Category.toUtf8();
      QMessageLogContext context(nullptr, 0, nullptr, category.isEmpty() ? nullptr : category.constData());
      qt_message_output(m.Type, context, m.Text);
    }
  }
  return app;
}
