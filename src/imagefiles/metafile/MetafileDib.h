#pragma once
// DIBs inside metafile records, read where they lie and turned into colours
// only where a drawing can show them. A run-length DIB of a few bytes may
// claim 16384 x 16384 pixels: a brush keeps one tile cut to the picture, and
// a transfer decodes the part of its source that reaches the picture, or
// samples it where it is shrunk far.
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <cstdint>
#include <memory>
#include <vector>

#include "imagefiles/DibPixels.h"
#include "platform/Bitmap32.h"

// What block transfers draw from: a picture whose pixels are made on request.
class TBlitSource {
public:
  virtual ~TBlitSource() = default;
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // The pixels of window, which lies inside the picture (top row first), as
  // a raster of the window's size.
  virtual void Decode(const QRect& window, TBitmap32& out) const = 0;
  // The colours of the pixels at the points, each inside the picture.
  virtual void Sample(const std::vector<QPoint>& at, std::vector<TColor32>& out) const = 0;

protected:
  int FWidth = 0, FHeight = 0;
};

class TRecordDib : public TBlitSource {
public:
  TRecordDib() = default;
  TRecordDib(const TRecordDib&) = delete;
  TRecordDib& operator=(const TRecordDib&) = delete;

  // The DIB with its colours given as RGB (usage 0) or as indices into the
  // palette (usage 1); its header apart from its pixels. rows > 0: the bits
  // hold only that many rows (a band), counted in storage order. False when it
  // is one these readers don't draw, or its rows are cut short. The bytes must
  // outlive this object. Throws EPictureTooLarge past the raster size gate.
  bool Read(const std::uint8_t* info, std::size_t infoSize, const std::uint8_t* bits, std::size_t bitsSize,
            std::uint32_t usage, const std::vector<QColor>& palette, std::int64_t rows = 0);
  // The same packed: header, colour table and pixels in one block.
  bool ReadPacked(const std::uint8_t* dib, std::size_t size, std::uint32_t usage,
                  const std::vector<QColor>& palette, std::int64_t rows = 0);
  bool BottomUp() const { return FBottomUp; }

  void Decode(const QRect& window, TBitmap32& out) const override;
  void Sample(const std::vector<QPoint>& at, std::vector<TColor32>& out) const override;
  // The top left tile of the pattern that a picture of the given size can
  // show, as an opaque image.
  QImage Tile(QSize picture) const;

private:
  // Converts pixels [x, x + count) of a stored row into out.
  void ConvertPart(const std::uint8_t* row, std::int64_t x, std::int64_t count, TColor32* out) const;

  std::vector<std::uint8_t> FInfoCopy;  // the info block with palette indices made colours
  TDibInfo FInfo;
  TDibPalette FPalette;
  std::unique_ptr<TDibRowConverter> FConverter;
  bool FRunLength = false, FBottomUp = true;
  const std::uint8_t* FBits = nullptr;
  std::size_t FBitsSize = 0;
  std::int64_t FStride = 0;
};
