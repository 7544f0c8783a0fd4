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
