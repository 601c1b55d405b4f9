// The serial component against a pseudo-terminal standing in for the display.
#include "serial/CommPortDriver.h"
#include "support/Processes.h"
#include "support/Pty.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QTemporaryFile>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {
std::unique_ptr<TCommPortDriver> openedOn(const QString &device) {
    TCommPortDriver::SetDeviceName(pnCOM1, device);
    auto driver = std::make_unique<TCommPortDriver>(nullptr);
    driver->Open();
    return driver;
}
} // namespace

class SerialTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { TCommPortDriver::ResetDeviceNames(); }

    void defaultsOfANewInstance() {
        TCommPortDriver driver(nullptr);
        QCOMPARE(driver.IsOpen(), false);
        QCOMPARE(driver.ComPort, pnCOM1);
        QCOMPARE(driver.ComPortSpeed, br9600);
        QCOMPARE(driver.ComPortDataBits, db8BITS);
        QCOMPARE(driver.ComPortStopBits, sb1BITS);
        QCOMPARE(driver.ComPortParity, ptNONE);
        QCOMPARE(driver.ComPortHwHandshaking, hhNONE);
        QCOMPARE(driver.ComPortSwHandshaking, shNONE);
        QCOMPARE(driver.EnableDTROnOpen, false);
        QCOMPARE(driver.ComPortInBufSize, 2048u);
        QCOMPARE(driver.ComPortOutBufSize, 2048u);
        QCOMPARE(driver.ComPortPollingDelay, 50u);
        QCOMPARE(driver.OutputTimeout, 4000u);
    }

    void portNamesOfTheSystem() {
#ifdef Q_OS_WIN
        QCOMPARE(TCommPortDriver::DeviceName(pnCOM1), QStringLiteral("COM1"));
        QCOMPARE(TCommPortDriver::DeviceName(pnCOM2), QStringLiteral("COM2"));
#else
        QCOMPARE(TCommPortDriver::DeviceName(pnCOM1), QStringLiteral("/dev/ttyS0"));
        QCOMPARE(TCommPortDriver::DeviceName(pnCOM2), QStringLiteral("/dev/ttyS1"));
#endif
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
        TCommPortDriver::SetDeviceName(pnCOM1, display.Path());
        auto *owned = new TCommPortDriver(owner);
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
