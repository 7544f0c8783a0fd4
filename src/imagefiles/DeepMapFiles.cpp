#include "imagefiles/DeepMapFiles.h"

#include "imagefiles/PictureFormats.h"
#include "imagefiles/SaveMap.h"
#include "imagefiles/png/PngImage.h"
#include "platform/Streams.h"

bool LoadDeepMapFromFile(TBitmap64& raster, const std::string& fileName, bool keepAlpha) {
  const std::string ext = LowerAscii(ExtractFileExt(fileName));
  TBitmap64 image;
  bool deep = false;
  if (ext == ".png") {
    TFileStream stream(fileName, TFileStream::fmOpenRead);
    deep = TPNGObject::LoadDeep(stream, image, keepAlpha) > 8;
  } else {
    TBitmap32 narrow;
    LoadMapFromFile(narrow, fileName);
    WidenBitmap(narrow, image);
  }
  raster.Swap(image);
  return deep;
}

void SaveDeepMapToFile(const TBitmap64& raster, const std::string& fileName, bool alpha) {
  if (SaveFormatFor(fileName) == TSaveFormat::Png) {
    SaveFileSafely(fileName, [&](TStream& stream) { TPNGObject::WriteDeep(raster, stream, alpha); });
    return;
  }
  TBitmap32 narrow;
  NarrowBitmap(raster, narrow);
  SaveMapToFile(narrow, fileName);
}
