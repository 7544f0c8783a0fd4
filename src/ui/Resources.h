#pragma once
// The pictures stored with the window: the two sample maps and the donate picture.

// Paths in Qt's resource system.
inline constexpr const char* SampleMap1Resource = ":/quorvel/map1.png";
inline constexpr const char* SampleMap2Resource = ":/quorvel/map2.png";
inline constexpr const char* DonatePictureResource = ":/quorvel/donate.ico";

// Registers the resources. They live in a static library, whose resource
// object the linker would otherwise drop; call once before the first use.
void InitializeResources();
