// What lcdrx and lcdrx-sim share in reading their command lines: help and
// version, the one line for a bad form, and leaving with a status.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

// The program is to leave at once with `Status`, after printing `Output` on
// standard output and `Error` on standard error.
struct TExit {
    int Status = 0;
    QString Output;
    QString Error;
};

// Prints what `exit` says and gives its status: 1 instead of 0 when the
// output could not be written (a full disk, a closed pipe).
int Leave(const TExit &exit, const QString &program);

// Writes `text` to `stream`: to a Windows console as Unicode, whatever its
// code page; to anything else in the system's own encoding. False when it
// could not be written.
bool PutText(std::FILE *stream, const QString &text);

// A program's options over Qt's parser, with -h/--help and -v/--version of its
// own (added where the program lists them among its options), named as users
// type the program.
class TProgramOptions {
public:
    // `usage`: what follows the program's name in the help's first line,
    // "[options] [DEVICE]".
    TProgramOptions(QString program, QString usage, const QString &description);
    QCommandLineParser &Parser() { return parser; }
    const QCommandLineOption &Help() const { return help; }
    const QCommandLineOption &Version() const { return version; }
    // Parses; an exit for help, version or a form the parser refuses.
    // `extraHelp` follows the help when `helpToo` is set.
    std::optional<TExit> Parse(const QStringList &arguments,
                               const QCommandLineOption *helpToo = nullptr,
                               const QString &extraHelp = QString());
    // "PROGRAM: WHY (see PROGRAM --help)", status 2.
    TExit UsageError(const QString &why) const;
    // The value of an option that takes one, given once at most and never
    // empty ("--com1 needs a device, not an empty name"); nothing when absent.
    std::optional<TExit> SingleValue(const QCommandLineOption &option, const QString &what,
                                     QString *value) const;

private:
    QString program;
    QString usage;
    QCommandLineParser parser;
    QCommandLineOption help;
    QCommandLineOption version;
};
