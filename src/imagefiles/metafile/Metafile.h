#pragma once
#include "imagefiles/Graphic.h"

// A Windows metafile (.wmf, with or without the placeable header) or an
// enhanced metafile (.emf), drawn into pixels at its own size: the placeable
// box at its units per inch, else the window extent; the enhanced header's
// frame, else its bounds; all at 96 pixels per inch. Text is drawn from the
// machine's faces through FreeType, so a picture looks the same with or
// without a display.
class TMetafile : public TGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }
  void LoadFromStream(TStream& stream) override;

  bool Enhanced() const { return FEnhanced; }

private:
  bool FEnhanced = false;
};
