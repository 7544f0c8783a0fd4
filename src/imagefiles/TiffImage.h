#pragma once
// TIFF pictures through libtiff.
//
// Read: the first image of the file, unsigned 8- or 16-bit grey, grey with
// alpha, RGB or RGBA, chunky or planar, in strips or tiles, with any
// compression libtiff decodes. Everything else (palette, CMYK, YCbCr, Lab,
// float or signed samples, other depths) is refused with one fixed ETIFFError
// message per cause. The first extra sample is the alpha channel, whatever
// ExtraSamples calls it; its values are kept as stored (no un-premultiplying).
// The Orientation tag is not applied: rows are taken top row first.
//
// Write: 16-bit RGB, or RGBA when asked, little-endian, Deflate compression
// with the horizontal predictor, in strips compressed on every core.
#include <cstdint>
#include <string>

#include "imagefiles/Graphic.h"
#include "platform/Bitmap64.h"
#include "platform/Exceptions.h"

// The TIFF reader's and writer's refusals, each with its one fixed message.
class ETIFFError : public Exception {
public:
  using Exception::Exception;
};

// What a read TIFF held, beside its pixels.
struct TTiffInfo {
  int BitsPerSample = 0;  // 8 or 16; 0 for an empty file
  bool HasAlpha = false;  // the file had a fourth (or second, for grey) channel
};

// Reads a TIFF from the stream's current position into a deep raster: 16-bit
// samples as they are, 8-bit ones widened by 257; grey becomes red = green =
// blue; no alpha channel gives alpha 65535. A stream of 0 bytes gives an empty
// raster. The raster changes only when the whole image was decoded. Passes
// the pixel gate (TBitmap32::CheckSize) before anything large is allocated.
TTiffInfo ReadTiff(TStream& stream, TBitmap64& raster);
// The same into an 8-bit raster: every channel narrowed to its nearest 8-bit
// value (Narrow16), so 8-bit files keep their exact values.
TTiffInfo ReadTiff(TStream& stream, TBitmap32& raster);
// Opens the file for reading (EFOpenError "Cannot open file <name>") and reads it.
TTiffInfo LoadTiffFile(const std::string& fileName, TBitmap64& raster);

// Writes the raster as a 16-bit RGB TIFF, or RGBA with withAlpha, at the
// stream's current position (which the file's offsets count from). An empty
// raster writes nothing (a 0-byte file, as BMP and JPEG do). The bytes depend
// on the pixels alone. Write failures of the stream pass through as they are
// (EWriteError "Stream write error").
void WriteTiff(const TBitmap64& raster, TStream& stream, bool withAlpha);
// The same of an 8-bit raster, every channel widened by 257 as it is written
// (no widened copy is held).
void WriteTiff(const TBitmap32& raster, TStream& stream, bool withAlpha);
// WriteTiff through SaveMapToFile's file handling: a temporary file beside
// the target, renamed over it only once complete.
void SaveDeepMapToTiff(const TBitmap64& raster, const std::string& fileName, bool withAlpha);

class TTIFFImage : public TGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  // ReadTiff into Image(), narrowed to 8 bits; alpha is the file's (narrowed),
  // 255 without an alpha channel.
  void LoadFromStream(TStream& stream) override;
  // Image() written as 16-bit RGB, widened by 257.
  void SaveToStream(TStream& stream) override;
  const TTiffInfo& Info() const { return FInfo; }

  // Refusals: the largest tile side accepted beyond the image's own size
  // (rounded up to the 16 the format asks tiles to be multiples of), and how
  // many samples a pixel may carry.
  static constexpr std::int64_t TileSlack = 16;
  static constexpr int MaxSamplesPerPixel = 8;

private:
  TTiffInfo FInfo;
};
