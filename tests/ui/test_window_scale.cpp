// The window at the display's scale, which the test command sets through
// the display itself (Xft.dpi on X, LogPixels under wine) and names in
// ZK_TEST_SCALE: its layout in logical pixels is the same at every scale,
// its size in device pixels is that times the scale, its text is drawn at
// the display's resolution and its bold text stays bold.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QWindow>
#include <cmath>
#include <string>
#include <vector>

#include "form_fixture.h"
#include "ink.h"
#include "texts.h"
#include "ui/progress_bar.h"

namespace zk::test {
namespace {

double expectedScale() {
  return qEnvironmentVariable("ZK_TEST_SCALE", QStringLiteral("1")).toDouble();
}

// How much more ink bold text must carry than regular text of the same
// string and size, as at scale 1.
constexpr double kBoldInk = 1.25;

class WindowScale : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(f.showActive());
    ASSERT_TRUE(runUntil([&] { return f.form->windowHandle()->isExposed(); }));
  }
  FormFixture f;
};

TEST_F(WindowScale, TheDisplayHasTheScaleAskedFor) {
  EXPECT_DOUBLE_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), expectedScale());
  EXPECT_DOUBLE_EQ(f.form->windowHandle()->devicePixelRatio(), expectedScale());
}

struct Place {
  const char* name;
  QRect geometry;
};

TEST_F(WindowScale, TheLayoutInLogicalPixelsIsTheSameAtEveryScale) {
  EXPECT_EQ(f.form->size(), QSize(570, 157));
  EXPECT_EQ(f.form->minimumSize(), QSize(570, 157));
  EXPECT_EQ(f.form->maximumSize(), QSize(570, 157));
  const std::vector<Place> places = {
      {"B1", {8, 5, 370, 42}},          {"Pr1", {8, 53, 370, 16}},
      {"E1", {8, 129, 257, 21}},        {"Panel1", {383, 0, 187, 157}},
      {"LB", {0, 0, 187, 132}},         {"Button1", {0, 132, 187, 25}},
      {"Button2", {19, 343, 135, 25}},  {"Button3", {19, 316, 134, 25}},
      {"Button4", {192, 271, 133, 25}}, {"B5", {30, 271, 145, 25}},
      {"Button6", {160, 316, 137, 52}}, {"C5", {192, 216, 97, 17}},
  };
  for (const Place& place : places) {
    EXPECT_EQ(f.child(place.name)->geometry(), place.geometry) << place.name;
  }
  f.form->setLabel1("Текущая версия прошивки F1.26");
  for (const auto& [name, origin] : std::vector<std::pair<const char*, QPoint>>{
           {"Label1", {11, 70}}, {"L33", {8, 107}}, {"L44", {280, 107}}, {"L3", {280, 129}}}) {
    EXPECT_EQ(f.child(name)->pos(), origin) << name;
  }
}

// The window as the display holds it, and as the window draws itself.
TEST_F(WindowScale, ItsSizeInDevicePixelsIsItsLogicalSizeTimesTheScale) {
  const double scale = expectedScale();
  const QSize device(static_cast<int>(std::lround(570 * scale)),
                     static_cast<int>(std::lround(157 * scale)));
  const QPixmap onScreen = QGuiApplication::primaryScreen()->grabWindow(f.form->winId());
  EXPECT_NEAR(onScreen.width(), device.width(), 1);
  EXPECT_NEAR(onScreen.height(), device.height(), 1);

  // Drawn at the display's resolution, not enlarged from a smaller image.
  const QPixmap drawn = f.form->grab();
  EXPECT_DOUBLE_EQ(drawn.devicePixelRatio(), scale);
  EXPECT_NEAR(drawn.width(), device.width(), 1);
  EXPECT_NEAR(drawn.height(), device.height(), 1);
}

// Text is as large at every scale, in logical pixels: as much ink a
// logical pixel's worth, give or take the finer edges.
TEST_F(WindowScale, TextKeepsItsSizeInLogicalPixels) {
  const double scale = expectedScale();
  for (const char* name : {"B1", "Label1", "L33", "L3", "LB"}) {
    const QFont font = f.child(name)->font();
    const QString text = QString::fromUtf8("Обновление прошивки");
    EXPECT_NEAR(ink(font, text, scale) / ink(font, text, 1.0), 1.0, 0.2)
        << name << " at scale " << scale;
  }
}

// The ink of a widget's text as the widget draws it, on the display
// (`onDisplay`) or into an image of scale 1: how much its image with the
// text differs from its image without.
double drawnInk(QWidget* widget, const QString& text, const QFont& font, bool onDisplay) {
  const QFont kept = widget->font();
  const QString keptText = widget->property("text").toString();
  const auto image = [widget, onDisplay] {
    if (onDisplay) return widget->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
    QImage drawn(widget->size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::white);
    widget->render(&drawn);
    return drawn.convertToFormat(QImage::Format_Grayscale8);
  };
  widget->setFont(font);
  widget->setProperty("text", QString());
  const QImage blank = image();
  widget->setProperty("text", text);
  const QImage drawn = image();
  widget->setFont(kept);
  widget->setProperty("text", keptText);
  double sum = 0;
  for (int y = 0; y < drawn.height(); ++y) {
    const uchar* a = drawn.constScanLine(y);
    const uchar* b = blank.constScanLine(y);
    for (int x = 0; x < drawn.width(); ++x) sum += std::abs(int(a[x]) - int(b[x]));
  }
  return sum;
}

// Bold in ink as the window draws it: the update button, enabled and not,
// and the status line carry as much more ink than regular text at the
// display's scale as at scale 1.
TEST_F(WindowScale, TheButtonAndTheStatusLineKeepTheirBoldsInk) {
  const double scale = expectedScale();
  const QString text = QString::fromUtf8("Обновление прошивки");
  for (const bool enabled : {false, true}) {
    f.form->setB1Enabled(enabled);
    for (const char* name : {"B1", "Label1"}) {
      QWidget* widget = f.child(name);
      const QFont bold = widget->font();
      QFont regular = bold;
      regular.setBold(false);
      const auto ratio = [&](bool onDisplay) {
        return drawnInk(widget, text, bold, onDisplay) / drawnInk(widget, text, regular, onDisplay);
      };
      const double atOne = ratio(false);
      const double atScale = ratio(true);
      EXPECT_GE(atOne, kBoldInk) << name;
      EXPECT_NEAR(atScale, atOne, 0.1 * atOne)
          << name << (enabled ? "" : " disabled") << " at scale " << scale << ": bold has "
          << atScale << " times the ink of regular, " << atOne << " at scale 1";
    }
  }
}

// The end of a horizontal bar's fill: one past the last column where
// `bar` differs from `empty`, the same bar without fill. The fill's face
// may move (the Windows style runs a glow along it while the bar is part
// way); where it ends and the groove beyond it do not.
int fillEnd(const QImage& bar, const QImage& empty) {
  for (int x = bar.width() - 1; x >= 0; --x) {
    for (int y = 0; y < bar.height(); ++y) {
      if (bar.pixel(x, y) != empty.pixel(x, y)) return x + 1;
    }
  }
  return 0;
}

// Pr1 through an update at the display's scale, as the window shows it
// once the event loop has run: the bar a plain progress bar of its value
// paints, and what a whole paint of Pr1 shows. Full after «Прошивка
// успешно» until the device goes, the empty groove after an unplug, and
// the exact fill while the image streams.
TEST_F(WindowScale, TheProgressBarShowsTheUpdateToItsEnd) {
  auto* B1 = f.child<QPushButton>("B1");
  auto* Pr1 = f.child<QProgressBar>("Pr1");
  auto* LB = f.child<QListWidget>("LB");
  auto* plain = new QProgressBar(f.form.get());
  plain->setGeometry(Pr1->geometry());
  plain->setTextVisible(Pr1->isTextVisible());
  plain->hide();  // nothing but the window's background under Pr1
  const auto logged = [&](const std::string& line) {
    return !LB->findItems(QString::fromStdString(line), Qt::MatchExactly).isEmpty();
  };
  const auto onDisplay = [&] {
    const QRect place(Pr1->mapTo(f.form.get(), QPoint(0, 0)), Pr1->size());
    return QGuiApplication::primaryScreen()
        ->grabWindow(f.form->winId(), place.x(), place.y(), place.width(), place.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  };
  const int image = 106'496;
  const int block = 16;
  // What the display shows now is the bar of Pr1's position, or while the
  // image streams of a block at most `lag` bytes before it (the bar
  // repaints by the style's chunk, as QProgressBar does); `what` names the
  // moment.
  const auto expectTheBar = [&](const char* what, int lag) {
    const QImage shown = onDisplay();
    const int position = static_cast<ProgressBar*>(Pr1)->position();
    plain->setRange(Pr1->minimum(), Pr1->maximum());
    // The plain bar at `value` as the display shows it in Pr1's place.
    const auto plainShown = [&](int value) {
      plain->setValue(value);
      plain->show();
      Pr1->hide();
      plain->repaint();
      const QImage image = onDisplay();
      Pr1->show();
      plain->hide();
      Pr1->repaint();
      return image;
    };
    if (lag == 0) {
      plain->setValue(position);
      EXPECT_EQ(Pr1->grab().toImage(), plain->grab().toImage()) << what;
      Pr1->repaint();
      EXPECT_EQ(shown, onDisplay()) << what << ": not the bar a whole paint shows";
      return;
    }
    const QImage empty = plainShown(Pr1->minimum());
    const int end = fillEnd(shown, empty);
    EXPECT_GT(end, 0) << what;
    int behind = 0;
    for (; behind <= lag; behind += block) {
      if (fillEnd(plainShown(position - behind), empty) == end) break;
    }
    EXPECT_LE(behind, lag) << what << " at " << position << ": the fill ends at " << end
                           << ", where no bar of a block shortly before ends";
  };

  // A chunk of the bar's length, in bytes.
  QStyleOptionProgressBar option;
  option.initFrom(Pr1);
  const int length =
      Pr1->style()->subElementRect(QStyle::SE_ProgressBarContents, &option, Pr1).width();
  const int lag = (Pr1->style()->pixelMetric(QStyle::PM_ProgressBarChunkWidth, &option, Pr1) + 1) *
                  image / length;

  f.plugDevice();
  ASSERT_TRUE(runUntil([&] { return B1->isEnabled(); }));
  B1->click();
  for (const int part : {4, 2}) {
    // Read between two turns of the loop: what the update's ticks left.
    ASSERT_TRUE(runUntil([&] { return Pr1->value() > image / part; }));
    ASSERT_LT(Pr1->value(), image);
    expectTheBar("streaming", lag);
  }
  ASSERT_TRUE(runUntil([&] { return logged(kSuccessLine); }));
  for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
  EXPECT_EQ(Pr1->value(), image);
  EXPECT_EQ(Pr1->maximum(), image);
  expectTheBar("after success", 0);

  f.unplugDevice();
  ASSERT_TRUE(runUntil([&] { return logged(kDetachLine); }));
  QApplication::processEvents();
  EXPECT_EQ(Pr1->value(), 0);
  expectTheBar("unplugged after success", 0);

  LB->clear();
  f.plugDevice();
  ASSERT_TRUE(runUntil([&] { return B1->isEnabled(); }));
  B1->click();
  ASSERT_TRUE(runUntil([&] { return Pr1->value() > image / 2; }));
  f.unplugDevice();
  ASSERT_TRUE(runUntil([&] { return logged(kDetachLine); }));
  QApplication::processEvents();
  EXPECT_EQ(Pr1->value(), 0);
  expectTheBar("unplugged while streaming", 0);
}

}  // namespace
}  // namespace zk::test
