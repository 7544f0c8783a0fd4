#pragma once
// The window's fonts. The designed faces are used where installed; otherwise
// the closest metric match, then any sans-serif or monospace face.
#include <QFont>

// "MS Sans Serif", 8 point (11 pixels high).
QFont WindowFont(bool bold = false);
// "Courier New", 10 point (13 pixels high).
QFont CommandLineFont();
