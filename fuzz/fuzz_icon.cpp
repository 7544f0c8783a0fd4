// libFuzzer target: the icon reader (directory, DIB and PNG images, masks).
#include "FuzzSupport.h"
#include "imagefiles/Icon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Load<TIcon>(data, size);
  return 0;
}
