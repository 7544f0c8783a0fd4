#pragma once
// The pictures stored with the window: the two sample maps, the donate picture
// and the application icon (the desktop's, from packaging/icons).
#include <QIcon>

// Paths in Qt's resource system.
inline constexpr const char* SampleMap1Resource = ":/quorvel/map1.png";
inline constexpr const char* SampleMap2Resource = ":/quorvel/map2.png";
inline constexpr const char* DonatePictureResource = ":/quorvel/donate.ico";
inline constexpr const char* IconResources[] = {":/quorvel/quorvel-48.png", ":/quorvel/quorvel-256.png"};

// Registers the resources. They live in a static library, whose resource
// object the linker would otherwise drop; call once before the first use.
void InitializeResources();

// The application icon in both its sizes.
QIcon ApplicationIcon();
