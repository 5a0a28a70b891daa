// The window's progress bar, Pr1, whose position follows every block of an
// update (6,656 of them) for nothing. QProgressBar::setValue queries the
// accessibility cache at every change of value (a heap allocation in Qt
// 6.4) and formats the bar's text anew to tell whether to repaint; at 16
// bytes a block the bar moves by a pixel only every 18 blocks. So the value
// is handed on to QProgressBar only when what the bar shows changes, and
// its text is made again only when the text changes.
#pragma once

#include <QLocale>
#include <QProgressBar>
#include <QString>

class QEvent;
class QResizeEvent;
class QStyleOptionProgressBar;

namespace zk {

class ProgressBar final : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;

  // Follows `position`: value() takes it as soon as it changes what the bar
  // shows: the filled length of its contents, its text where the text is
  // shown, an end of the range, or a value outside it. In between value()
  // keeps the last position shown, less than a pixel's worth behind;
  // position() is always the last one followed.
  void follow(int position);
  int position() const { return position_; }

  // QProgressBar's text, made once for each text it shows.
  QString text() const override;

 protected:
  // Without the text where it is not drawn: QProgressBar asks for the
  // style option at every change of value.
  void initStyleOption(QStyleOptionProgressBar* option) const override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // What the bar shows for `value` in the present range and size.
  struct Shown {
    qint64 filled = 0;
    int percent = 0;
    int value = 0;  // the value itself where it shows, else 0
    bool operator==(const Shown&) const = default;
  };
  Shown shown(int value) const;
  int contentsLength() const;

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
  mutable bool textUnasked_ = false;  // inside initStyleOption of a bar without text
  mutable int contentsLength_ = -1;   // -1: to be asked of the style
  mutable bool made_ = false;
  mutable Key key_;
  mutable QString text_;
};

}  // namespace zk
