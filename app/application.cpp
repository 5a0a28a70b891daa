#include "app/application.h"

#include <QByteArray>
#include <QLatin1Char>
#include <QLatin1String>
#include <QMessageLogContext>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>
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

// Why Qt gave up, in one line: what its platform layer said before the
// fatal message (no X server at that address, no such plugin), whose own
// text only advises reinstalling.
std::string failureReason(const QString& fatal) {
  QStringList reasons;
  for (const HeldMessage& m : *held) {
    if (m.type == QtDebugMsg || !m.category.startsWith("qt.qpa")) continue;
    const QString line = m.text.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (!line.isEmpty() && !reasons.contains(line)) reasons.append(line);
  }
  if (reasons.isEmpty()) reasons.append(fatal.section(QLatin1Char('\n'), 0, 0).trimmed());
  return reasons.join(QLatin1String("; ")).toStdString();
}

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    showProgramMessage(*startingProgram,
                       *startingProgram + ": cannot show the window: " + failureReason(text) + "\n",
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
