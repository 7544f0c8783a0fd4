#pragma once
// The faces that metafile text is drawn with: found through fontconfig, read
// with FreeType, and handed over as glyph outlines, so that text is drawn
// like every other shape (aliased, clipped, transformed) and needs neither a
// display nor an application object. Window and batch job draw the same pixels.
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A glyph of a shaped run: lengths in font units, y down.
struct TShapedGlyph {
  unsigned Index = 0;        // in the face
  std::size_t Cluster = 0;   // the first character of the text it stands for
  double Advance = 0;
  double XOffset = 0, YOffset = 0;
};

// One face at its design size: lengths in font units, y down.
class TMetafileFace {
public:
  virtual ~TMetafileFace() = default;
  double UnitsPerEm = 1000;
  double Ascent = 800, Descent = 200;  // the Windows cell above and below the baseline
  double AverageWidth = 500;
  double UnderlinePosition = 100, UnderlineThickness = 50;  // below the baseline
  double StrikeoutPosition = 250, StrikeoutThickness = 50;  // above it
  QRectF Bounds{0, -1000, 1000, 1300};  // holds every glyph's outline
  // The glyph of a character; 0 when the face lacks it.
  virtual unsigned GlyphIndex(char32_t c) = 0;
  // A glyph's outline and advance; an empty path for glyph 0.
  virtual QPainterPath Outline(unsigned index, double& advance) = 0;
  // A glyph's advance alone, without building its outline.
  virtual double Advance(unsigned index) = 0;
  // text[start, end) shaped as one run of one direction: its glyphs from left
  // to right as they are seen, each with the character it starts from.
  virtual void Shape(const std::u32string& text, std::size_t start, std::size_t end, bool rightToLeft,
                     std::vector<TShapedGlyph>& glyphs) = 0;
  // The outline of a character's glyph and its advance; an empty path for a
  // character the face lacks.
  QPainterPath Glyph(char32_t c, double& advance) { return Outline(GlyphIndex(c), advance); }
};

struct TFontRequest {
  QString Family;  // as the metafile names it
  int Weight = 400;
  bool Italic = false;
  int PitchAndFamily = 0;
};

// The costly steps of finding a face, each told before it is taken (with the
// font lock held) so that a caller can price it and throw: a fontconfig
// match, the sorting of the installed faces for a request, and a look
// through them for a character that no face was yet chosen for.
enum class TFontStep { Match, Sort, Search };
using TFontWork = std::function<void(TFontStep)>;

// The face for a request, shared; null when the machine has no font at all.
// The faces of the last few hundred requests are kept, the least recently
// used given up first. Safe from any thread.
std::shared_ptr<TMetafileFace> FindMetafileFace(const TFontRequest& request, const TFontWork& work = {});
// For a character the request's face lacks: the face nearest the request (in
// family, weight and slant) that has it, or null when no installed face has it.
std::shared_ptr<TMetafileFace> FindFallbackFace(const TFontRequest& request, char32_t c, const TFontWork& work = {});

// The family fontconfig is asked for first: the common Windows families map
// to the metric-compatible Liberation and DejaVu faces.
QString SubstituteFamily(const QString& windowsFamily);

// Text of the ANSI records in the code page of a font's character set; the
// symbol character set gives the Unicode of the symbol font's characters.
std::u32string DecodeAnsiText(std::string_view bytes, int charSet);
// A symbol font's character (a byte, or that byte in the private-use block at
// U+F000) as the Unicode character it shows; other characters unchanged.
char32_t SymbolToUnicode(char32_t c);
