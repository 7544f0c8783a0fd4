// libFuzzer target: the Windows and enhanced metafile readers and their
// drawing of records, object tables, embedded bitmaps, text, clipping,
// dashes, patterns and gradients.
#include <sanitizer/lsan_interface.h>

#include "FuzzSupport.h"
#include "imagefiles/metafile/Metafile.h"
#include "imagefiles/metafile/MetafileFonts.h"
#include "imagefiles/metafile/MetafilePlayers.h"

// fontconfig keeps some of its configuration's blocks behind pointers stored
// as offsets, which the leak checker cannot follow while the configuration is
// alive: a bare FcInitLoadConfigAndFonts already shows 288 bytes in 2 blocks
// as leaked, and all of it is freed when the configuration is. The fonts'
// configuration is loaded once, here, with leak checking off for that load
// alone; leaks in everything drawn later are still reported.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __lsan_disable();
  FindMetafileFace(TFontRequest{QStringLiteral("Arial")});
  __lsan_enable();
  return 0;
}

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
