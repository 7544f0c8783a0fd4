#pragma once
#include "imagefiles/Bitmap.h"

class TTGAImage : public TBitmap {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }
  void LoadFromStream(TStream& stream) override;
};
