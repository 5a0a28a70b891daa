// The device panel drawn by the platform's own font engine (on Windows,
// Qt's Windows platform through GDI, under wine wine's): every field's
// text must leave ink, typed text too, and the transfer view's columns
// must line up. Has its own main: Qt's offscreen platform would draw with
// other faces than the program gets.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <functional>
#include <string>

#include "app/demo/device_panel.h"
#include "app/demo/transfer_log.h"
#include "device_contract.h"
#include "platform/sim_bus/sim_bus.h"

namespace zk::demo {
namespace {

// Pixels where the widget drawn with its text differs from the widget
// drawn without it.
int ink(QWidget* widget, const std::function<void(bool withText)>& show) {
  show(false);
  const QImage blank = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  show(true);
  const QImage drawn = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  if (blank.size() != drawn.size()) return -1;
  int pixels = 0;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) {
      if (qGray(blank.pixel(x, y)) - qGray(drawn.pixel(x, y)) > 24) ++pixels;
    }
  }
  return pixels;
}

// At least a few pixels for each character that is not blank.
int inkExpected(const QString& text) {
  constexpr int kPixelsPerCharacter = 4;
  int characters = 0;
  for (QChar c : text) characters += c.isSpace() ? 0 : 1;
  return kPixelsPerCharacter * characters;
}

std::string describe(const QWidget* widget, const QString& text) {
  return std::string(widget->metaObject()->className()) + " " + widget->objectName().toStdString() +
         " «" + text.toStdString() + "» " + QFontInfo(widget->font()).family().toStdString();
}

class PanelFaces : public ::testing::Test {
 protected:
  PanelFaces() {
    contract::Frame report{};
    report[contract::kCommandByte] = contract::kReadBattery;
    for (int i = 0; i < 4; ++i) {
      transfers.record(TransferDirection::Sent, report.data(), report.size(), true);
      transfers.record(TransferDirection::Read, report.data(), report.size(), true);
    }
    bus.plug(sim::SimBus::kDevice);
    panel.refresh();
    panel.show();
    QApplication::processEvents();
  }

  sim::SimBus bus;
  std::vector<std::uint8_t> image = std::vector<std::uint8_t>(0x1A000, 0xFF);
  TransferLog transfers;
  DevicePanel panel{bus, image, &transfers};
};

TEST_F(PanelFaces, EveryFieldsTextCarriesInk) {
  int fields = 0;
  const auto check = [&](QWidget* widget, const QString& text,
                         const std::function<void(const QString&)>& set) {
    if (text.trimmed().isEmpty() || !widget->isVisible()) return;
    ++fields;
    // The main window's face, or its stand-in; never a face the system
    // happens to find for Latin letters.
    if (widget->objectName() != u"transfersView") {
      EXPECT_TRUE(QFontInfo(widget->font()).family() == u"Tahoma" ||
                  QFontInfo(widget->font()).family() == u"DejaVu Sans")
          << describe(widget, text);
    }
    EXPECT_GE(ink(widget, [&](bool withText) { set(withText ? text : QString()); }),
              inkExpected(text))
        << describe(widget, text);
  };
  for (QLabel* label : panel.findChildren<QLabel*>()) {
    check(label, label->text(), [label](const QString& t) { label->setText(t); });
  }
  // Spin boxes draw their value in a line edit of their own.
  for (QLineEdit* edit : panel.findChildren<QLineEdit*>()) {
    check(edit, edit->text(), [edit](const QString& t) { edit->setText(t); });
  }
  for (QAbstractButton* button : panel.findChildren<QAbstractButton*>()) {
    check(button, button->text(), [button](const QString& t) { button->setText(t); });
  }
  for (QGroupBox* box : panel.findChildren<QGroupBox*>()) {
    check(box, box->title(), [box](const QString& t) { box->setTitle(t); });
  }
  auto* view = panel.findChild<QPlainTextEdit*>(QStringLiteral("transfersView"));
  ASSERT_NE(view, nullptr);
  check(view, view->toPlainText(), [view](const QString& t) { view->setPlainText(t); });
  EXPECT_GT(fields, 40);
}

TEST_F(PanelFaces, TypedTextCarriesInk) {
  auto* edit = panel.findChild<QLineEdit*>(QStringLiteral("versionEdit"));
  ASSERT_NE(edit, nullptr);
  const QString typed = QStringLiteral("H2.07");
  const int pixels = ink(edit, [edit, &typed](bool withText) {
    edit->clear();
    if (withText) QTest::keyClicks(edit, typed);
  });
  EXPECT_EQ(edit->text(), typed);
  EXPECT_GE(pixels, inkExpected(typed)) << describe(edit, typed);
}

TEST_F(PanelFaces, TheTransferViewsColumnsLineUp) {
  auto* view = panel.findChild<QPlainTextEdit*>(QStringLiteral("transfersView"));
  ASSERT_NE(view, nullptr);
  const QFontMetrics metrics(view->font());
  const int digit = metrics.horizontalAdvance(u'0');
  for (const char* glyphs : {"123456789", "ABCDEF", "x "}) {
    for (QChar c : QString::fromLatin1(glyphs)) {
      EXPECT_EQ(metrics.horizontalAdvance(c), digit) << c.toLatin1() << " " << describe(view, {});
    }
  }
  EXPECT_TRUE(QFontInfo(view->font()).fixedPitch()) << describe(view, {});
}

}  // namespace
}  // namespace zk::demo

// On Windows the system's own platform; elsewhere offscreen unless chosen
// from outside (it draws with the system's faces there).
int main(int argc, char** argv) {
#ifndef _WIN32
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
