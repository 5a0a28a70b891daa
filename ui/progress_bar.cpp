#include "ui/progress_bar.h"

#include <QAccessible>
#include <QEvent>
#include <QLatin1String>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <algorithm>
#include <climits>
#include <cstdlib>

namespace zk {
namespace {

// The percentage of `value` as QProgressBar works it out for its text,
// truncated.
int percentOf(qint64 value, int minimum, int maximum) {
  const qint64 steps = qint64(maximum) - minimum;
  return steps == 0 ? 100 : static_cast<int>((value - minimum) * 100.0 / steps);
}

// The styles draw the fill's end a few pixels either side of its length
// (its rounded end, its highlight, antialiasing at fractional scales).
constexpr int kFillEndInk = 4;

}  // namespace

void ProgressBar::follow(int position) {
  position_ = position;
  followed_ = true;
  // Set from outside since (reset, setValue): taken back at once.
  if (value() != handedOn_ || readsDifferently(value(), position)) {
    handedOn_ = position;
    // Tells assistive technology. Qt's own rule repaints the whole bar at
    // once where its fill moved by a chunk since its last paint: the
    // repaint below does that for the band that changed alone. The ends of
    // the range and the text still repaint whole.
    wholeByChunk_ = false;
    setValue(position);
    wholeByChunk_ = true;
    toldPercent_ = isVisible() ? shownPercent() : -1;
  } else {
    tellPercent();
  }
  repaintFor(shown(painted()));
}

void ProgressBar::followMaximum(int maximum) {
  const int min = minimum();
  // Where QProgressBar would only ask for a repaint of the whole bar (the
  // value stays in the range; else it resets, which repaints at once) and
  // the bar shows nothing that follow() leaves out of its comparison (a
  // busy bar, the maximum in its text), follow() repaints what changed.
  const bool quiet = updatesEnabled() && this->maximum() > min && maximum > min &&
                     value() <= maximum &&
                     !(isTextVisible() && format().contains(QLatin1String("%m")));
  if (quiet) setAttribute(Qt::WA_UpdatesDisabled, true);
  setMaximum(maximum);
  if (quiet) setAttribute(Qt::WA_UpdatesDisabled, false);
  follow(position_);
}

int ProgressBar::shownPercent() const {
  const qint64 range = qint64{maximum()} - minimum();
  if (range <= 0) return 0;
  // A reset bar holds one below its minimum.
  const qint64 done = std::clamp<qint64>(qint64{painted()} - minimum(), 0, range);
  return static_cast<int>(done * 100 / range);
}

void ProgressBar::tellPercent() {
  // Nobody listening, nothing to tell: the notice itself costs Qt an
  // allocation. Told again once some assistive technology listens.
  if (!isVisible() || !QAccessible::isActive()) {
    toldPercent_ = -1;
    return;
  }
  const int percent = shownPercent();
  if (percent == toldPercent_) return;
  toldPercent_ = percent;
  QAccessibleValueChangeEvent event(this, percent);
  QAccessible::updateAccessibility(&event);
}

int ProgressBar::painted() const { return followed_ && value() == handedOn_ ? position_ : value(); }

bool ProgressBar::readsDifferently(int from, int to) const {
  if (from == to) return false;
  const int min = minimum();
  const int max = maximum();
  if (from <= min || from >= max || to <= min || to >= max) return true;
  const Shown a = shown(from);
  const Shown b = shown(to);
  // Where the text is shown, value() makes it.
  if (a.percent != b.percent || a.value != b.value) return true;
  // QProgressBar's own repaint rule, on value(), looks for a chunk.
  return std::abs(a.filled - b.filled) >= chunk_;
}

void ProgressBar::repaintFor(const Shown& now) {
  if (!isVisible() || !updatesEnabled()) return;  // painted whole when shown
  if (repaintAsked_ && askedFrom_ < 0) return;    // the whole bar is asked already
  if (paintedKnown_ && !repaintAsked_ && now == paintedShown_) return;
  contents();  // and the chunk
  const bool band = paintedKnown_ && now.filled >= 0 && paintedShown_.filled >= 0 &&
                    now.percent == paintedShown_.percent && now.value == paintedShown_.value &&
                    orientation() == Qt::Horizontal && !invertedAppearance() &&
                    layoutDirection() == Qt::LeftToRight;
  if (!band) {
    repaintAsked_ = true;
    askedFrom_ = -1;
    repaint();
    return;
  }
  // As QProgressBar has it, a fill repaints once it has moved by a chunk
  // (each repaint costs Qt some forty allocations); it paints where the
  // position is exactly. At once, as QProgressBar repaints: the change and
  // its cost stay with the block that made it.
  const qint64 from = std::min(now.filled, paintedShown_.filled);
  const qint64 to = std::max(now.filled, paintedShown_.filled);
  if (!repaintAsked_ && to - from < chunk_) return;
  if (repaintAsked_ && from >= askedFrom_ && to <= askedTo_) return;
  // From the nearer end to a chunk beyond the farther one, so that the
  // bar growing on before the repaint comes seldom asks for more.
  if (!repaintAsked_) askedFrom_ = from, askedTo_ = to + chunk_;
  askedFrom_ = std::min(askedFrom_, from);
  askedTo_ = std::max(askedTo_, to + chunk_);
  repaintAsked_ = true;
  const int left = std::max(0, contents().left() + static_cast<int>(askedFrom_) - kFillEndInk);
  const int right = std::min<qint64>(width(), contents().left() + askedTo_ + kFillEndInk);
  repaint(QRect(left, 0, right - left, height()));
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
  const QRect rect = contents();
  const int length = std::max(0, orientation() == Qt::Horizontal ? rect.width() : rect.height());
  sight.filled = (qint64(value) - min) * length / steps;
  if (isTextVisible()) {
    sight.percent = percentOf(value, min, max);
    if (format().contains(QLatin1String("%v"))) sight.value = value;
  }
  return sight;
}

QRect ProgressBar::contents() const {
  if (!contentsKnown_) {
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    contents_ = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
    chunk_ = std::max(1, style()->pixelMetric(QStyle::PM_ProgressBarChunkWidth, &option, this));
    contentsKnown_ = true;
  }
  return contents_;
}

void ProgressBar::initStyleOption(QStyleOptionProgressBar* option) const {
  textUnasked_ = !isTextVisible();
  QProgressBar::initStyleOption(option);
  textUnasked_ = false;
  // QProgressBar weighs a chunk against its groove, which the styles make
  // of the option's rect: with none, no chunk is worth a repaint.
  if (!wholeByChunk_) option->rect = QRect();
  // value() is handed on by chunks; the bar shows the position.
  option->progress = painted();
}

void ProgressBar::paintEvent(QPaintEvent* event) {
  // QProgressBar::setValue repaints at once where it finds a repaint due
  // (an end of the range, a new text): inside the hand-on, whose option
  // has no rect. A paint draws the whole bar, whoever asks for it.
  const bool byChunk = wholeByChunk_;
  wholeByChunk_ = true;
  QProgressBar::paintEvent(event);
  wholeByChunk_ = byChunk;
  paintedShown_ = shown(painted());
  paintedKnown_ = true;
  repaintAsked_ = false;
}

void ProgressBar::resizeEvent(QResizeEvent* event) {
  contentsKnown_ = false;
  paintedKnown_ = false;
  QProgressBar::resizeEvent(event);
}

void ProgressBar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::StyleChange) contentsKnown_ = false, paintedKnown_ = false;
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
