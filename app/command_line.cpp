#include "app/command_line.h"

#include <QByteArrayView>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QStringList>

#include "update/firmware_image.h"

namespace zk {

QString versionText(const std::string& firmwareVersion, std::span<const std::uint8_t> image) {
  const QByteArrayView bytes(image.data(), static_cast<qsizetype>(image.size()));
  const QByteArray sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
  return QStringLiteral(ZK_PROGRAM_VERSION "\nfirmware %1\nfirmware SHA-256 %2")
      .arg(QString::fromStdString(firmwareVersion), QString::fromLatin1(sha256));
}

void answerCommandLine(QCommandLineParser& parser, int argc, char** argv,
                       const QString& programName, const std::string& firmwareVersion) {
  parser.addHelpOption();
  parser.addVersionOption();
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  // Qt's own options (-platform and the like) count as unknown: the program
  // takes none of them on its command line.
  const bool clean = parser.parse(arguments);
  if (clean && !parser.isSet(QStringLiteral("help")) && !parser.isSet(QStringLiteral("help-all")) &&
      !parser.isSet(QStringLiteral("version")) && parser.positionalArguments().isEmpty()) {
    return;
  }

  // Only a core application, and only to answer: the window's application
  // comes after the instance guard.
  QCoreApplication::setApplicationName(programName);
  QCoreApplication::setApplicationVersion(versionText(firmwareVersion, FirmwareImage()));
  QCoreApplication app(argc, argv);
  parser.process(app);  // ends the program for everything but a stray argument
  parser.showHelp(2);
}

}  // namespace zk
