// What lcdrx leaves at a port when it gives it back: every byte on the wire
// before the line's old settings are put back, in script mode and at
// "Offline", and nothing that another user plants in the lock folder while
// the port opens is opened or followed. The calls are seen through
// support/Calls.cpp: linked into this suite, and put before the C library
// of the built program.
#include "support/Processes.h"
#include "support/Pty.h"
#include "support/Rig.h"
#include "support/Steps.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {
// Generous for two busy cores under the sanitizers.
constexpr int kWaitMs = 20000;

// The terminal side set as another program left it: 38400 baud (a
// pseudo-terminal keeps a speed, though not a frame other than 8N1).
bool leaveAt38400(const QString &device) {
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios line{};
    const bool set = fd >= 0 && ::tcgetattr(fd, &line) == 0 && ::cfsetospeed(&line, B38400) == 0 &&
                     ::cfsetispeed(&line, B38400) == 0 && ::tcsetattr(fd, TCSANOW, &line) == 0;
    if (fd >= 0)
        ::close(fd);
    return set;
}

bool at38400(const Pty &display) {
    const termios line = display.Settings();
    return ::cfgetospeed(&line) == B38400;
}

QStringList callsIn(const QString &log) {
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Of the calls on `device` after the last write to it: the first that sets
// the line before one that found the transmitter empty (tcdrain, TCSBRK, a
// TIOCSERGETLSR that says TEMT, a set that drains), or what else is wrong;
// empty when the line was drained, then set back.
QString setBackTooSoon(const QStringList &calls, const QString &device) {
    qsizetype lastWrite = -1;
    for (qsizetype i = 0; i < calls.size(); ++i)
        if (calls[i].startsWith(QStringLiteral("write %1 ").arg(device)))
            lastWrite = i;
    if (lastWrite < 0)
        return QStringLiteral("nothing was written");
    bool drained = false;
    for (qsizetype i = lastWrite + 1; i < calls.size(); ++i) {
        const QStringList call = calls[i].split(QLatin1Char(' '));
        if (call.size() < 2 || call[1] != device || call.last() == QLatin1String("failed"))
            continue;
        const QString what = call[0] + QLatin1Char(' ') + call.value(2);
        if (what == QLatin1String("tcdrain ") || what == QLatin1String("tcsetattr TCSADRAIN") ||
            what == QLatin1String("ioctl TCSETSW") ||
            (what == QLatin1String("ioctl TCSBRK") && call.value(3) != QLatin1String("0")) ||
            (what == QLatin1String("ioctl TIOCSERGETLSR") && (call.last().toInt() & TIOCSER_TEMT)))
            drained = true;
        const bool setsTheLine = call[0] == QLatin1String("tcsetattr") ||
                                 (call[0] == QLatin1String("ioctl") &&
                                  call.value(2).startsWith(QLatin1String("TCSETS")));
        if (setsTheLine)
            return drained ? QString() : calls[i];
    }
    return QStringLiteral("the line was not set back");
}

QString calls(const QStringList &all) {
    return all.join(QLatin1Char('\n'));
}

// lcdrx as its own user starts it, with the calls library before the C library.
QProcessEnvironment watchedEnvironment(const QString &log) {
    QProcessEnvironment environment = WithoutDesktop();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(LCDRX_CALLS_LIBRARY));
    environment.insert(QStringLiteral("LCDRX_CALLS"), log);
    // A sanitized build's run-time is then not the first library: it works all the same.
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                           QStringLiteral("verify_asan_link_order=0"));
    return environment;
}

uid_t nobody(gid_t *group) {
    const passwd *account = ::getpwnam("nobody");
    *group = account ? account->pw_gid : 65534;
    return account ? account->pw_uid : 65534;
}
} // namespace

class HandbackTest : public QObject {
    Q_OBJECT
private slots:
    // A port that another program left at 38400 baud gets its settings back
    // only once the last byte has left: the drain of the transmitter comes
    // between the last write and the call that sets the line back.
    void theLastByteLeavesBeforeTheLineIsSetBack_data() {
        QTest::addColumn<bool>("script");
        QTest::newRow("script mode") << true;
        QTest::newRow("Offline after a send") << false;
    }
    void theLastByteLeavesBeforeTheLineIsSetBack() {
        QFETCH(bool, script);
        QTemporaryDir folder;
        const QString log = folder.filePath(QStringLiteral("calls"));
        QByteArray arrived;
        QString device;
        std::unique_ptr<Rig> rig;
        Pty display;
        if (script) {
            device = display.Path();
            QVERIFY(leaveAt38400(device));
            QProcess lcdrx;
            lcdrx.setProcessEnvironment(watchedEnvironment(log));
            lcdrx.start(QStringLiteral(LCDRX_PROGRAM),
                        {QStringLiteral("--com1"), device, QStringLiteral("--clear"),
                         QStringLiteral("--send"), QStringLiteral("Ahoj")});
            QVERIFY(lcdrx.waitForFinished(kWaitMs));
            QVERIFY2(lcdrx.exitCode() == 0, lcdrx.readAllStandardError().constData());
            arrived = display.Read(1000, 5);
            QVERIFY(at38400(display));
        } else {
            rig = std::make_unique<Rig>();
            device = rig->com1.Path();
            QVERIFY(leaveAt38400(device));
            TForm1 *form = rig->Start();
            QCOMPARE(form->Label5->Caption(), QStringLiteral("online"));
            qputenv("LCDRX_CALLS", QFile::encodeName(log));
            const auto stopWatching = qScopeGuard([] { qunsetenv("LCDRX_CALLS"); });
            Perform(form, QStringLiteral("clear"));
            Perform(form, QStringLiteral("text:Ahoj"));
            Perform(form, QStringLiteral("offline"));
            QCOMPARE(form->Label5->Caption(), QStringLiteral("offline"));
            arrived = rig->com1.Read(1000, 5);
            QVERIFY(at38400(rig->com1));
        }
        QCOMPARE(arrived, QByteArray("\0Ahoj", 5));
        const QStringList all = callsIn(log);
        const QString tooSoon = setBackTooSoon(all, device);
        QVERIFY2(tooSoon.isEmpty(),
                 qPrintable(tooSoon + QStringLiteral("; the calls:\n") + calls(all)));
    }

    // Another user plants a symbolic link to a file of root's, or a named
    // pipe, under the port's lock file name while root's lcdrx opens the
    // port (the moment held open until it is done): the port is refused with
    // what is in the way, nothing there is opened or followed, nothing waits.
    void nothingPlantedInTheLockFolderIsOpened_data() {
        QTest::addColumn<bool>("pipe");
        QTest::newRow("a symbolic link to a secret") << false;
        QTest::newRow("a named pipe") << true;
    }
    void nothingPlantedInTheLockFolderIsOpened() {
        QFETCH(bool, pipe);
        if (::geteuid() != 0)
            QSKIP("root's program is what a planted link aims at");
        Pty display;
        QTemporaryDir folder;
        const QString log = folder.filePath(QStringLiteral("calls"));
        const QString mark = folder.filePath(QStringLiteral("held"));
        const QString secret = folder.filePath(QStringLiteral("secret"));
        {
            QFile file(secret);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("secret-root-only") == 16);
            QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0 &&
                ::inotify_add_watch(watch, QFile::encodeName(secret).constData(), IN_OPEN) >= 0);
        const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
        // As the program names it: in the lock folder's real place.
        const QFileInfo lockName(LockFileOf(display.Path()));
        const QString lockFile =
            QFileInfo(lockName.path()).canonicalFilePath() + QLatin1Char('/') + lockName.fileName();
        QVERIFY2(!QFileInfo::exists(lockFile), qPrintable(lockFile));
        const auto removePlanted = qScopeGuard([&] { QFile::remove(lockFile); });

        QProcessEnvironment environment = watchedEnvironment(log);
        environment.insert(QStringLiteral("LCDRX_HOLD_OPEN"), display.Path());
        environment.insert(QStringLiteral("LCDRX_HOLD_OPEN_MARK"), mark);
        QProcess lcdrx;
        lcdrx.setProcessEnvironment(environment);
        lcdrx.start(QStringLiteral(LCDRX_PROGRAM),
                    {QStringLiteral("--com1"), display.Path(), QStringLiteral("--send"),
                     QStringLiteral("Ahoj")});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(mark), kWaitMs);
        const QByteArray planted = QFile::encodeName(lockFile);
        gid_t group = 0;
        const uid_t user = nobody(&group);
        if (pipe)
            QVERIFY(::mkfifo(planted.constData(), 0644) == 0 &&
                    ::chown(planted.constData(), user, group) == 0);
        else
            QVERIFY(::symlink(QFile::encodeName(secret).constData(), planted.constData()) == 0 &&
                    ::lchown(planted.constData(), user, group) == 0);
        QVERIFY(QFile::remove(mark));

        const bool ended = lcdrx.waitForFinished(kWaitMs);
        if (!ended)
            lcdrx.kill();
        QVERIFY2(ended, "lcdrx waits on what was planted");
        const QString said = QString::fromUtf8(lcdrx.readAllStandardError());
        QCOMPARE(lcdrx.exitCode(), 1);
        QVERIFY2(said.contains(
                     QStringLiteral("its lock file %1 is %2")
                         .arg(lockFile, pipe ? QStringLiteral("a named pipe")
                                             : QStringLiteral("a symbolic link to ") + secret)),
                 qPrintable(said));
        char events[4096];
        QVERIFY2(::read(watch, events, sizeof events) < 0, "the secret was opened");
        QVERIFY2(display.Read(300).isEmpty(), "nothing is sent on a port refused");
        // Every open of a lock file never follows a link, and never waits on
        // a pipe or opens one that is there already.
        const QStringList all = callsIn(log);
        for (const QString &call : all)
            if (call.startsWith(QStringLiteral("open ")) && call.contains(QLatin1String("LCK..")))
                QVERIFY2(call.contains(QLatin1String("O_NOFOLLOW")) &&
                             (call.contains(QLatin1String("O_NONBLOCK")) ||
                              call.contains(QLatin1String("O_CREAT|O_EXCL"))),
                         qPrintable(call));
    }

    // A device named in a folder that another user may write to is replaced
    // while root's lcdrx opens it, by a symbolic link to another terminal or
    // by another device's node (a pseudo-terminal opens by its own node
    // alone): what was looked at is what is opened, or nothing is, and the
    // other terminal gets nothing.
    void aDeviceReplacedWhileItOpensIsRefused_data() {
        QTest::addColumn<bool>("link");
        QTest::newRow("by a symbolic link") << true;
        QTest::newRow("by another device node") << false;
    }
    void aDeviceReplacedWhileItOpensIsRefused() {
        QFETCH(bool, link);
        if (::geteuid() != 0)
            QSKIP("only root makes device nodes");
        Pty display;
        Pty elsewhere;
        QTemporaryDir folder;
        const QString log = folder.filePath(QStringLiteral("calls"));
        const QString mark = folder.filePath(QStringLiteral("held"));
        const QString port = folder.filePath(QStringLiteral("port"));
        const QString other = folder.filePath(QStringLiteral("other"));
        const auto deviceOf = [](const QString &path) {
            struct stat node = {};
            ::stat(QFile::encodeName(path).constData(), &node);
            return node.st_rdev;
        };
        QVERIFY(::mknod(QFile::encodeName(port).constData(), S_IFCHR | 0600,
                        deviceOf(display.Path())) == 0);
        QVERIFY(link ? ::symlink(QFile::encodeName(elsewhere.Path()).constData(),
                                 QFile::encodeName(other).constData()) == 0
                     : ::mknod(QFile::encodeName(other).constData(), S_IFCHR | 0600,
                               deviceOf(QStringLiteral("/dev/null"))) == 0);

        QProcessEnvironment environment = watchedEnvironment(log);
        environment.insert(QStringLiteral("LCDRX_HOLD_OPEN"), port);
        environment.insert(QStringLiteral("LCDRX_HOLD_OPEN_MARK"), mark);
        QProcess lcdrx;
        lcdrx.setProcessEnvironment(environment);
        lcdrx.start(
            QStringLiteral(LCDRX_PROGRAM),
            {QStringLiteral("--com1"), port, QStringLiteral("--send"), QStringLiteral("Ahoj")});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(mark), kWaitMs);
        QVERIFY(::rename(QFile::encodeName(other).constData(),
                         QFile::encodeName(port).constData()) == 0);
        QVERIFY(QFile::remove(mark));
        QVERIFY(lcdrx.waitForFinished(kWaitMs));
        const QString said = QString::fromUtf8(lcdrx.readAllStandardError());
        QCOMPARE(lcdrx.exitCode(), 1);
        QVERIFY2(said.contains(link ? QStringLiteral("cannot be opened")
                                    : QStringLiteral("was replaced by something else")),
                 qPrintable(said));
        QVERIFY2(elsewhere.Read(300).isEmpty(), "the other terminal got the text");
        QVERIFY(display.Read(300).isEmpty());
    }
};

QTEST_MAIN(HandbackTest)
#include "tst_handback.moc"
