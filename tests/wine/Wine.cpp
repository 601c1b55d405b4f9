/*
 * Gives tests a throwaway Wine prefix and a Command Prompt inside it whose text can be read back.
 * Programs that run to their end go through Run, which starts them with the variables from
 * Environment and boils each failure down to -1. WineConsole takes the same variables but keeps
 * one shell alive on a pseudo-terminal: Screen gathers all that was read since the start, and Type
 * finds its answer by offset in that text. Restart and KeysNaming end the prefix's server, and
 * with it the Wine programs still running there.
 */
#include "Wine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

WinePrefix::WinePrefix() {
    ready = dir.isValid() && Run({QStringLiteral("wineboot"), QStringLiteral("-i")}, 120000) == 0;
}

WinePrefix::~WinePrefix() {
    // execute() passes on the test's own environment, so the shell sets WINEPREFIX itself. The
    // server has to end here, while dir still exists: the member is destroyed after this body and
    // takes the folder with it.
    QProcess::execute(QStringLiteral("sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("WINEPREFIX='%1/prefix' wineserver -k").arg(dir.path())});
}

QProcessEnvironment WinePrefix::Environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), dir.path() + QStringLiteral("/prefix"));
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    // A system not set to Czech: Wine takes ANSI code page 1252 from this
    // locale, and reads the Unix arguments as UTF-8.
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANGUAGE"})
        environment.remove(QLatin1String(name));
    // LC_ALL and LC_CTYPE outrank LANG, so this value counts only because they were removed.
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return environment;
}

bool WinePrefix::MapPort(const QString &port, const QString &device) {
    // /f overwrites an existing mapping without asking, so a port can be mapped again later.
    return Run({QStringLiteral("wine"), QStringLiteral("reg"), QStringLiteral("add"),
                QStringLiteral("HKLM\\Software\\Wine\\Ports"), QStringLiteral("/v"), port,
                QStringLiteral("/t"), QStringLiteral("REG_SZ"), QStringLiteral("/d"), device,
                QStringLiteral("/f")},
               60000) == 0;
}

bool WinePrefix::Restart() {
    // Any exit status of the kill will do, as there may be no server to end; only -1 stops the
    // restart.
    return Run({QStringLiteral("wineserver"), QStringLiteral("-k")}, 60000) >= 0 &&
           Run({QStringLiteral("wineboot"), QStringLiteral("-u")}, 120000) == 0;
}

QStringList WinePrefix::KeysNaming(const QString &word) {
    QStringList keys;
    if (Run({QStringLiteral("wineserver"), QStringLiteral("-k")}, 60000) < 0)
        return {QStringLiteral("(the server did not end)")};
    for (const auto &[hive, root] : {std::pair{"system.reg", "HKLM\\"}, {"user.reg", "HKCU\\"}}) {
        QFile file(dir.path() + QStringLiteral("/prefix/") + QLatin1String(hive));
        if (!file.open(QIODevice::ReadOnly)) {
            // A hive that cannot be read shows up as an entry, so it is not taken for one without
            // matches.
            keys << QStringLiteral("(no %1)").arg(QLatin1String(hive));
            continue;
        }
        // A key's line: [Software\\Vendor\\Name] and the time it was written.
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine());
            if (!line.startsWith(QLatin1Char('[')) || !line.contains(word, Qt::CaseInsensitive))
                continue;
            // With ']' at index 16, [Software\\lcdrx] gives the 15 characters from index 1, and
            // halving the doubled backslashes makes HKLM\Software\lcdrx.
            keys << QLatin1String(root) +
                        line.mid(1, line.indexOf(QLatin1Char(']')) - 1)
                            .replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        }
    }
    return keys;
}

int WinePrefix::Run(const QStringList &arguments, int timeoutMs, const QString &workingDir,
                    QByteArray *output) {
    QProcess process;
    process.setProcessEnvironment(Environment());
    process.setWorkingDirectory(workingDir);
    process.setProcessChannelMode(output ? QProcess::SeparateChannels
                                         : QProcess::ForwardedErrorChannel);
    if (!output)
        process.setStandardOutputFile(QProcess::nullDevice());
    process.start(arguments.first(), arguments.mid(1));
    // Also false when the program could not be started, so that too ends as -1.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

namespace {
// The prompt the console is given, so that one is told from any other text.
const QByteArray kPrompt = "lcdrx-prompt>";
} // namespace

WineConsole::WineConsole(const WinePrefix &wine, const QString &folder) {
    QProcessEnvironment environment = wine.Environment();
    environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
    const QByteArray device = terminal.Path().toLocal8Bit();
    // The terminal becomes the shell's own, as a terminal window's is.
    shell = std::make_unique<Child>(QStringLiteral("wine"), QStringList{QStringLiteral("cmd")},
                                    folder, environment, Child::KeepErrors, [device] {
                                        ::setsid();
                                        // setsid has just made this process a session leader
                                        // without a controlling terminal, which TIOCSCTTY
                                        // requires.
                                        const int fd = ::open(device.constData(), O_RDWR);
                                        if (fd < 0)
                                            ::_exit(127);
                                        ::ioctl(fd, TIOCSCTTY, 0);
                                        for (int each = 0; each <= 2; ++each)
                                            ::dup2(fd, each);
                                        // If open returned 0, 1 or 2, fd is itself a standard
                                        // stream and must stay open.
                                        if (fd > 2)
                                            ::close(fd);
                                    });
    QElapsedTimer clock;
    clock.start();
    // Wine's first prompt, then ours.
    while (!Screen().contains('>') && clock.elapsed() < 60000)
        QThread::msleep(50);
    // ($G, since '>' would send the command's output to a file.)
    ready = !Type("prompt lcdrx-prompt$G").isEmpty();
}

QByteArray WineConsole::Screen() {
    // Cleaning starts again from all of raw, so a control sequence split between two reads is
    // matched once its end has come.
    raw += terminal.Read(50);
    // Bytes kept one for one through Latin-1 for the expressions.
    QString text = QString::fromLatin1(raw);
    text.remove(QRegularExpression(QStringLiteral("\x1b\\][^\x07]*\x07")));
    text.remove(QRegularExpression(QStringLiteral("\x1b\\[[0-9;?]*[A-Za-z]")));
    text.remove(QLatin1Char(' '));
    text.remove(QLatin1Char('\r'));
    return text.toLatin1();
}

// The result includes the echo of the typed line, so a command that prints nothing still differs
// from a timeout. Call it with the console at its prompt: one still due from an earlier command
// would end the wait too soon.
QByteArray WineConsole::Type(const QByteArray &line, int timeoutMs) {
    const QByteArray before = Screen();
    const qsizetype from = before.size();
    terminal.Write(line + '\r');
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QByteArray screen = Screen();
        // Searching from the old length skips earlier prompts: with from at 40 and the prompt
        // found at 70, the 30 bytes between are the answer.
        const qsizetype prompt = screen.indexOf(kPrompt, from);
        if (prompt >= 0) {
            return screen.mid(from, prompt - from);
        }
        if (clock.elapsed() > timeoutMs)
            return QByteArray();
        QThread::msleep(50);
    }
}
