#pragma once
// The busy pointer over the window while a command runs long, as in other Qt
// programs. Commands run in the GUI thread, so no timer fires while they work:
// the pointer is set at a command's start when its work is known to be large,
// and at each later step it reports once BusyPointerDelay has passed.
#include <chrono>

inline constexpr std::chrono::milliseconds BusyPointerDelay{250};

// Pixels (of a map to repair, merge or save, or the bytes of a file to load)
// from which a command is expected to take longer than the delay.
inline constexpr long long LongWorkPixels = 2048LL * 2048;
inline constexpr long long LongLoadBytes = 8LL << 20;

class TBusyPointer {
public:
  TBusyPointer();
  // Restores the pointer if it was set.
  ~TBusyPointer();
  TBusyPointer(const TBusyPointer&) = delete;
  TBusyPointer& operator=(const TBusyPointer&) = delete;

  // The work ahead is known to be long: the pointer changes now.
  void Show();
  // A step of the command: the pointer changes if the delay has passed.
  void Step();
  bool Shown() const { return FShown; }

private:
  std::chrono::steady_clock::time_point FStart;
  bool FShown = false;
};
