#include "imagefiles/JpegImage.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/Exceptions.h"

const TGraphicClass TJPEGImage::Class = {"TJPEGImage", nullptr, [] { return std::unique_ptr<TGraphic>(new TJPEGImage); }};

namespace {

// libjpeg reports errors by calling error_exit, which must not return. We
// jump back to the caller's setjmp; every C++ object the caller holds is
// created before that point, so the jump skips no destructor.
struct ErrorManager {
  jpeg_error_mgr Pub;
  std::jmp_buf Jump;
  const char* OwnMessage;  // set for refusals of our own; otherwise Pub.msg_code counts
};

extern "C" void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::longjmp(err->Jump, 1);
}

// Warnings (such as data that ends early) are not failures, and nothing is printed.
extern "C" void EmitMessage(j_common_ptr, int) {}
extern "C" void OutputMessage(j_common_ptr) {}

void InstallErrorManager(ErrorManager& err) {
  jpeg_std_error(&err.Pub);
  err.Pub.error_exit = ErrorExit;
  err.Pub.emit_message = EmitMessage;
  err.Pub.output_message = OutputMessage;
  err.OwnMessage = nullptr;
}

[[noreturn]] void Fail(j_common_ptr cinfo, const char* message) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  err->OwnMessage = message;
  std::longjmp(err->Jump, 1);
}

[[noreturn]] void ThrowFrom(const ErrorManager& err) {
  if (err.OwnMessage) throw EJPEG(err.OwnMessage);
  throw EJPEG("JPEG error #" + std::to_string(err.Pub.msg_code));
}

constexpr const char* kTooManyScans = "JPEG error: the image has more scans than can be decoded";
constexpr const char* kFourComponents = "JPEG error: CMYK and YCCK images are not supported";

// Every scan, progressive or sequential, is a pass over the blocks of its
// components, whether or not the file carries data for them: a few bytes per
// scan can ask for thousands of passes over a 16384 x 16384 picture. The
// scans together may visit at most ScanPasses times the picture's blocks (an
// ordinary progressive file needs about five), and at most MaxScans scans.
// An arithmetic-coded block costs ArithmeticBlockPrice Huffman-coded ones:
// the arithmetic decoder works through every decision of a block even where
// the data has run out, while the Huffman one then skips the block. A
// restart marker costs about a block: every restart interval of a scan is
// charged RestartPrice blocks more. A sequential file codes each component in
// one scan; a second scan of a component is refused.
//
// A refinement scan (one that adds a further bit to coefficients a scan
// before began) costs more: it visits every coefficient of its band in every
// block, even where an end-of-band run says nothing changes. So refinement
// is charged per coefficient, to each component apart: about RefinementPasses
// full refinements of the component (ordinary encoders make one to three),
// plus what the file's size could legitimately carry.
//
// The scan headers are counted before the first is decoded, so that a file
// the allowance refuses is refused before its coefficients are stored; the
// same charges are made again as the decoder reaches each scan.
struct ScanBudget {
  jpeg_progress_mgr Pub;  // first, so that libjpeg's pointer is ours
  int LastScan = 0;
  bool Progressive = false;
  unsigned Scanned = 0;  // the components a sequential file has had scans of, bit by index
  std::uint64_t Blocks = 0, Allowance = 0, BlockPrice = 1;
  std::uint64_t Refined[MAX_COMPONENTS] = {}, RefinementAllowance[MAX_COMPONENTS] = {};
};

constexpr std::uint64_t ScanPasses = 12, RefinementPasses = 4;
constexpr std::uint64_t ArithmeticBlockPrice = 2, RestartPrice = 1;
// Coefficient visits allowed whatever the picture's size, and for each byte of the file.
constexpr std::uint64_t RefinementFloor = std::uint64_t(1) << 26, RefinementPerByte = 512;

std::uint64_t BlocksOf(const jpeg_component_info* component) {
  return std::uint64_t(component->width_in_blocks) * component->height_in_blocks;
}

// One scan as its header gives it.
struct ScanHeader {
  const jpeg_component_info* Components[MAX_COMPS_IN_SCAN];
  int Count = 0, Ss = 0, Se = 0, Ah = 0;
  unsigned RestartInterval = 0;  // in MCUs; 0 for none
};

// False once the scan takes the budget past its allowance.
bool ChargeScan(const ScanHeader& scan, ScanBudget& budget) {
  std::uint64_t blocks = 0;
  for (int i = 0; i < scan.Count; ++i) {
    blocks += BlocksOf(scan.Components[i]);
    if (budget.Progressive) continue;
    const int index = scan.Components[i]->component_index;
    if (index < 0 || index >= MAX_COMPONENTS || (budget.Scanned >> index & 1)) return false;
    budget.Scanned |= 1u << index;
  }
  // An MCU holds at least one block, so there are at most blocks / interval restarts.
  const std::uint64_t restarts = scan.RestartInterval ? blocks / scan.RestartInterval : 0;
  budget.Blocks += blocks * budget.BlockPrice + restarts * RestartPrice;
  if (budget.Blocks > budget.Allowance) return false;
  if (scan.Ah == 0) return true;
  // The DC refinement adds one bit to each block; an AC one visits its band.
  const std::uint64_t perBlock =
      scan.Ss == 0 ? 1 : std::uint64_t(std::max(1, std::min(scan.Se, DCTSIZE2 - 1) - scan.Ss + 1));
  for (int i = 0; i < scan.Count; ++i) {
    const int index = scan.Components[i]->component_index;
    if (index < 0 || index >= MAX_COMPONENTS) return false;
    budget.Refined[index] += perBlock * BlocksOf(scan.Components[i]);
    if (budget.Refined[index] > budget.RefinementAllowance[index]) return false;
  }
  return true;
}

extern "C" void ProgressMonitor(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  auto* budget = reinterpret_cast<ScanBudget*>(d->progress);
  if (d->input_scan_number == budget->LastScan) return;
  budget->LastScan = d->input_scan_number;
  ScanHeader scan;
  scan.Count = std::min(d->comps_in_scan, int(MAX_COMPS_IN_SCAN));
  for (int i = 0; i < scan.Count; ++i) scan.Components[i] = d->cur_comp_info[i];
  scan.Ss = d->Ss;
  scan.Se = d->Se;
  scan.Ah = d->Ah;
  scan.RestartInterval = d->restart_interval;
  if (d->input_scan_number > TJPEGImage::MaxScans || !ChargeScan(scan, *budget)) Fail(cinfo, kTooManyScans);
}

// Charges every scan header of the file, as the decoder will once it reaches
// them, to a copy of the budget: false when the allowance would refuse one.
// The walk follows the decoder's marker reader: a segment's length skips its
// body, entropy-coded data runs to the next marker that is neither a stuffed
// zero nor a restart, and bytes between segments are passed over. Whatever
// the walk cannot read is left to the decoder to report.
bool ScansWithinAllowance(j_decompress_ptr d, const std::uint8_t* data, std::size_t size, ScanBudget budget) {
  int scans = 0;
  unsigned restartInterval = 0;
  std::size_t pos = 2;  // past the start-of-image marker
  while (pos + 1 < size) {
    const void* found = std::memchr(data + pos, 0xFF, size - pos);
    if (!found) break;
    pos = std::size_t(static_cast<const std::uint8_t*>(found) - data);
    while (pos + 1 < size && data[pos + 1] == 0xFF) ++pos;  // fill bytes
    if (pos + 1 >= size) break;
    const unsigned marker = data[pos + 1];
    if (marker == 0xD9) break;
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (pos + 4 > size) break;
    const std::size_t length = std::size_t(data[pos + 2]) << 8 | data[pos + 3];
    if (length < 2) break;
    const std::size_t body = pos + 4, end = pos + 2 + length;
    if (end > size) break;
    pos = end;
    if (marker == 0xDD && length == 4) restartInterval = unsigned(data[body]) << 8 | data[body + 1];
    if (marker != 0xDA) continue;
    // Ns, then Ns pairs of component and tables, then Ss, Se and Ah/Al.
    if (length < 3) break;
    ScanHeader scan;
    const int count = data[body];
    if (count < 1 || count > MAX_COMPS_IN_SCAN || length != std::size_t(6 + 2 * count)) break;
    for (int i = 0; i < count; ++i) {
      const int id = data[body + 1 + 2 * i];
      for (int c = 0; c < d->num_components && c < MAX_COMPONENTS; ++c)
        if (d->comp_info[c].component_id == id) {
          scan.Components[scan.Count++] = &d->comp_info[c];
          break;
        }
    }
    scan.Ss = data[body + 1 + 2 * count];
    scan.Se = data[body + 2 + 2 * count];
    scan.Ah = data[body + 3 + 2 * count] >> 4;
    scan.RestartInterval = restartInterval;
    if (++scans > TJPEGImage::MaxScans || !ChargeScan(scan, budget)) return false;
  }
  return true;
}

// Coefficient buffers (progressive and multi-scan files keep every block of
// the picture) in zeroed memory of our own: libjpeg would clear them with
// memset, which makes a 1.5 GiB buffer resident for a 16384 x 16384 picture
// whose file holds a few kilobytes. Fresh anonymous pages stay untouched until
// a block is decoded into them, and read as zero meanwhile.
//
// The whole file is read before the first row comes out (we never ask for
// buffered-image mode), and the single output pass then reads the block rows
// top to bottom, block smoothing starting at most two iMCU rows back. So once
// a read starts at row R, no later access goes below R, and the pages wholly
// below it are handed back: the coefficients shrink as the raster fills. An
// access below a released row (a second output pass, say) is refused rather
// than decoded from zeros.
struct BlockArray {
  JBLOCKROW Blocks = nullptr;
  std::size_t Bytes = 0;
  std::vector<JBLOCKROW> Rows;
  JDIMENSION BlocksPerRow = 0, RowCount = 0;
  JDIMENSION FirstKeptRow = 0;  // rows below it may be released
  std::size_t ReleasedBytes = 0;
};

struct BlockArrays {
  std::vector<std::unique_ptr<BlockArray>> Arrays;
  void (*Realize)(j_common_ptr) = nullptr;
  ~BlockArrays() {
    for (auto& a : Arrays)
      if (a->Blocks) munmap(a->Blocks, a->Bytes);
  }
};

BlockArrays& ArraysOf(j_common_ptr cinfo) { return *static_cast<BlockArrays*>(cinfo->client_data); }

extern "C" jvirt_barray_ptr RequestBlocks(j_common_ptr cinfo, int, boolean, JDIMENSION blocksPerRow,
                                          JDIMENSION rows, JDIMENSION) {
  auto& arrays = ArraysOf(cinfo);
  arrays.Arrays.push_back(std::make_unique<BlockArray>());
  arrays.Arrays.back()->BlocksPerRow = blocksPerRow;
  arrays.Arrays.back()->RowCount = rows;
  return reinterpret_cast<jvirt_barray_ptr>(arrays.Arrays.back().get());
}

extern "C" void RealizeArrays(j_common_ptr cinfo) {
  auto& arrays = ArraysOf(cinfo);
  arrays.Realize(cinfo);  // libjpeg's own sample arrays
  for (auto& a : arrays.Arrays) {
    if (a->Blocks) continue;
    const std::size_t bytes = std::max<std::size_t>(1, std::size_t(a->BlocksPerRow) * a->RowCount * sizeof(JBLOCK));
    void* blocks = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (blocks == MAP_FAILED) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    a->Blocks = static_cast<JBLOCKROW>(blocks);
    a->Bytes = bytes;
    a->Rows.resize(a->RowCount);
    for (JDIMENSION r = 0; r < a->RowCount; ++r) a->Rows[r] = a->Blocks + std::size_t(r) * a->BlocksPerRow;
  }
}

// Hands back the whole pages below block row `row`.
void ReleaseBelow(BlockArray& a, JDIMENSION row) {
  static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  a.FirstKeptRow = row;
  const std::size_t end = std::size_t(row) * a.BlocksPerRow * sizeof(JBLOCK) / page * page;
  if (end <= a.ReleasedBytes) return;
  // Only a hint: should it fail, the pages simply stay.
  madvise(reinterpret_cast<char*>(a.Blocks) + a.ReleasedBytes, end - a.ReleasedBytes, MADV_DONTNEED);
  a.ReleasedBytes = end;
}

extern "C" JBLOCKARRAY AccessBlocks(j_common_ptr cinfo, jvirt_barray_ptr ptr, JDIMENSION start, JDIMENSION count,
                                    boolean writable) {
  auto* a = reinterpret_cast<BlockArray*>(ptr);
  if (!a->Blocks || start < a->FirstKeptRow || start > a->RowCount || count > a->RowCount - start)
    ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
  if (!writable) ReleaseBelow(*a, start);
  return a->Rows.data() + start;
}

// What libjpeg may allocate for one picture beyond the raster: enough for the
// coefficient buffers of a progressive file at the raster size gate.
constexpr long kMemoryLimit = 2048L * 1024 * 1024;

struct DecompressGuard {
  jpeg_decompress_struct* Info;
  ~DecompressGuard() { jpeg_destroy_decompress(Info); }
};

struct CompressGuard {
  jpeg_compress_struct* Info;
  ~CompressGuard() { jpeg_destroy_compress(Info); }
};

void Decode(const std::uint8_t* data, std::size_t size, TBitmap32& image) {
  jpeg_decompress_struct cinfo{};
  ErrorManager err;
  ScanBudget progress{};
  BlockArrays arrays;
  std::vector<std::uint8_t> indices;
  TColor32 greys[256] = {};
  cinfo.err = &err.Pub;
  InstallErrorManager(err);
  // jpeg_destroy on a zeroed struct is harmless, so the guard may run even if
  // creation itself fails.
  DecompressGuard guard{&cinfo};
  if (setjmp(err.Jump)) ThrowFrom(err);

  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kMemoryLimit;
  cinfo.client_data = &arrays;
  arrays.Realize = cinfo.mem->realize_virt_arrays;
  cinfo.mem->request_virt_barray = RequestBlocks;
  cinfo.mem->realize_virt_arrays = RealizeArrays;
  cinfo.mem->access_virt_barray = AccessBlocks;
  progress.Pub.progress_monitor = ProgressMonitor;
  cinfo.progress = &progress.Pub;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.num_components == 4) Fail(reinterpret_cast<j_common_ptr>(&cinfo), kFourComponents);
  TBitmap32::CheckSize(cinfo.image_width, cinfo.image_height);
  const int componentCount = std::min(cinfo.num_components, int(MAX_COMPONENTS));
  std::uint64_t pictureBlocks = 0;
  for (int i = 0; i < componentCount; ++i) {
    pictureBlocks += BlocksOf(&cinfo.comp_info[i]);
    progress.RefinementAllowance[i] =
        RefinementPasses * DCTSIZE2 * BlocksOf(&cinfo.comp_info[i]) + RefinementPerByte * size + RefinementFloor;
  }
  progress.Allowance = ScanPasses * pictureBlocks + (1 << 20);
  progress.BlockPrice = cinfo.arith_code ? ArithmeticBlockPrice : 1;
  progress.Progressive = cinfo.progressive_mode;
  // A file of one scan over every component is decoded straight into rows;
  // any further scans are never read. Every other file is read whole into
  // the coefficient store first.
  const bool storesCoefficients = cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components;
  if (storesCoefficients && !ScansWithinAllowance(&cinfo, data, size, progress))
    Fail(reinterpret_cast<j_common_ptr>(&cinfo), kTooManyScans);

  const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  cinfo.dct_method = JDCT_FLOAT;
  cinfo.do_block_smoothing = TRUE;
  cinfo.do_fancy_upsampling = TRUE;
  if (grey) {
    cinfo.out_color_space = JCS_GRAYSCALE;
    cinfo.quantize_colors = TRUE;
    cinfo.desired_number_of_colors = 236;
    cinfo.dither_mode = JDITHER_FS;
    cinfo.two_pass_quantize = FALSE;
  } else {
    // The raster's own byte order, with the fourth byte 255: rows decode in place.
    cinfo.out_color_space = JCS_EXT_BGRA;
  }
  jpeg_start_decompress(&cinfo);

  image.SetSize(int(cinfo.output_width), int(cinfo.output_height));
  const JDIMENSION width = cinfo.output_width;
  if (grey) {
    indices.resize(width);
    for (int i = 0; i < cinfo.actual_number_of_colors && i < 256; ++i) {
      unsigned v = cinfo.colormap[0][i];
      greys[i] = Color32(v, v, v);
    }
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    TColor32* line = image.ScanLine(int(cinfo.output_scanline));
    JSAMPROW row = grey ? indices.data() : reinterpret_cast<JSAMPROW>(line);
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    if (grey)
      for (JDIMENSION x = 0; x < width; ++x) line[x] = greys[indices[x]];
  }
  // A source that stopped early would leave rows never written; they must at
  // least be opaque.
  for (int y = int(cinfo.output_scanline); y < image.Height(); ++y) {
    TColor32* line = image.ScanLine(y);
    for (JDIMENSION x = 0; x < width; ++x) line[x] = Color32(0, 0, 0);
  }
  // Whatever follows the last row is not needed, so finishing (and any error
  // it might find there) is skipped; the guard releases the decoder.
}

struct StreamDestination {
  jpeg_destination_mgr Pub;
  TStream* Stream;
  std::exception_ptr Failure;
  std::uint8_t Buffer[65536];
};

extern "C" void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
  dest->Pub.next_output_byte = dest->Buffer;
  dest->Pub.free_in_buffer = sizeof dest->Buffer;
}

void WriteOut(j_compress_ptr cinfo, std::size_t count) {
  auto* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
  try {
    dest->Stream->WriteBuffer(dest->Buffer, count);
  } catch (...) {
    // The stream's failure is rethrown once we are out of the library.
    dest->Failure = std::current_exception();
  }
  // Jumping from inside the handler would leave the exception half caught.
  if (dest->Failure) std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->Jump, 1);
}

extern "C" boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
  WriteOut(cinfo, sizeof dest->Buffer);
  dest->Pub.next_output_byte = dest->Buffer;
  dest->Pub.free_in_buffer = sizeof dest->Buffer;
  return TRUE;
}

extern "C" void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
  std::size_t count = sizeof dest->Buffer - dest->Pub.free_in_buffer;
  if (count) WriteOut(cinfo, count);
}

}  // namespace

void TJPEGImage::LoadFromStream(TStream& stream) {
  std::int64_t remaining = stream.Remaining();
  TBitmap32 image;
  if (remaining > 0) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(remaining));
    stream.ReadBuffer(data.data(), data.size());
    Decode(data.data(), data.size(), image);
  }
  FImage.Swap(image);
}

void TJPEGImage::WriteRaster(const TBitmap32& raster, TStream& stream) {
  if (raster.Empty()) return;
  jpeg_compress_struct cinfo{};
  ErrorManager err;
  auto dest = std::make_unique<StreamDestination>();
  cinfo.err = &err.Pub;
  InstallErrorManager(err);
  CompressGuard guard{&cinfo};
  if (setjmp(err.Jump)) {
    if (dest->Failure) std::rethrow_exception(dest->Failure);
    ThrowFrom(err);
  }

  jpeg_create_compress(&cinfo);
  dest->Pub.init_destination = InitDestination;
  dest->Pub.empty_output_buffer = EmptyOutputBuffer;
  dest->Pub.term_destination = TermDestination;
  dest->Stream = &stream;
  cinfo.dest = &dest->Pub;

  cinfo.image_width = JDIMENSION(raster.Width());
  cinfo.image_height = JDIMENSION(raster.Height());
  // The raster's rows go in as they are; libjpeg reads red, green and blue
  // from them and ignores the fourth byte, which codes the same as RGB rows.
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&cinfo);
  cinfo.dct_method = JDCT_FLOAT;
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    auto row = reinterpret_cast<JSAMPROW>(const_cast<TColor32*>(raster.ScanLine(int(cinfo.next_scanline))));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
}
