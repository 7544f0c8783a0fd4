/*
 * Collects timing lines for named stages in one process-wide recorder and writes them out to the
 * file named by the environment. A TStageTally adds up the pieces of its stage from StageMark to
 * Add under its own lock, and when destroyed hands one line to RecordStage, which appends it under
 * the recorder's mutex. WriteStageTimes copies the lines, sorts them by start and writes one text
 * line each. All times are milliseconds; wall times count from the recorder's origin.
 */
#include "platform/StageTimes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

namespace {

struct Line {
  std::string Stage, Thread;
  double Start, End, Busy, Cpu;
};

// Converts the clock's seconds and nanoseconds to milliseconds; for example, 2 s and 500000 ns
// give 2000.5.
double CpuMs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

struct Recorder {
  std::mutex Lock;
  std::vector<Line> Lines;
  // Holds a raw steady_clock tick count, set when the recorder is first used; it is atomic so that
  // StartStageClock can reset it while other threads read the clock.
  std::atomic<std::int64_t> Origin{std::chrono::steady_clock::now().time_since_epoch().count()};
};

Recorder& TheRecorder() {
  static Recorder recorder;
  return recorder;
}

}  // namespace

const char* StageTimesFile() {
  // The lambda runs once, at the first call, so later changes to the environment are not seen; an
  // empty value counts as unset.
  static const char* file = [] {
    const char* value = std::getenv("QUORVEL_STAGE_TIMES");
    return value && *value ? value : nullptr;
  }();
  return file;
}

bool StageTimesOn() { return StageTimesFile() != nullptr; }

void StartStageClock() {
  TheRecorder().Origin.store(std::chrono::steady_clock::now().time_since_epoch().count());
}

double StageClockMs() {
  const std::chrono::steady_clock::duration since(std::chrono::steady_clock::now().time_since_epoch().count() -
                                                  TheRecorder().Origin.load());
  return std::chrono::duration<double, std::milli>(since).count();
}

// The wall clock first, so that a piece's processor time, read last at its
// start and first at its end (Add), lies within its wall time: reading the
// thread's processor clock is a system call of a few microseconds.
TStageMark StageMark() {
  const double wall = StageClockMs();
  return {wall, CpuMs(CLOCK_THREAD_CPUTIME_ID)};
}

double ProcessCpuMs() { return CpuMs(CLOCK_PROCESS_CPUTIME_ID); }

void RecordStage(const std::string& stage, const std::string& thread, double startMs, double endMs, double busyMs,
                 double cpuMs) {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> guard(r.Lock);
  r.Lines.push_back({stage, thread, startMs, endMs, busyMs, cpuMs});
}

bool WriteStageTimes() {
  Recorder& r = TheRecorder();
  std::vector<Line> lines;
  {
    std::lock_guard<std::mutex> guard(r.Lock);
    // Copies the lines so that the file is written without holding the lock that RecordStage
    // needs.
    lines = r.Lines;
  }
  // Stable, so lines with equal starts keep the order in which they were recorded.
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.Start < b.Start; });
  std::FILE* f = std::fopen(StageTimesFile(), "w");
  if (!f) return false;
  for (const Line& l : lines)
    std::fprintf(f, "stage=%s thread=%s start=%.3f end=%.3f busy=%.3f cpu=%.3f\n", l.Stage.c_str(), l.Thread.c_str(),
                 l.Start, l.End, l.Busy, l.Cpu);
  // A failed write that was only buffered shows up as a failed fclose.
  return std::fclose(f) == 0;
}

TStageTally::TStageTally(const char* stage, std::string thread)
    : FStage(stage), FThread(std::move(thread)), FOn(StageTimesOn()) {}

TStageTally::~TStageTally() {
  // FFirst stays negative until Add has run, so a tally with no pieces records no line.
  if (FOn && FFirst >= 0) RecordStage(FStage, FThread, FFirst, FLast, FBusy, FCpu);
}

void TStageTally::Begin() {
  if (FOn) FOpened = StageMark();
}

void TStageTally::End() {
  if (FOn) Add(FOpened);
}

void TStageTally::Add(TStageMark start) {
  if (!FOn) return;
  TStageMark now;
  now.Cpu = CpuMs(CLOCK_THREAD_CPUTIME_ID);
  now.Wall = StageClockMs();
  // Add may run on several threads at once, so the four sums are changed under the lock.
  std::lock_guard<std::mutex> guard(FLock);
  // Example: pieces from 10 to 15 and from 12 to 20 give first 10, last 20, busy 5 + 8 = 13.
  if (FFirst < 0 || start.Wall < FFirst) FFirst = start.Wall;
  FLast = std::max(FLast, now.Wall);
  FBusy += now.Wall - start.Wall;
  FCpu += now.Cpu - start.Cpu;
}
