#pragma once
// Icons and metafiles carry transparency that a raster can only take over as
// all or nothing: the picture is drawn once over opaque white and once over
// opaque red, and wherever the two drawings differ the picture let the
// background through.
#include "platform/Bitmap32.h"

constexpr TColor32 WhiteBackground = 0xFFFFFFFF;
constexpr TColor32 RedBackground = 0xFFFF0000;

// Keeps the red, green and blue of the drawing over white; alpha becomes 255
// where both drawings agree in red, green and blue, 0 where they differ.
// Both rasters have the same size.
void MergeBackgroundDrawings(TBitmap32& overWhite, const TBitmap32& overRed);

// Source over background with 8-bit straight alpha, rounded to nearest.
constexpr TColor32 BlendOver(TColor32 source, unsigned alpha, TColor32 background) {
  auto mix = [&](unsigned s, unsigned d) { return (s * alpha + d * (255 - alpha) + 127) / 255; };
  return Color32(mix(RedComponent(source), RedComponent(background)),
                 mix(GreenComponent(source), GreenComponent(background)),
                 mix(BlueComponent(source), BlueComponent(background)));
}
