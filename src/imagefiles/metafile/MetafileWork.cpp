#include "imagefiles/metafile/MetafileCanvas.h"

#include <algorithm>
#include <cmath>

#include "platform/Exceptions.h"
#include "imagefiles/metafile/MetafileCanvasPrivate.h"

// ---- Work ------------------------------------------------------------------

// Three prices, measured on the painter's aliased rasteriser: pixels of edge
// and outline (about 25 million a second), pixels painted (far cheaper), and
// for fills the edges each row crosses, squared: the rasteriser keeps a
// row's edges in order one by one, so a fill whose rows cross n edges costs
// rows x n^2 (a 500-point zigzag over 4096 rows takes 3 seconds). The
// allowances leave any honest picture room to spare and keep a hostile one
// near a second per drawing: 2^24 pixels of edge plus one for each byte of
// the file, 32 times the picture's area plus 2^26 pixels of painting, and
// 2^27 for the crossings.
void TMetafileCanvas::AllowWorkFor(std::size_t fileBytes) {
  const double area = double(FImage.width()) * FImage.height();
  FEdgeAllowance = double(1 << 24) + double(fileBytes);
  FAreaAllowance = 32 * area + double(1 << 26);
  FCrossingAllowance = double(1 << 27);
}

void TMetafileCanvas::Charge(double edges, double area, double crossings) {
  FEdgeWork += edges;
  FDrawingEdges += edges;
  FAreaWork += area;
  FCrossingWork += crossings;
  if (!(FEdgeWork <= FEdgeAllowance) || !(FAreaWork <= FAreaAllowance) || !(FCrossingWork <= FCrossingAllowance))
    throw EInvalidGraphic(TooComplexMessage);
}

void TMetafileCanvas::SpendBox(const QRectF& device) {
  const QRectF seen = device.normalized().intersected(QRectF(FImage.rect()));
  Charge(2 * (seen.width() + seen.height()) + 1, seen.width() * seen.height());
}

namespace {

// The pixels of edge a device path gives the rasteriser, and the rows of the
// picture (and of the pen's reach around it) its edges cross.
void EdgeWork(const QPainterPath& device, double pad, QSize image, double& edges, double& rows) {
  const double maxX = image.width() + 2 * pad, maxY = image.height() + 2 * pad;
  for (int i = 1; i < device.elementCount(); ++i) {
    const QPainterPath::Element e = device.elementAt(i), prev = device.elementAt(i - 1);
    if (e.isMoveTo()) continue;
    edges += std::min(std::abs(e.x - prev.x), maxX) + std::min(std::abs(e.y - prev.y), maxY) + pad;
    const double from = std::max(std::min(e.y, prev.y), -pad), to = std::min(std::max(e.y, prev.y), maxY - pad);
    if (to >= from) rows += to - from + 1;
  }
}

}  // namespace

void TMetafileCanvas::Spend(const QPainterPath& device, bool filled, double penWidth) {
  const double pad = std::max(penWidth, 1.0);
  const double maxY = FImage.height() + 2 * pad;
  double edges = 0, rows = 0;
  EdgeWork(device, pad, FImage.size(), edges, rows);
  double area = 0, crossings = 0;
  if (filled || penWidth > 1) {
    const QRectF seen =
        device.controlPointRect().adjusted(-pad, -pad, pad, pad).intersected(QRectF(FImage.rect()));
    area = seen.width() * seen.height();
    // Rows crossed by edges, over the rows the shape covers: the edges a row crosses on average.
    crossings = rows * rows / maxY;
  }
  Charge(edges + device.elementCount(), area, crossings);
}

// A fill built in parts (the glyphs of a text) is priced part by part before
// each is added, so that the whole never exists before its price is known;
// the parts and the cover together cost what Spend charges for the whole.
void TMetafileCanvas::SpendPart(const QPainterPath& device, double& rows) {
  const double maxY = FImage.height() + 2;
  double edges = 0, partRows = 0;
  EdgeWork(device, 1, FImage.size(), edges, partRows);
  const double total = rows + partRows;
  Charge(edges + device.elementCount(), 0, (total * total - rows * rows) / maxY);
  rows = total;
}

void TMetafileCanvas::SpendCover(const QRectF& device) {
  const QRectF seen = device.adjusted(-1, -1, 1, 1).intersected(QRectF(FImage.rect()));
  Charge(0, seen.width() * seen.height());
}
