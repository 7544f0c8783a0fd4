#include "ui/WindowFonts.h"

#include <QStringList>

// Pixel sizes rather than points: the layout is in pixels and must not grow
// with the screen's dots per inch.
QFont WindowFont(bool bold) {
  QFont font;
  font.setFamilies(QStringList{"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arimo", "DejaVu Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  font.setBold(bold);
  return font;
}

QFont CommandLineFont() {
  QFont font;
  font.setFamilies(QStringList{"Courier New", "Liberation Mono", "Cousine", "DejaVu Sans Mono"});
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPixelSize(13);
  return font;
}
