#pragma once
// The picture-format registry and the two operations that move maps between
// files and rasters.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "imagefiles/Graphic.h"

struct TFileFormat {
  std::string Extension;  // lower case, no dot
  std::string Description;
  const TGraphicClass* GraphicClass;
};

class TFileFormatsList {
public:
  void Add(std::string_view extension, std::string description, const TGraphicClass* graphicClass);
  // The class of the newest entry whose extension equals ext, letter case ignored.
  const TGraphicClass* FindExt(std::string_view ext) const;
  // Removes every entry whose class is graphicClass or derives from it.
  void Remove(const TGraphicClass* graphicClass);
  const std::vector<TFileFormat>& Entries() const { return FEntries; }
  // The picture dialogs' file-type list.
  std::string Filter() const;

private:
  std::vector<TFileFormat> FEntries;
};

// The registry, filled on first use with its eight entries:
// wmf, emf, ico, bmp, png, jpeg, jpg, tga.
TFileFormatsList& FileFormats();

std::string PictureFormatFilter();

// The extension of a file name: its final path component from the last full
// stop on, the stop included; empty without one.
std::string ExtractFileExt(std::string_view fileName);

// Fills the raster from a picture file chosen by extension. On any failure the
// raster is left exactly as it was.
void LoadMapFromFile(TBitmap32& raster, const std::string& fileName);

// Same, from bytes in memory; ext is the extension that chooses the class
// ("png", "ico", ...). Used for the pictures built into the program.
void LoadMapFromMemory(TBitmap32& raster, const void* data, std::size_t size, std::string_view ext);

// Writes the raster in the format that the lower-cased extension selects:
// ".jpg" JPEG, ".png" PNG, ".tga" TGA, anything else BMP.
void SaveMapToFile(const TBitmap32& raster, const std::string& fileName);

// The file handling of SaveMapToFile around any writer: write gets a stream on
// a new file beside the target, which replaces the target only once complete.
// A FIFO or device target is written directly; where the folder forbids
// renaming, a writable target is written in place (not atomic).
// EFCreateError "Cannot create file <name>" when the target can be neither
// replaced nor written (before write runs, except when the final rename
// fails without such a way out).
void SaveFileSafely(const std::string& fileName, const std::function<void(TStream&)>& write);
