/*
 * Gives TPNGObject its class record, whose factory lambda creates a fresh TPNGObject for registry
 * lookups.
 */
#include "imagefiles/PngImage.h"

#include "platform/Exceptions.h"

const TGraphicClass TPNGObject::Class = {"TPNGObject", nullptr, [] { return std::unique_ptr<TGraphic>(new TPNGObject); }};

void TPNGObject::LoadFromStream(TStream&) {
  throw EInvalidGraphic("TPNGObject is not implemented yet");
}
