// Icon reader under hostile input: any failure must be one of the picture
// exceptions, never a crash or a read out of bounds.
#include <cstddef>
#include <cstdint>

#include "imagefiles/Icon.h"
#include "platform/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TIcon icon;
  TReadOnlyMemoryStream stream(data, size);
  try {
    icon.LoadFromStream(stream);
  } catch (const Exception&) {
  }
  return 0;
}
