#pragma once
// Where each glyph of a text record goes: the characters in the order they
// are seen (right-to-left runs reversed by the bidirectional algorithm),
// joined and combined by shaping, each drawn from the selected face or the
// nearest face that has it, or shown as a box where no installed face has it.
#include <QPointF>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imagefiles/metafile/MetafileFonts.h"

struct TPlacedGlyph {
  TMetafileFace* Face = nullptr;  // null: a box for a character no face has
  unsigned Index = 0;
  QPointF Origin;                 // on the baseline, logical units along the text's frame
  double ScaleX = 0, ScaleY = 0;  // font units to logical units
  double BoxWidth = 0;            // a box's advance, logical units
};

struct TTextLayoutRequest {
  const std::u32string* Text = nullptr;
  // Per character in stored order; empty for the faces' own advances.
  const std::vector<QPointF>* Advances = nullptr;
  bool GlyphIndices = false;  // the text holds glyph indices of the face: not shaped, not reordered
  bool RightToLeft = false;   // the paragraph reads from right to left
  std::shared_ptr<TMetafileFace> Face;
  TFontRequest Font;          // for faces that have what Face lacks
  double Em = 0;              // logical units
  double ScaleX = 0;          // Face's font units to logical units across; other faces are stretched alike
};

struct TTextLayout {
  std::vector<TPlacedGlyph> Glyphs;
  QPointF End;  // the pen after the last character
  // Faces the glyphs point to, held for as long as the layout.
  std::vector<std::shared_ptr<TMetafileFace>> Faces;
};

// Lays the text out; work(units) is told of each step's cost before it is
// taken, in the drawing allowance's edge pixels, and may throw. The caller
// has priced the characters themselves (CharacterWork each).
TTextLayout LayOutText(const TTextLayoutRequest& request, const std::function<void(double)>& work);

// Costs of laying text out, in pixels of edge (the rasteriser's 25 million a
// second): a character's glyph looked up and placed; a character of a run
// that goes through bidirectional ordering and shaping; a look for another
// face that has a character, answered from what was found before; and the
// font look-ups that go to fontconfig, priced before they run (TFontStep):
// a match for a font, the sorting of the installed faces for a font, and a
// search of them for a character not seen before.
constexpr double CharacterWork = 16;
constexpr double ShapingWork = 32;
constexpr double FallbackWork = 64;
constexpr double MatchWork = 1 << 15;
constexpr double SortingWork = 1 << 15;
constexpr double SearchWork = 1 << 9;

inline double FontStepWork(TFontStep step) {
  switch (step) {
    case TFontStep::Match: return MatchWork;
    case TFontStep::Sort: return SortingWork;
    case TFontStep::Search: return SearchWork;
  }
  return MatchWork;
}
