// The serial component against a pseudo-terminal standing in for the display.
#include "CommPortDriver.h"
#include "support/Processes.h"
#include "support/Pty.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
std::unique_ptr<TCommPortDriver> openedOn(const QString &device) {
    TPortDevices devices;
    devices.Name(pnCOM1, device);
    auto driver = std::make_unique<TCommPortDriver>(nullptr, devices);
    driver->Open();
    return driver;
}

QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Removes a lock file that a test put in place, whatever happens.
struct StagedLockFile {
    explicit StagedLockFile(const QString &path) : path(path) {}
    ~StagedLockFile() {
        QFile::remove(path);
        QDir().rmdir(path);
    }
    // A link to nothing, itself `ageSeconds` old.
    bool Dangle(int ageSeconds) {
        const QByteArray native = QFile::encodeName(path);
        const timespec times[2] = {{std::time(nullptr) - ageSeconds, 0},
                                   {std::time(nullptr) - ageSeconds, 0}};
        return ::symlink("/nonexistent/lcdrx-lock-target", native.constData()) == 0 &&
               ::utimensat(AT_FDCWD, native.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
    }
    bool Write(const QByteArray &content, int ageSeconds) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(content) != content.size())
            return false;
        file.close();
        return file.open(QIODevice::ReadWrite) &&
               file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                                QFileDevice::FileModificationTime);
    }
    const QString path;
};
} // namespace

class SerialTest : public QObject {
    Q_OBJECT
private slots:
    void defaultsOfANewInstance() {
        TCommPortDriver driver(nullptr);
        QCOMPARE(driver.IsOpen(), false);
        QCOMPARE(driver.ComPort, pnCOM1);
        QCOMPARE(driver.EnableDTROnOpen, false);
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
        QCOMPARE(TPortDevices().Device(pnCOM1), QStringLiteral("/dev/ttyS0"));
        QCOMPARE(TPortDevices().Device(pnCOM2), QStringLiteral("/dev/ttyS1"));
        if (!QFileInfo(QStringLiteral("/dev/ttyS0")).isSymLink())
            QCOMPARE(TPortDevices().Hint(pnCOM1), QStringLiteral("COM1 = /dev/ttyS0"));
#endif
    }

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
        QCOMPARE(TCommPortDriver::WindowsPortName(given), port);
    }

#ifndef Q_OS_WIN
    // Names from the system come back byte for byte, whatever their bytes.
    void nativeNamesRoundTrip_data() {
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
        const QString text = TCommPortDriver::FromNativeName(bytes);
        QCOMPARE(TCommPortDriver::NativeName(text), bytes);
        if (utf8)
            QCOMPARE(text, QString::fromUtf8(bytes));
        else
            QVERIFY2(!text.contains(QChar::ReplacementCharacter), qPrintable(text));
    }
#endif

    // What other programs leave in the lock folder, and whether the port
    // opens then. Root is bound by each of them as much as any user.
    void lockSituations_data() {
        QTest::addColumn<QString>("content"); // live, dead: the PID of such a process
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<QString>("other"); // another process's convention, if any
        QTest::addColumn<bool>("opens");
        const QString none;
        // clang-format off
        QTest::newRow("Qt's lock, live process")    << "qt live"     << 0   << none << false;
        QTest::newRow("padded PID, live process")   << "padded live" << 0   << none << false;
        QTest::newRow("bare PID, live process")     << "bare live"   << 0   << none << false;
        QTest::newRow("Qt's lock, dead process")    << "qt dead"     << 0   << none << true;
        QTest::newRow("padded PID, dead process")   << "padded dead" << 0   << none << true;
        QTest::newRow("bare PID, dead process")     << "bare dead"   << 0   << none << true;
        QTest::newRow("empty, just written")        << "empty"       << 0   << none << false;
        QTest::newRow("empty, two minutes old")     << "empty"       << 120 << none << true;
        QTest::newRow("garbage, just written")      << "garbage"     << 0   << none << false;
        QTest::newRow("garbage, two minutes old")   << "garbage"     << 120 << none << true;
        QTest::newRow("garbage, two minutes old, device in use") << "garbage" << 120 << "--open" << false;
        QTest::newRow("minicom's, live process")    << "minicom live" << 0  << none << false;
        QTest::newRow("binary PID, live process, two minutes old") << "binary live" << 120 << none << false;
        QTest::newRow("binary PID, dead process")   << "binary dead" << 0   << none << true;
        QTest::newRow("a link to nothing, just made")     << "dangling" << 0   << none << false;
        QTest::newRow("a link to nothing, two minutes old") << "dangling" << 120 << none << true;
        QTest::newRow("a folder")                   << "folder"      << 120 << none << false;
        QTest::newRow("flocked by another process") << none << 0 << "--flock" << false;
        QTest::newRow("exclusive flag of another")  << none << 0 << "--excl"  << false;
        // clang-format on
    }
    void lockSituations() {
        QFETCH(QString, content);
        QFETCH(int, ageSeconds);
        QFETCH(QString, other);
        QFETCH(bool, opens);

        Pty display;
        StagedLockFile lockFile(LockFileOf(display.Path()));
        QProcess live;
        live.start(QStringLiteral("sleep"), {QStringLiteral("300")});
        QVERIFY(live.waitForStarted());
        const auto endLive = qScopeGuard([&live] {
            live.kill();
            live.waitForFinished();
        });
        QProcess dead;
        dead.start(QStringLiteral("true"), QStringList{});
        QVERIFY(dead.waitForStarted());
        const qint64 deadPid = dead.processId();
        QVERIFY(dead.waitForFinished());
        QVERIFY2(::kill(pid_t(deadPid), 0) != 0, "the dead process's PID is not in use again");

        const qint64 pid = content.endsWith(QLatin1String("live")) ? live.processId() : deadPid;
        QByteArray staged;
        if (content.startsWith(QLatin1String("qt")))
            staged =
                QByteArray::number(pid) + "\nsleep\n" + QSysInfo::machineHostName().toUtf8() + "\n";
        else if (content.startsWith(QLatin1String("padded")))
            staged = QString::asprintf("%10lld\n", pid).toLatin1();
        else if (content.startsWith(QLatin1String("bare")))
            staged = QByteArray::number(pid);
        else if (content.startsWith(QLatin1String("minicom")))
            staged = QString::asprintf("%10lld minicom root\n", pid).toLatin1();
        else if (content.startsWith(QLatin1String("binary"))) {
            const int binary = int(pid);
            staged = QByteArray(reinterpret_cast<const char *>(&binary), sizeof binary);
        } else if (content == QLatin1String("garbage"))
            staged = "\x01\x02 not a PID\n";
        if (content == QLatin1String("dangling"))
            QVERIFY2(lockFile.Dangle(ageSeconds), qPrintable(lockFile.path));
        else if (content == QLatin1String("folder"))
            QVERIFY2(QDir().mkdir(lockFile.path), qPrintable(lockFile.path));
        else if (!content.isEmpty())
            QVERIFY2(lockFile.Write(staged, ageSeconds), qPrintable(lockFile.path));
        std::unique_ptr<PortHolder> holder;
        if (!other.isEmpty()) {
            holder = std::make_unique<PortHolder>(display.Path(), other);
            QCOMPARE(holder->answer, QStringLiteral("open"));
        }

        auto driver = openedOn(display.Path());
        QCOMPARE(driver->IsOpen(), opens);
        if (opens) {
            QVERIFY2(contentOf(lockFile.path).startsWith(QByteArray::number(::getpid()) + '\n'),
                     "the lock file now names this program");
            driver->Close();
            QVERIFY2(!QFileInfo::exists(lockFile.path), "and goes with the port");
        } else {
            const QString why = driver->LastError();
            QVERIFY2(why.startsWith(QStringLiteral("COM1 = ") + display.Path() +
                                    (content == QLatin1String("folder") ? ": " : ": held by")),
                     qPrintable(why));
            QVERIFY2(!why.contains(QLatin1String("stale")), qPrintable(why));
            if (content == QLatin1String("folder"))
                QVERIFY2(why.contains(QLatin1String("is a folder")), qPrintable(why));
            else if (holder)
                QVERIFY2(
                    why.contains(QStringLiteral("hold_port (PID %1)").arg(holder->program.Pid())),
                    qPrintable(why));
            else if (content.endsWith(QLatin1String("live")))
                QVERIFY2(why.contains(QStringLiteral("sleep (PID %1)").arg(pid)), qPrintable(why));
            else
                QVERIFY2(why.contains(QFileInfo(lockFile.path).fileName()), qPrintable(why));
            if (!content.isEmpty())
                QCOMPARE(contentOf(lockFile.path), staged);
        }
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
        const std::function<void()> inChild =
            asNobody ? AsAccount(nobody ? nobody->pw_uid : 65534, nobody ? nobody->pw_gid : 65534)
                     : std::function<void()>();
        if (asNobody)
            QVERIFY(::chmod(QFile::encodeName(display.Path()).constData(), 0666) == 0);
        auto driver = openedOn(display.Path());
        QVERIFY(driver->IsOpen());
        {
            PortHolder other(display.Path(), how, inChild);
            QCOMPARE(other.answer, QStringLiteral("refused"));
        }
        driver->Close();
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
        const QString near = links.filePath(OwnName(QStringLiteral("near")));
        const QString far = links.filePath(OwnName(QStringLiteral("far")));
        QVERIFY(QFile::link(display.Path(), near));
        QVERIFY(QFile::link(near, far));
        auto first = openedOn(linkFirst ? far : display.Path());
        QVERIFY(first->IsOpen());
        QVERIFY2(QFileInfo::exists(LockFileOf(display.Path())), "locked by its real name");
        auto second = openedOn(linkFirst ? display.Path() : far);
        QVERIFY(!second->IsOpen());
        QVERIFY2(second->LastError().contains(QLatin1String("already open in this program")),
                 qPrintable(second->LastError()));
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
        StagedLockFile lockFile(QStringLiteral("/var/lock/LCK..") + linkName);

        QProcess live;
        live.start(QStringLiteral("sleep"), {QStringLiteral("300")});
        QVERIFY(live.waitForStarted());
        const auto endLive = qScopeGuard([&live] {
            live.kill();
            live.waitForFinished();
        });
        QVERIFY(lockFile.Write(QString::asprintf("%10lld\n", live.processId()).toLatin1(), 0));
        auto refused = openedOn(link);
        QVERIFY2(!refused->IsOpen(), "a live lock under the link's name holds");
        QVERIFY2(
            refused->LastError().contains(QStringLiteral("sleep (PID %1)").arg(live.processId())),
            qPrintable(refused->LastError()));
        refused.reset();
        QFile::remove(lockFile.path);

        auto driver = openedOn(link);
        QVERIFY2(driver->IsOpen(), qPrintable(driver->LastError()));
        QCOMPARE(contentOf(lockFile.path).trimmed(), QByteArray::number(::getpid()));
        QVERIFY2(QFileInfo::exists(LockFileOf(display.Path())), "and under its real name");
        driver->Close();
        QVERIFY2(!QFileInfo::exists(lockFile.path), "both go with the port");
        QVERIFY(!QFileInfo::exists(LockFileOf(display.Path())));
    }

    void openAppliesTheLineSettings() {
        Pty display;
        termios cooked = display.Settings();
        cfsetspeed(&cooked, B38400);
        cooked.c_cflag |= PARENB | CSTOPB | CRTSCTS;
        cooked.c_iflag |= IXON | IXOFF | ICRNL;
        cooked.c_oflag |= OPOST | ONLCR;
        cooked.c_lflag |= ICANON | ECHO | ISIG;
        tcsetattr(display.DisplayFd(), TCSANOW, &cooked);

        auto driver = openedOn(display.Path());
        QVERIFY2(driver->IsOpen(), "a pseudo-terminal without modem lines still opens");
        const termios line = display.Settings();
        QCOMPARE(cfgetospeed(&line), speed_t(B9600));
        QCOMPARE(cfgetispeed(&line), speed_t(B9600));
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
        QVERIFY(!driver->Open());
        QVERIFY2(!driver->SendString("Ahoj"), "a closed port sends nothing");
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
        QVERIFY2(second->Open(), "closing releases the port");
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
        QCOMPARE(display.Read(1000, 10), QByteArray("Ahoj\x00\x01\x9e\x6c\x75\x9d", 10));

        // Far more than the terminal's buffers hold, while the display reads.
        QByteArray big(256 * 1024, '\0');
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i * 7 % 251);
        QByteArray arrived;
        std::thread reader([&] { arrived = display.Read(10000, int(big.size())); });
        const bool whole = driver->SendString(big);
        reader.join();
        QVERIFY2(whole, "a send that went out whole says so");
        QCOMPARE(arrived.size(), big.size());
        QVERIFY(arrived == big);
    }

    void aClosedPortWritesNothing() {
        Pty display;
        auto driver = openedOn(display.Path());
        driver->Close();
        driver->Close();
        QVERIFY(!driver->SendString("Ahoj"));
        driver->SendByte(0x00);
        QCOMPARE(display.Read(300), QByteArray());
    }

    void aStuckLineGivesUpAndLeavesNothingBehind() {
        Pty display;
        auto driver = openedOn(display.Path());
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
        QCOMPARE(before, text.left(before.size()));
        QTest::qWait(300);
        QCOMPARE(display.Read(300), QByteArray());
        driver->SendByte(0x00);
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
            otherThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        };
        QByteArray sent;
        for (int i = 0; i < 20000; ++i)
            sent.append(char(i % 256));
        qint64 written = 0;
        QElapsedTimer clock;
        clock.start();
        while (received.size() < sent.size() && clock.elapsed() < 5000) {
            written += display.Write(sent.mid(int(written)));
            QTest::qWait(10);
        }
        QVERIFY(received == sent);
        QVERIFY2(largest <= 2048, qPrintable(QString::number(largest)));
        QVERIFY(!otherThread);
    }

    void whatWaitsToBeReadStaysBounded() {
        Pty display;
        auto driver = openedOn(display.Path());
        qint64 delivered = 0;
        driver->OnReceiveData = [&](QObject *, const void *, unsigned size) { delivered += size; };
        auto *port = driver->findChild<QSerialPort *>();
        QVERIFY(port);
        const QByteArray burst(64 * 1024, 'z');
        qint64 mostWaiting = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1500) {
            display.Write(burst);
            QCoreApplication::processEvents();
            mostWaiting = std::max(mostWaiting, port->bytesAvailable());
        }
        QVERIFY2(delivered > 0, "the flood reached the handler");
        QVERIFY2(mostWaiting <= 64 * 2048, qPrintable(QString::number(mostWaiting)));
    }
};

QTEST_GUILESS_MAIN(SerialTest)
#include "tst_serial.moc"
