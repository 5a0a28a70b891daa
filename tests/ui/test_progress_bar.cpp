// Pr1 following every block of an update: what it paints and says is what
// a bar set to each position exactly would paint and say, while its value
// is handed on only when that changes.
#include <gtest/gtest.h>

#include <QEvent>
#include <QImage>
#include <QProgressBar>
#include <QSignalSpy>
#include <ostream>
#include <string>

#include "form_fixture.h"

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
  int compared = 0;
  for (int position = kBlockBytes; position <= kImageBytes; position += kBlockBytes) {
    f.form->setProgressPosition(position);
    // Never more than a pixel's worth behind.
    ASSERT_LE(position - Pr1->value(), kImageBytes / width) << position;
    ASSERT_GE(position - Pr1->value(), 0) << position;
    // Every 37th block and the last few: what a repaint now would show.
    if ((position / kBlockBytes) % 37 == 0 || position > kImageBytes - 4 * kBlockBytes) {
      exact->setValue(position);
      ASSERT_EQ(image(Pr1), image(exact)) << "at " << position;
      ++compared;
    }
  }
  EXPECT_GT(compared, 150);
  EXPECT_EQ(Pr1->value(), kImageBytes) << "the end is shown as it is";
  // A change of value costs Qt an accessibility query and a look at the
  // style: one a pixel of the bar at most, not one a block.
  EXPECT_LE(changes.count(), width + 2);
  EXPECT_GT(changes.count(), width / 2) << "the bar must move as the update goes on";
  EXPECT_LE(painted.paints, width + 2);

  // Unplugged mid-way the bar goes back to its start at once.
  f.form->setProgressPosition(kImageBytes / 2 + 5);
  f.form->setProgressPosition(0);
  EXPECT_EQ(Pr1->value(), 0);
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
