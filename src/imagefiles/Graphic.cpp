/*
 * Gives pictures a default save that throws, and file load and save built on the stream methods.
 * TakeFileAlpha copies the loaded image's alpha bytes out as a separate plane.
 */
#include "imagefiles/Graphic.h"

#include "imagefiles/SaveMap.h"
#include "platform/Exceptions.h"

void TGraphic::SaveToStream(TStream&) {
  throw EInvalidGraphic(std::string("Saving ") + ClassType().Name + " pictures is not supported");
}

void TGraphic::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, TFileStream::fmOpenRead);
  LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName) {
  SaveFileSafely(fileName, [&](TStream& stream) { SaveToStream(stream); });
}

bool TGraphic::TakeFileAlpha(std::vector<std::uint8_t>& plane) {
  plane.clear();
  if (FFileAlpha == TFileAlpha::None) return false;
  const std::int64_t n = FImage.PixelCount();
  const TColor32* p = FImage.Bits();
  if (FFileAlpha == TFileAlpha::KeptUnlessZero) {
    std::int64_t i = 0;
    while (i < n && (p[i] >> 24) == 0) ++i;
    // KeptUnlessZero reports no alpha when every pixel's alpha byte is 0, and that includes an
    // image with no pixels.
    if (i == n) return false;
  }
  plane.resize(std::size_t(n));
  for (std::int64_t i = 0; i < n; ++i) plane[std::size_t(i)] = std::uint8_t(p[i] >> 24);
  return true;
}
