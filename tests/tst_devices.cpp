// The built program on devices named on its command line: one device is one
// port whatever name reached it, and a port that cannot be opened is
// explained in one line on standard error.
#include "support/Boxes.h"
#include "support/Processes.h"
#include "support/Pty.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>

namespace {
// An account that the program can be started under instead of this one.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    QString name;
};

std::optional<Account> nobody() {
    const passwd *entry = ::getpwnam("nobody");
    if (!entry)
        return std::nullopt;
    return Account{entry->pw_uid, entry->pw_gid, QString::fromLocal8Bit(entry->pw_name)};
}

// A user whom the group database puts in a group besides their own, and
// that group: a user who would have it after logging in again.
std::optional<std::pair<Account, gid_t>> memberOfAnotherGroup() {
    std::optional<std::pair<Account, gid_t>> found;
    ::setgrent();
    while (const group *entry = ::getgrent()) {
        for (char **member = entry->gr_mem; member && *member && !found; ++member) {
            const passwd *user = ::getpwnam(*member);
            if (user && user->pw_uid != 0 && user->pw_gid != entry->gr_gid)
                found = std::pair{
                    Account{user->pw_uid, user->pw_gid, QString::fromLocal8Bit(user->pw_name)},
                    entry->gr_gid};
        }
        if (found)
            break;
    }
    ::endgrent();
    return found;
}

// A group number that the group database does not know.
gid_t unnamedGroup() {
    gid_t gid = 4242;
    while (::getgrgid(gid))
        ++gid;
    return gid;
}

QString groupName(gid_t gid) {
    const group *entry = ::getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

// The program, COM1 named on its command line, on Qt's offscreen platform: a
// port error box waits there for nobody, which is all these tests need.
struct Lcdrx {
    Lcdrx(const QString &device, const QString &workingDir,
          const std::optional<Account> &as = std::nullopt)
        : program(
              as ? ReachableByAll(QStringLiteral(LCDRX_PROGRAM)) : QStringLiteral(LCDRX_PROGRAM),
              {QStringLiteral("--com1"), device}, workingDir, environmentFor(as), Child::KeepErrors,
              // Only the account's own group: the session of a user who
              // has not logged in again since being added to another.
              as ? AsAccount(as->uid, as->gid) : std::function<void()>()) {}

    // A device name in bytes as they are, through a shell: QProcess would hand
    // it over as UTF-8.
    Lcdrx(const QByteArray &device, const QString &workingDir)
        : program(
              QStringLiteral("/bin/sh"),
              {QStringLiteral("-c"),
               QStringLiteral("exec " LCDRX_EMULATOR_COMMAND " \"$0\" --com1 \"$(printf \"$1\")\""),
               QStringLiteral(LCDRX_PROGRAM), printfEscaped(device)},
              workingDir, environmentFor(std::nullopt), Child::KeepErrors) {}

    static QString printfEscaped(const QByteArray &bytes) {
        QString format;
        for (const char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x80 || c == '%' || c == '\\')
                format += QStringLiteral("\\%1").arg(byte, 3, 8, QLatin1Char('0'));
            else
                format += QLatin1Char(c);
        }
        return format;
    }

    static QProcessEnvironment environmentFor(const std::optional<Account> &as) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (as) {
            environment = ReachableEnvironment(environment);
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            environment.insert(QStringLiteral("HOME"), QStringLiteral("/"));
        }
        return environment;
    }

    // The program's own lines on standard error once the first has come (Qt's
    // warnings left out), or none if none came in time.
    QStringList OwnLines(int timeoutMs = 20000) {
        QElapsedTimer clock;
        clock.start();
        QByteArray said = program.Errors();
        while (!said.contains("\nlcdrx: ") && !said.startsWith("lcdrx: ") &&
               clock.elapsed() < timeoutMs && program.Running()) {
            QThread::msleep(20);
            said = program.Errors();
        }
        // Whatever it says next would come right after.
        QThread::msleep(300);
        said = program.Errors();
        QStringList own;
        for (const QString &line : QString::fromLocal8Bit(said).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("lcdrx: ")))
                own << line;
        return own;
    }
    Child program;
};

bool giveDevice(const QString &path, gid_t gid, mode_t mode) {
    const QByteArray native = QFile::encodeName(path);
    return ::chown(native.constData(), ::geteuid(), gid) == 0 &&
           ::chmod(native.constData(), mode) == 0;
}
} // namespace

class DevicesTest : public QObject {
    Q_OBJECT
private slots:
    // Help, version and a bad option need no desktop and open no window.
    void optionsAnswerWithoutADesktop_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("errors");
        QTest::newRow("--help") << QStringList{"--help"} << 0
                                << QByteArray("Usage: lcdrx [options] [DEVICE]\n") << QByteArray();
        QTest::newRow("--help-all")
            << QStringList{"--help-all"} << 0 << QByteArray("Usage: lcdrx [options] [DEVICE]\n")
            << QByteArray();
        QTest::newRow("--version") << QStringList{"--version"} << 0
                                   << QByteArray("lcdrx " LCDRX_VERSION "\n") << QByteArray();
        QTest::newRow("unknown option")
            << QStringList{"--speed=19200"} << 2 << QByteArray()
            << QByteArray("lcdrx: Unknown option 'speed' (see lcdrx --help)\n");
        QTest::newRow("empty device") << QStringList{"--com1="} << 2 << QByteArray()
                                      << QByteArray("lcdrx: --com1 needs a device");
    }
    void optionsAnswerWithoutADesktop() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, errors);
        Child lcdrx(QStringLiteral(LCDRX_PROGRAM), arguments, QString(), WithoutDesktop(),
                    Child::KeepErrors);
        QVERIFY2(lcdrx.WaitForEnd(10000), "it ends by itself");
        QCOMPARE(lcdrx.Status(), status);
        QVERIFY2(lcdrx.Output().startsWith(output), lcdrx.Output().constData());
        QVERIFY2(output.isEmpty() == lcdrx.Output().isEmpty(), lcdrx.Output().constData());
        QVERIFY2(lcdrx.Errors().startsWith(errors), lcdrx.Errors().constData());
        QCOMPARE(lcdrx.Errors().count('\n'), errors.isEmpty() ? 0 : 1);
    }

    // Help that cannot be written is no success.
    void helpIntoAFullDiskFails() {
        QProcess lcdrx;
        lcdrx.setProcessEnvironment(WithoutDesktop());
        lcdrx.setStandardOutputFile(QStringLiteral("/dev/full"));
        lcdrx.start(QStringLiteral(LCDRX_PROGRAM), {QStringLiteral("--help")});
        QVERIFY(lcdrx.waitForFinished(10000));
        QCOMPARE(lcdrx.exitCode(), 1);
        const QByteArray said = lcdrx.readAllStandardError();
        QVERIFY2(said.startsWith("lcdrx: cannot write to standard output") && said.count('\n') == 1,
                 said.constData());
    }

    void oneDeviceByTwoNames_data() {
        QTest::addColumn<bool>("linkFirst");
        QTest::newRow("by its path, then by a link") << false;
        QTest::newRow("by a link, then by its path") << true;
    }
    void oneDeviceByTwoNames() {
        QFETCH(bool, linkFirst);
        Pty display;
        LampDir lamps;
        QTemporaryDir links;
        const QString near = links.filePath(OwnName(QStringLiteral("by-id-near")));
        const QString far = links.filePath(OwnName(QStringLiteral("by-id")));
        QVERIFY(QFile::link(display.Path(), near));
        QVERIFY(QFile::link(near, far));

        Lcdrx first(linkFirst ? far : display.Path(), lamps.Path());
        QTRY_VERIFY2_WITH_TIMEOUT(AtLineSpeed(display), "the first instance opened the port",
                                  20000);
        Lcdrx second(linkFirst ? display.Path() : far, lamps.Path());
        const QStringList said = second.OwnLines();
        QCOMPARE(said.size(), 1);
        QVERIFY2(
            said.first().contains(
                QStringLiteral("held by another program: lcdrx (PID %1)").arg(first.program.Pid())),
            qPrintable(said.first()));
        QVERIFY2(first.OwnLines(300).isEmpty(), "the first instance has nothing to say");
    }

    // A lock file is named after the name the device was given: by a link
    // named pts_7, the program writes LCK..pts_7, as the real /dev/pts/7's
    // is named. That lock stands for no other device than its program's:
    // once past its first seconds, a program on /dev/pts/7 takes it over and
    // says so, and the first program leaves the second one's lock alone.
    void aLockUnderALinksNameIsNoOtherDevicesLock() {
        Pty display;
        Pty other;
        LampDir lamps;
        QTemporaryDir links;
        const QString link = links.filePath(LockNameOf(other.Path()));
        QVERIFY(QFile::link(display.Path(), link));
        const QString sharedName = LockFileOf(other.Path());
        const auto removeLeftovers = qScopeGuard([&] {
            QFile::remove(sharedName);
            QFile::remove(LockFileOf(display.Path()));
        });
        auto first = std::make_unique<Lcdrx>(link, lamps.Path());
        QTRY_VERIFY2_WITH_TIMEOUT(AtLineSpeed(display), "the first opened its port", 20000);
        const qint64 firstPid = first->program.Pid();
        QFile shared(sharedName);
        QVERIFY2(shared.open(QIODevice::ReadWrite), qPrintable(sharedName));
        QCOMPARE(shared.readAll().trimmed(), QByteArray::number(firstPid));
        QVERIFY(shared.setFileTime(QDateTime::currentDateTime().addSecs(-120),
                                   QFileDevice::FileModificationTime));
        shared.close();

        Lcdrx second(other.Path(), lamps.Path());
        QTRY_VERIFY2_WITH_TIMEOUT(AtLineSpeed(other), "the second opened its own port", 20000);
        const QStringList said = second.OwnLines();
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.first().startsWith(QStringLiteral("lcdrx: COM1 = %1: took over the lock "
                                                        "file ")
                                             .arg(other.Path())),
                 qPrintable(said.first()));
        QVERIFY2(said.first().contains(QStringLiteral("which names lcdrx (PID %1): that program "
                                                      "has not this device open but %2")
                                           .arg(firstPid)
                                           .arg(display.Path())),
                 qPrintable(said.first()));
        first.reset();
        QVERIFY2(QFileInfo::exists(sharedName), "the second one's lock file stays");
        QFile now(sharedName);
        QVERIFY(now.open(QIODevice::ReadOnly));
        QCOMPARE(now.readLine().trimmed(), QByteArray::number(second.program.Pid()));
    }

    // In script mode too, a lock taken over from a live program that has
    // another device open is told on standard error, and the bytes go out.
    void aScriptSaysWhatItTookOver() {
        Pty display;
        Pty elsewhere;
        Sleeper other(elsewhere.Path());
        QVERIFY(other.ready);
        const QString lockFile = LockFileOf(display.Path());
        const auto removeLeftover = qScopeGuard([&lockFile] { QFile::remove(lockFile); });
        QFile staged(lockFile);
        QVERIFY2(staged.open(QIODevice::WriteOnly), qPrintable(lockFile));
        staged.write(QString::asprintf("%10lld\n", other.Pid()).toLatin1());
        QVERIFY(staged.flush());
        QVERIFY(staged.setFileTime(QDateTime::currentDateTime().addSecs(-120),
                                   QFileDevice::FileModificationTime));
        staged.close();
        QProcess lcdrx;
        lcdrx.start(QStringLiteral(LCDRX_PROGRAM),
                    {QStringLiteral("--com1"), display.Path(), QStringLiteral("--clear")});
        QVERIFY(lcdrx.waitForFinished(20000));
        const QString said = QString::fromLocal8Bit(lcdrx.readAllStandardError()).trimmed();
        QVERIFY2(lcdrx.exitCode() == 0, qPrintable(said));
        QCOMPARE(display.Read(1000, 1), QByteArray(1, '\0'));
        QVERIFY2(
            said.startsWith(
                QStringLiteral("lcdrx: COM1 = %1: took over the lock file ").arg(display.Path())) &&
                said.endsWith(QStringLiteral("which names sleep (PID %1): that program has "
                                             "not this device open but %2")
                                  .arg(other.Pid())
                                  .arg(elsewhere.Path())),
            qPrintable(said));
    }

    // Ended by a signal, the program gives the port back, lock file and flock;
    // killed, it leaves a lock file naming a dead process, and the kernel
    // drops its flock.
    void endingTheProgramReleasesThePort_data() {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGKILL") << int(SIGKILL);
    }
    void endingTheProgramReleasesThePort() {
        QFETCH(int, number);
        Pty display;
        LampDir lamps;
        const QString lockFile = LockFileOf(display.Path());
        const auto removeLeftover = qScopeGuard([&lockFile] { QFile::remove(lockFile); });
        Lcdrx lcdrx(display.Path(), lamps.Path());
        QTRY_VERIFY_WITH_TIMEOUT(AtLineSpeed(display), 20000);
        QVERIFY(QFileInfo::exists(lockFile));
        const qint64 pid = lcdrx.program.Pid();
        QTRY_VERIFY2_WITH_TIMEOUT(Catches(pid, SIGTERM), "the window is up and listening", 20000);
        ::kill(pid_t(pid), number);
        QVERIFY(lcdrx.program.WaitForEnd(10000));
        if (number != SIGKILL) {
            QVERIFY2(!QFileInfo::exists(lockFile), "the lock file went with the port");
            PortHolder next(display.Path(), QStringLiteral("--flock"));
            QCOMPARE(next.answer, QStringLiteral("open"));
            return;
        }
        QFile left(lockFile);
        QVERIFY2(left.open(QIODevice::ReadOnly), "a killed program leaves its lock file");
        QCOMPARE(left.readLine().trimmed(), QByteArray::number(pid));
        // The dead program's exclusive flag stays on a terminal while this
        // test holds its other side (a real port is reset by its last close);
        // only root gets past it to try the flock.
        if (::geteuid() == 0) {
            PortHolder next(display.Path(), QStringLiteral("--flock"));
            QCOMPARE(next.answer, QStringLiteral("open"));
        }
    }

    // While the box at start waits (here: a lamp picture is missing), an
    // ending signal gives the port back all the same: lock file, flock and
    // the exclusive flag.
    void endingWhileTheStartUpBoxWaits_data() {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void endingWhileTheStartUpBoxWaits() {
        QFETCH(int, number);
        Pty display;
        LampDir lamps(false, true);
        const QString lockFile = LockFileOf(display.Path());
        const auto removeLeftover = qScopeGuard([&lockFile] { QFile::remove(lockFile); });
        Lcdrx lcdrx(display.Path(), lamps.Path());
        QTRY_VERIFY_WITH_TIMEOUT(AtLineSpeed(display), 20000);
        QVERIFY(display.Exclusive() || !ExclusiveFlagKnown());
        // Mostly the box is up by then; either way the port must come back.
        QTest::qWait(300);
        ::kill(pid_t(lcdrx.program.Pid()), number);
        QVERIFY(lcdrx.program.WaitForEnd(10000));
        QCOMPARE(lcdrx.program.Status(), 128 + number);
        QVERIFY2(!QFileInfo::exists(lockFile), "the lock file went with the port");
        QVERIFY2(!display.Exclusive(), "the exclusive flag went with the port");
        PortHolder next(display.Path(), QStringLiteral("--flock"));
        QCOMPARE(next.answer, QStringLiteral("open"));
    }

    // Started with the hang-up ignored (nohup), the program keeps it so.
    void anIgnoredHangUpStaysIgnored() {
        Pty display;
        LampDir lamps;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        Child lcdrx(QStringLiteral(LCDRX_PROGRAM), {QStringLiteral("--com1"), display.Path()},
                    lamps.Path(), environment, Child::KeepErrors,
                    [] { ::signal(SIGHUP, SIG_IGN); });
        QTRY_VERIFY_WITH_TIMEOUT(AtLineSpeed(display), 20000);
        if (!UnderEmulator()) { // whose own handlers the system shows
            QVERIFY2(Catches(lcdrx.Pid(), SIGTERM), "the others are caught");
            QVERIFY2(!Catches(lcdrx.Pid(), SIGHUP), "the hang-up is not");
        }
        ::kill(pid_t(lcdrx.Pid()), SIGHUP);
        QVERIFY2(!lcdrx.WaitForEnd(1000), "and does not end it");
    }

    // A flag that a program left on a pseudo-terminal is the kernel's until
    // the other end closes; root's start clears it when no program holds it,
    // and opens the port. A program that made the pseudo-terminal and keeps
    // its terminal side open (this test, at first) is such a holder.
    void aLeftExclusiveFlagIsClearedByRoot() {
        if (::geteuid() != 0)
            QSKIP("needs root: only root gets past the flag; others are told why");
        if (!ExclusiveFlagKnown())
            QSKIP("this system does not tell a terminal's exclusive flag (qemu-user)");
        Pty display;
        LampDir lamps;
        {
            PortHolder screen(display.Path(), QStringLiteral("--excl"));
            QCOMPARE(screen.answer, QStringLiteral("open"));
        }
        QVERIFY(display.Exclusive());
        const QString lockFile = LockFileOf(display.Path());
        const auto removeLeftover = qScopeGuard([&lockFile] { QFile::remove(lockFile); });
        {
            Lcdrx refused(display.Path(), lamps.Path());
            const QStringList said = refused.OwnLines();
            QCOMPARE(said.size(), 1);
            QVERIFY2(said.first().contains(
                         QStringLiteral("held by another program: tst_devices (PID %1), which "
                                        "made this pseudo-terminal")
                             .arg(::getpid())),
                     qPrintable(said.first()));
        }
        display.CloseTerminalSide();
        Lcdrx lcdrx(display.Path(), lamps.Path());
        QTRY_VERIFY2_WITH_TIMEOUT(AtLineSpeed(display), "the port opened", 20000);
        QVERIFY2(lcdrx.OwnLines(500).isEmpty(), "with nothing to say");
        // A live holder is still refused.
        Lcdrx second(display.Path(), lamps.Path());
        const QStringList said = second.OwnLines();
        QCOMPARE(said.size(), 1);
        QVERIFY2(
            said.first().contains(
                QStringLiteral("held by another program: lcdrx (PID %1)").arg(lcdrx.program.Pid())),
            qPrintable(said.first()));
    }

    // A name that would break the one line, or fill a screen, is shown safely.
    void namesThatWouldBreakTheLine_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a newline") << QStringLiteral("ttyUSB\n0") << "no such device;";
        QTest::newRow("5000 characters") << QString(5000, QLatin1Char('x')) << "cannot be reached";
    }
    void namesThatWouldBreakTheLine() {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QTemporaryDir scratch;
        Lcdrx lcdrx(scratch.filePath(name), scratch.path());
        const QStringList said = lcdrx.OwnLines();
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.first().contains(QStringLiteral(": ") + reason), qPrintable(said.first()));
        QVERIFY2(said.first().size() < 600, qPrintable(said.first()));
    }

    // A device name in bytes that are no UTF-8 (a link made under a Latin-1
    // locale) is taken as it is, byte for byte.
    void aNameThatIsNoUtf8_data() {
        QTest::addColumn<bool>("exists");
        QTest::newRow("a link to the device") << true;
        QTest::newRow("no such name") << false;
    }
    void aNameThatIsNoUtf8() {
        QFETCH(bool, exists);
        Pty display;
        LampDir lamps;
        QTemporaryDir links;
        const QByteArray link =
            QFile::encodeName(links.path()) + "/tty" + QByteArray::number(::getpid()) + "\xe9";
        if (exists)
            QVERIFY(::symlink(QFile::encodeName(display.Path()).constData(), link.constData()) ==
                    0);
        const auto removeLeftover =
            qScopeGuard([&display] { QFile::remove(LockFileOf(display.Path())); });
        Lcdrx lcdrx(link, lamps.Path());
        if (exists) {
            QTRY_VERIFY2_WITH_TIMEOUT(AtLineSpeed(display), "the port opened", 20000);
        } else {
            const QStringList said = lcdrx.OwnLines();
            QCOMPARE(said.size(), 1);
            QVERIFY2(said.first().contains(
                         QStringLiteral("/tty%1\\xe9: no such device").arg(::getpid())),
                     qPrintable(said.first()));
        }
    }

    // Each cause from the real thing, and what the one line says of it.
    void whyAPortCannotBeOpened_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("says"); // %1: the device, %2: a group, %3: a user, %4: a PID
        // clang-format off
        QTest::newRow("no such device")     << "absent"  << "COM1 = %1: no such device; plug the adapter in";
        QTest::newRow("a regular file")     << "file"    << "COM1 = %1: not a serial device but a regular file; name the adapter's device";
        QTest::newRow("a folder")           << "folder"  << "COM1 = %1: not a serial device but a folder";
        QTest::newRow("not a terminal")     << "null"    << "COM1 = %1: not a serial device but a character device that is no terminal";
        QTest::newRow("flocked by another") << "flock"   << "COM1 = %1: held by another program: hold_port (PID %4); close it";
        QTest::newRow("lock file of another") << "lockfile" << "COM1 = %1: held by another program: sleep (PID %4); close it";
        QTest::newRow("not in the group")   << "group"   << "COM1 = %1: no permission: the device belongs to group %2; add yourself with 'sudo usermod -aG %2 %3', then log out and back in";
        QTest::newRow("in the group since this session began") << "session" << "COM1 = %1: no permission yet: %3 was added to group %2 after this session began; log out and back in";
        QTest::newRow("a group without a name") << "unnamed" << "COM1 = %1: no permission: the device belongs to group %2, which has no name on this system; ask the administrator";
        QTest::newRow("a pseudo-terminal of another user") << "tty" << "COM1 = %1: no permission: %1 may be read and written only by its owner root (mode 0620); a pseudo-terminal belongs to whoever made it";
        QTest::newRow("the pseudo-terminal multiplexer") << "ptmx" << "COM1 = %1: not a serial device but the pseudo-terminal multiplexer";
        QTest::newRow("an exclusive flag left behind") << "left" << "COM1 = %1: refused by the terminal's exclusive flag, though no program of this user has it open: a program that ended left the flag behind";
        // clang-format on
    }
    void whyAPortCannotBeOpened() {
        QFETCH(QString, cause);
        QFETCH(QString, says);

        Pty display;
        QTemporaryDir scratch;
        QTemporaryFile plain;
        QString device = display.Path();
        QString group;
        QString user;
        qint64 holderPid = 0;
        std::optional<Account> as;
        std::unique_ptr<PortHolder> holder;
        std::unique_ptr<Sleeper> sleeper;
        QString staged;
        const auto removeStaged = qScopeGuard([&staged] {
            if (!staged.isEmpty())
                QFile::remove(staged);
        });

        if (cause == QLatin1String("absent")) {
            device = scratch.filePath(QStringLiteral("ttyUSB0"));
        } else if (cause == QLatin1String("file")) {
            QVERIFY(plain.open());
            device = plain.fileName();
        } else if (cause == QLatin1String("folder")) {
            device = scratch.path();
        } else if (cause == QLatin1String("null")) {
            device = QStringLiteral("/dev/null");
        } else if (cause == QLatin1String("flock")) {
            holder = std::make_unique<PortHolder>(device, QStringLiteral("--flock"));
            QCOMPARE(holder->answer, QStringLiteral("open"));
            holderPid = holder->program.Pid();
        } else if (cause == QLatin1String("lockfile")) {
            // As minicom and many tools lock a port: the PID in ASCII, padded,
            // of a program that has the device open.
            sleeper = std::make_unique<Sleeper>(device);
            QVERIFY(sleeper->ready);
            holderPid = sleeper->Pid();
            staged = LockFileOf(device);
            QFile lock(staged);
            QVERIFY2(lock.open(QIODevice::WriteOnly), qPrintable(staged));
            lock.write(QString::asprintf("%10lld\n", holderPid).toLatin1());
        } else if (cause == QLatin1String("group")) {
            // Only root can hand a device to another group and start the
            // program as another user.
            if (::geteuid() != 0)
                QSKIP("needs root: a device given to a group that this user is not in");
            as = nobody();
            if (!as)
                QSKIP("this machine has no account 'nobody'");
            const struct group *dialout = ::getgrnam("dialout");
            const gid_t gid = dialout ? dialout->gr_gid : 20;
            QVERIFY(giveDevice(device, gid, 0660));
            group = groupName(gid);
            user = as->name;
        } else if (cause == QLatin1String("unnamed") || cause == QLatin1String("tty")) {
            if (::geteuid() != 0)
                QSKIP("needs root: a device given to another group or owner");
            as = nobody();
            if (!as)
                QSKIP("this machine has no account 'nobody'");
            const struct group *tty = ::getgrnam("tty");
            const gid_t gid =
                cause == QLatin1String("tty") ? (tty ? tty->gr_gid : 5) : unnamedGroup();
            QVERIFY(giveDevice(device, gid, cause == QLatin1String("tty") ? 0620 : 0660));
            group = QString::number(gid);
        } else if (cause == QLatin1String("ptmx")) {
            device = QStringLiteral("/dev/ptmx");
        } else if (cause == QLatin1String("left")) {
            if (!ExclusiveFlagKnown())
                QSKIP("this system does not tell a terminal's exclusive flag (qemu-user)");
            // As screen leaves a terminal, and a killed program: flagged, and
            // closed. Root gets past the flag (and clears it), so the program
            // runs as another user.
            {
                PortHolder screen(device, QStringLiteral("--excl"));
                QCOMPARE(screen.answer, QStringLiteral("open"));
            }
            QVERIFY(display.Exclusive());
            // Nobody has it open then, this test neither.
            display.CloseTerminalSide();
            if (::geteuid() == 0) {
                as = nobody();
                if (!as)
                    QSKIP("this machine has no account 'nobody'");
                QVERIFY(giveDevice(device, 0, 0666));
            }
        } else if (cause == QLatin1String("session")) {
            if (::geteuid() != 0)
                QSKIP("needs root: the program started as another user without one of the user's "
                      "groups");
            const auto member = memberOfAnotherGroup();
            if (!member)
                QSKIP("no user here belongs to a group besides their own");
            as = member->first;
            QVERIFY(giveDevice(device, member->second, 0660));
            group = groupName(member->second);
            user = as->name;
        }

        // Someone else's account cannot enter this test's folders.
        Lcdrx lcdrx(device, as ? QStringLiteral("/") : scratch.path(), as);
        const QStringList said = lcdrx.OwnLines();
        const QString expected = QStringLiteral("lcdrx: ") +
                                 QString(says)
                                     .replace(QLatin1String("%1"), device)
                                     .replace(QLatin1String("%2"), group)
                                     .replace(QLatin1String("%3"), user)
                                     .replace(QLatin1String("%4"), QString::number(holderPid));
        QVERIFY2(said.size() == 1, qPrintable(QString::fromLocal8Bit(lcdrx.program.Errors())));
        QVERIFY2(said.first().startsWith(expected),
                 qPrintable(said.first() + QStringLiteral("\nexpected: ") + expected));
        QVERIFY(lcdrx.program.Running()); // the error box waits for the user
    }
};

QTEST_GUILESS_MAIN(DevicesTest)
#include "tst_devices.moc"
