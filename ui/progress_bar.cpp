#include "ui/progress_bar.h"

#include <QEvent>
#include <QLatin1String>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <algorithm>
#include <climits>

namespace zk {
namespace {

// The percentage of `value` as QProgressBar works it out, truncated.
int percentOf(qint64 value, int minimum, int maximum) {
  const qint64 steps = qint64(maximum) - minimum;
  return steps == 0 ? 100 : static_cast<int>((value - minimum) * 100.0 / steps);
}

}  // namespace

void ProgressBar::follow(int position) {
  position_ = position;
  if (position == value()) return;
  if (shown(position) == shown(value())) return;
  setValue(position);
}

ProgressBar::Shown ProgressBar::shown(int value) const {
  const int min = minimum();
  const int max = maximum();
  // Outside the range, at its ends or without one (a busy bar) every value
  // is its own sight.
  if (value <= min || value >= max) return {.filled = -1, .value = value};
  const qint64 steps = qint64(max) - min;
  Shown sight;
  // As the styles fill the contents: the steps done times its length over
  // all steps, truncated.
  sight.filled = (qint64(value) - min) * contentsLength() / steps;
  if (isTextVisible()) {
    sight.percent = percentOf(value, min, max);
    if (format().contains(QLatin1String("%v"))) sight.value = value;
  }
  return sight;
}

int ProgressBar::contentsLength() const {
  if (contentsLength_ < 0) {
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
    contentsLength_ =
        std::max(0, orientation() == Qt::Horizontal ? contents.width() : contents.height());
  }
  return contentsLength_;
}

void ProgressBar::initStyleOption(QStyleOptionProgressBar* option) const {
  textUnasked_ = !isTextVisible();
  QProgressBar::initStyleOption(option);
  textUnasked_ = false;
}

void ProgressBar::resizeEvent(QResizeEvent* event) {
  contentsLength_ = -1;
  QProgressBar::resizeEvent(event);
}

void ProgressBar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::StyleChange) contentsLength_ = -1;
  QProgressBar::changeEvent(event);
}

QString ProgressBar::text() const {
  if (textUnasked_) return {};
  const int min = minimum();
  const int max = maximum();
  const int now = value();
  // No progress (reset, or a busy bar): no text, as QProgressBar has it.
  if ((max == 0 && min == 0) || now < min || (now == INT_MIN && min == INT_MIN)) return {};

  Key key{.minimum = min,
          .maximum = max,
          .percent = percentOf(now, min, max),
          .format = format(),
          .locale = locale()};
  if (key.format.contains(QLatin1String("%v"))) key.value = now;
  if (!made_ || !(key == key_)) {
    text_ = QProgressBar::text();
    key_ = std::move(key);
    made_ = true;
  }
  return text_;
}

}  // namespace zk
