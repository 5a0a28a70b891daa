#include "ui/bold_text_style.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

namespace zk {

void BoldTextStyle::drawItemText(QPainter* painter, const QRect& rect, int flags,
                                 const QPalette& palette, bool enabled, const QString& text,
                                 QPalette::ColorRole textRole) const {
  const QFont font = painter->font();
  const QPaintDevice* device = painter->device();
  const double scale = device ? device->devicePixelRatioF() : 1.0;
  // One line of bold text without mnemonics, above scale 1, is drawn here;
  // disabled text that the style dithers stays the style's.
  const bool oneLine = !text.contains(u'&') && !text.contains(u'\n');
  if (!font.bold() || scale <= 1.0 || text.isEmpty() || !oneLine ||
      (!enabled && proxy()->styleHint(SH_DitherDisabledText))) {
    QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, textRole);
    return;
  }
  // Where the base style puts it: the line laid out in `rect`.
  const QFontMetricsF metrics(font);
  const QRectF line = metrics.boundingRect(QRectF(rect), flags, text);
  QPainterPath glyphs;
  glyphs.addText(QPointF(line.left(), line.top() + metrics.ascent()), font, text);

  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // Etched when disabled, as the base style draws it.
  if (!enabled && proxy()->styleHint(SH_EtchDisabledText)) {
    painter->fillPath(glyphs.translated(1, 1), palette.light());
  }
  painter->fillPath(
      glyphs, textRole == QPalette::NoRole ? painter->pen().brush() : palette.brush(textRole));
  painter->restore();
}

}  // namespace zk
