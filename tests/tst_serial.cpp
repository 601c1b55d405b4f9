// The serial component against a pseudo-terminal standing in for the display.
#include "CommPortDriver.h"
#include "DeviceNames.h"
#include "LockFile.h"
#include "PortLock.h"
#include "support/Processes.h"
#include "support/Pty.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// Hands the driver back whether or not the open worked, so that refusals can be tested too:
// callers look at IsOpen(), LastError() and LastNotice(). The device is put in COM1's place, which
// is why the messages compared further down start with "COM1 = " and the path.
std::unique_ptr<TCommPortDriver> openedOn(const QString &device) {
    TPortDevices devices;
    devices.Name(pnCOM1, device);
    auto driver = std::make_unique<TCommPortDriver>(nullptr, devices);
    driver->Open();
    return driver;
}

// A file that cannot be opened gives the same empty array as an empty file, so comparing the
// result with bytes that are not empty also proves that the file is there.
QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// This suite's lock folder in place of the system's, open to every user as
// that one is: what a test puts there never reaches the machine's.
const QString &lockFolder() {
    // Made at the first call and kept until the program exits, when QTemporaryDir deletes it with
    // what is left in it. It has to be declared before `path`, whose initialiser reads it.
    static QTemporaryDir folder;
    static const QString path = [] {
        ::chmod(QFile::encodeName(folder.path()).constData(), 01777);
        // QTemporaryDir creates its folder for the owner alone. Without the wider mode set just
        // before, the child that runs as "nobody" could not use the folder, and its refusal would
        // say nothing about locks.
        return folder.path();
    }();
    return path;
}

// A lock file in that folder, named as the system's would be.
QString LockIn(const QString &device) {
    // For /dev/pts/7 this gives LCK..pts_7 in the suite's folder. Locks under a link's own name
    // are put together by hand in the tests that need them.
    return lockFolder() + QStringLiteral("/LCK..") + LockNameOf(device);
}

// The effective user is asked for, since that one owns the files this process creates. An account
// without a passwd entry is given by its number, and the refusal message is expected to name the
// user in the same way.
QString OwnAccount() {
    const passwd *account = ::getpwuid(::geteuid());
    return account ? QString::fromLocal8Bit(account->pw_name) : QString::number(::geteuid());
}

// Whether a file or a link (even to nothing) of this name exists.
bool stillThere(const QString &path) {
    // lstat looks at the entry itself. A call that follows links would report a dangling link as
    // absent, and the check that such a link stays in place would fail.
    struct stat entry = {};
    return ::lstat(QFile::encodeName(path).constData(), &entry) == 0;
}

// Counts the opens of a file, as the system reports them.
struct OpenWatch {
    // An instance on which Watch() was not called keeps fd at -1, and Opened() then answers 0.
    // That lets a test declare one for all its rows and set it up in the few that need it.
    OpenWatch() = default;
    // The destructor closes the descriptor, so a copy would close it twice, the second time
    // perhaps after its number had gone to another file.
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;
    ~OpenWatch() {
        if (fd >= 0)
            ::close(fd);
    }
    bool Watch(const QString &path) {
        // Non-blocking, because Opened() reads until nothing is left and would otherwise hang
        // there. Close-on-exec keeps the descriptor out of the helper programs that the tests
        // start.
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        return fd >= 0 &&
               ::inotify_add_watch(fd, QFile::encodeName(path).constData(), IN_OPEN) >= 0;
    }
    int Opened() const {
        // Takes the pending events off the queue, so a second call counts just what came since the
        // first. The kernel may merge identical events that follow each other, so zero is exact
        // while a larger count is a lower bound; the test compares with zero.
        int opens = 0;
        alignas(inotify_event) char events[4096];
        ssize_t n = 0;
        while (fd >= 0 && (n = ::read(fd, events, sizeof events)) > 0)
            for (const char *at = events; at < events + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                opens += (event->mask & IN_OPEN) ? 1 : 0;
                // Events have no fixed size: each is a header followed by `len` bytes of name.
                // Stepping by the header alone would land inside the name of an event that carries
                // one.
                at += sizeof(inotify_event) + event->len;
            }
        return opens;
    }
    int fd = -1;
};

// Removes a lock file that a test put in place, whatever happens.
struct StagedLockFile {
    explicit StagedLockFile(const QString &path) : path(path) {}
    ~StagedLockFile() {
        // One of the two calls does the work: remove() takes a file, a link or a pipe, rmdir() an
        // empty folder. Where the driver has already removed its lock, both fail without effect.
        QFile::remove(path);
        QDir().rmdir(path);
    }
    // A link to `target`, itself `ageSeconds` old.
    bool Link(const QString &target, int ageSeconds) {
        const QByteArray native = QFile::encodeName(path);
        // The pair is access time and modification time, in that order.
        const timespec times[2] = {{std::time(nullptr) - ageSeconds, 0},
                                   {std::time(nullptr) - ageSeconds, 0}};
        // The times are set on the link itself. Without AT_SYMLINK_NOFOLLOW the target would be
        // aged instead, and for a link to nothing the call would fail.
        return ::symlink(QFile::encodeName(target).constData(), native.constData()) == 0 &&
               ::utimensat(AT_FDCWD, native.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
    }
    // A negative age puts the file in the future: -3600 gives a modification time one hour ahead.
    // Empty content is valid and leaves a file of zero bytes.
    bool Write(const QByteArray &content, int ageSeconds) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(content) != content.size())
            return false;
        // Closing first flushes the buffered bytes, since a write after setFileTime() would bring
        // the modification time back to now. ReadWrite opens the file again without truncating it.
        file.close();
        return file.open(QIODevice::ReadWrite) &&
               file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                                QFileDevice::FileModificationTime);
    }
    // Constant, so that the destructor clears the very name that the test staged.
    const QString path;
};
} // namespace

// Qt Test runs each private slot as a test, and a slot with a twin ending in _data once for each
// row of the twin. A failed check returns from its function at once, so the tests leave cleaning
// up to destructors and scope guards. Each test makes its own pseudo-terminals, while the lock
// folder is shared by all of them.
class SerialTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before the first test, so no port is opened while the system's own lock
    // folder is still in force.
    void initTestCase() { PortLock::UseLockFolderForTests(lockFolder()); }

    void defaultsOfANewInstance() {
        TCommPortDriver driver(nullptr);
        QCOMPARE(driver.IsOpen(), false);
        QCOMPARE(driver.ComPort, pnCOM1);
        QCOMPARE(driver.EnableDTROnOpen, false);
        // The unsigned suffix is needed because QCOMPARE wants both sides to be of one type. The
        // output time-out below is in milliseconds, and the test of a stuck line measures against
        // it.
        QCOMPARE(driver.ComPortInBufSize, 2048u);
        QCOMPARE(driver.ComPortOutBufSize, 2048u);
        QCOMPARE(driver.ComPortPollingDelay, 50u);
        QCOMPARE(driver.OutputTimeout, 4000u);
    }

    void portNamesOfTheSystem() {
#ifdef Q_OS_WIN
        QCOMPARE(TPortDevices().Device(pnCOM1), QStringLiteral("COM1"));
        QCOMPARE(TPortDevices().Device(pnCOM2), QStringLiteral("COM2"));
#else
        // The device name holds on any machine, whether or not the port exists. The hint is
        // compared only where /dev/ttyS0 is no link; a missing device counts as no link too.
        QCOMPARE(TPortDevices().Device(pnCOM1), QStringLiteral("/dev/ttyS0"));
        QCOMPARE(TPortDevices().Device(pnCOM2), QStringLiteral("/dev/ttyS1"));
        if (!QFileInfo(QStringLiteral("/dev/ttyS0")).isSymLink())
            QCOMPARE(TPortDevices().Hint(pnCOM1), QStringLiteral("COM1 = /dev/ttyS0"));
#endif
    }

    // Pure handling of text, so these rows run on every system. With the escapes undone,
    // "\\\\.\\COM12" is \\.\COM12: the prefix is dropped and the rest is put in capitals.
    void windowsPortNames_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("port");
        QTest::newRow("COM5") << "COM5"
                              << "COM5";
        QTest::newRow("lower case") << "com12"
                                    << "COM12";
        QTest::newRow("device path") << "\\\\.\\COM12"
                                     << "COM12";
        QTest::newRow("device path, lower case") << "\\\\.\\com3"
                                                 << "COM3";
        QTest::newRow("another driver's name") << "\\\\.\\cnca0"
                                               << "CNCA0";
    }
    void windowsPortNames() {
        QFETCH(QString, given);
        QFETCH(QString, port);
        QCOMPARE(DeviceName::OfWindowsPort(given), port);
    }

#ifndef Q_OS_WIN
    // Names from the system come back byte for byte, whatever their bytes.
    void nativeNamesRoundTrip_data() {
        // The `utf8` column tells which names are valid UTF-8. The other four are not: a lone lead
        // byte of Latin-1, a sequence without its second byte, a slash spelt in two bytes, and the
        // three-byte form of U+D800.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        QTest::newRow("ASCII") << QByteArray("/dev/ttyUSB0") << true;
        QTest::newRow("Czech in UTF-8") << QByteArray("/tmp/\xc5\xbelu\xc5\xa5") << true;
        QTest::newRow("four-byte UTF-8") << QByteArray("/tmp/\xf0\x9f\x93\x9f") << true;
        QTest::newRow("Latin-1") << QByteArray("/tmp/tty\xe9") << false;
        QTest::newRow("cut short") << QByteArray("/tmp/\xc5") << false;
        QTest::newRow("overlong slash") << QByteArray("/tmp/\xc0\xaf") << false;
        QTest::newRow("an encoded surrogate") << QByteArray("/tmp/\xed\xa0\x80") << false;
    }
    void nativeNamesRoundTrip() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        const QString text = DeviceName::FromNative(bytes);
        // The round trip has to hold in every row. Valid UTF-8 must also read as the plain text it
        // stands for; for the rest a replacement character is ruled out, because it would stand
        // for any bad byte and the original could not be got back.
        QCOMPARE(DeviceName::Native(text), bytes);
        if (utf8)
            QCOMPARE(text, QString::fromUtf8(bytes));
        else
            QVERIFY2(!text.contains(QChar::ReplacementCharacter), qPrintable(text));
    }
#endif

    // What other programs, and other users, leave in the lock folder, and
    // whether the port opens then. Root is bound by each of them as much as
    // any user. "holder": a live process with the device open; "elsewhere": a
    // live one with another device open. Only a regular file is ever read;
    // what is not one stays where it is.
    void lockSituations_data() {
        // Up to two words: the form of what is staged, then the process that its PID belongs to.
        // "padded holder" is a ten-wide PID of the process with the device open. The empty string
        // stages nothing at all, whereas "empty" stages a file without bytes.
        QTest::addColumn<QString>("content");
        // Age given to the staged entry. The rows use 0 for just written, 120 for two minutes old
        // and -3600 for a time in the future.
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<QString>("other"); // another process's convention, if any
        QTest::addColumn<bool>("opens");
        const QString none;
        // As root every process's descriptors show; an ordinary user's view
        // of init's is refused, and then its lock is believed.
        const bool initSeen = QFileInfo(QStringLiteral("/proc/1/fd")).isReadable();
        // clang-format off
        QTest::newRow("Qt's lock, holder")          << "qt holder"     << 0   << none << false;
        QTest::newRow("padded PID, holder")         << "padded holder" << 0   << none << false;
        QTest::newRow("bare PID, holder")           << "bare holder"   << 0   << none << false;
        QTest::newRow("minicom's, holder")          << "minicom holder" << 0  << none << false;
        QTest::newRow("binary PID, holder, two minutes old") << "binary holder" << 120 << none << false;
        QTest::newRow("Qt's lock, dead process")    << "qt dead"       << 0   << none << true;
        QTest::newRow("padded PID, dead process")   << "padded dead"   << 0   << none << true;
        QTest::newRow("bare PID, dead process")     << "bare dead"     << 0   << none << true;
        QTest::newRow("binary PID, dead process")   << "binary dead"   << 0   << none << true;
        // This row and the next differ in age alone. A lock whose process is alive but has another
        // device open is respected while fresh, since its writer may be about to open the device,
        // and taken over once it is two minutes old.
        QTest::newRow("padded PID, elsewhere, just written") << "padded elsewhere" << 0 << none << false;
        QTest::newRow("padded PID, elsewhere, two minutes old") << "padded elsewhere" << 120 << none << true;
        // A clock that was set back can leave such a time behind. It must not pass for a freshly
        // written lock, or the port would stay shut until the clock caught up.
        QTest::newRow("Qt's lock, elsewhere, an hour ahead") << "qt elsewhere" << -3600 << none << true;
        QTest::newRow("padded PID 1, two minutes old") << "padded init" << 120 << none << initSeen;
        QTest::newRow("empty, just written")        << "empty"         << 0   << none << false;
        QTest::newRow("empty, two minutes old")     << "empty"         << 120 << none << true;
        QTest::newRow("garbage, just written")      << "garbage"       << 0   << none << false;
        QTest::newRow("garbage, two minutes old")   << "garbage"       << 120 << none << true;
        // The same file as in the row above, which opens. Here a process has the device open, and
        // that outweighs a lock file that names nobody.
        QTest::newRow("garbage, two minutes old, device in use") << "garbage" << 120 << "--open" << false;
        QTest::newRow("a link to a holder's lock")  << "link holder"   << 120 << none << false;
        QTest::newRow("a link to nothing")          << "dangling"      << 120 << none << false;
        QTest::newRow("a named pipe")               << "fifo"          << 120 << none << false;
        QTest::newRow("a folder")                   << "folder"        << 120 << none << false;
        // No lock file is staged in these two rows: the refusal has to come from the other
        // process's hold on the device itself.
        QTest::newRow("flocked by another process") << none << 0 << "--flock" << false;
        QTest::newRow("exclusive flag of another")  << none << 0 << "--excl"  << false;
        // clang-format on
    }
    void lockSituations() {
        QFETCH(QString, content);
        QFETCH(int, ageSeconds);
        QFETCH(QString, other);
        QFETCH(bool, opens);
        if (other == QLatin1String("--excl") && !ExclusiveFlagKnown())
            QSKIP("this system does not tell a terminal's exclusive flag (qemu-user)");

        // Two terminals, so that a live process can hold either the one under test or a different
        // one.
        Pty display;
        Pty elsewhere;
        StagedLockFile lockFile(LockIn(display.Path()));
        // Everything after the first blank: "qt holder" gives "holder", while "garbage" gives an
        // empty string and so no process.
        const auto process = content.section(QLatin1Char(' '), 1);
        std::unique_ptr<Sleeper> live;
        if (process == QLatin1String("holder") || process == QLatin1String("elsewhere")) {
            live = std::make_unique<Sleeper>(process == QLatin1String("holder") ? display.Path()
                                                                                : elsewhere.Path());
            QVERIFY2(live->ready, "a live process with the device open");
        }
        // Supplies the PID of a process that has ended. The number is read while `true` still
        // counts as running, because QProcess forgets it afterwards, and waitForFinished() reaps
        // the process: an unreaped one would still answer kill().
        QProcess dead;
        dead.start(QStringLiteral("true"), QStringList{});
        QVERIFY(dead.waitForStarted());
        const qint64 deadPid = dead.processId();
        QVERIFY(dead.waitForFinished());
        // Signal 0 sends nothing and just asks whether the PID exists. The system may have handed
        // the number out again, and the rows for dead processes would then mean something else.
        QVERIFY2(::kill(pid_t(deadPid), 0) != 0, "the dead process's PID is not in use again");

        // Rows without a process, such as "empty", get the dead PID as well. Nothing is staged
        // with it there, but `takenFromTheLiving` below relies on it to be false for them.
        const qint64 pid = live ? live->Pid() : process == QLatin1String("init") ? 1 : deadPid;
        // Stays empty for a pipe, a folder, a link to nothing and an empty file, and the last
        // check of this test then has no content to compare. PID 1234 in the padded form is six
        // blanks, the four digits and a line end.
        QByteArray staged;
        if (content.startsWith(QLatin1String("qt")))
            staged =
                QByteArray::number(pid) + "\nsleep\n" + QSysInfo::machineHostName().toUtf8() + "\n";
        else if (content.startsWith(QLatin1String("padded")) ||
                 content.startsWith(QLatin1String("link")))
            staged = QString::asprintf("%10lld\n", pid).toLatin1();
        else if (content.startsWith(QLatin1String("bare")))
            staged = QByteArray::number(pid);
        else if (content.startsWith(QLatin1String("minicom")))
            staged = QString::asprintf("%10lld minicom root\n", pid).toLatin1();
        else if (content.startsWith(QLatin1String("binary"))) {
            // Four bytes in the machine's own order, as a program writes that stores the PID as an
            // int.
            const int binary = int(pid);
            staged = QByteArray(reinterpret_cast<const char *>(&binary), sizeof binary);
        } else if (content == QLatin1String("garbage"))
            staged = "\x01\x02 not a PID\n";
        // The target of a link lies outside the lock folder, and is watched
        // for being opened.
        QTemporaryDir outside;
        const QString target = outside.filePath(QStringLiteral("secret"));
        OpenWatch watch;
        if (content.startsWith(QLatin1String("link"))) {
            QFile secret(target);
            QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write(staged) == staged.size());
            secret.close();
            // The watch starts once the target is written and closed, so this test's own open is
            // not counted.
            QVERIFY(watch.Watch(target));
            QVERIFY2(lockFile.Link(target, ageSeconds), qPrintable(lockFile.path));
            // Cleared because contentOf() at the end would go through the link and read the
            // target, not the entry in the lock folder.
            staged.clear();
        } else if (content == QLatin1String("dangling")) {
            QVERIFY2(lockFile.Link(QStringLiteral("/nonexistent/lcdrx-lock-target"), ageSeconds),
                     qPrintable(lockFile.path));
        } else if (content == QLatin1String("fifo")) {
            QVERIFY2(::mkfifo(QFile::encodeName(lockFile.path).constData(), 0644) == 0,
                     qPrintable(lockFile.path));
        } else if (content == QLatin1String("folder")) {
            QVERIFY2(QDir().mkdir(lockFile.path), qPrintable(lockFile.path));
        } else if (!content.isEmpty()) {
            // "empty" comes here too: its `staged` has no bytes, yet the file must exist.
            QVERIFY2(lockFile.Write(staged, ageSeconds), qPrintable(lockFile.path));
        }
        std::unique_ptr<PortHolder> holder;
        if (!other.isEmpty()) {
            // Started before the driver and kept to the end of the test, so that the device is in
            // use during the whole attempt. Its answer is checked first, as a helper that failed
            // to get the device would make the row meaningless.
            holder = std::make_unique<PortHolder>(display.Path(), other);
            QCOMPARE(holder->answer, QStringLiteral("open"));
        }

        auto driver = openedOn(display.Path());
        QVERIFY2(driver->IsOpen() == opens, qPrintable(driver->LastError()));
        QVERIFY2(watch.Opened() == 0, "a link in the lock folder is never followed");
        // True for the rows that open although the named process is alive: those with "elsewhere",
        // and the one for PID 1 where its descriptors can be read. A lock that named a dead
        // process or nobody is replaced without a notice.
        const bool takenFromTheLiving = opens && pid != deadPid;
        const QString notice = driver->LastNotice();
        if (opens) {
            // Taken over: in its place this program's own, in Qt's form, which
            // a program of the serial library checks by the program's name.
            QCOMPARE(contentOf(lockFile.path), QByteArray::number(::getpid()) + "\ntst_serial\n" +
                                                   QSysInfo::machineHostName().toUtf8() + '\n');
            driver->Close();
            QVERIFY2(!stillThere(lockFile.path), "and goes with the port");
        }
        if (takenFromTheLiving) {
            QVERIFY2(notice.startsWith(QStringLiteral("COM1 = %1: took over the lock file %2, "
                                                      "which names ")
                                           .arg(display.Path(), lockFile.path)),
                     qPrintable(notice));
            QVERIFY2(notice.contains(QStringLiteral("(PID %1): that program has not this device "
                                                    "open")
                                         .arg(pid)),
                     qPrintable(notice));
            // For a process that this test started it is known which device it has open, and the
            // notice must end with that path. What init has open cannot be told beforehand.
            if (live)
                QVERIFY2(notice.endsWith(QStringLiteral(" but ") + elsewhere.Path()),
                         qPrintable(notice));
        } else {
            QVERIFY2(notice.isEmpty(), qPrintable(notice));
        }
        if (opens)
            return;

        const QString why = driver->LastError();
        // Separates the two kinds of refusal. An entry that is no regular file is reported for
        // what it is, with its owner; otherwise the message says who holds the port.
        const bool noLock =
            content == QLatin1String("folder") || content == QLatin1String("fifo") ||
            content == QLatin1String("dangling") || content.startsWith(QLatin1String("link"));
        QVERIFY2(why.startsWith(QStringLiteral("COM1 = ") + display.Path() +
                                (noLock ? ": its lock file " + lockFile.path + " is "
                                        : QStringLiteral(": held by"))),
                 qPrintable(why));
        QVERIFY2(!why.contains(QLatin1String("stale")), qPrintable(why));
        if (noLock) {
            const char *what = content == QLatin1String("folder") ? "a folder, "
                               : content == QLatin1String("fifo") ? "a named pipe, "
                                                                  : "a symbolic link to ";
            QVERIFY2(why.contains(QLatin1String(what)), qPrintable(why));
            QVERIFY2(why.contains(QStringLiteral("of user %1,").arg(OwnAccount())),
                     qPrintable(why));
            // Uses lstat, as two of these rows are links, and one of those points to nothing.
            QVERIFY2(stillThere(lockFile.path), "what is no lock file stays");
        } else if (holder) {
            // From here the message must name the best known culprit: the helper that has the
            // device, else the process named in the lock, else, for a fresh file that is empty or
            // garbage, the lock file itself.
            QVERIFY2(why.contains(QStringLiteral("hold_port (PID %1)").arg(holder->program.Pid())),
                     qPrintable(why));
        } else if (live || process == QLatin1String("init")) {
            QVERIFY2(why.contains(QStringLiteral("(PID %1)").arg(pid)), qPrintable(why));
        } else {
            QVERIFY2(why.contains(QFileInfo(lockFile.path).fileName()), qPrintable(why));
        }
        // A refused open must leave the other program's lock byte for byte as it was.
        if (!staged.isEmpty())
            QCOMPARE(contentOf(lockFile.path), staged);
    }

    // And the other way round: while this program holds the port, a program
    // of another convention is refused, and once it closes, let in.
    void othersAreRefusedWhileItHolds_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("flock") << QStringLiteral("--flock");
        QTest::newRow("open that honours the exclusive flag") << QStringLiteral("--open");
    }
    void othersAreRefusedWhileItHolds() {
        QFETCH(QString, how);
        Pty display;
        // The kernel lets root past the exclusive flag, so root tries as an
        // ordinary user would, on a terminal that this user may open.
        const bool asNobody = how == QLatin1String("--open") && ::geteuid() == 0;
        const passwd *nobody = ::getpwnam("nobody");
        // An empty function means that the child keeps this process's account. 65534 is the usual
        // number of "nobody" and serves where the account is not listed.
        const std::function<void()> inChild =
            asNobody ? AsAccount(nobody ? nobody->pw_uid : 65534, nobody ? nobody->pw_gid : 65534)
                     : std::function<void()>();
        // Without this the child could be turned away by the file's permissions. The refusal would
        // then prove nothing about the flag, and the attempt after Close() would fail.
        if (asNobody)
            QVERIFY(::chmod(QFile::encodeName(display.Path()).constData(), 0666) == 0);
        auto driver = openedOn(display.Path());
        QVERIFY(driver->IsOpen());
        {
            PortHolder other(display.Path(), how, inChild);
            QCOMPARE(other.answer, QStringLiteral("refused"));
        }
        driver->Close();
        // The same attempt by the same account, now let in. It shows that the refusal above came
        // from the driver's hold and not from some other obstacle.
        PortHolder after(display.Path(), how, inChild);
        QCOMPARE(after.answer, QStringLiteral("open"));
    }

    void oneDeviceByTwoNames_data() {
        QTest::addColumn<bool>("linkFirst");
        QTest::newRow("by a link, then by its path") << true;
        QTest::newRow("by its path, then by a link") << false;
    }
    void oneDeviceByTwoNames() {
        QFETCH(bool, linkFirst);
        Pty display;
        QTemporaryDir links;
        // `far` points to `near`, which points to the device, so finding the real name takes more
        // than one step. OwnName() is applied because the names of the links also end up in names
        // of locks.
        const QString near = links.filePath(OwnName(QStringLiteral("near")));
        const QString far = links.filePath(OwnName(QStringLiteral("far")));
        QVERIFY(QFile::link(display.Path(), near));
        QVERIFY(QFile::link(near, far));
        auto first = openedOn(linkFirst ? far : display.Path());
        QVERIFY(first->IsOpen());
        // Holds in both rows: whichever name was used for the open, the lock under the device's
        // real name exists. That is what lets the second name be recognised as the same port.
        QVERIFY2(QFileInfo::exists(LockIn(display.Path())), "locked by its real name");
        auto second = openedOn(linkFirst ? display.Path() : far);
        QVERIFY(!second->IsOpen());
        QVERIFY2(second->LastError().contains(QLatin1String("already open in this program")),
                 qPrintable(second->LastError()));
        // Another process tries by the name that `first` did not use, so the refusal has to work
        // across programs as well as inside this one.
        PortHolder other(linkFirst ? display.Path() : far);
        QCOMPARE(other.answer, QStringLiteral("refused"));
    }

    // minicom and the UUCP tools name their lock after the device as they
    // were given it: minicom -D /tmp/ttyACM0, a link, writes LCK..ttyACM0
    // ("%10d\n"). Such a lock is honoured, and this program writes one there
    // too while it holds the port by that name.
    void locksUnderTheNameAsGiven() {
        Pty display;
        QTemporaryDir links;
        // A name of this test's own: other programs may lock their ttyACM0.
        const QString linkName = QStringLiteral("ttyACM-lcdrx-%1").arg(::getpid());
        const QString link = links.filePath(linkName);
        QVERIFY(QFile::link(display.Path(), link));
        StagedLockFile lockFile(lockFolder() + QStringLiteral("/LCK..") + linkName);
        {
            // A process that really has the device open, named in a lock under the link's name
            // alone. Nothing is staged under the real name, so a driver that looked only there
            // would miss this lock.
            Sleeper live(display.Path());
            QVERIFY(live.ready);
            QVERIFY(lockFile.Write(QString::asprintf("%10lld\n", live.Pid()).toLatin1(), 0));
            auto refused = openedOn(link);
            QVERIFY2(!refused->IsOpen(), "a live lock under the link's name holds");
            QVERIFY2(
                refused->LastError().contains(QStringLiteral("sleep (PID %1)").arg(live.Pid())),
                qPrintable(refused->LastError()));
        }
        // Takes the staged lock away so that the second half starts with a free port. What is
        // found there later can then only be the driver's own.
        QFile::remove(lockFile.path);

        auto driver = openedOn(link);
        QVERIFY2(driver->IsOpen(), qPrintable(driver->LastError()));
        // Trimming removes the padding and the line end. That the rest equals the PID shows that
        // this lock holds nothing else, unlike the three-line one under the real name.
        QCOMPARE(contentOf(lockFile.path).trimmed(), QByteArray::number(::getpid()));
        QVERIFY2(QFileInfo::exists(LockIn(display.Path())), "and under its real name");
        driver->Close();
        QVERIFY2(!QFileInfo::exists(lockFile.path), "both go with the port");
        // Closing must remove both locks, or the device would look taken to programs that go by
        // either name.
        QVERIFY(!QFileInfo::exists(LockIn(display.Path())));
    }

    // What a lock file's bytes say, whoever wrote them.
    void parsingLockFiles_data() {
        // An expected PID of 0 means that the content names no process. That covers empty and
        // malformed files as well as numbers that cannot be a PID.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("pid");
        const int binary = 4321;
        const int negative = -5;
        // These two numbers begin, in little-endian order, with bytes that read as a digit and a
        // separator. Taken as text, 0x2035 would be PID 5 and 0x0a31 would be PID 1; the zero
        // bytes after them show that they are binary, so 8245 and 2609 are expected.
        const int likeText = 0x2035;  // '5', ' ', 0, 0
        const int likeALine = 0x0a31; // '1', '\n', 0, 0
        // clang-format off
        QTest::newRow("Qt's")              << QByteArray("1234\nminicom\nhost\n") << qint64(1234);
        QTest::newRow("padded")            << QByteArray("      1234\n")      << qint64(1234);
        QTest::newRow("minicom's")         << QByteArray("      1234 minicom root\n") << qint64(1234);
        QTest::newRow("bare")              << QByteArray("1234")              << qint64(1234);
        QTest::newRow("binary")            << QByteArray(reinterpret_cast<const char *>(&binary), 4) << qint64(4321);
        QTest::newRow("binary, negative")  << QByteArray(reinterpret_cast<const char *>(&negative), 4) << qint64(0);
        QTest::newRow("binary, as digits and a blank") << QByteArray(reinterpret_cast<const char *>(&likeText), 4) << qint64(0x2035);
        QTest::newRow("binary, as a digit and a line") << QByteArray(reinterpret_cast<const char *>(&likeALine), 4) << qint64(0x0a31);
        // Being four bytes long is not enough to be binary. Read as an int this would be
        // 171127345, but a file of digits and a line end is text and means 123.
        QTest::newRow("four bytes of text") << QByteArray("123\n")           << qint64(123);
        QTest::newRow("empty")             << QByteArray()                    << qint64(0);
        QTest::newRow("zero")              << QByteArray("0\n")               << qint64(0);
        QTest::newRow("digits then garbage") << QByteArray("12ab\n")          << qint64(0);
        // This is 4294967296 + 1234, so a parser that cut the number to 32 bits would come up with
        // PID 1234, perhaps a living process.
        QTest::newRow("beyond any PID")    << QByteArray("4294968530\n")      << qint64(0);
        // The value would be 1234, yet eleven digits are more than the ten-wide field holds, and
        // the content is rejected.
        QTest::newRow("eleven digits")     << QByteArray("00000001234\n")     << qint64(0);
        QTest::newRow("a sign")            << QByteArray("-1\n")              << qint64(0);
        // clang-format on
    }
    void parsingLockFiles() {
        QFETCH(QByteArray, content);
        QFETCH(qint64, pid);
        QCOMPARE(ParseLockFile(content).pid, pid);
    }

    // A lock file is named after the device's name, and two devices can
    // share one: a link named pts_7 and the real /dev/pts/7 both lock as
    // LCK..pts_7. Reached by such a link, this program leaves the lock of the
    // device of that name alone, as long as that device is in use.
    void aLockOfTheDeviceOfTheSameName_data() {
        QTest::addColumn<bool>("namesItsHolder");
        QTest::newRow("naming the process that holds it") << true;
        QTest::newRow("naming none, two minutes old") << false;
    }
    void aLockOfTheDeviceOfTheSameName() {
        QFETCH(bool, namesItsHolder);
        Pty display;
        Pty namesake;
        QTemporaryDir links;
        // Named after the namesake's lock and pointing to `display`. Opened by this link, the
        // driver arrives at the lock file of `namesake`, a different device.
        const QString link = links.filePath(LockNameOf(namesake.Path()));
        QVERIFY(QFile::link(display.Path(), link));
        Sleeper user(namesake.Path());
        QVERIFY(user.ready);
        StagedLockFile lockFile(LockIn(namesake.Path()));
        const QByteArray staged = namesItsHolder
                                      ? QString::asprintf("%10lld\n", user.Pid()).toLatin1()
                                      : QByteArray("\x01\x02 not a PID\n");
        // Two minutes old, so freshness does not protect it. In `lockSituations` a garbage file of
        // that age is taken over; here it must stay, because the device it is named after is in
        // use.
        QVERIFY(lockFile.Write(staged, 120));

        auto driver = openedOn(link);
        QVERIFY2(driver->IsOpen(), qPrintable(driver->LastError()));
        QVERIFY2(driver->LastNotice().isEmpty(), qPrintable(driver->LastNotice()));
        QCOMPARE(contentOf(lockFile.path), staged);
        driver->Close();
        // Checked again after Close(), which must not remove a lock that the driver did not write.
        QCOMPARE(contentOf(lockFile.path), staged);
    }

    // A program that made a pseudo-terminal (openpty) and keeps its terminal
    // side open, exclusively, holds it: root is let past the flag by the
    // kernel, and must not take the terminal all the same.
    void theMakerOfAPseudoTerminalHoldsIt() {
        if (!ExclusiveFlagKnown())
            QSKIP("this system does not tell a terminal's exclusive flag (qemu-user)");
        // The child makes the pseudo-terminal and reports its path, so both sides belong to that
        // process and this test has no descriptor of its own on it.
        Child maker(QStringLiteral(HOLD_PORT_PROGRAM), {QStringLiteral("--make-pty")});
        const QByteArray said = maker.ReadLine(10000);
        QVERIFY2(said.startsWith("open /dev/pts/"), said.constData());
        // Skips the five characters of "open " and leaves the path.
        const QString device = QString::fromLatin1(said.mid(5));
        auto driver = openedOn(device);
        QVERIFY2(!driver->IsOpen(), "the maker's terminal is not taken");
        QVERIFY2(driver->LastError().contains(
                     QStringLiteral("held by another program: hold_port (PID %1), which made "
                                    "this pseudo-terminal")
                         .arg(maker.Pid())),
                 qPrintable(driver->LastError()));
        // The refused attempt must not have cleared the flag on its way out, as the maker still
        // counts on it.
        QVERIFY2(ExclusiveFlag(device), "and its flag is still set");
    }

    // Where the system does not show what another user's process has open,
    // a lock naming it stands as it is; where it does (root), a lock of a
    // process without the device is taken over.
    void aLockOfAnotherUsersProcess() {
        if (::geteuid() != 0)
            QSKIP("needs root: a process of another account, and the port tried as each");
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody)
            QSKIP("this machine has no account 'nobody'");
        Pty display;
        // Opens the terminal to "nobody", so that the lock is what turns that account away and not
        // the file's permissions.
        QVERIFY(::chmod(QFile::encodeName(display.Path()).constData(), 0666) == 0);
        // A process of root that does not have the device open. Its lock is two minutes old, so
        // the outcome depends on whether the one who asks can see that.
        Sleeper rootsOwn;
        QVERIFY(rootsOwn.ready);
        StagedLockFile lockFile(LockIn(display.Path()));
        const QByteArray staged = QString::asprintf("%10lld\n", rootsOwn.Pid()).toLatin1();
        QVERIFY(lockFile.Write(staged, 120));
        {
            // The folder set in `initTestCase` holds for this process only, so the helper is told
            // about it on its command line.
            PortHolder asNobody(display.Path(), QStringLiteral("--lock-folder=") + lockFolder(),
                                AsAccount(nobody->pw_uid, nobody->pw_gid));
            QCOMPARE(asNobody.answer, QStringLiteral("refused"));
        }
        QCOMPARE(contentOf(lockFile.path), staged);
        // The same lock, now tried as root: the process's descriptors can be read, the device is
        // not among them, and the port opens with a notice that names the process.
        auto driver = openedOn(display.Path());
        QVERIFY2(driver->IsOpen(), qPrintable(driver->LastError()));
        QVERIFY2(driver->LastNotice().contains(
                     QStringLiteral("names sleep (PID %1)").arg(rootsOwn.Pid())),
                 qPrintable(driver->LastNotice()));
    }

    // The lock that this program wrote under a name is removed as it closes
    // only while it still names this program.
    void anotherProgramsLockUnderOurNameStays() {
        Pty display;
        QTemporaryDir links;
        const QString link = links.filePath(OwnName(QStringLiteral("ttyACM")));
        QVERIFY(QFile::link(display.Path(), link));
        auto driver = openedOn(link);
        QVERIFY(driver->IsOpen());
        // The lock under the link's name, which the driver writes in addition to the one under the
        // real name.
        const QString ours = lockFolder() + QStringLiteral("/LCK..") + QFileInfo(link).fileName();
        QCOMPARE(contentOf(ours).trimmed(), QByteArray::number(::getpid()));
        Sleeper other;
        QVERIFY(other.ready);
        const QByteArray theirs = QString::asprintf("%10lld\n", other.Pid()).toLatin1();
        StagedLockFile replaced(ours);
        // Swapped while the port is open, as if another program had replaced the lock. `replaced`
        // also cleans up at the end, since the driver is expected to leave the file alone.
        QVERIFY(QFile::remove(ours) && replaced.Write(theirs, 0));
        driver->Close();
        QCOMPARE(contentOf(ours), theirs);
    }

    void openAppliesTheLineSettings() {
        Pty display;
        // Sets the opposite of each thing checked below before the driver opens. A fresh terminal
        // may already have some of the wanted settings, and the test would then pass without the
        // driver doing anything.
        termios cooked = display.Settings();
        cfsetspeed(&cooked, B38400);
        cooked.c_cflag |= PARENB | CSTOPB | CRTSCTS;
        cooked.c_iflag |= IXON | IXOFF | ICRNL;
        cooked.c_oflag |= OPOST | ONLCR;
        cooked.c_lflag |= ICANON | ECHO | ISIG;
        // Set through the display's end: on a pseudo-terminal both ends share one set of line
        // settings, which is also how they are read back after the open.
        tcsetattr(display.DisplayFd(), TCSANOW, &cooked);

        auto driver = openedOn(display.Path());
        QVERIFY2(driver->IsOpen(), "a pseudo-terminal without modem lines still opens");
        const termios line = display.Settings();
        QCOMPARE(cfgetospeed(&line), speed_t(B9600));
        QCOMPARE(cfgetispeed(&line), speed_t(B9600));
        // CSIZE is a field of several bits, so it is masked and compared as a whole; testing for
        // CS8 alone would not do the same job.
        QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
        QVERIFY2(!(line.c_cflag & PARENB), "no parity");
        QVERIFY2(!(line.c_cflag & CSTOPB), "one stop bit");
        QVERIFY2(!(line.c_cflag & CRTSCTS), "no hardware flow control");
        QVERIFY2(!(line.c_iflag & (IXON | IXOFF | IXANY)), "no software flow control");
        QVERIFY2(!(line.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP)), "input bytes untouched");
        QVERIFY2(!(line.c_oflag & OPOST), "output bytes untouched");
        QVERIFY2(!(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)), "no line editing or echo");
    }

    void refusedOpens_data() {
        QTest::addColumn<QString>("device");
        QTest::newRow("no such device") << QStringLiteral("/dev/nonexistent-ttyS9");
        QTest::newRow("not a terminal") << QStringLiteral("/dev/null");
        // Only a marker. The test replaces it with the path of a temporary file, which is not
        // known until the file has been made.
        QTest::newRow("a plain file") << QStringLiteral("plain-file");
        QTest::newRow("a folder") << QStringLiteral("/tmp");
    }
    void refusedOpens() {
        QFETCH(QString, device);
        QTemporaryFile plain;
        if (device == QLatin1String("plain-file")) {
            QVERIFY(plain.open());
            device = plain.fileName();
        }
        auto driver = openedOn(device);
        QVERIFY2(!driver->IsOpen(), qPrintable(device));
        // A second try on the same object has to fail just as cleanly, and neither the send nor
        // the Close() that follow may assume that the port was ever open.
        QVERIFY(!driver->Open());
        QVERIFY2(!driver->SendString("Ahoj"), "a closed port sends nothing");
        // The name is empty unless the file was opened in this row. Its size shows that neither
        // the attempts nor the refused send left a byte in it.
        if (!plain.fileName().isEmpty())
            QCOMPARE(plain.size(), 0);
        driver->Close();
        QVERIFY(!driver->IsOpen());
    }

    void theOpenIsExclusive() {
        Pty display;
        auto first = openedOn(display.Path());
        QVERIFY(first->IsOpen());
        auto second = openedOn(display.Path());
        QVERIFY2(!second->IsOpen(), "a second instance of this program is refused");
        {
            PortHolder other(display.Path());
            QCOMPARE(other.answer, QStringLiteral("refused"));
        }
        first->Close();
        // The instance that was refused before succeeds when asked again, so a failed open leaves
        // nothing behind that would block a later one.
        QVERIFY2(second->Open(), "closing releases the port");
        // Destroying the driver, without calling Close(), must free the port for the helper
        // started next.
        second.reset();
        PortHolder after(display.Path());
        QCOMPARE(after.answer, QStringLiteral("open"));
    }

    void aPortHeldByAnotherProgramIsRefused() {
        Pty display;
        PortHolder other(display.Path());
        QCOMPARE(other.answer, QStringLiteral("open"));
        auto driver = openedOn(display.Path());
        QVERIFY(!driver->IsOpen());
    }

    void destroyingAnInstanceReleasesItsPort() {
        Pty display;
        auto *owner = new QObject;
        TPortDevices devices;
        devices.Name(pnCOM1, display.Path());
        // A plain pointer, because the parent owns the driver: deleting `owner` deletes it too. No
        // Close() is called, so the release has to come from the destructor.
        auto *owned = new TCommPortDriver(owner, devices);
        QVERIFY(owned->Open());
        delete owner;
        auto again = openedOn(display.Path());
        QVERIFY(again->IsOpen());
    }

    void sendsGoOutInOrderAndWhole() {
        Pty display;
        auto driver = openedOn(display.Path());
        QVERIFY(driver->SendString("Ahoj"));
        driver->SendByte(0x00);
        driver->SendByte(0x01);
        QVERIFY(driver->SendString(QByteArray("\x9e\x6c\x75\x9d")));
        // The length is given because the expected bytes contain a zero, at which a plain literal
        // would end: 4 letters, 2 single bytes and 4 more make 10.
        QCOMPARE(display.Read(1000, 10), QByteArray("Ahoj\x00\x01\x9e\x6c\x75\x9d", 10));

        // Far more than the terminal's buffers hold, while the display reads.
        QByteArray big(256 * 1024, '\0');
        // The values run 0, 7, 14 and so on up to 245, then 1, and repeat after 251 bytes. That
        // length does not divide the usual block sizes, so a block lost, doubled or swapped would
        // change the data.
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i * 7 % 251);
        QByteArray arrived;
        // Somebody must read while SendString() is working, or the terminal's buffers would fill
        // up and the send would run into its time-out.
        std::thread reader([&] { arrived = display.Read(10000, int(big.size())); });
        const bool whole = driver->SendString(big);
        // Joined before any check: `arrived` belongs to the other thread until then, and a check
        // that returned early would destroy a thread still running, which ends the program.
        reader.join();
        QVERIFY2(whole, "a send that went out whole says so");
        QCOMPARE(arrived.size(), big.size());
        QVERIFY(arrived == big);
    }

    void aClosedPortWritesNothing() {
        Pty display;
        auto driver = openedOn(display.Path());
        driver->Close();
        // The second Close() is on purpose: closing a closed port must do no harm.
        driver->Close();
        QVERIFY(!driver->SendString("Ahoj"));
        driver->SendByte(0x00);
        QCOMPARE(display.Read(300), QByteArray());
    }

    void aStuckLineGivesUpAndLeavesNothingBehind() {
        Pty display;
        auto driver = openedOn(display.Path());
        // One mebibyte, far beyond what the terminal buffers, with nobody reading at the other
        // end, so the send cannot complete.
        const QByteArray text(1024 * 1024, 'x');
        QElapsedTimer clock;
        clock.start();
        QVERIFY2(!driver->SendString(text), "a send that could not finish says so");
        const qint64 took = clock.elapsed();
        // It waits the output time-out of 4 s out, and only once.
        QVERIFY2(took >= 3900 && took < 2 * 4000, qPrintable(QString::number(took)));
        // The display wakes up: it gets at most what was out before the time
        // ran out, then only the next command.
        const QByteArray before = display.Read(2000, -1, 300);
        QVERIFY(before.size() < text.size());
        // Whatever arrived has to be the beginning of the text, with no gap and nothing repeated.
        QCOMPARE(before, text.left(before.size()));
        // Lets the event loop run, so that any rest the driver had kept for later would get its
        // chance to go out. The read that follows must find nothing.
        QTest::qWait(300);
        QCOMPARE(display.Read(300), QByteArray());
        driver->SendByte(0x00);
        // Exactly one byte: the new command arrives by itself, not behind leftovers of the
        // abandoned text.
        QCOMPARE(display.Read(1000), QByteArray(1, '\0'));
    }

    void receivedBytesComeInBlocksOnThisThread() {
        Pty display;
        auto driver = openedOn(display.Path());
        QByteArray received;
        int largest = 0;
        bool otherThread = false;
        driver->OnReceiveData = [&](QObject *sender, const void *data, unsigned size) {
            QCOMPARE(sender, driver.get());
            received.append(static_cast<const char *>(data), int(size));
            largest = std::max(largest, int(size));
            // Set once and kept, so a single call on a wrong thread is enough to fail the test.
            otherThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        };
        QByteArray sent;
        for (int i = 0; i < 20000; ++i)
            sent.append(char(i % 256));
        qint64 written = 0;
        QElapsedTimer clock;
        clock.start();
        while (received.size() < sent.size() && clock.elapsed() < 5000) {
            // The terminal may accept just a part, so each round offers what is left after
            // `written`. The wait that follows runs the event loop, without which nothing would be
            // delivered.
            written += display.Write(sent.mid(int(written)));
            QTest::qWait(10);
        }
        QVERIFY(received == sent);
        // The limit is the default input buffer size, so the 20000 bytes have to come in ten
        // blocks or more.
        QVERIFY2(largest <= 2048, qPrintable(QString::number(largest)));
        QVERIFY(!otherThread);
    }

    // A display that never stops sending is read a bounded share at a time:
    // the event loop keeps running, and nothing piles up on the way.
    void aFloodLeavesTheEventLoopRunning() {
        Pty display;
        auto driver = openedOn(display.Path());
        // An ordinary variable will do, since the callback runs on this thread; `flooding` is
        // atomic because two threads use it.
        qint64 delivered = 0;
        unsigned largest = 0;
        driver->OnReceiveData = [&](QObject *, const void *, unsigned size) {
            delivered += size;
            largest = std::max(largest, size);
        };
        std::atomic<bool> flooding{true};
        std::thread flood([&] {
            const QByteArray burst(4096, 'z');
            while (flooding) {
                // Waits 50 ms at most for room, so the thread soon sees that `flooding` was
                // cleared even when the terminal is full. A bare write could block and keep join()
                // waiting.
                pollfd room{display.DisplayFd(), POLLOUT, 0};
                if (::poll(&room, 1, 50) > 0) [[maybe_unused]]
                    const auto wrote =
                        ::write(display.DisplayFd(), burst.constData(), size_t(burst.size()));
            }
        });
        // Runs on every way out, including a failed check. Being declared after `display` and
        // `driver`, it is destroyed before them, so the thread has ended by the time its
        // descriptor goes away.
        const auto stop = qScopeGuard([&] {
            flooding = false;
            flood.join();
        });
        // More than 131072 bytes, or 64 full blocks, must have come in first, so that the turns
        // below are measured while the flood is under way.
        QTRY_VERIFY_WITH_TIMEOUT(delivered > 64 * 2048, 10000);
        // Each of these waits for the event loop to come round, while the
        // flood goes on.
        for (int turn = 0; turn < 20; ++turn) {
            bool came = false;
            // A timer of zero fires when the event loop next comes round. A driver that read until
            // the line fell silent would keep it from firing, as this line does not fall silent.
            QTimer::singleShot(0, [&] { came = true; });
            QTRY_VERIFY_WITH_TIMEOUT(came, 5000);
        }
        QVERIFY2(largest <= 2048, qPrintable(QString::number(largest)));
        QVERIFY(driver->IsOpen());
    }
};

// Runs the tests under a QCoreApplication, which brings the event loop that the receiving tests
// need but asks for no screen.
QTEST_GUILESS_MAIN(SerialTest)
#include "tst_serial.moc"
