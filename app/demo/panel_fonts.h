// The device panel's faces. Left to Qt, the panel would take the system's
// dialog face, which under wine is a bitmap face Qt draws no ASCII text
// in; these are faces that Windows, wine and Linux all have.
#pragma once

#include <QFont>

namespace zk::demo {

struct PanelFonts {
  QFont text;   // every control: the window's Tahoma (or its stand-in)
  QFont trace;  // the transfer view: a monospace face, so its columns line up
};

// Needs the application object.
PanelFonts makePanelFonts();

}  // namespace zk::demo
