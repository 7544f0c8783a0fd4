#pragma once
// The device-independent bitmap picture (.bmp): reader and 32-bit writer.
#include "imagefiles/Graphic.h"

// How the picture's pixels were stored in its file. The decoded pixels always
// sit in Image() as 32-bit colours; the format decides what a writer that
// cares (TGA) may do with them.
enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit };

class TBitmap : public TGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  // A stream holding 0 bytes is an empty picture. A bad signature or planes
  // field gives EInvalidGraphic "Bitmap image is not valid"; a stream that ends
  // inside the file header, info header, colour masks or colour table gives
  // EReadError. Pixel data that ends early leaves the missing pixels black.
  void LoadFromStream(TStream& stream) override;
  // Writes the 32-bit BMP of WriteRaster.
  void SaveToStream(TStream& stream) override;

  TPixelFormat PixelFormat() const { return FPixelFormat; }
  void SetPixelFormat(TPixelFormat format) { FPixelFormat = format; }

  // Takes the other bitmap's pixels, size and pixel format.
  void Assign(const TBitmap& source);

  // The BMP file of a raster: 54 bytes of headers, no colour table, then the
  // rows bottom-up as blue, green, red, alpha. An empty raster writes nothing.
  static void WriteRaster(const TBitmap32& raster, TStream& stream);
  // Its 54 bytes of headers for a width x height raster, which the rows follow;
  // EInvalidGraphic, with nothing written, when the file would be too large.
  static void WriteHeader(int width, int height, TStream& stream);

protected:
  TPixelFormat FPixelFormat = TPixelFormat::pfDevice;
};
