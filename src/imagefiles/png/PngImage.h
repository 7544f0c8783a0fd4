#pragma once
// Portable Network Graphics: a chunk reader over libdeflate and zlib and the 8-bit
// RGB writer that maps are saved with.
#include <cstdint>
#include <memory>

#include "imagefiles/Graphic.h"
#include "platform/Bitmap64.h"

class TPNGObject : public TGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  // Decodes the whole file into Image(): red, green and blue as stored (after
  // the gAMA rule), alpha 255. Transparency is validated but never composed.
  void LoadFromStream(TStream& stream) override;
  // Set before loading to keep the picture's transparency in Image()'s alpha
  // (its alpha channel, tRNS palette alphas, the tRNS colour at alpha 0)
  // instead of 255: icons draw their PNG images with it.
  bool KeepAlpha = false;
  void SaveToStream(TStream& stream) override { WriteRaster(FImage, stream); }

  // Signature, IHDR (8-bit RGB), IDAT chunks of 65535 bytes with the remainder
  // last, IEND. Every row uses the Sub filter; one zlib stream at level 7.
  // An empty raster is refused before anything is written.
  static void WriteRaster(const TBitmap32& raster, TStream& stream);

  // Deep maps. LoadDeep decodes into a deep raster: 16-bit samples whole
  // (through the gamma rule at 16 bits), fewer bits as the 8-bit decoding
  // gives them, widened by 257. keepAlpha as for KeepAlpha. On failure the
  // raster is left as it was. Returns the file's bit depth.
  static int LoadDeep(TStream& stream, TBitmap64& raster, bool keepAlpha = false);
  // As WriteRaster, at 16 bits a channel: RGB, or RGBA when alpha.
  static void WriteDeep(const TBitmap64& raster, TStream& stream, bool alpha = false);
  // As WriteRaster, as 8-bit RGBA (colour type 6) when withAlpha, alpha from the raster's alpha.
  static void WriteRaster(const TBitmap32& raster, TStream& stream, bool withAlpha);

  // Loading: the file's alpha (its alpha channel or tRNS transparency) taken
  // out as a plane, Image() keeping alpha 255 as without it.
  void KeepFileAlpha() override { KeepAlpha = true; }
  bool TakeFileAlpha(std::vector<std::uint8_t>& plane) override;

private:
  bool FHasTransparency = false;
};

// Whether the reader may inflate a sound image's stream whole (libdeflate)
// rather than chunk by chunk (zlib); on unless a test turns it off to compare
// the two, which must give the same results.
bool PngWholeBuffersAllowed();
void AllowPngWholeBuffers(bool allow);
// How many streams the reader has inflated whole so far, in this process: the
// tests tell by it which way a file was read.
std::uint64_t PngStreamsInflatedWhole();

// The same PNG writer fed row by row from the top, so that a caller can hand
// over rows as they are made instead of a whole raster. The bytes equal
// WriteRaster's for the same rows.
class TPngRowWriter {
public:
  // Writes the signature and IHDR. width and height must be positive.
  TPngRowWriter(TStream& stream, int width, int height);
  // An 8-bit writer of RGBA rows (colour type 6) when withAlpha.
  TPngRowWriter(TStream& stream, int width, int height, bool withAlpha);
  // A writer of bitDepth 16 (RGB, or RGBA with withAlpha), fed with WritePixels64.
  TPngRowWriter(TStream& stream, int width, int height, bool withAlpha, int bitDepth);
  ~TPngRowWriter();
  TPngRowWriter(const TPngRowWriter&) = delete;
  TPngRowWriter& operator=(const TPngRowWriter&) = delete;

  // count rows of width pixels each, one after the other in memory.
  void WriteRows(const TColor32* rows, int count);
  // The next count pixels in row order: they may start and end anywhere in a row.
  void WritePixels(const TColor32* pixels, std::int64_t count);
  void WritePixels64(const TColor64* pixels, std::int64_t count);
  // After the last row: the end of the zlib stream, the last IDAT and IEND.
  void Finish();

private:
  void WriteHeader(TStream& stream, int width, int height, int bitDepth, int colorType);
  struct State;
  std::unique_ptr<State> F;
};
