#include "app/application.h"

#include <QByteArray>
#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/program_message.h"

namespace zk {
namespace {

// What Qt says while the application starts, held back until it is known
// whether it started: a platform that cannot start warns first (no X
// server, no Wayland socket) and then gives up with a fatal message.
struct HeldMessage {
  QtMsgType type;
  QByteArray file;
  int line;
  QByteArray function;
  QByteArray category;
  QString text;
};

std::vector<HeldMessage>* held = nullptr;
const std::string* startingProgram = nullptr;

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    showProgramMessage(*startingProgram, *startingProgram + ": no display to show the window on\n",
                       MessageKind::Refusal);
    std::fflush(nullptr);
    // Not exit(): Qt is half made, its destructors must not run.
    std::_Exit(1);
  }
  held->push_back({type, context.file, context.line, context.function, context.category, text});
}

}  // namespace

std::unique_ptr<QApplication> openApplication(int& argc, char** argv,
                                              const std::string& programName) {
  std::vector<HeldMessage> messages;
  held = &messages;
  startingProgram = &programName;
  const QtMessageHandler previous = qInstallMessageHandler(holdMessage);
  auto app = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(previous);
  held = nullptr;
  startingProgram = nullptr;
  for (const HeldMessage& m : messages) {
    const QMessageLogContext context(m.file.constData(), m.line, m.function.constData(),
                                     m.category.constData());
    previous(m.type, context, m.text);
  }
  return app;
}

}  // namespace zk
