// Pr1 following every block of an update: what it paints and says is what
// a bar set to each position exactly would paint and say, while it asks
// repaints only where the painted bar moves and hands its value on only
// then, so that what nobody sees costs nothing.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <ostream>
#include <string>

#include "form_fixture.h"
#include "ui/progress_bar.h"

namespace zk::test {
namespace {

constexpr int kImageBytes = 0x1A000;
constexpr int kBlockBytes = 16;

// Counts the paint events of one widget.
class PaintCount final : public QObject {
 public:
  explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

class Pr1Follows : public ::testing::Test {
 protected:
  void SetUp() override {
    f.form->show();
    ASSERT_TRUE(runUntil([&] { return f.form->isVisible(); }));
    Pr1 = f.child<QProgressBar>("Pr1");
    // A bar set to each position exactly, of the same size and looks.
    exact = new QProgressBar(f.form.get());
    exact->setGeometry(Pr1->geometry());
    exact->setTextVisible(Pr1->isTextVisible());
    exact->lower();
  }
  // The image of a bar as it paints itself now.
  static QImage image(QWidget* bar) { return bar->grab().toImage(); }
  // The image of the bar as the window shows it: what its repaints left.
  QImage onScreen(QWidget* bar) const {
    const QRect place(bar->mapTo(f.form.get(), QPoint(0, 0)), bar->size());
    return f.form->screen()
        ->grabWindow(f.form->winId(), place.x(), place.y(), place.width(), place.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }
  // What assistive technology reads as the bar's value.
  int accessibleValue() const {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(Pr1);
    return iface && iface->valueInterface() ? iface->valueInterface()->currentValue().toInt() : -1;
  }
  // Nothing but the window's background under Pr1; both bars show the same
  // text, none where format is null, as the window has it.
  void showOnlyPr1(const char* format) {
    exact->hide();
    for (QProgressBar* bar : {Pr1, exact}) {
      bar->setTextVisible(format != nullptr);
      if (format) bar->setFormat(QString::fromLatin1(format));
    }
  }
  int chunk() const {
    QStyleOptionProgressBar option;
    option.initFrom(Pr1);
    return Pr1->style()->pixelMetric(QStyle::PM_ProgressBarChunkWidth, &option, Pr1);
  }

  FormFixture f;
  QProgressBar* Pr1 = nullptr;
  QProgressBar* exact = nullptr;
};

TEST_F(Pr1Follows, AnUpdatesBlocksPaintAsExactValuesWithAChangeOnlyWhereTheBarMoves) {
  QSignalSpy changes(Pr1, &QProgressBar::valueChanged);
  const PaintCount painted(Pr1);
  f.form->setProgressMax(kImageBytes);
  exact->setRange(0, kImageBytes);
  ASSERT_EQ(Pr1->maximum(), kImageBytes);

  const int width = Pr1->width();
  // A chunk of the bar's length, in bytes.
  QStyleOptionProgressBar option;
  option.initFrom(Pr1);
  const int length =
      Pr1->style()->subElementRect(QStyle::SE_ProgressBarContents, &option, Pr1).width();
  const int chunkBytes = (chunk() + 1) * kImageBytes / length;
  int compared = 0;
  for (int position = kBlockBytes; position <= kImageBytes; position += kBlockBytes) {
    f.form->setProgressPosition(position);
    // Never more than a chunk's worth behind, and what assistive
    // technology reads is the position's own percentage at every step.
    ASSERT_LE(position - Pr1->value(), chunkBytes) << position;
    ASSERT_GE(position - Pr1->value(), 0) << position;
    ASSERT_EQ(accessibleValue(), position * 100 / kImageBytes) << position;
    // Every 37th block and the last few: what a repaint now would show.
    if ((position / kBlockBytes) % 37 == 0 || position > kImageBytes - 4 * kBlockBytes) {
      exact->setValue(position);
      ASSERT_EQ(image(Pr1), image(exact)) << "at " << position;
      ++compared;
    }
  }
  EXPECT_GT(compared, 150);
  EXPECT_EQ(Pr1->value(), kImageBytes) << "the end is shown as it is";
  EXPECT_EQ(accessibleValue(), 100);
  // A change of value costs Qt an accessibility query (an allocation) and
  // a look at the style: one a chunk, as the bar repaints, not one a
  // percent, a pixel or a block.
  EXPECT_LE(changes.count(), width / chunk() + 3);
  EXPECT_GE(changes.count(), width / chunk() / 2);
  EXPECT_LE(painted.paints - compared, width / chunk() + 3) << "less the test's grabs";

  // Unplugged mid-way the bar goes back to its start at once.
  f.form->setProgressPosition(kImageBytes / 2 + 5);
  f.form->setProgressPosition(0);
  EXPECT_EQ(Pr1->value(), 0);
}

// Streamed as an update streams, the event loop running after every tick
// of 104 blocks: the bar repaints only once its fill has moved (by a
// chunk, as QProgressBar would), at once, in the block that moved it, and
// never more often than its fill changes; what its partial repaints leave
// on the window is what a whole paint of the position shows.
TEST_F(Pr1Follows, StreamedByTicksItRepaintsOnlyWhereTheBarMovesAndShowsTheExactBar) {
  f.form->setProgressMax(kImageBytes);
  exact->setRange(0, kImageBytes);
  exact->hide();  // nothing but the window's background under Pr1
  ASSERT_TRUE(runUntil([&] { return !onScreen(Pr1).isNull(); }));
  PaintCount painted(Pr1);
  const int width = Pr1->width();
  int fillChanges = 0;
  long long lastFill = -1;
  int repaints = 0;
  int compared = 0;
  constexpr int kTickBlocks = 104;
  for (int block = 1; block * kBlockBytes <= kImageBytes; ++block) {
    const int position = block * kBlockBytes;
    const int before = painted.paints;
    f.form->setProgressPosition(position);
    const long long fill = static_cast<long long>(position) * width / kImageBytes;
    if (fill != lastFill) ++fillChanges, lastFill = fill;
    // Every third block that repainted, so that partial repaints pile up
    // between comparisons: the window shows the position exactly, as a
    // whole repaint of it would and as a bar set to it paints.
    if (painted.paints > before && ++repaints % 3 == 0) {
      const QImage left = onScreen(Pr1);
      const int own = painted.paints;
      Pr1->repaint();
      ASSERT_EQ(left, onScreen(Pr1)) << "at " << position;
      exact->setValue(position);
      ASSERT_EQ(image(Pr1), image(exact)) << "at " << position;
      ++compared;
      painted.paints = own;  // less the test's own repaint and grab
    }
    if (block % kTickBlocks != 0 && position != kImageBytes) continue;
    const int beforeLoop = painted.paints;
    QApplication::processEvents();
    QApplication::processEvents();
    ASSERT_EQ(painted.paints, beforeLoop) << "a repaint left for the event loop at " << position;
  }
  EXPECT_GT(compared, 5);
  exact->setValue(kImageBytes);
  EXPECT_EQ(image(Pr1), image(exact)) << "the end";
  EXPECT_LE(painted.paints, fillChanges);
  EXPECT_LE(painted.paints, width / std::max(1, chunk()) + 8);
}

struct TextCase {
  const char* name;
  const char* format;
  int maximum;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class Pr1Text : public Pr1Follows, public ::testing::WithParamInterface<TextCase> {};

// Where the bar shows its text, the text is the exact position's at every
// step, whatever the format makes of it.
TEST_P(Pr1Text, IsTheExactPositionsTextAtEveryStep) {
  const TextCase& c = GetParam();
  for (QProgressBar* bar : {Pr1, exact}) {
    bar->setTextVisible(true);
    bar->setFormat(QString::fromLatin1(c.format));
    bar->setRange(0, c.maximum);
  }
  const int step = std::max(1, c.maximum / 997);
  for (int position = 0; position <= c.maximum; position += step) {
    f.form->setProgressPosition(position);
    exact->setValue(position);
    ASSERT_EQ(Pr1->text().toStdString(), exact->text().toStdString()) << position;
  }
  f.form->setProgressPosition(c.maximum);
  exact->setValue(c.maximum);
  EXPECT_EQ(Pr1->text().toStdString(), exact->text().toStdString());
  EXPECT_EQ(image(Pr1), image(exact));
}

INSTANTIATE_TEST_SUITE_P(Formats, Pr1Text,
                         ::testing::Values(TextCase{"Percent", "%p%", kImageBytes},
                                           TextCase{"ValueOfMaximum", "%v / %m", kImageBytes},
                                           TextCase{"MaximumOnly", "%m", kImageBytes},
                                           // More steps than the bar has pixels by far, and fewer.
                                           TextCase{"PercentOfFew", "%p%", 7},
                                           TextCase{"PercentOfMany", "%p%", 2'000'000'000}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RangeCase {
  const char* name;
  int position;        // at the window's first maximum
  const char* format;  // nullptr: no text, as the window has it
  bool changes;        // whether the painted bar changes with the range
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class Pr1Range : public Pr1Follows, public ::testing::WithParamInterface<RangeCase> {};

// The update sets the bar's maximum from the window's first one: where
// that leaves the painted bar as it is, nothing repaints, now or from the
// event loop; where it does not, the window shows the bar of the new range.
TEST_P(Pr1Range, AChangeOfMaximumRepaintsOnlyWhereThePaintedBarChanges) {
  const RangeCase& c = GetParam();
  showOnlyPr1(c.format);
  exact->setRange(0, kImageBytes);
  exact->setValue(c.position);
  ASSERT_LT(Pr1->maximum(), kImageBytes);
  f.form->setProgressPosition(c.position);
  ASSERT_TRUE(runUntil([&] { return !onScreen(Pr1).isNull(); }));
  QApplication::processEvents();

  const PaintCount painted(Pr1);
  f.form->setProgressMax(kImageBytes);
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(painted.paints > 0, c.changes) << painted.paints << " paints";
  const QImage left = onScreen(Pr1);
  Pr1->repaint();
  EXPECT_EQ(left, onScreen(Pr1)) << "the window shows what a whole paint shows";
  EXPECT_EQ(image(Pr1), image(exact));
}

INSTANTIATE_TEST_SUITE_P(Cases, Pr1Range,
                         ::testing::Values(RangeCase{"EmptyStaysEmpty", 0, nullptr, false},
                                           RangeCase{"ResetStaysEmpty", -1, nullptr, false},
                                           RangeCase{"PartWayFallsBack", 100, nullptr, true},
                                           RangeCase{"FullFallsBack", 127, nullptr, true},
                                           RangeCase{"NoughtPercentStays", 0, "%p%", false},
                                           RangeCase{"TheMaximumInTheText", 0, "%v / %m", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ShownCase {
  const char* name;
  const char* format;  // nullptr: no text, as the window has it
};
void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.name; }

class Pr1Shows : public Pr1Follows, public ::testing::WithParamInterface<ShownCase> {};

// What the window shows of the bar after each step of an update, the
// event loop run: the bar a whole paint of its position shows, at the
// ends of the range (QProgressBar repaints at once there, inside the
// hand-on of the value) as between them. Full at the end of an update,
// the empty groove after an unplug.
TEST_P(Pr1Shows, TheWindowShowsTheBarAtEachStepAndAtTheEnds) {
  const ShownCase& c = GetParam();
  showOnlyPr1(c.format);
  exact->setRange(0, kImageBytes);
  f.form->setProgressMax(kImageBytes);
  ASSERT_TRUE(runUntil([&] { return !onScreen(Pr1).isNull(); }));
  const QImage empty = onScreen(Pr1);
  const int steps[] = {kImageBytes / 3,
                       kImageBytes / 3 + 9 * kBlockBytes,
                       kImageBytes,
                       0,
                       kImageBytes / 2,
                       kImageBytes - kBlockBytes,
                       kImageBytes,
                       kImageBytes / 4,
                       0};
  for (const int position : steps) {
    f.form->setProgressPosition(position);
    QApplication::processEvents();
    QApplication::processEvents();
    const QImage left = onScreen(Pr1);
    exact->setValue(position);
    EXPECT_EQ(image(Pr1), image(exact)) << "at " << position;
    Pr1->repaint();
    ASSERT_EQ(left, onScreen(Pr1)) << "the window shows another bar than its paint at " << position;
  }
  EXPECT_EQ(onScreen(Pr1), empty) << "the empty groove";
}

INSTANTIATE_TEST_SUITE_P(Looks, Pr1Shows,
                         ::testing::Values(ShownCase{"WithoutText", nullptr},
                                           ShownCase{"Percent", "%p%"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A bar resized or restyled fills by its new size.
TEST_F(Pr1Follows, AResizedBarPaintsByItsNewLength) {
  f.form->setProgressMax(kImageBytes);
  exact->setRange(0, kImageBytes);
  f.form->setProgressPosition(kImageBytes / 3);
  Pr1->resize(Pr1->width() * 2, Pr1->height());
  exact->resize(Pr1->size());
  for (int position = kImageBytes / 3; position < kImageBytes / 2; position += 7 * kBlockBytes) {
    f.form->setProgressPosition(position);
    exact->setValue(position);
    ASSERT_EQ(image(Pr1), image(exact)) << position;
  }
}

}  // namespace
}  // namespace zk::test
