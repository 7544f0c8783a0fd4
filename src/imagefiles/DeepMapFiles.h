#pragma once
// Loading and saving deep maps (16 bits a channel), beside the 8-bit
// LoadMapFromFile and SaveMapToFile.
#include <string>

#include "platform/Bitmap64.h"

// Fills the raster from a picture file chosen by extension: a 16-bit file
// keeps its 16 bits, anything 8-bit is widened by 257 (so that 127 becomes
// 32639). keepAlpha keeps the file's alpha (else 65535). Returns whether the
// file held more than 8 bits a channel. On any failure the raster is left
// exactly as it was.
bool LoadDeepMapFromFile(TBitmap64& raster, const std::string& fileName, bool keepAlpha = false);

// Writes a deep raster through SaveMapToFile's file handling: ".tif" and
// ".tiff" as 16-bit RGB TIFF, ".png" as 16-bit RGB PNG (RGBA with alpha for
// either); any other extension narrowed to 8 bits (nearest) and written as
// SaveMapToFile writes it.
void SaveDeepMapToFile(const TBitmap64& raster, const std::string& fileName, bool alpha = false);
