// Metafile reader under hostile input: headers, records, object tables and
// embedded bitmaps. Any failure must be one of the picture exceptions.
#include <cstddef>
#include <cstdint>

#include "imagefiles/Metafile.h"
#include "platform/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TMetafile picture;
  TReadOnlyMemoryStream stream(data, size);
  try {
    picture.LoadFromStream(stream);
  } catch (const Exception&) {
  }
  return 0;
}
