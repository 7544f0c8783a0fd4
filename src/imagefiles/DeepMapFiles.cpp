/*
 * Loads a map at 16 bits a channel, PNG and TIFF directly and other formats through the 8-bit
 * loader, widened. The load returns whether the file held more than 8 bits a sample. A 64-bit
 * raster saves as TIFF or PNG directly, and any other format is narrowed and goes through the
 * 8-bit saver.
 */
#include "imagefiles/DeepMapFiles.h"

#include "imagefiles/PictureFormats.h"
#include "imagefiles/SaveMap.h"
#include "imagefiles/TiffImage.h"
#include "imagefiles/png/PngImage.h"
#include "platform/Streams.h"

bool LoadDeepMapFromFile(TBitmap64& raster, const std::string& fileName, bool keepAlpha) {
  // The extension is lower-cased, so ".PNG" takes the same path as ".png".
  const std::string ext = LowerAscii(ExtractFileExt(fileName));
  TBitmap64 image;
  bool deep = false;
  if (ext == ".png") {
    TFileStream stream(fileName, TFileStream::fmOpenRead);
    deep = TPNGObject::LoadDeep(stream, image, keepAlpha) > 8;
  } else if (ext == ".tif" || ext == ".tiff") {
    deep = LoadTiffFile(fileName, image).BitsPerSample > 8;
    // A TIFF's alpha is its own; without keepAlpha the map is opaque, as other loads leave it.
    if (!keepAlpha)
      for (std::int64_t i = 0; i < image.PixelCount(); ++i) image.Bits()[i] |= 0xFFFF000000000000ull;
  } else {
    TBitmap32 narrow;
    LoadMapFromFile(narrow, fileName);
    WidenBitmap(narrow, image);
  }
  // The swap comes only after a complete load, so a load that throws leaves the caller's raster
  // untouched.
  raster.Swap(image);
  return deep;
}

void SaveDeepMapToFile(const TBitmap64& raster, const std::string& fileName, bool alpha) {
  const TSaveFormat format = SaveFormatFor(fileName);
  if (format == TSaveFormat::Tiff) {
    SaveDeepMapToTiff(raster, fileName, alpha);
    return;
  }
  if (format == TSaveFormat::Png) {
    // The PNG writer runs inside SaveFileSafely; TIFF saving goes through its own function above.
    SaveFileSafely(fileName, [&](TStream& stream) { TPNGObject::WriteDeep(raster, stream, alpha); });
    return;
  }
  TBitmap32 narrow;
  NarrowBitmap(raster, narrow);
  SaveMapToFile(narrow, fileName);
}
