#pragma once
// Saving a map: the format from the file name, and the file handling that
// keeps an existing file whole until its replacement is complete.
#include <functional>
#include <string>

#include "platform/Bitmap32.h"
#include "platform/CombineSettings.h"
#include "platform/Streams.h"

enum class TSaveFormat { Bmp, Jpeg, Png, Tga, Tiff };

// The format that the lower-cased extension selects: ".jpg" JPEG, ".png" PNG,
// ".tga" TGA, ".tif" and ".tiff" TIFF (16-bit RGB, the raster widened),
// anything else BMP.
TSaveFormat SaveFormatFor(const std::string& fileName);

// Writes the raster in the format SaveFormatFor selects.
void SaveMapToFile(const TBitmap32& raster, const std::string& fileName);

// What a combined result written under fileName can hold beside its colour,
// the one place that decides it from the extension and the settings.
struct TResultHolds {
  // The raster's alpha is written: an alpha source is chosen and the format
  // has alpha (PNG as 8-bit RGBA, TIFF as 16-bit RGBA, TGA and BMP their
  // alpha bytes; JPEG none).
  bool Alpha = false;
  int Depth = 8;  // bits a channel
};
TResultHolds ResultFileHolds(const std::string& fileName, const TCombineSettings& settings);

// SaveMapToFile for a result: with holds.Alpha a PNG or TIFF is written as RGBA.
void SaveMapToFile(const TBitmap32& raster, const std::string& fileName, const TResultHolds& holds);

// The file handling of SaveMapToFile around any writer: write gets a stream on
// a new file beside the target, which replaces the target only once complete.
// A FIFO or device target is written directly; where the folder forbids
// renaming, a writable target is written in place once the whole result is
// written elsewhere and room for it is reserved (not atomic beyond that).
// EFCreateError "Cannot create file <name>" when the target can be neither
// replaced nor written (before write runs, except when the final rename
// fails without such a way out).
void SaveFileSafely(const std::string& fileName, const std::function<void(TStream&)>& write);
