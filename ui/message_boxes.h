// The program's modal message boxes. A box has no owner window: the
// handler that shows it waits until it is dismissed, while a local event
// loop goes on delivering timer ticks and device notifications and the
// main window stays usable.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "protocol/services.h"

class QMessageBox;

namespace zk {

class MessageBoxes final : public ModalBox {
 public:
  // ModalBox: UTF-8 texts.
  void showModal(const std::string& text, const std::string& title, BoxIcon icon) override;

  // Shows one box with an OK button and returns once it is dismissed.
  // Needs the application object.
  static void show(const QString& text, const QString& title, BoxIcon icon);

  // The one seam for answering boxes without a person, used by tests.
  // The answerer is called with every box before it is shown. If it
  // dismisses the box at once (clicks OK), the box is never shown;
  // otherwise the box is shown and the caller waits for it as usual, so
  // the answerer may arrange to dismiss it later from the event loop.
  // An empty function brings back plain boxes.
  using Answerer = std::function<void(QMessageBox& box)>;
  static void setAnswerer(Answerer answerer);
};

}  // namespace zk
