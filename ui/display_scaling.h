// The window at any display scale. Qt scales it: the layout stays in
// logical pixels (the window's 570 x 157 and its controls' places), while
// text and controls are drawn at the display's own resolution; on Windows
// the program is per-monitor DPI aware (v2, its manifest), so it is
// redrawn sharp at the scale of whichever monitor it is moved to.
#pragma once

namespace zk {

// Call before the application object exists: lets Qt follow each screen's
// scale exactly, 1.25 and 1.5 included, rather than rounding it to a whole
// number.
void useDisplayScaling();

}  // namespace zk
