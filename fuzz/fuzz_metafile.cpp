// libFuzzer target: the Windows and enhanced metafile readers and their
// drawing of records, object tables, embedded bitmaps, text, clipping,
// dashes, patterns and gradients.
#include "FuzzSupport.h"
#include "imagefiles/metafile/Metafile.h"
#include "imagefiles/metafile/MetafilePlayers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Skip pictures whose header asks for a huge canvas: drawing into it twice
  // only slows the search.
  try {
    TMetafileLayout layout = LooksLikeEmf(data, size) ? ReadEmfLayout(data, size) : ReadWmfLayout(data, size);
    if (fuzz::TooLarge(layout.Width, layout.Height)) return 0;
  } catch (const Exception&) {
  }
  fuzz::Load<TMetafile>(data, size);
  return 0;
}
