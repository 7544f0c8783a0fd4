#pragma once
// Where the views draw a raster and how they resample it: raster arithmetic,
// with no window behind it, so that it can be tested and measured on its own.
#include <QImage>
#include <QRect>

#include "platform/Bitmap32.h"

// How a view shows its raster: at its own size (smNormal), fitted to the view
// keeping its proportions (smResize), fitted only when larger than the view
// (smOptimal), or at Scale times its size (smScale, the wheel zoom).
enum TScaleMode { smNormal, smResize, smOptimal, smScale };
// Centred in the view, or placed at the view's offsets.
enum TBitmapAlign { baCenter, baCustom };

// The wheel zoom's limits.
inline constexpr float MaxZoomScale = 32.0f;
inline constexpr float SmallestZoomScale = 1.0f / 64;

// Where a raster of w x h is drawn in a view of viewWidth x viewHeight:
// an empty rectangle at (0, 0) when either is empty.
QRect PlaceBitmap(int w, int h, int viewWidth, int viewHeight, TScaleMode mode, TBitmapAlign align,
                  float offsetHorz, float offsetVert, float scale = 1.0f);

// The view's linear resampler: the raster drawn at width x height, opaque.
// Bilinear between pixel centres (weights in steps of 1/256, edges clamped)
// when enlarging both ways a raster of more than one pixel each way; otherwise
// a separable tent filter that widens with the reduction so that every source
// pixel counts. A raster of the target size comes back unchanged but opaque.
QImage ResampleLinear(const TBitmap32& source, int width, int height);
// The part of that picture inside part (in its coordinates), pixel for pixel
// the same as the whole one's.
QImage ResampleLinearPart(const TBitmap32& source, int width, int height, QRect part);

// Each pixel the rounded average of a factor x factor block of the source
// (smaller at the right and bottom edges); opaque.
TBitmap32 BoxReduce(const TBitmap32& source, int factor);
