// The program's boxes: what a box looks like, and that one opened by a
// timer handler leaves the main window usable while timers and device
// notifications go on, the handler resuming once it is dismissed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <string>
#include <vector>

#include "form_fixture.h"
#include "ui/message_boxes.h"

namespace zk::test {
namespace {

class MessageBoxSeam : public ::testing::Test {
 protected:
  void TearDown() override { MessageBoxes::setAnswerer(nullptr); }
};

struct Seen {
  QString text;
  QString title;
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
  bool parentless;
  Qt::WindowModality modality;
  bool visible;
};

// A style as desktop themes on Linux have it, giving dialog buttons icons.
class IconButtonsStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

TEST_F(MessageBoxSeam, TheOkButtonCarriesNoIconWhateverTheStyle) {
  const QString style = QApplication::style()->name();
  QApplication::setStyle(new IconButtonsStyle(QStyleFactory::create(style)));
  bool plain = false;
  MessageBoxes::setAnswerer([&](QMessageBox& box) {
    ASSERT_FALSE(box.style()->standardIcon(QStyle::SP_DialogOkButton).isNull());
    plain = box.button(QMessageBox::Ok)->icon().isNull();
    box.button(QMessageBox::Ok)->click();
  });
  MessageBoxes::show(QString::fromUtf8("Ошибка записи"), QString(), BoxIcon::None);
  QApplication::setStyle(style);
  EXPECT_TRUE(plain);
}

TEST_F(MessageBoxSeam, BoxesHaveNoOwnerAndOnlyOkAndAnAnswerGivenAtOnceShowsNothing) {
  std::vector<Seen> seen;
  MessageBoxes::setAnswerer([&](QMessageBox& box) {
    seen.push_back({box.text(), box.windowTitle(), box.icon(), box.standardButtons(),
                    box.parentWidget() == nullptr, box.windowModality(), box.isVisible()});
    box.button(QMessageBox::Ok)->click();
  });
  MessageBoxes boxes;
  boxes.showModal("Ошибка записи", "", BoxIcon::None);
  MessageBoxes::show(QString::fromUtf8("Вы пытаетесь запустить программу повторно"),
                     QStringLiteral("/opt/zk/zk19-updater"), BoxIcon::Error);

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text.toStdString(), "Ошибка записи");
  EXPECT_TRUE(seen[0].title.isEmpty());
  EXPECT_EQ(seen[0].icon, QMessageBox::NoIcon);
  EXPECT_EQ(seen[1].title, "/opt/zk/zk19-updater");
  EXPECT_EQ(seen[1].icon, QMessageBox::Critical);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.buttons, QMessageBox::Ok);
    EXPECT_TRUE(s.parentless);
    EXPECT_EQ(s.modality, Qt::NonModal);
    EXPECT_FALSE(s.visible);
  }
  for (QWidget* top : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(qobject_cast<QMessageBox*>(top) && top->isVisible());
  }
}

// The update streams its first block into a wrong device checksum: the
// streaming timer's handler opens its box. While it is open, the log is
// cleared with Button1, the device is unplugged (a notification) and the
// poll timer, restarted by that, ticks. Once the box is dismissed the
// handler goes on, finds no device and ends the update where it is.
TEST_F(MessageBoxSeam, ABoxFromATimerHandlerLeavesWindowTimersAndNotificationsRunning) {
  MessageBoxes boxes;
  FormFixture f(&boxes);
  f.plugDevice();
  f.form->show();
  f.form->core().Timer1Timer();  // reads the serial number and enables B1
  ASSERT_TRUE(f.child("B1")->isEnabled());
  f.device().clearRecording();
  f.device().wrongNextChecksums(1);

  QMessageBox* open = nullptr;
  std::vector<std::string> boxTexts;
  MessageBoxes::setAnswerer([&](QMessageBox& box) {
    boxTexts.push_back(box.text().toStdString());
    open = &box;
  });

  enum class Stage { WaitForBox, ClearLog, Unplug, WaitForPoll, Dismiss, Done };
  Stage stage = Stage::WaitForBox;
  bool windowUsable = false;
  bool logClearedInBox = false;
  bool pollTickedInBox = false;
  QTimer script;
  script.setInterval(5);
  QObject::connect(&script, &QTimer::timeout, [&] {
    switch (stage) {
      case Stage::WaitForBox:
        if (open && open->isVisible()) stage = Stage::ClearLog;
        break;
      case Stage::ClearLog:
        windowUsable = f.form->isEnabled() && QApplication::activeModalWidget() == nullptr;
        QTest::mouseClick(f.child("Button1"), Qt::LeftButton);
        logClearedInBox = f.child<QListWidget>("LB")->count() == 0;
        stage = Stage::Unplug;
        break;
      case Stage::Unplug:
        f.unplugDevice();
        stage = Stage::WaitForPoll;
        break;
      case Stage::WaitForPoll:
        if (f.child<QLabel>("Label1")->text().toStdString() == "Подключите устройство ") {
          pollTickedInBox = true;
          stage = Stage::Dismiss;
        }
        break;
      case Stage::Dismiss:
        open->button(QMessageBox::Ok)->click();
        stage = Stage::Done;
        break;
      case Stage::Done: break;
    }
  });
  script.start();

  QTest::mouseClick(f.child("B1"), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return stage == Stage::Done && !f.fineTimer("Timer2")->isActive(); }));
  // Give the rest of the interrupted tick its chance to run.
  ASSERT_TRUE(runUntil([&] { return f.timer("Timer1")->isActive(); }));

  EXPECT_EQ(boxTexts, std::vector<std::string>{"Сбой записи 1 "});
  EXPECT_TRUE(windowUsable);
  EXPECT_TRUE(logClearedInBox);
  EXPECT_TRUE(pollTickedInBox);
  EXPECT_EQ(f.device().sentOf(68).size(), 1u) << "no block may go out without a device";
  EXPECT_FALSE(f.fineTimer("Timer2")->isActive());
  EXPECT_FALSE(f.fineTimer("Timer3")->isActive());
  EXPECT_EQ(f.child<QProgressBar>("Pr1")->value(), 0);
}

}  // namespace
}  // namespace zk::test
