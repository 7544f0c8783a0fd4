#pragma once
#include "imagefiles/Graphic.h"

class TJPEGImage : public TGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }
  void LoadFromStream(TStream& stream) override;
};
