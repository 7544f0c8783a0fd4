// Rewrites a picture as an 8-bit palette PNG, so that the committed
// reference renderings of the real metafiles stay small.
#include <QImage>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const QImage rgb = QImage(argv[1]).convertToFormat(QImage::Format_RGB32);
  return rgb.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither).save(argv[2], "png", 9)
             ? 0
             : 1;
}
