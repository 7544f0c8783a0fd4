#include "imagefiles/TiffImage.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <tiffio.h>
#include <zlib.h>

#include "imagefiles/SaveMap.h"
#include "platform/Exceptions.h"

const TGraphicClass TTIFFImage::Class = {"TTIFFImage", nullptr, [] { return std::unique_ptr<TGraphic>(new TTIFFImage); }};

namespace {

// One fixed message per cause. libtiff's own texts are never shown: they
// name internals and differ between versions.
constexpr const char* kNotValid = "TIFF image is not valid";
constexpr const char* kBadData = "TIFF error: the image data cannot be decoded";
constexpr const char* kColourModel = "TIFF error: only grey and RGB images are read";
constexpr const char* kSampleFormat = "TIFF error: only unsigned integer samples are read";
constexpr const char* kBitDepth = "TIFF error: only 8 and 16 bits per sample are read";
constexpr const char* kChannels = "TIFF error: the image has an unsupported number of samples per pixel";
constexpr const char* kCompression = "TIFF error: the image's compression cannot be decoded";
constexpr const char* kTiles = "TIFF error: the image's tiles are larger than the image";
constexpr const char* kNotWritten = "TIFF error: the image could not be written";
constexpr const char* kWork = "TIFF error: decoding the image takes more work than its size allows";

// No single buffer of libtiff's may pass this; the largest legitimate ones
// are a strip's compressed bytes and a tile of a map at the pixel gate.
constexpr tmsize_t kMaxLibraryAllocation = tmsize_t(1) << 30;

// libtiff's process-wide handlers print to stderr; every handle of ours has
// its own, and nothing may reach the terminal.
void SilenceLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandlerExt(nullptr);
    TIFFSetWarningHandlerExt(nullptr);
  });
}

// The stream under a libtiff handle. Exceptions never cross the library: a
// stream failure is kept and rethrown once libtiff has returned.
struct TClient {
  TStream& Stream;
  std::int64_t Base;  // the file's offset 0 in the stream
  std::exception_ptr Failure;
  bool Discard = false;  // an unfinished write being torn down: nothing more reaches the stream
  bool Writing = false;

  void Keep() {
    if (!Failure) Failure = std::current_exception();
  }
};

TClient& ClientOf(thandle_t handle) { return *static_cast<TClient*>(handle); }

extern "C" tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  TClient& c = ClientOf(handle);
  if (size < 0) return -1;
  try {
    return tmsize_t(c.Stream.Read(buffer, std::size_t(size)));
  } catch (...) {
    c.Keep();
    return -1;
  }
}

extern "C" tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size) {
  TClient& c = ClientOf(handle);
  if (size < 0) return -1;
  if (c.Discard) return size;
  try {
    c.Stream.Write(buffer, std::size_t(size));
    return size;
  } catch (...) {
    c.Keep();
    return -1;
  }
}

extern "C" toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  TClient& c = ClientOf(handle);
  if (c.Discard) return offset;
  try {
    const auto delta = static_cast<std::int64_t>(offset);
    std::int64_t target;
    switch (whence) {
      case SEEK_SET: target = c.Base + delta; break;
      case SEEK_CUR: target = c.Stream.Position() + delta; break;
      case SEEK_END: target = c.Stream.Size() + delta; break;
      default: return toff_t(-1);
    }
    if (static_cast<std::uint64_t>(offset) > std::uint64_t(INT64_MAX) / 2 || target < c.Base) return toff_t(-1);
    // Writers flush on every seek; libtiff asks for the place it already is at each strip.
    if (target != c.Stream.Position()) c.Stream.Seek(std::min(target, c.Stream.Size()));
    // libtiff starts its directory on an even offset, past the end: streams
    // that cannot seek there get the gap as zeros.
    if (c.Writing && target > c.Stream.Position() && c.Stream.Position() == c.Stream.Size()) {
      static const std::uint8_t zeros[16] = {};
      for (std::int64_t gap = target - c.Stream.Position(); gap > 0; gap -= 16)
        c.Stream.Write(zeros, std::size_t(std::min<std::int64_t>(gap, 16)));
    }
    return toff_t(c.Stream.Position() - c.Base);
  } catch (...) {
    c.Keep();
    return toff_t(-1);
  }
}

extern "C" int CloseProc(thandle_t) { return 0; }

extern "C" toff_t SizeProc(thandle_t handle) {
  TClient& c = ClientOf(handle);
  return toff_t(std::max<std::int64_t>(c.Stream.Size() - c.Base, 0));
}

extern "C" int MapProc(thandle_t, void**, toff_t*) { return 0; }
extern "C" void UnmapProc(thandle_t, void*, toff_t) {}

// Errors and warnings are told to a handle's own handlers, which only say
// "handled" so that nothing is printed: a failing call's return value is what
// counts, and it gets one fixed message of ours.
extern "C" int QuietProc(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// A libtiff handle over a stream; closing never writes (a finished file has
// its directory written by WriteDirectory).
class TTiffHandle {
public:
  TTiffHandle(TStream& stream, const char* mode)
      : FClient{stream, stream.Position(), {}, false, mode[0] == 'w'} {
    SilenceLibrary();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) throw EOutOfMemory();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibraryAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, QuietProc, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, QuietProc, nullptr);
    FTif = TIFFClientOpenExt("stream", mode, &FClient, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                             UnmapProc, options);
    TIFFOpenOptionsFree(options);
    if (!FTif) Fail(kNotValid);
  }
  ~TTiffHandle() {
    // Closing a handle open for writing flushes its directory: after a
    // failure that would write a half-made one.
    if (!FFinished) FClient.Discard = true;
    if (FTif) TIFFCleanup(FTif);
  }

  // Writes the directory of a written image; the handle then has nothing left to write.
  void FinishWriting() {
    if (!TIFFWriteDirectory(FTif)) Fail(kNotWritten);
    FFinished = true;
  }
  TTiffHandle(const TTiffHandle&) = delete;
  TTiffHandle& operator=(const TTiffHandle&) = delete;

  TIFF* operator*() const { return FTif; }
  std::int64_t Base() const { return FClient.Base; }

  // A stream failure wins over the library's report of it.
  [[noreturn]] void Fail(const char* message) {
    if (FClient.Failure) std::rethrow_exception(FClient.Failure);
    throw ETIFFError(message);
  }

private:
  TClient FClient;
  TIFF* FTif = nullptr;
  bool FFinished = false;
};

// Where a sample goes in a pixel: blue, green, red, alpha.
enum TChannel { kBlue = 0, kGreen = 1, kRed = 2, kAlpha = 3 };

// Storing 16-bit channel values into the two raster kinds; the 8-bit one
// takes the nearest 8-bit value.
inline void Store(TColor64& pixel, unsigned r, unsigned g, unsigned b, unsigned a) { pixel = Color64(r, g, b, a); }
inline void Store(TColor32& pixel, unsigned r, unsigned g, unsigned b, unsigned a) {
  pixel = Color32(Narrow16(r), Narrow16(g), Narrow16(b), Narrow16(a));
}
inline void StoreChannel(TColor64& pixel, int channel, unsigned v) {
  const int shift = 16 * channel;
  pixel = (pixel & ~(TColor64(0xFFFF) << shift)) | (TColor64(v) << shift);
}
inline void StoreChannel(TColor32& pixel, int channel, unsigned v) {
  const int shift = 8 * channel;
  pixel = (pixel & ~(TColor32(0xFF) << shift)) | (TColor32(Narrow16(v)) << shift);
}

// Sample i of a decoded row at 16 bits (libtiff hands 16-bit samples over in
// the host's byte order).
template <int Bits>
inline unsigned Sample(const std::uint8_t* row, std::size_t i) {
  if constexpr (Bits == 8) {
    return Widen8(row[i]);
  } else {
    std::uint16_t v;
    std::memcpy(&v, row + 2 * i, 2);
    return v;
  }
}

// How a file's samples become pixels.
struct TLayout {
  std::uint32_t Width = 0, Height = 0;
  int Bits = 0;
  int Colours = 0;          // 1 grey, 3 RGB
  int SamplesPerPixel = 0;  // colours, alpha, and extra samples that are skipped
  bool HasAlpha = false;
  bool Invert = false;      // grey stored with 0 as white
  bool Planar = false;      // one plane per sample
};

// count pixels of a chunky row into out.
template <int Bits, typename Pixel>
void StoreChunky(const TLayout& l, const std::uint8_t* row, Pixel* out, std::uint32_t count) {
  const std::size_t spp = std::size_t(l.SamplesPerPixel);
  const unsigned flip = l.Invert ? 65535 : 0;
  if (l.Colours == 3) {
    for (std::uint32_t x = 0; x < count; ++x) {
      const std::size_t i = x * spp;
      Store(out[x], Sample<Bits>(row, i), Sample<Bits>(row, i + 1), Sample<Bits>(row, i + 2),
            l.HasAlpha ? Sample<Bits>(row, i + 3) : 65535);
    }
  } else {
    for (std::uint32_t x = 0; x < count; ++x) {
      const std::size_t i = x * spp;
      const unsigned v = Sample<Bits>(row, i) ^ flip;
      Store(out[x], v, v, v, l.HasAlpha ? Sample<Bits>(row, i + 1) : 65535);
    }
  }
}

// count samples of one plane into their channel (grey into all three).
template <int Bits, typename Pixel>
void StorePlane(const TLayout& l, int sample, const std::uint8_t* row, Pixel* out, std::uint32_t count) {
  if (sample == l.Colours) {
    for (std::uint32_t x = 0; x < count; ++x) StoreChannel(out[x], kAlpha, Sample<Bits>(row, x));
  } else if (l.Colours == 1) {
    const unsigned flip = l.Invert ? 65535 : 0;
    for (std::uint32_t x = 0; x < count; ++x) {
      const unsigned v = Sample<Bits>(row, x) ^ flip;
      StoreChannel(out[x], kRed, v);
      StoreChannel(out[x], kGreen, v);
      StoreChannel(out[x], kBlue, v);
    }
  } else {
    const int channel = kRed - sample;
    for (std::uint32_t x = 0; x < count; ++x) StoreChannel(out[x], channel, Sample<Bits>(row, x));
  }
}

template <typename Pixel>
void StoreRow(const TLayout& l, int sample, const std::uint8_t* row, Pixel* out, std::uint32_t count) {
  if (l.Planar) {
    l.Bits == 8 ? StorePlane<8>(l, sample, row, out, count) : StorePlane<16>(l, sample, row, out, count);
  } else {
    l.Bits == 8 ? StoreChunky<8>(l, row, out, count) : StoreChunky<16>(l, row, out, count);
  }
}

// The charge for decoding: what libtiff is asked to decode and to read may
// not pass what the image's own size and the file's size allow. Legitimate
// files stay far below it; strips or tiles that all point at one large block
// of compressed data would otherwise be read again for every one of them.
class TWorkCharge {
public:
  TWorkCharge(std::uint64_t allowance) : FLeft(allowance) {}
  bool Charge(std::uint64_t work) {
    if (work > FLeft) return false;
    FLeft -= work;
    return true;
  }

private:
  std::uint64_t FLeft;
};

// A decoding buffer; a failed allocation is the project's EOutOfMemory.
std::vector<std::uint8_t> Buffer(tmsize_t bytes) {
  try {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(bytes));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

std::uint16_t Field16(TIFF* tif, ttag_t tag) {
  std::uint16_t v = 0;
  TIFFGetFieldDefaulted(tif, tag, &v);
  return v;
}

// The image's description, checked before anything large is allocated.
TLayout Describe(TTiffHandle& handle) {
  TIFF* tif = *handle;
  TLayout l;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.Width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.Height))
    handle.Fail(kNotValid);
  std::uint16_t value = 0;
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &value)) handle.Fail(kColourModel);
  if (value == PHOTOMETRIC_MINISBLACK || value == PHOTOMETRIC_MINISWHITE) {
    l.Colours = 1;
    l.Invert = value == PHOTOMETRIC_MINISWHITE;
  } else if (value == PHOTOMETRIC_RGB) {
    l.Colours = 3;
  } else {
    handle.Fail(kColourModel);
  }
  const std::uint16_t format = Field16(tif, TIFFTAG_SAMPLEFORMAT);
  if (format != SAMPLEFORMAT_UINT) handle.Fail(kSampleFormat);
  l.Bits = Field16(tif, TIFFTAG_BITSPERSAMPLE);
  if (l.Bits != 8 && l.Bits != 16) handle.Fail(kBitDepth);
  l.SamplesPerPixel = Field16(tif, TIFFTAG_SAMPLESPERPIXEL);
  if (l.SamplesPerPixel < l.Colours || l.SamplesPerPixel > TTIFFImage::MaxSamplesPerPixel) handle.Fail(kChannels);
  l.HasAlpha = l.SamplesPerPixel > l.Colours;
  l.Planar = l.SamplesPerPixel > 1 && Field16(tif, TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE;
  const std::uint16_t compression = Field16(tif, TIFFTAG_COMPRESSION);
  if (!TIFFIsCODECConfigured(compression)) handle.Fail(kCompression);
  TBitmap32::CheckSize(l.Width, l.Height);
  return l;
}

// What the strips or tiles to be decoded claim of the file, each claim cut
// at the file's end (a read cannot go further).
std::uint64_t ClaimedBytes(TIFF* tif, std::uint32_t chunks, std::uint64_t fileSize) {
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < chunks; ++i) {
    const std::uint64_t offset = TIFFGetStrileOffset(tif, i);
    const std::uint64_t count = TIFFGetStrileByteCount(tif, i);
    if (offset < fileSize) total += std::min(count, fileSize - offset);
  }
  return total;
}

template <typename Raster, typename Prepare>
void DecodeStrips(TTiffHandle& handle, const TLayout& l, Raster& raster, TWorkCharge& charge, Prepare prepare) {
  TIFF* tif = *handle;
  const tmsize_t rowBytes = TIFFScanlineSize(tif);
  const std::uint64_t expected = std::uint64_t(l.Width) * (l.Planar ? 1 : l.SamplesPerPixel) * (l.Bits / 8);
  if (rowBytes <= 0 || std::uint64_t(rowBytes) != expected) handle.Fail(kNotValid);
  std::vector<std::uint8_t> row = Buffer(rowBytes);
  const int planes = l.Planar ? l.Colours + (l.HasAlpha ? 1 : 0) : 1;
  for (int plane = 0; plane < planes; ++plane) {
    for (std::uint32_t y = 0; y < l.Height; ++y) {
      if (!charge.Charge(std::uint64_t(rowBytes))) handle.Fail(kWork);
      if (TIFFReadScanline(tif, row.data(), y, std::uint16_t(plane)) < 0) handle.Fail(kBadData);
      prepare();
      StoreRow(l, plane, row.data(), raster.ScanLine(int(y)), l.Width);
    }
  }
}

template <typename Raster, typename Prepare>
void DecodeTiles(TTiffHandle& handle, const TLayout& l, Raster& raster, TWorkCharge& charge, Prepare prepare) {
  TIFF* tif = *handle;
  std::uint32_t tileWidth = 0, tileHeight = 0;
  if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight) ||
      tileWidth == 0 || tileHeight == 0)
    handle.Fail(kNotValid);
  const auto roundUp = [](std::int64_t v) {
    const std::int64_t s = TTIFFImage::TileSlack;
    return std::max<std::int64_t>((v + s - 1) / s * s, s);
  };
  if (tileWidth > roundUp(l.Width) || tileHeight > roundUp(l.Height)) handle.Fail(kTiles);
  const tmsize_t tileBytes = TIFFTileSize(tif);
  const std::uint64_t tileRow = std::uint64_t(tileWidth) * (l.Planar ? 1 : l.SamplesPerPixel) * (l.Bits / 8);
  if (tileBytes <= 0 || std::uint64_t(tileBytes) != tileRow * tileHeight) handle.Fail(kNotValid);
  std::vector<std::uint8_t> tile = Buffer(tileBytes);
  const int planes = l.Planar ? l.Colours + (l.HasAlpha ? 1 : 0) : 1;
  for (std::uint32_t y0 = 0; y0 < l.Height; y0 += tileHeight) {
    for (std::uint32_t x0 = 0; x0 < l.Width; x0 += tileWidth) {
      for (int plane = 0; plane < planes; ++plane) {
        if (!charge.Charge(std::uint64_t(tileBytes))) handle.Fail(kWork);
        const std::uint32_t index = TIFFComputeTile(tif, x0, y0, 0, std::uint16_t(plane));
        if (TIFFReadEncodedTile(tif, index, tile.data(), tileBytes) < 0) handle.Fail(kBadData);
        prepare();
        const std::uint32_t columns = std::min(tileWidth, l.Width - x0);
        const std::uint32_t rows = std::min(tileHeight, l.Height - y0);
        for (std::uint32_t r = 0; r < rows; ++r)
          StoreRow(l, plane, tile.data() + r * tileRow, raster.ScanLine(int(y0 + r)) + x0, columns);
      }
    }
  }
}

void ClearOpaque(TBitmap64& raster) { raster.Clear(Color64(0, 0, 0)); }
void ClearOpaque(TBitmap32& raster) { raster.Clear(Color32(0, 0, 0)); }

template <typename Raster>
TTiffInfo Read(TStream& stream, Raster& raster) {
  if (stream.Remaining() <= 0) {
    raster = Raster();
    return {};
  }
  TTiffHandle handle(stream, "rm");
  TIFF* tif = *handle;
  const TLayout l = Describe(handle);

  const bool tiled = TIFFIsTiled(tif);
  const std::uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  const std::uint64_t fileBytes = std::uint64_t(std::max<std::int64_t>(stream.Size() - handle.Base(), 0));
  // Decoded bytes: the image's own, twice over for tile padding, plus room
  // for small images in large tiles. Read bytes: the file's, twice.
  const std::uint64_t imageBytes = std::uint64_t(l.Width) * l.Height * l.SamplesPerPixel * (l.Bits / 8);
  if (ClaimedBytes(tif, chunks, fileBytes) > 2 * fileBytes + (1u << 20)) handle.Fail(kWork);
  TWorkCharge charge(4 * imageBytes + (std::uint64_t(16) << 20));

  // The raster is made once the first row or tile has decoded: a small file
  // that claims a large picture and holds no data for it costs nothing.
  Raster result;
  const auto prepare = [&] {
    if (!result.Empty()) return;
    result.SetSize(int(l.Width), int(l.Height));
    if (l.Planar && !l.HasAlpha) ClearOpaque(result);  // planes fill in their own channels only
  };
  if (tiled)
    DecodeTiles(handle, l, result, charge, prepare);
  else
    DecodeStrips(handle, l, result, charge, prepare);
  raster.Swap(result);
  return {l.Bits, l.HasAlpha};
}

}  // namespace

TTiffInfo ReadTiff(TStream& stream, TBitmap64& raster) { return Read(stream, raster); }
TTiffInfo ReadTiff(TStream& stream, TBitmap32& raster) { return Read(stream, raster); }

TTiffInfo LoadTiffFile(const std::string& fileName, TBitmap64& raster) {
  TFileStream stream(fileName, TFileStream::fmOpenRead);
  return ReadTiff(stream, raster);
}

void TTIFFImage::LoadFromStream(TStream& stream) {
  FInfo = ReadTiff(stream, FImage);
  FFileAlpha = FInfo.HasAlpha ? TFileAlpha::Kept : TFileAlpha::None;
}

void TTIFFImage::SaveToStream(TStream& stream) { WriteTiff(FImage, stream, false); }

namespace {

// zlib level 4: on 16-bit predicted rows it is about three times as fast as
// the default 6 (whose longer match chains find little more in them) for
// files about 8% larger; 4096 x 4096 noisy RGB, one thread: 6.9 s and 29.0 MB
// against 22 s and 26.8 MB (level 1: 3.3 s, 33.9 MB), under a load of 12.
constexpr int kDeflateLevel = 4;
// Strips of about this many uncompressed bytes: large enough that cutting the
// stream costs little, small enough that every core gets several.
constexpr std::uint64_t kStripBytes = std::uint64_t(1) << 20;

// One strip's rows as the file holds them: 16-bit little-endian samples with
// the horizontal predictor (each sample less the same channel's sample to its
// left, modulo 65536), compressed as one zlib stream.
inline TColor64 Deep(TColor64 c) { return c; }
inline TColor64 Deep(TColor32 c) { return Widen32(c); }

template <typename Raster>
void CompressStrip(const Raster& raster, int channels, std::uint32_t firstRow, std::uint32_t rows,
                   std::vector<std::uint8_t>& scratch, std::vector<std::uint8_t>& out) {
  const std::size_t width = std::size_t(raster.Width());
  const std::size_t rowBytes = width * std::size_t(channels) * 2;
  scratch.resize(rowBytes * rows);
  std::uint8_t* p = scratch.data();
  for (std::uint32_t y = firstRow; y < firstRow + rows; ++y) {
    const auto* row = raster.ScanLine(int(y));
    unsigned last[4] = {0, 0, 0, 0};
    for (std::size_t x = 0; x < width; ++x) {
      const TColor64 pixel = Deep(row[x]);
      const unsigned v[4] = {RedComponent64(pixel), GreenComponent64(pixel), BlueComponent64(pixel),
                             AlphaComponent64(pixel)};
      for (int c = 0; c < channels; ++c) {
        const unsigned d = (v[c] - last[c]) & 0xFFFF;
        last[c] = v[c];
        *p++ = std::uint8_t(d);
        *p++ = std::uint8_t(d >> 8);
      }
    }
  }
  uLongf size = compressBound(uLong(scratch.size()));
  out.resize(size);
  if (compress2(out.data(), &size, scratch.data(), uLong(scratch.size()), kDeflateLevel) != Z_OK) throw EOutOfMemory();
  out.resize(size);
}

template <typename Raster>
void Write(const Raster& raster, TStream& stream, bool withAlpha) {
  if (raster.Empty()) return;
  const int channels = withAlpha ? 4 : 3;
  const std::uint32_t width = std::uint32_t(raster.Width()), height = std::uint32_t(raster.Height());
  const std::uint64_t rowBytes = std::uint64_t(width) * channels * 2;
  const std::uint32_t rowsPerStrip =
      std::uint32_t(std::clamp<std::uint64_t>(kStripBytes / rowBytes, 1, height));
  const std::uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;

  // "l": little-endian whatever the machine, so the bytes are the same everywhere.
  TTiffHandle handle(stream, "wl");
  TIFF* tif = *handle;
  const std::uint16_t alphaKind[1] = {EXTRASAMPLE_UNASSALPHA};
  const bool described =
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) &&
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels) &&
      TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
      TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
      TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
      TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) &&
      (!withAlpha || TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, alphaKind));
  if (!described) handle.Fail(kNotWritten);

  // Strips are compressed a batch at a time on every core and written in order.
  static const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  const std::uint32_t batch = 4 * workers;
  std::vector<std::vector<std::uint8_t>> compressed(std::min(batch, strips));
  for (std::uint32_t first = 0; first < strips; first += batch) {
    const std::uint32_t count = std::min(batch, strips - first);
    std::atomic<std::uint32_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    const auto work = [&] {
      std::vector<std::uint8_t> scratch;
      for (std::uint32_t i; (i = next.fetch_add(1)) < count;) {
        try {
          const std::uint32_t row = (first + i) * rowsPerStrip;
          CompressStrip(raster, channels, row, std::min(rowsPerStrip, height - row), scratch, compressed[i]);
        } catch (...) {
          std::lock_guard<std::mutex> lock(failureLock);
          if (!failure) failure = std::current_exception();
        }
      }
    };
    {
      std::vector<std::jthread> helpers;
      for (unsigned t = 1; t < std::min<unsigned>(workers, count); ++t) helpers.emplace_back(work);
      work();
    }
    if (failure) std::rethrow_exception(failure);
    for (std::uint32_t i = 0; i < count; ++i)
      if (TIFFWriteRawStrip(tif, first + i, compressed[i].data(), tmsize_t(compressed[i].size())) < 0)
        handle.Fail(kNotWritten);
  }
  handle.FinishWriting();
}

// libtiff writes a file's first directory offset last, at its start: a
// stream that cannot seek (a pipe) gets the file built in memory first.
template <typename Raster>
void WriteAnywhere(const Raster& raster, TStream& stream, bool withAlpha) {
  bool seekable = true;
  try {
    stream.Seek(stream.Position());
  } catch (const EStreamError&) {
    seekable = false;
  }
  if (seekable) return Write(raster, stream, withAlpha);
  TMemoryStream memory;
  Write(raster, memory, withAlpha);
  stream.Write(memory.Bytes().data(), memory.Bytes().size());
}

}  // namespace

void WriteTiff(const TBitmap64& raster, TStream& stream, bool withAlpha) { WriteAnywhere(raster, stream, withAlpha); }
void WriteTiff(const TBitmap32& raster, TStream& stream, bool withAlpha) { WriteAnywhere(raster, stream, withAlpha); }

void SaveDeepMapToTiff(const TBitmap64& raster, const std::string& fileName, bool withAlpha) {
  SaveFileSafely(fileName, [&](TStream& stream) { WriteTiff(raster, stream, withAlpha); });
}
