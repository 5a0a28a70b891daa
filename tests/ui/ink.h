// How much a text darkens: for the tests that a face is bold in ink, and
// that text is as large at every scale.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QSize>
#include <QString>

namespace zk::test {

// Ink of `text` drawn in `font` at `scale`, black on white: the sum of
// every device pixel's darkness, in logical pixels' worth.
inline double ink(const QFont& font, const QString& text, double scale = 1.0) {
  const QFontMetrics metrics(font);
  const QSize logical(metrics.horizontalAdvance(text) + 8, metrics.height() + 8);
  QImage image(logical * scale, QImage::Format_Grayscale8);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(4, 4 + metrics.ascent(), text);
  painter.end();
  double sum = 0;
  for (int y = 0; y < image.height(); ++y) {
    const uchar* line = image.constScanLine(y);
    for (int x = 0; x < image.width(); ++x) sum += 255 - line[x];
  }
  return sum / (scale * scale);
}

}  // namespace zk::test
