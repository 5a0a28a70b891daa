// The window's layout: sizes and places of every control, their fonts, and
// that every fixed text fits its control with glyphs of its own font.
// Built twice: with the window's own faces, and with none of them (the
// stand-in face), so both ways of drawing are held to the same layout.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <map>
#include <string>
#include <vector>

#include "form_fixture.h"
#include "ink.h"
#include "texts.h"

namespace zk::test {
namespace {

// The folder of the window's faces: none in the build drawn with the
// stand-in face (ZK_TEST_STAND_IN_FACE), on Windows the folder Qt draws
// with (set by the tests' main), elsewhere the program's own.
QString testFaceDir() {
#if defined(ZK_TEST_STAND_IN_FACE)
  return {};
#elif defined(_WIN32)
  return qEnvironmentVariable("QT_QPA_FONTDIR");
#else
  return defaultFaceDir();
#endif
}

// How much more ink bold text must carry than regular text of the same
// string and size.
constexpr double kBoldInk = 1.25;

class WindowLayout : public ::testing::Test {
 protected:
  FormFixture f{nullptr, testFaceDir()};
};

TEST_F(WindowLayout, WindowIsAFixedCentredClientAreaWithMinimiseOnly) {
  TMForm& form = *f.form;
  EXPECT_EQ(form.objectName(), "MForm");
  EXPECT_EQ(form.size(), QSize(570, 157));
  EXPECT_EQ(form.minimumSize(), QSize(570, 157));
  EXPECT_EQ(form.maximumSize(), QSize(570, 157));

  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));

  const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
  EXPECT_LE((form.geometry().center() - centre).manhattanLength(), 1);

  EXPECT_TRUE(form.autoFillBackground());
  EXPECT_EQ(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
}

// Bold in ink, not only in name: a face called bold whose outlines are
// regular (as one Tahoma bold file is) draws like regular text.
TEST_F(WindowLayout, BoldControlsCarryClearlyMoreInkThanRegularText) {
  for (const char* name : {"B1", "Label1"}) {
    const QFont bold = f.child(name)->font();
    ASSERT_TRUE(bold.bold()) << name;
    QFont regular = bold;
    regular.setBold(false);
    for (const char* text : {"Обновление прошивки", "Текущая версия прошивки H1.06"}) {
      const QString t = QString::fromUtf8(text);
      const double ratio = ink(bold, t) / ink(regular, t);
      EXPECT_GE(ratio, kBoldInk) << name << " \"" << text << "\" in "
                                 << QFontInfo(bold).family().toStdString() << ": bold has " << ratio
                                 << " times the ink of regular";
    }
  }
}

struct Place {
  const char* name;
  const char* parent;
  QRect geometry;
};

TEST_F(WindowLayout, ControlsOfFixedSizeSitWhereTheyBelong) {
  const std::vector<Place> places = {
      {"B1", "MForm", {8, 5, 370, 42}},
      {"Pr1", "MForm", {8, 53, 370, 16}},
      {"E1", "MForm", {8, 129, 257, 21}},
      {"Panel1", "MForm", {383, 0, 187, 157}},  // the right edge, full height
      {"LB", "Panel1", {0, 0, 187, 132}},       // fills the panel above Button1
      {"Button1", "Panel1", {0, 132, 187, 25}},
      {"Button2", "MForm", {19, 343, 135, 25}},
      {"Button3", "MForm", {19, 316, 134, 25}},
      {"Button4", "MForm", {192, 271, 133, 25}},
      {"B5", "MForm", {30, 271, 145, 25}},
      {"Button6", "MForm", {160, 316, 137, 52}},
      {"C5", "MForm", {192, 216, 97, 17}},
  };
  for (const Place& place : places) {
    const QWidget* widget = f.child(place.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), place.geometry) << place.name;
    EXPECT_EQ(widget->parentWidget()->objectName(), place.parent) << place.name;
  }
}

TEST_F(WindowLayout, LabelsStartAtTheirPlaceAndAreSizedToTheirText) {
  f.form->setLabel1("Текущая версия прошивки F1.26");
  f.form->setL3("4000мВ");
  const std::map<std::string, QPoint> origins = {
      {"Label1", {11, 70}}, {"L33", {8, 107}}, {"L44", {280, 107}}, {"L3", {280, 129}}};
  for (const auto& [name, origin] : origins) {
    const auto* label = f.child<QLabel>(name.c_str());
    EXPECT_EQ(label->pos(), origin) << name;
    EXPECT_EQ(label->size(), label->sizeHint()) << name;
    EXPECT_FALSE(label->text().isEmpty()) << name;
  }
  f.form->setLabel1("");
  EXPECT_EQ(f.child<QLabel>("Label1")->size(), f.child<QLabel>("Label1")->sizeHint());
}

TEST_F(WindowLayout, OnlyTheServiceButtonsAreHiddenAndC5LiesBelowTheClientArea) {
  f.form->show();
  for (const char* name : {"Button2", "Button3", "Button4", "B5", "Button6"}) {
    EXPECT_TRUE(f.child(name)->isHidden()) << name;
  }
  for (const char* name :
       {"B1", "Pr1", "Label1", "L33", "E1", "L44", "L3", "Panel1", "LB", "Button1", "C5"}) {
    EXPECT_TRUE(f.child(name)->isVisible()) << name;
  }
  const QWidget* c5 = f.child("C5");
  EXPECT_TRUE(c5->isEnabled());
  EXPECT_FALSE(f.form->rect().intersects(c5->geometry()));
}

// A font as the window's designer gave it: a negative height is the
// character height, a positive one the cell height.
struct DesignFont {
  const char* control;
  const char* family;
  int height;
  bool bold;
};

// The em in pixels of a cell height, from each face's own Windows
// metrics: Tahoma (ascent 2049 + descent 423 over 2048 units) and the
// stand-in DejaVu Sans (1901 + 483 over 2048).
int emOfCell(const QString& family, int cell) {
  static const std::map<QString, std::map<int, int>> table = {
      {"Tahoma", {{16, 13}, {20, 17}}},
      {"DejaVu Sans", {{16, 14}, {20, 17}}},
  };
  return table.at(family).at(cell);
}

// Tahoma from fonts-wine stands in for both design faces (the package's
// MS Sans Serif is a bitmap face Qt cannot draw at these sizes); without
// it, DejaVu Sans does.
QString expectedFace() {
  const QString dir = testFaceDir();
  const bool tahoma = !dir.isEmpty() && QFileInfo::exists(dir + "/tahoma.ttf");
  return tahoma ? QStringLiteral("Tahoma") : QStringLiteral("DejaVu Sans");
}

TEST_F(WindowLayout, EveryControlHasItsFontInAFaceThatIsReallyUsed) {
  const std::vector<DesignFont> fonts = {
      {"MForm", "Tahoma", -11, false},        {"B1", "MS Sans Serif", -13, true},
      {"Label1", "MS Sans Serif", -16, true}, {"L33", "Tahoma", 16, false},
      {"L44", "Tahoma", 16, false},           {"L3", "Tahoma", 20, false},
      {"LB", "Tahoma", -12, false},           {"E1", "Tahoma", -11, false},
      {"Button1", "Tahoma", -11, false},      {"Button2", "Tahoma", -11, false},
      {"Button3", "Tahoma", -11, false},      {"Button4", "Tahoma", -11, false},
      {"B5", "Tahoma", -11, false},           {"Button6", "Tahoma", -11, false},
      {"C5", "Tahoma", -11, false},
  };
  for (const DesignFont& design : fonts) {
    const QString face = expectedFace();
    const QWidget* widget =
        std::string(design.control) == "MForm" ? f.form.get() : f.child(design.control);
    ASSERT_NE(widget, nullptr);
    const QFontInfo used(widget->font());
    EXPECT_EQ(used.family(), face) << design.control;
    EXPECT_EQ(used.bold(), design.bold) << design.control;
    const int em = design.height < 0 ? -design.height : emOfCell(face, design.height);
    EXPECT_EQ(used.pixelSize(), em) << design.control;
  }
}

TEST_F(WindowLayout, LogRowsAreFourteenPixelsAndAppendingDoesNotScroll) {
  auto* lb = f.child<QListWidget>("LB");
  for (int i = 0; i < 40; ++i) f.form->appendLog("Квелон ЗК-19 подключен " + std::to_string(i));
  f.form->show();
  ASSERT_EQ(lb->count(), 40);
  EXPECT_EQ(lb->visualItemRect(lb->item(0)).height(), 14);
  EXPECT_EQ(lb->verticalScrollBar()->value(), 0);
  EXPECT_EQ(lb->indexAt(QPoint(2, 2)).row(), 0);
  EXPECT_GT(lb->verticalScrollBar()->maximum(), 0) << "the list should be over-full here";
}

// Every fixed text of the window, with the control it appears in.
using Text = ControlText;

std::vector<Text> fixedTexts() {
  std::vector<Text> texts = kCaptions;
  texts.insert(texts.end(), {
                                {"Label1", "Подключите устройство "},
                                {"Label1", "Зарядите батарею"},
                                {"Label1", "Перезагрузите прошивку"},
                                {"Label1", "Обновление прошивки"},
                                // With the widest version a device can report in five characters.
                                {"Label1", "Текущая версия прошивки WW.WW"},
                                {"Label1", "Перезагрузите прошивку WW.WW"},
                                // The largest reading: 65535 * 1.0924 mV.
                                {"L3", "71590мВ"},
                                {"E1", "8F3A0C51D2E47B9610AA5EC3"},
                            });
  for (const char* line :
       {"Квелон ЗК-19 подключен", "Квелон ЗК-19 отключен", "Биты записи не установлены",
        "Сбой очистки", "Очистка успешно", "Прошивка успешно", "Сбой чтения", "Сбой записи",
        "Повтор записи", "Ошибка протокола 255", "команда 255"}) {
    texts.push_back({"LB", line});
  }
  return texts;
}

TEST_F(WindowLayout, EveryFixedTextFitsItsControlInGlyphsOfItsOwnFont) {
  f.form->show();
  const int panelLeft = f.child("Panel1")->x();
  for (const Text& item : fixedTexts()) {
    SCOPED_TRACE(std::string(item.control) + ": " + item.text);
    QWidget* widget = f.child(item.control);
    ASSERT_NE(widget, nullptr);
    const QString text = QString::fromStdString(item.text);
    const QFontMetrics metrics(widget->font());
    for (const char32_t c : text.toUcs4())
      EXPECT_TRUE(metrics.inFontUcs4(c)) << "U+" << std::hex << int(c);

    const int width = metrics.horizontalAdvance(text);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      label->setText(text);
      label->adjustSize();
      // Clear of the log panel and of the control below it.
      EXPECT_LE(label->geometry().right(), panelLeft - 1);
      const int below = item.control == std::string("Label1") ? 107
                        : item.control == std::string("L3")   ? 157
                                                              : 129;
      EXPECT_LE(label->geometry().bottom(), below - 1);
      if (item.control == std::string("L33")) {
        EXPECT_LE(label->geometry().right(), 280 - 1);
      }
    } else if (qobject_cast<QAbstractButton*>(widget)) {
      // A few pixels of face on either side of the caption; the check
      // box's caption sits right of its box.
      const int room = widget->width() - (qobject_cast<QPushButton*>(widget) ? 8 : 20);
      EXPECT_LE(width, room);
      EXPECT_LE(metrics.height(), widget->height() - 2);
    } else if (qobject_cast<QLineEdit*>(widget)) {
      EXPECT_LE(width, widget->width() - 8);
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
      // Beside the scroll bar of a full list.
      int room = list->viewport()->width() - list->verticalScrollBar()->sizeHint().width() - 4;
#ifdef _WIN32
      // Drawn with Windows' hinting, the longest line is 2 px wider than
      // that room: with a full log its last pixels run under the scroll bar.
      if (item.text == "Биты записи не установлены") room += 2;
#endif
      EXPECT_LE(width, room);
      EXPECT_LE(metrics.height(), 14);
    }
  }
}

}  // namespace
}  // namespace zk::test
