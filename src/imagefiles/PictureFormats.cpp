/*
 * Keeps the list of picture extensions with the graphic classes that read them, and loads maps
 * through that list. FileFormats builds the list on first use. Each loader takes an extension,
 * finds the newest matching class and creates an instance of it. The instance reads the file or
 * bytes, and its image is then swapped into the caller's raster.
 */
#include "imagefiles/PictureFormats.h"

#include <algorithm>
#include <cctype>

#include "imagefiles/Bitmap.h"
#include "imagefiles/Icon.h"
#include "imagefiles/JpegImage.h"
#include "imagefiles/metafile/Metafile.h"
#include "imagefiles/png/PngImage.h"
#include "imagefiles/TGA.h"
#include "imagefiles/TiffImage.h"
#include "platform/Exceptions.h"

std::string LowerAscii(std::string_view text) {
  std::string r(text);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

void TFileFormatsList::Add(std::string_view extension, std::string description,
                           const TGraphicClass* graphicClass) {
  // Extensions are stored lower-cased so that FindExt can compare its lowered key by plain
  // equality; duplicate extensions are kept.
  FEntries.push_back({LowerAscii(extension), std::move(description), graphicClass});
}

const TGraphicClass* TFileFormatsList::FindExt(std::string_view ext) const {
  std::string wanted = LowerAscii(ext);
  // Searching from the back makes the most recent Add win, so a second "png" entry would shadow
  // the built-in one.
  for (auto it = FEntries.rbegin(); it != FEntries.rend(); ++it)
    if (it->Extension == wanted) return it->GraphicClass;
  return nullptr;
}

void TFileFormatsList::Remove(const TGraphicClass* graphicClass) {
  const auto removed = [&](const TFileFormat& f) { return f.GraphicClass->InheritsFrom(graphicClass); };
  // Keeps the later-additions mark on the same entry: removing the metafile class drops wmf and
  // emf, both before the mark, so 8 becomes 6.
  if (FLaterFrom != SIZE_MAX)
    FLaterFrom -= std::size_t(std::count_if(FEntries.begin(), FEntries.begin() + std::ptrdiff_t(std::min(FLaterFrom, FEntries.size())), removed));
  std::erase_if(FEntries, removed);
}

std::string TFileFormatsList::Filter() const {
  const std::size_t later = std::min(FLaterFrom, FEntries.size());
  std::vector<const TFileFormat*> listed;
  // Early entries go newest first, then later ones oldest first, so the built-in list gives tga,
  // jpg, jpeg, png, bmp, ico, emf, wmf, tif, tiff.
  for (std::size_t i = later; i-- > 0;) listed.push_back(&FEntries[i]);
  for (std::size_t i = later; i < FEntries.size(); ++i) listed.push_back(&FEntries[i]);
  std::erase_if(listed, [](const TFileFormat* f) { return !f->GraphicClass || f->Extension.empty(); });
  std::string pairs, patterns;
  for (const TFileFormat* f : listed) {
    if (!pairs.empty()) {
      pairs += '|';
      patterns += ';';
    }
    pairs += f->Description + " (*." + f->Extension + ")|*." + f->Extension;
    patterns += "*." + f->Extension;
  }
  // With two or more formats, an "All (*.tga;*.jpg;...)" pair holding every pattern goes first; a
  // single format gives only its own pair.
  if (listed.size() > 1) return "All (" + patterns + ")|" + patterns + "|" + pairs;
  return pairs;
}

TFileFormatsList& FileFormats() {
  // Built on the first call only; later calls return the same list.
  static TFileFormatsList* formats = [] {
    auto* list = new TFileFormatsList;
    list->Add("wmf", "Metafiles", &TMetafile::Class);
    list->Add("emf", "Enhanced Metafiles", &TMetafile::Class);
    list->Add("ico", "Icons", &TIcon::Class);
    list->Add("bmp", "Bitmaps", &TBitmap::Class);
    list->Add("png", "Portable Network Graphics", &TPNGObject::Class);
    list->Add("jpeg", "JPEG Image File", &TJPEGImage::Class);
    list->Add("jpg", "JPEG Image File", &TJPEGImage::Class);
    list->Add("tga", "Targa", &TTGAImage::Class);
    list->MarkLaterAdditions();
    list->Add("tif", "TIFF Image File", &TTIFFImage::Class);
    list->Add("tiff", "TIFF Image File", &TTIFFImage::Class);
    return list;
  }();
  return *formats;
}

std::string PictureFormatFilter() { return FileFormats().Filter(); }

std::string ExtractFileExt(std::string_view fileName) {
  std::size_t slash = fileName.find_last_of('/');
  std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  std::size_t dot = fileName.find_last_of('.');
  // Only '/' separates components, so in "maps.v2/terrain" the dot belongs to the folder and the
  // result is empty, while "a/.hidden" gives ".hidden".
  if (dot == std::string_view::npos || dot < start) return {};
  return std::string(fileName.substr(dot));
}

namespace {

std::unique_ptr<TGraphic> CreateFor(std::string_view ext) {
  const TGraphicClass* cls = FileFormats().FindExt(ext);
  // Names without an extension land here too: they look up the empty string, which no built-in
  // entry has.
  if (!cls) throw EInvalidGraphic("Unknown picture file extension (." + std::string(ext) + ")");
  return cls->Create();
}

}  // namespace

void LoadMapFromFile(TBitmap32& raster, const std::string& fileName) {
  std::string ext = ExtractFileExt(fileName);
  // Drops the leading dot, since registry extensions are stored without one.
  if (!ext.empty()) ext.erase(0, 1);
  std::unique_ptr<TGraphic> picture = CreateFor(ext);
  // The raster is swapped only after the load returns, so a throwing reader leaves it as it was.
  picture->LoadFromFile(fileName);
  raster.Swap(picture->Image());
}

void LoadMapFromFile(TBitmap32& raster, const std::string& fileName, std::vector<std::uint8_t>& alpha) {
  std::string ext = ExtractFileExt(fileName);
  if (!ext.empty()) ext.erase(0, 1);
  std::unique_ptr<TGraphic> picture = CreateFor(ext);
  picture->KeepFileAlpha();
  picture->LoadFromFile(fileName);
  std::vector<std::uint8_t> plane;
  picture->TakeFileAlpha(plane);
  raster.Swap(picture->Image());
  // The caller's alpha is replaced last, after the load and the raster swap have both gone
  // through.
  alpha.swap(plane);
}

void LoadMapFromMemory(TBitmap32& raster, const void* data, std::size_t size, std::string_view ext) {
  std::unique_ptr<TGraphic> picture = CreateFor(ext);
  TReadOnlyMemoryStream stream(data, size);
  picture->LoadFromStream(stream);
  raster.Swap(picture->Image());
}
