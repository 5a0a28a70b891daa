#include "ui/window_fonts.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QRawFont>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace zk {
namespace {

// Every Debian desktop has it, and it covers Cyrillic.
const QString kLastStandIn = QStringLiteral("DejaVu Sans");
// DejaVu Sans runs about 15% wider than Tahoma (10% in bold); narrowed by
// as much, the texts take the room the window was laid out for.
constexpr int kStandInStretch = 85;
constexpr int kStandInBoldStretch = 90;

QStringList candidates(const QString& family) {
  QStringList line{family};
  if (family == QLatin1String("MS Sans Serif")) line << QStringLiteral("Tahoma");
  line << kLastStandIn;
  return line;
}

quint16 bigEndian16(const QByteArray& table, int offset) {
  return static_cast<quint16>((static_cast<quint8>(table[offset]) << 8) |
                              static_cast<quint8>(table[offset + 1]));
}

// Cell height over em: (usWinAscent + usWinDescent) / unitsPerEm, the
// ratio by which Windows matches a positive font height. Faces without
// those metrics give Qt's ascent plus descent.
double cellPerEm(const QFont& font) {
  const QRawFont raw = QRawFont::fromFont(font);
  const QByteArray os2 = raw.fontTable("OS/2");
  constexpr int kWinAscentOffset = 74;
  constexpr int kWinDescentOffset = 76;
  if (raw.isValid() && raw.unitsPerEm() > 0 && os2.size() >= kWinDescentOffset + 2) {
    const int cell = bigEndian16(os2, kWinAscentOffset) + bigEndian16(os2, kWinDescentOffset);
    if (cell > 0) return cell / raw.unitsPerEm();
  }
  constexpr int kProbePx = 1000;
  QFont probe = font;
  probe.setPixelSize(kProbePx);
  const QFontMetricsF metrics(probe);
  return (metrics.ascent() + metrics.descent()) / kProbePx;
}

QFont makeFont(const QString& family, int height, bool bold) {
  QFont font(family);
  font.setBold(bold);
  font.setStyleStrategy(QFont::PreferMatch);
  if (family == kLastStandIn) font.setStretch(bold ? kStandInBoldStretch : kStandInStretch);
  if (height < 0) {
    font.setPixelSize(-height);
  } else {
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(height / cellPerEm(font)))));
  }
  return font;
}

}  // namespace

QString defaultFaceDir() {
#ifdef _WIN32
  return {};
#else
  return QStringLiteral("/usr/share/wine/fonts");
#endif
}

void loadWindowFaces(const QString& dir) {
  if (dir.isEmpty()) return;
  static QSet<QString> loaded;
  // fonts-wine's MS Sans Serif is left out: it is a bitmap face of which
  // Qt draws only the smallest strike, and never in bold. So is its Tahoma
  // bold: its outlines are regular and only its advances wide, so its
  // "bold" text looks regular and loosely spaced. Without it Qt draws bold
  // Tahoma by emboldening the regular outlines, which is bold in ink.
  for (const char* file : {"tahoma.ttf"}) {
    const QString path = QDir(dir).filePath(QString::fromLatin1(file));
    if (loaded.contains(path) || !QFileInfo::exists(path)) continue;
    if (QFontDatabase::addApplicationFont(path) >= 0) loaded.insert(path);
  }
}

QFont designFont(const QString& family, int height, bool bold) {
  const QStringList line = candidates(family);
  for (const QString& face : line) {
    if (!QFontDatabase::hasFamily(face)) continue;
    QFont font = makeFont(face, height, bold);
    // A face that cannot be drawn at this size would be drawn at another.
    const QFontInfo drawn(font);
    if (drawn.family() == face && drawn.pixelSize() == font.pixelSize()) return font;
  }
  return makeFont(line.back(), height, bold);
}

WindowFonts makeWindowFonts() {
  const QString tahoma = QStringLiteral("Tahoma");
  const QString sansSerif = QStringLiteral("MS Sans Serif");
  WindowFonts fonts;
  fonts.window = designFont(tahoma, -11);
  fonts.b1 = designFont(sansSerif, -13, true);
  fonts.label1 = designFont(sansSerif, -16, true);
  fonts.caption = designFont(tahoma, 16);
  fonts.battery = designFont(tahoma, 20);
  fonts.log = designFont(tahoma, -12);
  return fonts;
}

}  // namespace zk
