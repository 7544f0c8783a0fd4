// Megapixels per second for loading and saving 4096 x 4096 maps as PNG and
// JPEG, next to Qt's own decoders (libpng, libjpeg) on the same bytes.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QImage>
#include <vector>

#include "BenchMaps.h"
#include "imagefiles/JpegImage.h"
#include "imagefiles/png/PngImage.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void SetMegapixelRate(benchmark::State& state, std::int64_t pixels) {
  state.counters["MP/s"] =
      benchmark::Counter(double(pixels) * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Each Picture type gets its own static file, so PNG and JPEG each encode the shape map once, on
// first call.
template <typename Picture>
const Bytes& OwnFile() {
  static const Bytes file = [] {
    TMemoryStream stream;
    Picture::WriteRaster(benchmaps::ShapeMap(), stream);
    return stream.Bytes();
  }();
  return file;
}

// The same map as Qt writes it: libpng's adaptive filters (Paeth included)
// and its default compression, which is what most tools produce.
const Bytes& QtPngFile() {
  static const Bytes file = [] {
    const TBitmap32& map = benchmaps::ShapeMap();
    // QImage reads the bitmap's pixels in place as 0xffRRGGBB words; red sits in bits 16 to 23, as
    // in the generated maps.
    QImage image(reinterpret_cast<const uchar*>(map.Bits()), map.Width(), map.Height(), QImage::Format_RGB32);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(data.begin(), data.end());
  }();
  return file;
}

template <typename Picture>
void BM_Load(benchmark::State& state, const Bytes& file) {
  std::int64_t pixels = 0;
  for (auto _ : state) {
    // A new picture each iteration, so no decoded state carries over between loads.
    Picture picture;
    TReadOnlyMemoryStream stream(file.data(), file.size());
    picture.LoadFromStream(stream);
    pixels = picture.Image().PixelCount();
    benchmark::DoNotOptimize(picture.Image().Bits());
  }
  SetMegapixelRate(state, pixels);
  // MB is the encoded file's size, which shows how well each encoder compressed.
  state.counters["MB"] = double(file.size()) / 1e6;
}

void BM_QtLoad(benchmark::State& state, const Bytes& file, const char* format) {
  std::int64_t pixels = 0;
  for (auto _ : state) {
    QImage image;
    // On a failed load the image stays null with width 0. pixels then ends at 0 and triggers the
    // skip below.
    image.loadFromData(file.data(), int(file.size()), format);
    pixels = std::int64_t(image.width()) * image.height();
    benchmark::DoNotOptimize(image.constBits());
  }
  if (pixels == 0) state.SkipWithError("Qt could not read the file");
  SetMegapixelRate(state, pixels);
}

template <typename Picture>
void BM_Save(benchmark::State& state) {
  const TBitmap32& map = benchmaps::ShapeMap();
  std::size_t size = 0;
  for (auto _ : state) {
    TMemoryStream stream;
    // Each save writes into a new stream; size keeps the last file's length.
    Picture::WriteRaster(map, stream);
    size = stream.Bytes().size();
  }
  SetMegapixelRate(state, map.PixelCount());
  state.counters["MB"] = double(size) / 1e6;
}

// The files are made on first use, so a filtered run pays only for its own.
void BM_PngLoadOwnFile(benchmark::State& s) { BM_Load<TPNGObject>(s, OwnFile<TPNGObject>()); }
// Each pair decodes the same bytes with this program's decoder and with Qt's. The Qt-written PNG
// also tests filters that this program's writer does not produce.
void BM_PngLoadOwnFileQt(benchmark::State& s) { BM_QtLoad(s, OwnFile<TPNGObject>(), "PNG"); }
void BM_PngLoadQtFile(benchmark::State& s) { BM_Load<TPNGObject>(s, QtPngFile()); }
void BM_PngLoadQtFileQt(benchmark::State& s) { BM_QtLoad(s, QtPngFile(), "PNG"); }
void BM_JpegLoad(benchmark::State& s) { BM_Load<TJPEGImage>(s, OwnFile<TJPEGImage>()); }
void BM_JpegLoadQt(benchmark::State& s) { BM_QtLoad(s, OwnFile<TJPEGImage>(), "JPEG"); }

}  // namespace

// The Qt entries sit next to their own-decoder twins so their rates compare directly.
BENCHMARK(BM_PngLoadOwnFile)->Name("PngLoad/own_file")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngLoadOwnFileQt)->Name("PngLoad/own_file/Qt")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngLoadQtFile)->Name("PngLoad/qt_file")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngLoadQtFileQt)->Name("PngLoad/qt_file/Qt")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Save<TPNGObject>)->Name("PngSave")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegLoad)->Name("JpegLoad")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegLoadQt)->Name("JpegLoad/Qt")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Save<TJPEGImage>)->Name("JpegSave")->Unit(benchmark::kMillisecond)->UseRealTime();
