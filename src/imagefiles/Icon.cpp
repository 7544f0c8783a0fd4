#include "imagefiles/Icon.h"

#include "platform/Exceptions.h"

const TGraphicClass TIcon::Class = {"TIcon", nullptr, [] { return std::unique_ptr<TGraphic>(new TIcon); }};

void TIcon::LoadFromStream(TStream&) {
  throw EInvalidGraphic("TIcon is not implemented yet");
}
