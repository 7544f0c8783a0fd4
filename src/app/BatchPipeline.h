#pragma once
// The batch job's steps arranged so that they overlap, with the files and the
// failures of running them one after the other.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Bitmap32.h"
#include "platform/CombineSettings.h"
#include "platform/Streams.h"

// LoadMapFromFile(map1, name1) and then LoadMapFromFile(map2, name2), with both
// files decoded at the same time. Map one's failure comes first; when it fails,
// map2 is left as it was, as if it had never been loaded.
// With prepare, also prepare(map1) and then prepare(map2), each run on its
// map's own thread as soon as that map is loaded (so map one's step overlaps
// map two's decoding): the failures come in the order of the four steps run
// one after the other, and on any failure map2 is left as it was.
// alpha1 and alpha2, when not null, receive the maps' alpha planes as
// LoadMapFromFile with a plane gives them.
void LoadMapsTogether(TBitmap32& map1, const std::string& name1, TBitmap32& map2, const std::string& name2,
                      const std::function<void(TBitmap32&)>& prepare = nullptr,
                      std::vector<std::uint8_t>* alpha1 = nullptr, std::vector<std::uint8_t>* alpha2 = nullptr);

// The combined rows of map1 and map2, from the top (or, fromBottom, the
// bottom block first), handed to consume in blocks of at most 2^16 pixels
// while the next blocks are being combined on the other threads (and on the
// calling one while the block it needs next is not ready): whole rows,
// each block's rows from the top, when a row is no longer than that, else
// the pieces of one row after the other, left to right. The maps must be
// combinable and hold no null pixel. With rowsFromBottom as well, each
// block's whole rows come from the bottom too (a BMP file's order).
using RowBlockConsumer = std::function<void(const TColor32* pixels, std::int64_t pixelCount)>;
// settings are the combine's options; alpha, when not null, the result's
// alpha plane (SetResultAlpha).
void CombineRowsStreamed(const TBitmap32& map1, const TBitmap32& map2, const RowBlockConsumer& consume,
                         bool fromBottom = false, bool rowsFromBottom = false, const TCombineSettings& settings = {},
                         const std::uint8_t* alpha = nullptr);

// Whether a map holds the pixel (127, 127, 0), whose normal is null; at a
// strength, a pixel that decodes to the null normal at it.
bool HoldsNullPixel(const TBitmap32& map);
bool HoldsNullPixel(const TBitmap32& map, float strength);

// CombineMaps(map1, map2, result) then SaveMapToFile(result, fileName): the
// same file and the same failures. A PNG or BMP target gets the combined rows
// as they are made, so writing overlaps combining and result is never filled.
// nullFree tells that neither map holds a null pixel (a repair of each, done
// without failure, has shown it), which spares looking for one.
// settings are the command line's options; alpha1 and alpha2 the maps' alpha
// planes (empty where a file has none), of which settings.Alpha chooses one
// when the result file can hold it (ResultFileHolds).
void CombineAndSave(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result, const std::string& fileName,
                    bool nullFree = false, const TCombineSettings& settings = {},
                    const std::vector<std::uint8_t>* alpha1 = nullptr, const std::vector<std::uint8_t>* alpha2 = nullptr);
