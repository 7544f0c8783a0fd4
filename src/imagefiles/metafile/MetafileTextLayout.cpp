#include "imagefiles/metafile/MetafileTextLayout.h"

#include <fribidi.h>
#include <hb.h>

#include <algorithm>

namespace {

// Scripts whose characters are drawn one glyph each, in stored order, as the
// platform draws them without its shaping engine: a run of these alone is
// laid out as it always was.
bool PlainScript(hb_script_t script) {
  switch (script) {
    case HB_SCRIPT_COMMON:
    case HB_SCRIPT_INHERITED:
    case HB_SCRIPT_UNKNOWN:
    case HB_SCRIPT_LATIN:
    case HB_SCRIPT_GREEK:
    case HB_SCRIPT_CYRILLIC:
    case HB_SCRIPT_ARMENIAN:
    case HB_SCRIPT_GEORGIAN:
    case HB_SCRIPT_HAN:
    case HB_SCRIPT_HIRAGANA:
    case HB_SCRIPT_KATAKANA:
    case HB_SCRIPT_BOPOMOFO:
    case HB_SCRIPT_HANGUL: return true;
    default: return false;
  }
}

hb_script_t ScriptOf(char32_t c) { return hb_unicode_script(hb_unicode_funcs_get_default(), hb_codepoint_t(c)); }

// Characters that move the order of what follows: right-to-left letters,
// Arabic digits and the explicit embeddings, overrides and isolates.
bool Directional(char32_t c) {
  const FriBidiCharType type = fribidi_get_bidi_type(FriBidiChar(c));
  return FRIBIDI_IS_RTL(type) || FRIBIDI_IS_ARABIC(type) || FRIBIDI_IS_EXPLICIT(type) || FRIBIDI_IS_ISOLATE(type) ||
         type == FRIBIDI_TYPE_PDI;
}

// A character that shows nothing of itself: no box stands for it when no
// face has it.
bool Invisible(char32_t c) {
  switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), hb_codepoint_t(c))) {
    case HB_UNICODE_GENERAL_CATEGORY_CONTROL:
    case HB_UNICODE_GENERAL_CATEGORY_FORMAT:
    case HB_UNICODE_GENERAL_CATEGORY_UNASSIGNED:
    case HB_UNICODE_GENERAL_CATEGORY_SPACE_SEPARATOR:
    case HB_UNICODE_GENERAL_CATEGORY_LINE_SEPARATOR:
    case HB_UNICODE_GENERAL_CATEGORY_PARAGRAPH_SEPARATOR: return true;
    default: return false;
  }
}

bool Mark(char32_t c) {
  switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), hb_codepoint_t(c))) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK: return true;
    default: return false;
  }
}

class TLayouter {
public:
  TLayouter(const TTextLayoutRequest& request, const std::function<void(double)>& work)
      : R(request), Text(*request.Text), Work(work) {
    if (R.Face) PrimaryScaleX = R.ScaleX;
  }

  TTextLayout Run() {
    const std::size_t n = Text.size();
    if (!R.Face) {  // nothing to draw with: the advances alone
      for (std::size_t i = 0; i < n; ++i)
        if (HasAdvance(i)) Pen += Advances()[i];
      Out.End = Pen;
      return std::move(Out);
    }
    Out.Faces.push_back(R.Face);
    Out.Glyphs.reserve(n);
    if (R.GlyphIndices) {
      for (std::size_t i = 0; i < n; ++i) Place(R.Face.get(), unsigned(Text[i]), i);
      Out.End = Pen;
      return std::move(Out);
    }
    ChooseFaces();
    bool plain = !R.RightToLeft;
    for (std::size_t i = 0; i < n && plain; ++i) plain = !Directional(Text[i]) && PlainScript(ScriptOf(Text[i]));
    if (plain) {
      for (std::size_t i = 0; i < n; ++i) PlaceCharacter(i);
    } else {
      Work(ShapingWork * double(n));
      LayOutMixed();
    }
    Out.End = Pen;
    return std::move(Out);
  }

private:
  const std::vector<QPointF>& Advances() const { return *R.Advances; }
  bool HasAdvance(std::size_t i) const { return R.Advances && i < R.Advances->size(); }
  double ScaleY(const TMetafileFace* face) const { return R.Em / face->UnitsPerEm; }
  double ScaleX(const TMetafileFace* face) const {
    // The selected face's own scales, as they always were; another face's
    // em matches its em, stretched alike.
    if (face == R.Face.get()) return PrimaryScaleX;
    return ScaleY(face) * (R.ScaleX / ScaleY(R.Face.get()));
  }

  // Each character's face: the selected one, else (but for characters that
  // show nothing) the nearest that has it, else none: a box.
  void ChooseFaces() {
    const std::size_t n = Text.size();
    Faces.assign(n, R.Face.get());
    Indices.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const char32_t c = Text[i];
      Indices[i] = IndexOf(R.Face.get(), c);
      if (Indices[i] != 0 || Invisible(c)) continue;
      // A mark goes with its letter's face where that face has it.
      if (Mark(c) && i > 0 && Faces[i - 1] && Faces[i - 1] != R.Face.get()) {
        if (const unsigned index = Faces[i - 1]->GlyphIndex(c)) {
          Faces[i] = Faces[i - 1];
          Indices[i] = index;
          continue;
        }
      }
      Work(FallbackWork);
      std::shared_ptr<TMetafileFace> other =
          FindFallbackFace(R.Font, c, [this](TFontStep step) { Work(FontStepWork(step)); });
      Faces[i] = other.get();
      if (other) {
        Indices[i] = other->GlyphIndex(c);
        if (std::find(Out.Faces.begin(), Out.Faces.end(), other) == Out.Faces.end()) Out.Faces.push_back(other);
      }
    }
  }

  void Place(TMetafileFace* face, unsigned index, std::size_t i) {
    Out.Glyphs.push_back({face, index, Pen, ScaleX(face), ScaleY(face), 0});
    if (HasAdvance(i)) Pen += Advances()[i];
    else Pen.rx() += AdvanceOf(face, index) * ScaleX(face);
  }

  // The faces' advances and glyph indices, kept for the run: long texts
  // repeat few characters, and the faces answer under a lock.
  double AdvanceOf(TMetafileFace* face, unsigned index) {
    TKnownAdvance& known = KnownAdvances[index % KnownSize];
    if (known.Face != face || known.Index != index) known = {face, index, face->Advance(index)};
    return known.Advance;
  }
  unsigned IndexOf(TMetafileFace* face, char32_t c) {
    TKnownIndex& known = KnownIndices[c % KnownSize];
    if (known.Face != face || known.Char != c) known = {face, c, face->GlyphIndex(c)};
    return known.Index;
  }

  double BoxWidth() const { return R.Face->AverageWidth * PrimaryScaleX; }

  // One character, one glyph (or box), in stored order.
  void PlaceCharacter(std::size_t i) {
    if (Faces[i]) return Place(Faces[i], Indices[i], i);
    Out.Glyphs.push_back({nullptr, 0, Pen, 0, 0, BoxWidth()});
    if (HasAdvance(i)) Pen += Advances()[i];
    else Pen.rx() += BoxWidth();
  }

  // Runs of one level, script and face in the order they are seen; the
  // right-to-left ones and those of scripts that join or combine shaped.
  void LayOutMixed() {
    const std::size_t n = Text.size();
    std::vector<FriBidiCharType> types(n);
    std::vector<FriBidiBracketType> brackets(n);
    std::vector<FriBidiLevel> levels(n);
    std::vector<FriBidiStrIndex> order(n);
    const auto* chars = reinterpret_cast<const FriBidiChar*>(Text.data());
    fribidi_get_bidi_types(chars, FriBidiStrIndex(n), types.data());
    fribidi_get_bracket_types(chars, FriBidiStrIndex(n), types.data(), brackets.data());
    FriBidiParType direction = R.RightToLeft ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
    for (std::size_t i = 0; i < n; ++i) order[i] = FriBidiStrIndex(i);
    if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), FriBidiStrIndex(n), &direction,
                                             levels.data()) ||
        !fribidi_reorder_line(0, types.data(), FriBidiStrIndex(n), 0, direction, levels.data(), nullptr,
                              order.data())) {
      for (std::size_t i = 0; i < n; ++i) PlaceCharacter(i);  // out of memory: stored order
      return;
    }
    // Characters of no script of their own take their neighbours'.
    std::vector<hb_script_t> scripts(n);
    hb_script_t last = HB_SCRIPT_COMMON;
    for (std::size_t i = 0; i < n; ++i) {
      const hb_script_t s = ScriptOf(Text[i]);
      const bool own = s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN;
      if (own) last = s;
      scripts[i] = own ? s : last;
    }
    for (std::size_t i = n; i-- > 0;) {
      const hb_script_t s = ScriptOf(Text[i]);
      if (scripts[i] == HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && i + 1 < n) scripts[i] = scripts[i + 1];
    }
    for (std::size_t v = 0; v < n;) {
      const std::size_t first = std::size_t(order[v]);
      const bool rtl = FRIBIDI_LEVEL_IS_RTL(levels[first]);
      std::size_t w = v + 1;
      while (w < n) {
        const std::size_t at = std::size_t(order[w]), prev = std::size_t(order[w - 1]);
        if (at != (rtl ? prev - 1 : prev + 1) || levels[at] != levels[first] || scripts[at] != scripts[first] ||
            Faces[at] != Faces[first])
          break;
        ++w;
      }
      const std::size_t from = rtl ? std::size_t(order[w - 1]) : first, to = from + (w - v);
      if (!Faces[first]) {
        for (std::size_t u = v; u < w; ++u) PlaceCharacter(std::size_t(order[u]));
      } else if (!rtl && std::all_of(Text.begin() + std::ptrdiff_t(from), Text.begin() + std::ptrdiff_t(to),
                                     [](char32_t c) { return PlainScript(ScriptOf(c)); })) {
        for (std::size_t i = from; i < to; ++i) PlaceCharacter(i);
      } else {
        PlaceShaped(Faces[first], from, to, rtl);
      }
      v = w;
    }
  }

  // A shaped run: each cluster (the glyphs of one or more characters) takes
  // the advances of its characters where the record gives them; its glyphs
  // stand at the cell's start, from its right end in a right-to-left run.
  void PlaceShaped(TMetafileFace* face, std::size_t from, std::size_t to, bool rtl) {
    std::vector<TShapedGlyph> glyphs;
    face->Shape(Text, from, to, rtl, glyphs);
    std::vector<std::size_t> starts;
    for (const TShapedGlyph& g : glyphs) starts.push_back(g.Cluster);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    const double sx = ScaleX(face), sy = ScaleY(face);
    for (std::size_t g = 0; g < glyphs.size();) {
      std::size_t h = g + 1;
      while (h < glyphs.size() && glyphs[h].Cluster == glyphs[g].Cluster) ++h;
      double natural = 0;
      for (std::size_t k = g; k < h; ++k) natural += glyphs[k].Advance * sx;
      // The characters of this cluster: up to the next cluster's first.
      const auto next = std::upper_bound(starts.begin(), starts.end(), glyphs[g].Cluster);
      const std::size_t last = next == starts.end() ? to : *next;
      QPointF cell;
      bool given = R.Advances && !R.Advances->empty();
      for (std::size_t i = glyphs[g].Cluster; i < last && given; ++i) {
        given = HasAdvance(i);
        if (given) cell += Advances()[i];
      }
      if (!given) cell = QPointF(natural, 0);
      double x = rtl ? cell.x() - natural : 0;
      for (std::size_t k = g; k < h; ++k) {
        const QPointF at = Pen + QPointF(x + glyphs[k].XOffset * sx, glyphs[k].YOffset * sy);
        Out.Glyphs.push_back({face, glyphs[k].Index, at, sx, sy, 0});
        x += glyphs[k].Advance * sx;
      }
      Pen += cell;
      g = h;
    }
  }

  static constexpr std::size_t KnownSize = 256;
  struct TKnownAdvance {
    TMetafileFace* Face = nullptr;
    unsigned Index = 0;
    double Advance = 0;
  };
  struct TKnownIndex {
    TMetafileFace* Face = nullptr;
    char32_t Char = 0;
    unsigned Index = 0;
  };
  TKnownAdvance KnownAdvances[KnownSize];
  TKnownIndex KnownIndices[KnownSize];

  const TTextLayoutRequest& R;
  const std::u32string& Text;
  const std::function<void(double)>& Work;
  double PrimaryScaleX = 0;
  std::vector<TMetafileFace*> Faces;
  std::vector<unsigned> Indices;
  QPointF Pen;
  TTextLayout Out;
};

}  // namespace

TTextLayout LayOutText(const TTextLayoutRequest& request, const std::function<void(double)>& work) {
  return TLayouter(request, work).Run();
}
