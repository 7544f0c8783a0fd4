#pragma once
// The busy pointer over the window while a command runs long, as in other Qt
// programs. Commands run in the GUI thread, so no timer fires while they work.
// Work that touches no widget (reading or writing a file) runs on a helper
// thread while the GUI thread waits, and the pointer changes once
// BusyPointerDelay has passed. Repairing and merging paint on the way, so they
// stay on the GUI thread: the pointer is set at their start when the map is
// large, and at each later step they report once the delay has passed.
#include <chrono>
#include <functional>

inline constexpr std::chrono::milliseconds BusyPointerDelay{250};

// The map size from which a repair or merge is expected to take longer than
// the delay: a 4096² merge with repair costs about a second of processor time
// (a 2048² one a quarter of that), so on four cores it takes about the delay
// from half that size on.
inline constexpr long long LongWorkPixels = 4096LL * 2048;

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
  // Runs work on a helper thread and waits for it, showing the pointer once
  // the delay has passed; work's exception is thrown here. Nothing else runs
  // on the GUI thread meanwhile, as when the work ran on it.
  void Wait(const std::function<void()>& work);
  bool Shown() const { return FShown; }

private:
  std::chrono::steady_clock::time_point FStart;
  bool FShown = false;
};
