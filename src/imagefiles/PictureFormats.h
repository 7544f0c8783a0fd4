#pragma once
// The picture-format registry and loading a map from a picture file; saving
// is SaveMap.h's.
#include <cstdint>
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
  // The picture dialogs' file-type list: the entries from the newest to the
  // oldest, except that entries added after MarkLaterAdditions come last, in
  // the order they were added, so that the list the first ones made keeps its
  // order.
  std::string Filter() const;
  void MarkLaterAdditions() { FLaterFrom = FEntries.size(); }

private:
  std::vector<TFileFormat> FEntries;
  std::size_t FLaterFrom = SIZE_MAX;
};

// The registry, filled on first use with its eight entries:
// wmf, emf, ico, bmp, png, jpeg, jpg, tga; then tif and tiff.
TFileFormatsList& FileFormats();

std::string PictureFormatFilter();

// The extension of a file name: its final path component from the last full
// stop on, the stop included; empty without one.
std::string ExtractFileExt(std::string_view fileName);

// The text with A to Z made lower case and every other byte kept: how
// extensions are compared, whatever the user's locale.
std::string LowerAscii(std::string_view text);

// Fills the raster from a picture file chosen by extension. On any failure the
// raster is left exactly as it was.
void LoadMapFromFile(TBitmap32& raster, const std::string& fileName);
// The same, also taking the file's own alpha into alpha, one byte a pixel in
// the raster's order, where the file has an alpha channel (PNG with alpha or
// tRNS, 32-bit TGA and BMP whose alpha bytes are not all 0, icons and
// metafiles); empty where it has none. The raster is as the plain load leaves it.
void LoadMapFromFile(TBitmap32& raster, const std::string& fileName, std::vector<std::uint8_t>& alpha);

// Same, from bytes in memory; ext is the extension that chooses the class
// ("png", "ico", ...). Used for the pictures built into the program.
void LoadMapFromMemory(TBitmap32& raster, const void* data, std::size_t size, std::string_view ext);
