#pragma once
// Truevision TGA pictures: types 0, 2 and 10 at 24 and 32 bits per pixel.
#include "imagefiles/Bitmap.h"

class TTGAImage : public TBitmap {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  // Fails with ETGAException for a colour map, a depth other than 24 or 32, or
  // an image type other than 0, 2 or 10. Data that ends early is not reported:
  // the pixels it never reaches are black.
  void LoadFromStream(TStream& stream) override;
  // Writes an uncompressed bottom-up TGA at the picture's depth; a picture of
  // neither 24 nor 32 bits fails with "Unsupported Bitmap format".
  void SaveToStream(TStream& stream) override;

  // The 32-bit uncompressed TGA of a raster; an empty raster writes the header alone.
  static void WriteRaster(const TBitmap32& raster, TStream& stream);
};
