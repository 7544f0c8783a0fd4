#pragma once
// The batch job's deep path: maps of 16 bits a channel from the files to the
// result, for a result that can hold them.
#include <exception>
#include <string>

#include "normalmath/DeepMaps.h"

struct TDeepJob {
  std::string Map1, Map2, Result;
  bool Repair = false;
  float Cutoff = 30;
  // A cutoff that could not be read: it fails after both loads, before any repair.
  std::exception_ptr CutoffFailure;
  TDeepCombineOptions Options;
  // Where the result's alpha comes from: 0 opaque, 1 map one's, 2 map two's.
  int AlphaFrom = 0;
};

// Whether a result of this name is made on the deep path: a TIFF, or a PNG
// when depth (the command line's --depth) is 16.
bool DeepResult(const std::string& fileName, int depth = 8);

// Loads both maps deep (at the same time; map one's failure first), repairs
// each on its loading thread when asked, combines and saves the result with
// SaveDeepMapToFile. The steps fail as the 8-bit job's do, in its order. At
// most three deep rasters are held at once.
void RunDeepJob(const TDeepJob& job);
