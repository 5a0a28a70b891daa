// The window's progress bar, Pr1, whose position follows every block of an
// update (6,656 of them) for nothing. QProgressBar::setValue queries the
// accessibility cache at every change of value (a heap allocation in Qt
// 6.4), formats the bar's text anew and repaints at once whenever the bar
// has moved by a chunk. So the bar paints its followed position itself,
// asks for a repaint of the part that changes only when the painted bar
// changes, and hands the value on to QProgressBar (and so to assistive
// technology) only when what those read of it changes: its percentage.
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

  // Follows `position`: the bar paints it (a repaint is asked only when
  // the painted bar changes: its filled length by the style's chunk, as
  // QProgressBar repaints, its text where shown, an end of the range);
  // value() takes it when what assistive technology
  // reads changes (its whole percentage, an end of the range, a value
  // outside it, the text where shown), so value() is less than a
  // percent's worth behind; position() is always the last one followed.
  void follow(int position);
  int position() const { return position_; }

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
  // Whether what is read of the bar differs between the two values.
  bool readsDifferently(int from, int to) const;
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
  bool repaintAsked_ = false;  // a repaint asked is yet to come
  qint64 askedFrom_ = 0;       // the filled lengths between which it repaints, -1 all
  qint64 askedTo_ = 0;
  mutable bool textUnasked_ = false;    // inside initStyleOption of a bar without text
  mutable bool contentsKnown_ = false;  // else to be asked of the style
  mutable QRect contents_;
  mutable int chunk_ = 1;  // the length the fill repaints by
  mutable bool made_ = false;
  mutable Key key_;
  mutable QString text_;
};

}  // namespace zk
