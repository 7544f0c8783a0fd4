#pragma once
// The batch job's stage times, for finding where its time goes: when the
// environment variable QUORVEL_STAGE_TIMES names a file, each step records when
// it ran and on which thread, and the job writes one line per stage to that
// file at its end. Unset (or empty), nothing is recorded or written, and the
// only cost is one test of a flag per step.
#include <mutex>
#include <string>

// Whether stage times are recorded (the variable is read once).
bool StageTimesOn();

// Milliseconds since StartStageClock (or since the first reading).
double StageClockMs();
void StartStageClock();

// A moment on the stage clock with the calling thread's processor time then
// (both in milliseconds): on a shared machine a thread may be busy with a
// stage for much longer than it ran.
struct TStageMark {
  double Wall = 0, Cpu = 0;
};
TStageMark StageMark();

// The processor time of every thread of the process, in milliseconds.
double ProcessCpuMs();

// One line: stage, the thread's name, the first start and last end of the
// stage's work on that thread, the time it was busy with it in all, and the
// processor time it took.
void RecordStage(const std::string& stage, const std::string& thread, double startMs, double endMs, double busyMs,
                 double cpuMs);

// Writes every recorded line to the named file, stages in the order of their
// start; false when the file could not be written.
bool WriteStageTimes();
const char* StageTimesFile();

// The work of one stage on one thread, in pieces that may be far apart (the
// blocks of a combine): the first start, the last end and the sum, recorded
// when the tally ends. Does nothing when stage times are off. Begin and End
// belong to one thread; Add may come from several (the pieces of a pool of
// threads, whose busy time may then exceed its span).
class TStageTally {
public:
  TStageTally(const char* stage, std::string thread);
  ~TStageTally();
  TStageTally(const TStageTally&) = delete;
  TStageTally& operator=(const TStageTally&) = delete;

  // Opens and closes one piece (no-ops when off).
  void Begin();
  void End();
  // One piece, from start (a StageMark on the same thread) to now.
  void Add(TStageMark start);
  bool On() const { return FOn; }

private:
  const char* FStage;
  std::string FThread;
  bool FOn;
  std::mutex FLock;
  double FFirst = -1, FLast = 0, FBusy = 0, FCpu = 0;
  TStageMark FOpened;
};

// A tally of one piece: the scope.
class TStageScope {
public:
  TStageScope(const char* stage, std::string thread) : FTally(stage, std::move(thread)) { FTally.Begin(); }
  ~TStageScope() { FTally.End(); }

private:
  TStageTally FTally;
};
