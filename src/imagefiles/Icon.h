#pragma once
#include "imagefiles/Graphic.h"

// A Windows icon file (.ico, cursors too). Of its images the largest is shown,
// the one with the deepest colour when several are equally large, the first
// of those on a full tie. Colour images are DIBs of 1, 4, 8, 16, 24 or 32 bits
// over a 1-bit AND mask, or PNG streams. The picture takes that image's size;
// its transparency (the alpha of 32-bit and PNG images, else the AND mask)
// reaches the raster through the white-and-red drawing rule.
class TIcon : public TGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }
  void LoadFromStream(TStream& stream) override;

  // Directory position of the image shown, -1 before a load.
  int ImageIndex() const { return FImageIndex; }

private:
  int FImageIndex = -1;
};
