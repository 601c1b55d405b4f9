// The window under faults: vanished devices, stuck lines, huge texts, damaged
// lamp pictures, and many port changes in a row.
#include "support/Processes.h"
#include "support/Rig.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <thread>

#include <ctime>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
qsizetype openFiles() {
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::NoDotAndDotDot | QDir::System)
        .size();
}

QByteArray bitmapHeader(qint32 width, qint32 height, quint16 bits, quint32 fileSize) {
    QByteArray header(54, '\0');
    auto put32 = [&header](int at, quint32 value) { qToLittleEndian(value, header.data() + at); };
    auto put16 = [&header](int at, quint16 value) { qToLittleEndian(value, header.data() + at); };
    header[0] = 'B';
    header[1] = 'M';
    put32(2, fileSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, quint32(width));
    put32(22, quint32(height));
    put16(26, 1);
    put16(28, bits);
    return header;
}

// Root reads every file whatever its mode. While this lives, the calling
// thread reads files as their modes say, as an ordinary user does.
// The CPU time that this process has used, all its threads.
qint64 cpuMilliseconds() {
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return qint64(used.tv_sec) * 1000 + used.tv_nsec / 1000000;
}

class ModesBindRoot {
public:
    ModesBindRoot() {
        if (::geteuid() != 0 || ::syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct bound[2] = {saved[0], saved[1]};
        bound[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped = ::syscall(SYS_capset, &header, bound) == 0;
    }
    ~ModesBindRoot() {
        if (dropped)
            ::syscall(SYS_capset, &header, saved);
    }
    ModesBindRoot(const ModesBindRoot &) = delete;
    ModesBindRoot &operator=(const ModesBindRoot &) = delete;
    bool Holds() const { return ::geteuid() != 0 || dropped; }

private:
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
    bool dropped = false;
};
} // namespace

class FaultsTest : public QObject {
    Q_OBJECT
private slots:
    void aVanishedDeviceShowsOfflineAndComesBack() {
        Rig rig;
        // COM1 is named as a re-plugged adapter keeps its name: by a link that
        // leads to whichever terminal is there now.
        const QString adapter =
            QDir::current().absoluteFilePath(OwnName(QStringLiteral("adapter")));
        QVERIFY(QFile::link(rig.com1.Path(), adapter));
        rig.devices.Name(pnCOM1, adapter);
        TForm1 *form = rig.Start();
        QCOMPARE(form->Label5->Caption(), QStringLiteral("online"));
        form->Button2->click();
        QCOMPARE(rig.com1.Read(500, 1), QByteArray(1, '\0'));

        rig.com1.CloseDisplayEnd();
        // Noticed by the link's own poll, with nothing done by the user.
        QTRY_COMPARE_WITH_TIMEOUT(form->Label5->Caption(), QStringLiteral("offline"), 5000);
        QCOMPARE(form->Label6->Caption(), QStringLiteral("COM1"));
        QCOMPARE(form->Image1->FileName(), QStringLiteral("red.bmp"));
        QVERIFY(!form->findChild<TCommPortDriver *>()->IsOpen());
        form->Edit1->SetText(QStringLiteral("Ahoj"));
        form->Button1->click();
        form->Button3->click();
        QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.Texts().join('|')));
        QCOMPARE(form->Memo1->Text(), QStringLiteral("Ahoj"));

        // The device is back (a new terminal under the same name): Com 1 again.
        Pty back;
        QVERIFY(QFile::remove(adapter) && QFile::link(back.Path(), adapter));
        form->Com11->trigger();
        QCOMPARE(form->Label5->Caption(), QStringLiteral("online"));
        form->Button1->click();
        QCOMPARE(back.Read(500, 4), QByteArray("Ahoj"));
    }

    void aStuckLineDoesNotWedgeTheWindow() {
        Rig rig;
        TForm1 *form = rig.Start();
        QString text(1024 * 1024, QChar(u'x'));
        text[0] = QChar(u'W');
        form->Edit1->SetText(text);
        QElapsedTimer clock;
        clock.start();
        const qint64 computedBefore = cpuMilliseconds();
        QTest::keyClick(form->Edit1, Qt::Key_Return);
        const qint64 took = clock.elapsed();
        // The send gives up once, after the output time-out of 4 s; a second
        // wait (per chunk, or again after it) would take twice that. What the
        // program computed meanwhile is no waiting: under an emulator (the
        // cross-built suites under qemu-user) a megabyte's encoding alone
        // takes seconds.
        const qint64 computed = cpuMilliseconds() - computedBefore;
        QVERIFY2(took - computed < 2 * 4000,
                 qPrintable(QStringLiteral("%1 ms, %2 of them computing").arg(took).arg(computed)));
        // The window answers again, with no second wait queued behind the first.
        bool answered = false;
        QTimer::singleShot(0, [&] { answered = true; });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 4000 / 2);
        QCOMPARE(form->ListBox1->ItemsAt(0), QStringLiteral("87"));
        QCOMPARE(form->Memo1->Text().size(), text.size());

        // What had left before the time ran out arrives; nothing of the rest
        // follows the next commands.
        const QByteArray before = rig.com1.Read(2000, -1, 300);
        QCOMPARE(before, text.toLatin1().left(before.size()));
        form->Button2->click();
        form->Button3->click();
        QCOMPARE(rig.com1.Read(1000), QByteArray("\x00\x01", 2));
    }

    void aHugeTextGoesOutWhole() {
        Rig rig;
        TForm1 *form = rig.Start();
        const QString text(1024 * 1024, QChar(u'ž'));
        QGuiApplication::clipboard()->setText(text);
        form->Edit1->setFocus();
        QTest::keyClick(form->Edit1, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(form->Edit1->Text().size(), text.size());
        QByteArray arrived;
        std::thread display([&] { arrived = rig.com1.Read(20000, int(text.size())); });
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(form->Edit1, Qt::Key_Return);
        const qint64 took = clock.elapsed();
        display.join();
        // Out at the pace the line takes it, never waiting the 4 s time-out out twice.
        QVERIFY2(took < 2 * 4000, qPrintable(QString::number(took)));
        QCOMPARE(arrived, QByteArray(text.size(), '\x9e'));
        QCOMPARE(form->ListBox1->ItemsAt(0), QStringLiteral("158"));
        QCOMPARE(form->Memo1->Text(), text);
        QCOMPARE(form->Edit1->selectedText().size(), text.size());
    }

    void damagedLampPictures_data() {
        QTest::addColumn<QByteArray>("content");
        const QByteArray lamp = ShippedLamp(QStringLiteral("green.bmp"));
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not a bitmap") << QByteArray("GIF89a this is something else entirely");
        QTest::newRow("a PNG") << QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
        QTest::newRow("truncated") << lamp.left(lamp.size() / 2);
        QTest::newRow("header only") << lamp.left(54);
        QTest::newRow("enormous claim") << bitmapHeader(7000, 7000, 32, 54) + QByteArray(64, 'x');
        QTest::newRow("just over the limit")
            << bitmapHeader(4097, 4096, 8, 0) + QByteArray(4096 * 4100, '\0');
        QTest::newRow("negative width") << bitmapHeader(-33, 33, 24, 0) + QByteArray(4000, 'x');
        QTest::newRow("zero bits") << bitmapHeader(33, 33, 0, 0) + QByteArray(4000, 'x');
        QTest::newRow("a pipe") << QByteArray("fifo");
        QTest::newRow("a device") << QByteArray("/dev/zero");
    }
    void damagedLampPictures() {
        QFETCH(QByteArray, content);
        Rig rig(true, false);
        TForm1 *form = rig.Start();
        const long before = ResidentKiB();
        for (const QString &name : {QStringLiteral("green.bmp"), QStringLiteral("red.bmp")}) {
            const QString path = rig.lamps.Path() + QLatin1Char('/') + name;
            if (content == "fifo") {
                QFile::remove(path);
                QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            } else if (content.startsWith("/dev/")) {
                QFile::remove(path);
                QVERIFY(QFile::link(QString::fromLatin1(content), path));
            } else {
                rig.lamps.Write(name, content);
            }
        }
        form->Com21->trigger(); // fails: the box, then red.bmp
        form->Com11->trigger(); // opens: green.bmp
        form->Offline1->trigger();
        QStringList expected{QStringLiteral("Chyba inicializace portu Com 2")};
        QCOMPARE(rig.boxes.boxes.size(), 4);
        QCOMPARE(rig.boxes.boxes[0].text, expected[0]);
        const QStringList names{"red.bmp", "green.bmp", "red.bmp"};
        for (int i = 0; i < 3; ++i)
            QVERIFY2(rig.boxes.boxes[i + 1].text.contains(names[i]),
                     qPrintable(rig.boxes.boxes[i + 1].text));
        // The rest of each step was skipped: the labels still tell the start.
        QCOMPARE(form->Label5->Caption(), QStringLiteral("online"));
        QCOMPARE(form->Label6->Caption(), QStringLiteral("COM1"));
        QVERIFY2(ResidentKiB() - before < 8 * 1024, "memory stays bounded");
    }

    void manyPortChangesLeakNothing() {
        Rig rig;
        TForm1 *form = rig.Start();
        const auto round = [form] {
            form->Com11->trigger();
            form->Com21->trigger();
            form->Offline1->trigger();
        };
        for (int i = 0; i < 20; ++i)
            round();
        const qsizetype files = openFiles();
        const long memory = ResidentKiB();
        for (int i = 0; i < 200; ++i)
            round();
        QCOMPARE(openFiles(), files);
        QVERIFY2(!ResidentSizeMeasuresTheProgram() || ResidentKiB() - memory < 1024,
                 qPrintable(QStringLiteral("%1 KiB more").arg(ResidentKiB() - memory)));
        QVERIFY(rig.boxes.boxes.isEmpty());
        QCOMPARE(form->findChildren<TCommPortDriver *>().size(), 1);
    }

    // The reason in the lamp's error box is the program's own Czech for the
    // usual causes, not the system's English.
    void lampReasonsInCzech_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "missing"
                                 << "soubor neexistuje";
        QTest::newRow("a dangling link") << "dangling"
                                         << "soubor neexistuje";
        QTest::newRow("a link loop") << "loop"
                                     << "příliš mnoho symbolických odkazů za sebou";
        QTest::newRow("a folder") << "folder"
                                  << "je to složka";
        QTest::newRow("unreadable") << "unreadable"
                                    << "přístup odepřen";
        QTest::newRow("a pipe") << "pipe"
                                << "není to soubor";
        QTest::newRow("undecodable") << "undecodable"
                                     << "poškozená obrazová data";
    }
    void lampReasonsInCzech() {
        QFETCH(QString, situation);
        QFETCH(QString, reason);
        Rig rig;
        const QString path = rig.lamps.Path() + QStringLiteral("/green.bmp");
        const QByteArray name = QFile::encodeName(path);
        rig.lamps.Remove(QStringLiteral("green.bmp"));
        if (situation == QLatin1String("dangling")) {
            QVERIFY(QFile::link(rig.lamps.Path() + QStringLiteral("/nowhere.bmp"), path));
        } else if (situation == QLatin1String("loop")) {
            QVERIFY(QFile::link(path, path));
        } else if (situation == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(path));
        } else if (situation == QLatin1String("unreadable")) {
            rig.lamps.Write(QStringLiteral("green.bmp"), ShippedLamp(QStringLiteral("green.bmp")));
            QCOMPARE(::chmod(name.constData(), 0), 0);
        } else if (situation == QLatin1String("pipe")) {
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        } else if (situation == QLatin1String("undecodable")) {
            // Sound headers, but 7 bits a pixel, which no bitmap has.
            rig.lamps.Write(QStringLiteral("green.bmp"),
                            bitmapHeader(33, 33, 7, 0) + QByteArray(33 * 32, 'x'));
        }
        {
            const ModesBindRoot modes;
            QVERIFY2(modes.Holds(), "root bound by file modes");
            rig.Start();
        }
        QCOMPARE(rig.boxes.Texts(),
                 QStringList{QStringLiteral("Obrázek \"green.bmp\" nelze načíst: ") + reason});
    }
};

QTEST_MAIN(FaultsTest)
#include "tst_faults.moc"
