#pragma once
// The picture base class and the class records that the format registry holds.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bitmap32.h"
#include "platform/Streams.h"

class TGraphic;

// What the registry knows of a picture class: its name, its base class and how
// to make one.
struct TGraphicClass {
  const char* Name;
  const TGraphicClass* Parent;
  std::unique_ptr<TGraphic> (*Create)();

  bool InheritsFrom(const TGraphicClass* other) const {
    for (const TGraphicClass* c = this; c; c = c->Parent)
      if (c == other) return true;
    return false;
  }
};

class TGraphic {
public:
  virtual ~TGraphic() = default;
  virtual const TGraphicClass& ClassType() const = 0;

  // Decodes the whole picture from the stream's current position. On failure
  // it throws the class's own exception.
  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream);

  // Opens the file for reading (EFOpenError "Cannot open file <name>") and loads it.
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);

  int Width() const { return FImage.Width(); }
  int Height() const { return FImage.Height(); }
  bool Empty() const { return FImage.Empty(); }

  // The decoded picture exactly as a raster takes it over: red, green, blue and
  // alpha already set by the class's transfer rule. Loading a map swaps this
  // block into the raster, so a picture is never held twice.
  TBitmap32& Image() { return FImage; }
  const TBitmap32& Image() const { return FImage; }

  // Called before loading by a caller that wants the file's own alpha.
  virtual void KeepFileAlpha() {}
  // After loading: where the file has an alpha channel, its values, one byte a
  // pixel in the raster's order, and true; else an empty plane and false.
  // Image() is then as a load without KeepFileAlpha leaves it.
  virtual bool TakeFileAlpha(std::vector<std::uint8_t>& plane);

protected:
  // How the loaded Image()'s alpha stands to the file's.
  enum class TFileAlpha {
    None,           // the file has none (or the class does not keep it)
    Kept,           // Image()'s alpha is the file's alpha
    KeptUnlessZero  // the same, but a file whose alpha bytes are all 0 has none:
                    // many writers leave a 32-bit pixel's fourth byte 0
  };
  TFileAlpha FFileAlpha = TFileAlpha::None;
  TBitmap32 FImage;
};
