/*
 * Finds and loads outline fonts for metafile text. A request becomes a fontconfig pattern, with
 * Windows family names swapped for installed equivalents, and is matched or sorted in a private
 * configuration. The chosen file is opened with FreeType for outlines and advances and with
 * HarfBuzz for shaping. One mutex guards FreeType and every cache: faces by file, index and symbol
 * flag; matched faces and fallback lists by request key, in recently-used caches; and glyph
 * outlines per face. ANSI record text is turned into UTF-32 with iconv by its character set, and
 * symbol faces map private-use codes before glyph lookup.
 */
#include "imagefiles/metafile/MetafileFonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <hb.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "imagefiles/ByteOrder.h"

namespace {

// FreeType's library and faces are not safe from several threads at once.
std::mutex& FontMutex() {
  // FaceOf and TFallbacks::For expect this lock to be held already and don't take it, since one
  // thread can't lock a std::mutex twice.
  static std::mutex m;
  return m;
}

// Initialised once, on first use. It stays null if FreeType fails to start, and FaceOf then opens
// no faces.
FT_Library Library() {
  static FT_Library library = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return library;
}

// Once a face's glyph cache reaches this size it stops growing, and later glyphs are loaded from
// FreeType on every call.
constexpr std::size_t MaxCachedGlyphs = 4096;  // per face

// A configuration of our own, not fontconfig's current one, which the
// window's toolkit also uses and tears down; ours is freed at exit.
class TFontConfig {
public:
  // FcInitLoadConfigAndFonts may return null; FontConfig then returns null and both Find functions
  // give no face.
  TFontConfig() : FConfig(FcInitLoadConfigAndFonts()) {}
  ~TFontConfig() {
    if (FConfig) FcConfigDestroy(FConfig);
  }
  FcConfig* Get() const { return FConfig; }

private:
  FcConfig* FConfig;
};

FcConfig* FontConfig() {
  static TFontConfig config;
  return config.Get();
}

class TFreeTypeFace : public TMetafileFace {
public:
  // file and index: where FreeType read the face from, for HarfBuzz to read it too.
  TFreeTypeFace(FT_Face face, bool symbol, const char* file, int index) : FFace(face), FSymbol(symbol) {
    // Metrics stay in font units. Bounds flips y, because FreeType counts up and Qt counts down. A
    // face that gives no units per em gets 1000.
    UnitsPerEm = face->units_per_EM > 0 ? face->units_per_EM : 1000;
    Bounds = QRectF(QPointF(double(face->bbox.xMin), -double(face->bbox.yMax)),
                    QPointF(double(face->bbox.xMax), -double(face->bbox.yMin)))
                 .normalized();
    // HarfBuzz reads the file itself. Its font keeps its own reference to the face, so the blob
    // and the face are released here.
    hb_blob_t* blob = hb_blob_create_from_file(file);
    hb_face_t* shapeFace = hb_face_create(blob, unsigned(index));
    FShaper = hb_font_create(shapeFace);
    hb_font_set_scale(FShaper, int(UnitsPerEm), int(UnitsPerEm));  // positions in font units
    hb_face_destroy(shapeFace);
    hb_blob_destroy(blob);
    // FreeType's descender is negative. The OS/2 table's win ascent and descent replace these
    // values when their sum is positive.
    Ascent = face->ascender;
    Descent = -face->descender;
    AverageWidth = UnitsPerEm / 2;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
      if (os2->usWinAscent + os2->usWinDescent > 0) {
        Ascent = os2->usWinAscent;
        Descent = os2->usWinDescent;
      }
      if (os2->xAvgCharWidth > 0) AverageWidth = os2->xAvgCharWidth;
      // A face with an OS/2 table but no strikeout size keeps the strikeout from TMetafileFace.
      // Only a face without the table gets a third of the ascent and a twentieth of an em.
      if (os2->yStrikeoutSize > 0) {
        StrikeoutPosition = os2->yStrikeoutPosition;
        StrikeoutThickness = os2->yStrikeoutSize;
      }
    } else {
      StrikeoutPosition = Ascent / 3;
      StrikeoutThickness = UnitsPerEm / 20;
    }
    if (face->underline_thickness > 0) {
      // FreeType gives an underline below the baseline a negative position; it is stored as
      // positive downward.
      UnderlinePosition = -face->underline_position;
      UnderlineThickness = face->underline_thickness;
    }
    // Example: a 2048-unit face with no usable heights gets an ascent of 1638.4 and a descent of
    // 409.6.
    if (Ascent + Descent <= 0) {
      Ascent = UnitsPerEm * 0.8;
      Descent = UnitsPerEm * 0.2;
    }
  }
  ~TFreeTypeFace() override {
    hb_font_destroy(FShaper);
    FT_Done_Face(FFace);
  }

  unsigned GlyphIndex(char32_t c) override {
    // Symbol faces are searched for the mapped character. FT_Get_Char_Index returns 0 for a
    // character the face lacks.
    if (FSymbol) c = SymbolToUnicode(c);
    std::lock_guard lock(FontMutex());
    return FT_Get_Char_Index(FFace, FT_ULong(c));
  }

  // Glyphs are loaded unscaled and unhinted, so paths and advances are in font units, with y
  // flipped by Decompose. A failed load is cached too, as an empty path with advance 0. Glyph 0
  // keeps its advance but draws nothing.
  QPainterPath Outline(unsigned index, double& advance) override {
    std::lock_guard lock(FontMutex());
    auto found = FGlyphs.find(index);
    if (found != FGlyphs.end()) {
      advance = found->second.second;
      return found->second.first;
    }
    QPainterPath path;
    advance = 0;
    if (FT_Load_Glyph(FFace, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
      advance = double(FFace->glyph->advance.x);
      if (FFace->glyph->format == FT_GLYPH_FORMAT_OUTLINE && index != 0) path = Decompose(FFace->glyph->outline);
    }
    if (FGlyphs.size() < MaxCachedGlyphs) FGlyphs.emplace(index, std::make_pair(path, advance));
    return path;
  }

  // Not cached; returns 0 when FreeType can't give the advance.
  double Advance(unsigned index) override {
    std::lock_guard lock(FontMutex());
    FT_Fixed advance = 0;
    if (FT_Get_Advance(FFace, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP, &advance) != 0)
      return 0;
    return double(advance);
  }

  // HarfBuzz's own font functions read the tables without FreeType, so that
  // shaping needs no lock.
  void Shape(const std::u32string& text, std::size_t start, std::size_t end, bool rightToLeft,
             std::vector<TShapedGlyph>& glyphs) override {
    glyphs.clear();
    // An empty or out-of-range run gives no glyphs.
    if (start >= end || end > text.size()) return;
    hb_buffer_t* buffer = hb_buffer_create();
    // The whole text as context, so that letters join across the run's ends.
    hb_buffer_add_utf32(buffer, reinterpret_cast<const std::uint32_t*>(text.data()), int(text.size()),
                        unsigned(start), int(end - start));
    hb_buffer_set_direction(buffer, rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buffer);
    // Shaped with the face's default features. Positions come back in font units because of the
    // scale set in the constructor.
    hb_shape(FShaper, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer, &count);
    glyphs.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      TShapedGlyph g;
      g.Index = info[i].codepoint;
      // The whole text was given to the buffer, so clusters are indices into it. y offsets are
      // negated so that they point down, as the outlines do.
      g.Cluster = info[i].cluster;
      g.Advance = position[i].x_advance;
      g.XOffset = position[i].x_offset;
      g.YOffset = -double(position[i].y_offset);
      glyphs.push_back(g);
    }
    hb_buffer_destroy(buffer);
  }

private:
  // Each move closes the previous contour and the last contour is closed at the end, so every
  // contour is a closed shape filled by winding. Conic segments become quadratic curves.
  static QPainterPath Decompose(FT_Outline& outline) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    FT_Outline_Funcs funcs = {};
    funcs.move_to = [](const FT_Vector* to, void* user) {
      auto* p = static_cast<QPainterPath*>(user);
      p->closeSubpath();
      p->moveTo(double(to->x), -double(to->y));
      return 0;
    };
    funcs.line_to = [](const FT_Vector* to, void* user) {
      static_cast<QPainterPath*>(user)->lineTo(double(to->x), -double(to->y));
      return 0;
    };
    funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* user) {
      static_cast<QPainterPath*>(user)->quadTo(double(c->x), -double(c->y), double(to->x), -double(to->y));
      return 0;
    };
    funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
      static_cast<QPainterPath*>(user)->cubicTo(double(c1->x), -double(c1->y), double(c2->x), -double(c2->y),
                                                double(to->x), -double(to->y));
      return 0;
    };
    FT_Outline_Decompose(&outline, &funcs, &path);
    path.closeSubpath();
    return path;
  }

  FT_Face FFace;
  bool FSymbol;
  hb_font_t* FShaper = nullptr;
  std::unordered_map<unsigned, std::pair<QPainterPath, double>> FGlyphs;
};

// Low two bits of 1 mean fixed pitch and win over the family bits. Example: 0x31 gives monospace,
// 0x12 serif and 0x20 sans-serif.
const char* GenericFamily(int pitchAndFamily) {
  if ((pitchAndFamily & 3) == 1) return "monospace";
  switch (pitchAndFamily & 0xF0) {
    case 0x10: return "serif";
    case 0x30: return "monospace";
    default: return "sans-serif";
  }
}

// The request as fontconfig sees it, substitutions done; the caller destroys it.
FcPattern* RequestPattern(const TFontRequest& request) {
  // Families are tried in order: the substitute, then the request's own name when it differs, then
  // the generic family. The weight is clamped to 1 to 1000 before fontconfig converts it, and only
  // scalable faces qualify.
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return nullptr;
  const QByteArray substitute = SubstituteFamily(request.Family).toUtf8(), own = request.Family.toUtf8();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(substitute.constData()));
  if (own != substitute) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(own.constData()));
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(GenericFamily(request.PitchAndFamily)));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(std::clamp(request.Weight, 1, 1000)));
  FcPatternAddInteger(pattern, FC_SLANT, request.Italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(FontConfig(), pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  return pattern;
}

// The face a fontconfig match names; faces of the same file and index are
// shared. Called with the font lock held.
std::shared_ptr<TMetafileFace> FaceOf(FcPattern* match, bool symbol) {
  // Failed opens are cached as null too. Past 256 entries new faces are still opened but not kept,
  // so one file may then be opened more than once. The symbol flag is part of the key because it
  // changes GlyphIndex.
  static std::map<std::tuple<std::string, int, bool>, std::shared_ptr<TMetafileFace>> opened;
  FcChar8* file = nullptr;
  int index = 0;
  if (FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) return nullptr;
  // A match with no index uses face 0.
  FcPatternGetInteger(match, FC_INDEX, 0, &index);
  const auto key = std::make_tuple(std::string(reinterpret_cast<const char*>(file)), index, symbol);
  auto found = opened.find(key);
  if (found != opened.end()) return found->second;
  FT_Face ft = nullptr;
  std::shared_ptr<TMetafileFace> face;
  if (Library() && FT_New_Face(Library(), reinterpret_cast<const char*>(file), index, &ft) == 0)
    face = std::make_shared<TFreeTypeFace>(ft, symbol, reinterpret_cast<const char*>(file), index);
  if (opened.size() < 256) opened.emplace(key, face);
  return face;
}

std::shared_ptr<TMetafileFace> OpenFace(const TFontRequest& request) {
  FcPattern* pattern = RequestPattern(request);
  if (!pattern) return nullptr;
  FcResult result;
  FcPattern* match = FcFontMatch(FontConfig(), pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return nullptr;
  // Only a family named Symbol, compared without case, makes a symbol face.
  std::shared_ptr<TMetafileFace> face = FaceOf(match, request.Family.compare("Symbol", Qt::CaseInsensitive) == 0);
  FcPatternDestroy(match);
  return face;
}

// The installed faces in the order fontconfig finds them nearest a request,
// those that add no character left out, and what each face was chosen for.
class TFallbacks {
public:
  explicit TFallbacks(const TFontRequest& request) {
    FcPattern* pattern = RequestPattern(request);
    if (!pattern) return;
    FcResult result;
    // No union of the faces' characters (csp): fontconfig keeps a character
    // set's leaves behind offsets, which the leak checker cannot follow while
    // the set is kept, and the walk below finds the same answer.
    FSorted = FcFontSort(FontConfig(), pattern, FcTrue, nullptr, &result);
    FcPatternDestroy(pattern);
  }
  ~TFallbacks() {
    if (FSorted) FcFontSetDestroy(FSorted);
  }
  TFallbacks(const TFallbacks&) = delete;
  TFallbacks& operator=(const TFallbacks&) = delete;

  // Called with the font lock held.
  std::shared_ptr<TMetafileFace> For(char32_t c, const TFontWork& work) {
    // Each character's answer is kept, null included, so a character that no face has costs one
    // walk.
    auto found = FChosen.find(c);
    if (found != FChosen.end()) return found->second;
    if (work) work(TFontStep::Search);
    std::shared_ptr<TMetafileFace> face;
    if (FSorted) {
      // The first face in sort order whose character set holds c wins.
      for (int i = 0; i < FSorted->nfont && !face; ++i) {
        FcCharSet* has = nullptr;
        if (FcPatternGetCharSet(FSorted->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch ||
            !FcCharSetHasChar(has, FcChar32(c)))
          continue;
        face = FaceOf(FSorted->fonts[i], false);
      }
    }
    // Past 65536 characters, answers are no longer kept and are searched again each time.
    if (FChosen.size() < MaxChosen) FChosen.emplace(c, face);
    return face;
  }

private:
  static constexpr std::size_t MaxChosen = 1 << 16;
  FcFontSet* FSorted = nullptr;
  std::unordered_map<char32_t, std::shared_ptr<TMetafileFace>> FChosen;
};

// What fontconfig tells apart in a request: the family, the weight's two
// classes, the slant, and the generic family that pitch and family choose.
using TFaceKey = std::tuple<QString, int, bool, const char*>;

// Weights of 600 and above count as 700 and all others as 400, so 550 and 650 have different keys
// while 650 and 900 share one. The family is lowercased, so its case doesn't split entries.
TFaceKey KeyOf(const TFontRequest& request) {
  return std::make_tuple(request.Family.toLower(), request.Weight >= 600 ? 700 : 400, request.Italic,
                         GenericFamily(request.PitchAndFamily));
}

// The values of the last Capacity keys used; the least recently used goes
// first. Used with the font lock held.
template <class Value>
class TRecentlyUsed {
public:
  static constexpr std::size_t Capacity = 256;
  // A hit moves the entry to the front, and Add drops the back entry when the cache is full. The
  // callers only Add after Find has missed under the same lock.
  Value* Find(const TFaceKey& key) {
    auto found = FIndex.find(key);
    if (found == FIndex.end()) return nullptr;
    FOrder.splice(FOrder.begin(), FOrder, found->second);
    return &found->second->second;
  }
  Value& Add(const TFaceKey& key, Value value) {
    if (FIndex.size() >= Capacity) {
      FIndex.erase(FOrder.back().first);
      FOrder.pop_back();
    }
    FOrder.emplace_front(key, std::move(value));
    FIndex.emplace(key, FOrder.begin());
    return FOrder.front().second;
  }

private:
  std::list<std::pair<TFaceKey, Value>> FOrder;
  std::map<TFaceKey, typename std::list<std::pair<TFaceKey, Value>>::iterator> FIndex;
};

}  // namespace

// Names are compared trimmed and lowercased. An unknown name comes back trimmed, with its case
// kept.
QString SubstituteFamily(const QString& windowsFamily) {
  static const std::pair<const char*, const char*> table[] = {
      {"arial", "Liberation Sans"},         {"helvetica", "Liberation Sans"},
      {"arial narrow", "Liberation Sans Narrow"},
      {"times new roman", "Liberation Serif"}, {"times", "Liberation Serif"},
      {"courier new", "Liberation Mono"},   {"courier", "Liberation Mono"},
      {"tahoma", "DejaVu Sans"},            {"verdana", "DejaVu Sans"},
      {"symbol", "DejaVu Sans"},            {"ms sans serif", "Liberation Sans"},
      {"ms shell dlg", "Liberation Sans"},  {"ms shell dlg 2", "Liberation Sans"},
  };
  const QString key = windowsFamily.trimmed().toLower();
  for (const auto& [from, to] : table)
    if (key == QLatin1String(from)) return QString::fromLatin1(to);
  return windowsFamily.trimmed();
}

std::shared_ptr<TMetafileFace> FindMetafileFace(const TFontRequest& request, const TFontWork& work) {
  if (!FontConfig()) return nullptr;
  // Null results are cached as well, so a family with no match isn't searched again while it stays
  // among the 256 recent keys.
  static TRecentlyUsed<std::shared_ptr<TMetafileFace>> faces;
  const TFaceKey key = KeyOf(request);
  std::lock_guard lock(FontMutex());
  if (auto* found = faces.Find(key)) return *found;
  if (work) work(TFontStep::Match);
  TFontRequest normal = request;
  // The font is opened with the key's weight, so the cached face is what any request with that key
  // would get.
  normal.Weight = std::get<1>(key);
  return faces.Add(key, OpenFace(normal));
}

std::shared_ptr<TMetafileFace> FindFallbackFace(const TFontRequest& request, char32_t c, const TFontWork& work) {
  if (!FontConfig()) return nullptr;
  static TRecentlyUsed<std::unique_ptr<TFallbacks>> lists;
  const TFaceKey key = KeyOf(request);
  std::lock_guard lock(FontMutex());
  // The sorted list is built once per key. The character is then looked up in it, and For reports
  // Search only for a character it has no answer for.
  auto* found = lists.Find(key);
  if (!found) {
    if (work) work(TFontStep::Sort);
    TFontRequest normal = request;
    normal.Weight = std::get<1>(key);
    found = &lists.Add(key, std::make_unique<TFallbacks>(normal));
  }
  return (*found)->For(c, work);
}

namespace {

// Maps the record's character set number to an iconv encoding name; any other number uses CP1252.
const char* CodePage(int charSet) {
  switch (charSet) {
    case 238: return "CP1250";
    case 204: return "CP1251";
    case 161: return "CP1253";
    case 162: return "CP1254";
    case 177: return "CP1255";
    case 178: return "CP1256";
    case 186: return "CP1257";
    case 163: return "CP1258";
    case 222: return "CP874";
    case 128: return "CP932";
    case 134: return "CP936";
    case 129: return "CP949";
    case 136: return "CP950";
    case 130: return "JOHAB";
    case 255: return "CP437";
    case 77: return "MACINTOSH";
    default: return "CP1252";  // ANSI and the default character set
  }
}

}  // namespace

std::u32string DecodeAnsiText(std::string_view bytes, int charSet) {
  std::u32string text;
  // For character set 2, each byte becomes a code from 0 to 255 unchanged.
  if (charSet == 2) {  // symbol: the bytes are the font's own characters
    for (unsigned char b : bytes) text += char32_t(b);
    return text;
  }
  iconv_t cd = iconv_open("UTF-32LE", CodePage(charSet));
  if (cd != iconv_t(-1)) {
    // The output room is four bytes for each input byte plus 16; each character written takes 4
    // bytes.
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size(), outLeft = out.size();
    char* outPtr = out.data();
    while (inLeft > 0) {
      // A call that returns anything but -1 has converted all the rest. Otherwise iconv stopped at
      // a byte it couldn't convert, such as a lone lead byte at the end of CP932 text. That byte
      // is written as its own code and conversion goes on after it. With under 4 bytes of room
      // left, the text ends there.
      if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != std::size_t(-1)) break;
      if (outLeft < 4) break;
      // A byte the code page lacks shows as itself; go on after it.
      const unsigned char bad = static_cast<unsigned char>(*in);
      std::memcpy(outPtr, "\0\0\0\0", 4);
      outPtr[0] = char(bad);
      outPtr += 4;
      outLeft -= 4;
      ++in;
      --inLeft;
    }
    iconv_close(cd);
    // Only what was written counts; the unused tail of out is ignored.
    const std::size_t n = std::size_t(outPtr - out.data()) / 4;
    for (std::size_t i = 0; i < n; ++i) {
      text += char32_t(GetU32LE(reinterpret_cast<const std::uint8_t*>(out.data() + 4 * i)));
    }
    return text;
  }
  // Without an iconv converter, each byte becomes the code point of the same number.
  for (unsigned char b : bytes) text += char32_t(b);
  return text;
}

char32_t SymbolToUnicode(char32_t c) {
  // Private-use codes 0xF020 to 0xF0FF are first brought down to 0x20 to 0xFF. Anything then
  // outside 0x20 to 0xFE, including 0xFF itself, is returned unchanged. Example: 0xF061 becomes
  // 0x61 and is looked up at index 0x41.
  if (c >= 0xF020 && c <= 0xF0FF) c -= 0xF000;
  if (c < 0x20 || c > 0xFE) return c;
  // The symbol font's characters from 0x20 on; 0 where it agrees with ASCII.
  static const char16_t table[0xFF - 0x20] = {
      0, 0, 0x2200, 0, 0x2203, 0, 0, 0x220B, 0, 0, 0x2217, 0, 0, 0x2212, 0, 0,                    // 20
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                             // 30
      0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399, 0x03D1, 0x039A,
      0x039B, 0x039C, 0x039D, 0x039F,                                                             // 40
      0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9, 0x039E, 0x03A8, 0x0396, 0,
      0x2234, 0, 0x22A5, 0,                                                                       // 50
      0x203E, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3, 0x03B7, 0x03B9, 0x03D5, 0x03BA,
      0x03BB, 0x03BC, 0x03BD, 0x03BF,                                                             // 60
      0x03C0, 0x03B8, 0x03C1, 0x03C3, 0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6, 0,
      0, 0, 0x223C, 0x7F,                                                                         // 70
      0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,  // 80
      0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,  // 90
      0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194,
      0x2190, 0x2191, 0x2192, 0x2193,                                                             // A0
      0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7, 0x2260, 0x2261, 0x2248,
      0x2026, 0x23D0, 0x23AF, 0x21B5,                                                             // B0
      0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229, 0x222A, 0x2283, 0x2287, 0x2284,
      0x2282, 0x2286, 0x2208, 0x2209,                                                             // C0
      0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5, 0x00AC, 0x2227, 0x2228, 0x21D4,
      0x21D0, 0x21D1, 0x21D2, 0x21D3,                                                             // D0
      0x25CA, 0x2329, 0x00AE, 0x00A9, 0x2122, 0x2211, 0x239B, 0x239C, 0x239D, 0x23A1, 0x23A2, 0x23A3,
      0x23A7, 0x23A8, 0x23A9, 0x23AA,                                                             // E0
      0xF0, 0x232A, 0x222B, 0x2320, 0x23AE, 0x2321, 0x239E, 0x239F, 0x23A0, 0x23A4, 0x23A5, 0x23A6,
      0x23AB, 0x23AC, 0x23AD,                                                                     // F0
  };
  // The table has one entry for each code from 0x20 to 0xFE; a zero entry leaves the code as it
  // is.
  const char16_t mapped = table[c - 0x20];
  return mapped ? char32_t(mapped) : c;
}
