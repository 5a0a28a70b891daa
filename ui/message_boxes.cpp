#include "ui/message_boxes.h"

#include <QAbstractButton>
#include <QEventLoop>
#include <QIcon>
#include <QMessageBox>
#include <utility>

namespace zk {
namespace {

MessageBoxes::Answerer& answerer() {
  static MessageBoxes::Answerer instance;
  return instance;
}

}  // namespace

void MessageBoxes::setAnswerer(Answerer answerer_) { answerer() = std::move(answerer_); }

void MessageBoxes::showModal(const std::string& text, const std::string& title, BoxIcon icon) {
  show(QString::fromStdString(text), QString::fromStdString(title), icon);
}

void MessageBoxes::show(const QString& text, const QString& title, BoxIcon icon) {
  // No parent: a box owned by the main window would block it.
  QMessageBox box(icon == BoxIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon, title, text,
                  QMessageBox::Ok, nullptr);
  box.setObjectName(QStringLiteral("MessageBox"));
  // Some desktop styles give dialog buttons icons; the window's buttons
  // have none, and neither do its boxes'.
  for (QAbstractButton* button : box.buttons()) button->setIcon(QIcon());
  box.setWindowModality(Qt::NonModal);

  bool dismissed = false;
  QEventLoop loop;
  QObject::connect(&box, &QDialog::finished, &loop, [&] {
    dismissed = true;
    loop.quit();
  });

  if (answerer()) {
    // Called through a copy: the answerer may replace itself.
    Answerer answer = answerer();
    answer(box);
  }
  if (dismissed) return;

  box.show();
  // Returns at once when the application is quitting; the box goes with it.
  loop.exec();
}

}  // namespace zk
