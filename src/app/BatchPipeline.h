#pragma once
// The batch job's steps arranged so that they overlap, with the files and the
// failures of running them one after the other.
#include <functional>
#include <string>

#include "platform/Bitmap32.h"
#include "platform/Streams.h"

// LoadMapFromFile(map1, name1) and then LoadMapFromFile(map2, name2), with both
// files decoded at the same time. Map one's failure comes first; when it fails,
// map2 is left as it was, as if it had never been loaded.
void LoadMapsTogether(TBitmap32& map1, const std::string& name1, TBitmap32& map2, const std::string& name2);

// The combined rows of map1 and map2, from the top, handed to consume in
// blocks of whole rows while the next blocks are being combined on other
// threads. The maps must be combinable and hold no null pixel.
using RowBlockConsumer = std::function<void(const TColor32* rows, int rowCount)>;
void CombineRowsStreamed(const TBitmap32& map1, const TBitmap32& map2, const RowBlockConsumer& consume);

// Whether a map holds the pixel (127, 127, 0), whose normal is null.
bool HoldsNullPixel(const TBitmap32& map);

// CombineMaps(map1, map2, result) then SaveMapToFile(result, fileName): the
// same file and the same failures. A PNG target gets the combined rows as
// they are made, so compressing overlaps combining and result is never filled.
void CombineAndSave(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result, const std::string& fileName);
