// What the device panel's files share in building its controls.
#pragma once

#include <QString>

namespace zk::demo {

// `widget`, with the object name the tests find it by.
template <typename Widget>
Widget* named(Widget* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// The panel's texts are written in UTF-8.
inline QString utf8(const char* text) { return QString::fromUtf8(text); }

}  // namespace zk::demo
