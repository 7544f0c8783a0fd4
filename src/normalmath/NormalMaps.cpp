#include "normalmath/NormalMaps.h"

#include "platform/Exceptions.h"

TColor32 CombineNormalColors(TColor32, TColor32) { throw Exception("not implemented yet"); }
void CombineMaps(const TBitmap32&, const TBitmap32&, TBitmap32&) { throw Exception("not implemented yet"); }
std::int32_t FixBadPixels(TBitmap32&, float) { throw Exception("not implemented yet"); }
