// The window's fonts. The window was laid out for "Tahoma" and
// "MS Sans Serif"; where a face is missing or cannot be drawn at the size
// asked for, the next one of its line stands in: MS Sans Serif, then
// Tahoma (its successor, drawn on the same metrics), then DejaVu Sans,
// which has Cyrillic glyphs and keeps every fixed text inside its control.
#pragma once

#include <QFont>
#include <QString>

namespace zk {

// Where Debian's fonts-wine puts its metric-compatible Tahoma; empty on
// platforms that ship Tahoma itself.
QString defaultFaceDir();

// Registers the Tahoma face of `dir` with the application (nothing when it
// is not there); bold is drawn from it. Needs the application object;
// idempotent.
void loadWindowFaces(const QString& dir);

// A font as the window's designer gives it: a negative height is the
// character height (the em) in pixels, a positive one the cell height,
// ascent plus descent by the face's Windows metrics.
QFont designFont(const QString& family, int height, bool bold = false);

struct WindowFonts {
  QFont window;   // "Tahoma", -11: the default of every control
  QFont b1;       // "MS Sans Serif", -13, bold
  QFont label1;   // "MS Sans Serif", -16, bold
  QFont caption;  // "Tahoma", 16: L33 and L44
  QFont battery;  // "Tahoma", 20: L3
  QFont log;      // "Tahoma", -12: LB
};

WindowFonts makeWindowFonts();

}  // namespace zk
