#pragma once
// JPEG pictures through libjpeg's classic interface.
#include "imagefiles/Graphic.h"

class TJPEGImage : public TGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  // Reads the rest of the stream and decodes it completely before Image()
  // changes. 0 bytes give an empty picture. Library errors become EJPEG
  // "JPEG error #<code>"; warnings are not failures.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override { WriteRaster(FImage, stream); }

  // Baseline JFIF at quality 100 with the floating-point DCT; an empty raster
  // writes nothing.
  static void WriteRaster(const TBitmap32& raster, TStream& stream);

  // Progressive files with more scans than this are refused: each scan costs a
  // pass over the whole coefficient buffer.
  static constexpr int MaxScans = 500;
};
