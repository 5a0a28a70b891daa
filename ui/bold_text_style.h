// Bold captions that stay bold at any display scale. The window's bold
// face is drawn by emboldening the regular outlines (no true bold of the
// faces is at hand off Windows). Above scale 1 Qt draws glyphs unhinted,
// and its glyph images of such a face come out much thinner than the
// emboldened outlines themselves: at scale 2 bold text carries barely a
// quarter more ink than regular text, against a half at scale 1, and
// looks regular. Above scale 1 this style fills the glyphs' outlines as a
// path instead, which keeps bold text's ink against regular text as it is
// at scale 1. Everything else is the base style's.
#pragma once

#include <QProxyStyle>

namespace zk {

class BoldTextStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette,
                    bool enabled, const QString& text,
                    QPalette::ColorRole textRole = QPalette::NoRole) const override;
};

}  // namespace zk
