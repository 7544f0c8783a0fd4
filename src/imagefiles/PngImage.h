#pragma once
// Portable Network Graphics: a chunk reader over zlib's inflate and the 8-bit
// RGB writer that maps are saved with.
#include "imagefiles/Graphic.h"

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
};
