// The command line: --help, --version and nothing else for the program;
// the demo adds its start options. Answered before anything else of the
// start-up, so that asking a program which firmware it carries takes no
// instance guard, ends no process and shows no window, even while a copy
// runs from the same file.
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <cstdint>
#include <span>
#include <string>

namespace zk {

// What --version says, one line each after the program's name: the
// program's version, the firmware version it carries and the SHA-256 of
// the carried image's bytes.
QString versionText(const std::string& firmwareVersion, std::span<const std::uint8_t> image);

// Adds --help and --version to `parser` (which holds the caller's start
// options, if any) and parses the command line. For --help, --version, an
// unknown option or a stray argument it answers as QCommandLineParser does
// (standard output or error on Linux, a message box on Windows, where the
// program has no console) and ends the program: 0 after an answer, not 0
// after an error. Returns when the command line holds start options only;
// their values are then in `parser`.
void answerCommandLine(QCommandLineParser& parser, int argc, char** argv,
                       const QString& programName, const std::string& firmwareVersion);

}  // namespace zk
