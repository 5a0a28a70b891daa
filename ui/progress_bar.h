// The window's progress bar, Pr1, whose position follows every block of an
// update (6,656 of them) for nothing. QProgressBar::setValue queries the
// accessibility cache at every change of value (a heap allocation in Qt
// 6.4, listening assistive technology or not), formats the bar's text anew
// and repaints at once whenever the bar has moved by a chunk. So the bar
// paints its followed position itself, repaints the part that changes only
// when the painted bar changes, hands the value on to QProgressBar only
// then, and tells assistive technology of each whole percent itself, while
// some is listening.
#pragma once

#include <QLocale>
#include <QProgressBar>
#include <QRect>
#include <QString>

class QEvent;
class QPaintEvent;
class QResizeEvent;
class QStyleOptionProgressBar;

namespace zk {

class ProgressBar final : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;

  // Follows `position`: the bar paints it, repainting at once only when
  // the painted bar changes (its filled length by the style's chunk, as
  // QProgressBar repaints, its text where shown, an end of the range), and
  // value() takes it then, so value() is less than a chunk's worth behind;
  // position() is always the last one followed. Listening assistive
  // technology hears of every whole percent.
  void follow(int position);
  int position() const { return position_; }
  // Sets the range's maximum and follows position() in it. QProgressBar
  // repaints the whole bar at any change of its range; this repaints only
  // where the painted bar changes.
  void followMaximum(int maximum);
  // The whole percentage of the range the bar shows, 0 to 100: what
  // assistive technology reads. Of the followed position, or of value()
  // where it was set from outside since.
  int shownPercent() const;

  // QProgressBar's text, made once for each text it shows.
  QString text() const override;

 protected:
  // Paints the followed position, and without the text where it is not
  // drawn: QProgressBar asks for the style option at every change of value.
  void initStyleOption(QStyleOptionProgressBar* option) const override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // What the bar shows for `value` in the present range and size.
  struct Shown {
    qint64 filled = 0;  // -1: an end of the range or outside it
    int percent = 0;
    int value = 0;  // the value itself where it shows, else 0
    bool operator==(const Shown&) const = default;
  };
  Shown shown(int value) const;
  // Whether QProgressBar shows the two values differently: its filled
  // length by a chunk or more, its text, an end of the range.
  bool readsDifferently(int from, int to) const;
  // Tells listening assistive technology of a new whole percentage.
  void tellPercent();
  // The value painted: the followed position while value() is the last
  // one handed on by follow(), else value() as set from outside.
  int painted() const;
  // Asks for a repaint of what changes from the bar painted last to `now`.
  void repaintFor(const Shown& now);
  QRect contents() const;

  // What the text is made of.
  struct Key {
    int minimum = 0;
    int maximum = 0;
    int percent = 0;
    int value = 0;  // 0 unless the format shows the value
    QString format;
    QLocale locale;
    bool operator==(const Key&) const = default;
  };

  int position_ = 0;
  int handedOn_ = 0;
  bool followed_ = false;      // a position was followed
  bool paintedKnown_ = false;  // paintedShown_ holds the last paint
  Shown paintedShown_;
  int toldPercent_ = -1;       // the percentage last told, -1 none
  bool repaintAsked_ = false;  // a repaint asked is yet to come
  qint64 askedFrom_ = 0;       // the filled lengths between which it repaints, -1 all
  qint64 askedTo_ = 0;
  bool wholeByChunk_ = true;            // false inside the value's hand-on
  mutable bool textUnasked_ = false;    // inside initStyleOption of a bar without text
  mutable bool contentsKnown_ = false;  // else to be asked of the style
  mutable QRect contents_;
  mutable int chunk_ = 1;  // the length the fill repaints by
  mutable bool made_ = false;
  mutable Key key_;
  mutable QString text_;
};

}  // namespace zk
