#include "app/demo/panel_fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QString>

#include "ui/window_fonts.h"

namespace zk::demo {
namespace {

constexpr int kTextPx = 12;
constexpr int kTracePx = 12;

// Outline faces only: of a bitmap face Qt draws one size, if any. Windows
// has the first three; wine brings none of them (its Courier is a bitmap
// face) and takes the host's faces, DejaVu Sans Mono on Debian.
QFont traceFont() {
  for (const char* family :
       {"Consolas", "Courier New", "Lucida Console", "DejaVu Sans Mono", "Liberation Mono"}) {
    const QString face = QString::fromLatin1(family);
    if (!QFontDatabase::hasFamily(face) || !QFontDatabase::isSmoothlyScalable(face)) continue;
    QFont font(face);
    font.setPixelSize(kTracePx);
    font.setStyleHint(QFont::Monospace);
    if (QFontInfo(font).family() == face) return font;
  }
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(kTracePx);
  return font;
}

}  // namespace

PanelFonts makePanelFonts() {
  loadWindowFaces(defaultFaceDir());
  return {designFont(QStringLiteral("Tahoma"), -kTextPx), traceFont()};
}

}  // namespace zk::demo
