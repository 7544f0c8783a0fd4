#include "imagefiles/Metafile.h"

#include "platform/Exceptions.h"

const TGraphicClass TMetafile::Class = {"TMetafile", nullptr, [] { return std::unique_ptr<TGraphic>(new TMetafile); }};

void TMetafile::LoadFromStream(TStream&) {
  throw EInvalidGraphic("TMetafile is not implemented yet");
}
