#pragma once
// Starting Qt's GUI application without letting Qt end the process. Qt aborts
// (signal 6, with advice to reinstall) when no platform can start, and waits for
// ever on a display that accepts the connection but never answers.
#include <QApplication>
#include <memory>
#include <string>

// The display the environment names, for messages: "DISPLAY=:0", or "" when
// neither DISPLAY nor WAYLAND_DISPLAY is set.
std::string NamedDisplay();

// How long the platform may take to start before the display counts as lost.
inline constexpr int DisplayAnswerSeconds = 10;

// Creates the application on the platform QT_QPA_PLATFORM names (Qt's default
// when unset). When no platform starts, or none within DisplayAnswerSeconds,
// giveUp is called with the reason and the process exits with code 1.
// Qt's own messages during the start are held back; they are passed on when a
// platform started, except when it is quietFallback (e.g. "offscreen").
using GiveUp = void (*)(const std::string& reason);
std::unique_ptr<QApplication> StartApplicationOrExit(int& argc, char** argv, GiveUp giveUp,
                                                     const char* quietFallback = nullptr);
