// The display link as the window shows it: ports, the lamp, the labels, the boxes.
#include "support/Processes.h"
#include "support/Rig.h"
#include "support/Steps.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPainter>
#include <QtTest>

#include <memory>
#include <unistd.h>

namespace {
const QString kTitle = WindowFacts::kAppTitle;
const QString kNoCom1 = QStringLiteral("Chyba inicializace portu Com 1");
const QString kNoCom2 = QStringLiteral("Chyba inicializace portu Com 2");

// The conversion to RGB32 matters for showsLamp: QImage's comparison takes images of different
// formats as unequal, whatever their pixels are.
QImage lamp(const QString &name) {
    return QImage::fromData(ShippedLamp(name)).convertToFormat(QImage::Format_RGB32);
}
// Whether the lamp shows the picture `name`: its background left out, what it
// shows over that background is the file.
bool showsLamp(TImage *image, const QString &name) {
    const QImage file = lamp(name);
    QImage seen(image->pixmap().size(), QImage::Format_RGB32);
    // The file's top left pixel stands for its background. Where the shown pixmap is transparent
    // this colour remains, so a lamp with its background left out can still equal the opaque file
    // pixel for pixel.
    seen.fill(file.pixel(0, 0));
    QPainter painter(&seen);
    painter.drawPixmap(0, 0, image->pixmap());
    painter.end();
    // A pixmap of another size than the file fails here too, since images of unequal size are
    // never equal.
    return seen == file;
}
} // namespace

// Each test builds its own Rig, which brings the ports, the lamp files and the record of message
// boxes, then starts the form and drives it with Perform or by clicks. Only Application->Title is
// shared between tests. stateTable and deviceArguments run once for each row of their _data slot,
// whose cells must follow the order of the columns.
class LinkTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this once before the first test. The tests compare the caption of the boxes with
    // kTitle, so the title has to be set before a form can show one.
    void initTestCase() { Application->Title = kTitle; }

    void stateTable_data() {
        QTest::addColumn<bool>("com1Present");
        QTest::addColumn<bool>("com2Present");
        // Steps for Perform, separated by spaces and run after the start: "com2 offline" goes to
        // COM2 and then closes it. An empty cell checks the start-up alone.
        QTest::addColumn<QString>("actions");
        // All boxes since the start-up, in order, not just those of the last action.
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QString>("lampFile");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("holdsCom1");
        QTest::addColumn<bool>("holdsCom2");
        const QStringList none;
        // clang-format off
        QTest::newRow("start-up, COM1 free")    << true  << true  << "" << none << "green.bmp" << "online" << "COM1" << true << false;
        QTest::newRow("start-up, no COM1")      << false << true  << "" << QStringList{kNoCom1} << "red.bmp" << "offline" << "COM1" << false << false;
        QTest::newRow("Com 2 while on COM1")    << true  << true  << "com2" << none << "green.bmp" << "online" << "COM2" << false << true;
        // A failed change does not fall back: COM1 was open before, yet in the end neither port is
        // held and the label names the port that was asked for.
        QTest::newRow("Com 2, no COM2")         << true  << false << "com2" << QStringList{kNoCom2} << "red.bmp" << "offline" << "COM2" << false << false;
        QTest::newRow("Com 1 while on COM1")    << true  << true  << "com1" << none << "green.bmp" << "online" << "COM1" << true << false;
        // Going offline keeps the name of the last port, here COM2, on the label.
        QTest::newRow("Offline while on COM2")  << true  << true  << "com2 offline" << none << "red.bmp" << "offline" << "COM2" << false << false;
        QTest::newRow("Offline twice")          << true  << true  << "offline offline" << none << "red.bmp" << "offline" << "COM1" << false << false;
        QTest::newRow("Com 1 after Offline")    << true  << true  << "offline com1" << none << "green.bmp" << "online" << "COM1" << true << false;
        // The box comes from the start-up, when COM1 was absent. The later step to COM2 succeeds
        // and adds none.
        QTest::newRow("Com 2 after no COM1")    << false << true  << "com2" << QStringList{kNoCom1} << "green.bmp" << "online" << "COM2" << false << true;
        // clang-format on
    }
    void stateTable() {
        QFETCH(bool, com1Present);
        QFETCH(bool, com2Present);
        QFETCH(QString, actions);
        QFETCH(QStringList, boxes);
        QFETCH(QString, lampFile);
        QFETCH(QString, state);
        QFETCH(QString, port);
        QFETCH(bool, holdsCom1);
        QFETCH(bool, holdsCom2);

        Rig rig(com1Present, com2Present);
        TForm1 *form = rig.Start();
        // SkipEmptyParts is needed for the rows without actions: splitting an empty string would
        // otherwise give one empty step to perform.
        for (const QString &action : actions.split(' ', Qt::SkipEmptyParts))
            Perform(form, action);

        QCOMPARE(rig.boxes.Texts(), boxes);
        for (const ShownBox &box : rig.boxes.boxes) {
            QCOMPARE(box.caption, kTitle);
            QCOMPARE(box.icon, int(QMessageBox::NoIcon));
            QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
            // Two pixels of tolerance, counted across plus down, because the centre of a rectangle
            // with an even side is rounded to a whole pixel. One off in each direction passes; two
            // across and one down make 3 and fail.
            QVERIFY2((box.frame.center() - box.screen.center()).manhattanLength() <= 2,
                     "the box is centred on the screen");
        }
        // The name and the pixels are checked apart: the name tells which file the image claims,
        // showsLamp what is really drawn.
        QCOMPARE(form->Image1->FileName(), lampFile);
        QVERIFY(showsLamp(form->Image1, lampFile));
        QCOMPARE(form->Label5->Caption(), state);
        QCOMPARE(form->Label6->Caption(), port);
        // Changing ports must not pile up drivers: the form has exactly one, however many steps
        // were taken, and it is open just when the label says online.
        QCOMPARE(form->findChildren<TCommPortDriver *>().size(), 1);
        QCOMPARE(form->findChild<TCommPortDriver *>()->IsOpen(), state == QLatin1String("online"));
        // Whether a port is held is asked only where its device is present, so the expected value
        // counts for nothing in the other rows.
        if (com1Present)
            QCOMPARE(!rig.IsFree(pnCOM1), holdsCom1);
        if (com2Present)
            QCOMPARE(!rig.IsFree(pnCOM2), holdsCom2);
    }

    // However the device was named, the window shows the port, the tool tips
    // name the device, and the real device is opened and locked.
    void deviceArguments_data() {
        QTest::addColumn<QString>("argument"); // how the test names COM1's or COM2's terminal
        QTest::addColumn<QString>("actions");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("hint"); // %1: the name given, %2: the terminal's path
        // clang-format off
        QTest::newRow("/dev path")          << "path"     << ""             << "COM1" << "COM1 = %2";
        QTest::newRow("relative path")      << "relative" << ""             << "COM1" << "COM1 = %1 (%2)";
        QTest::newRow("chain of links")     << "links"    << ""             << "COM1" << "COM1 = %1 (%2)";
        QTest::newRow("COM2 by links")      << "links"    << "com2"         << "COM2" << "COM2 = %1 (%2)";
        QTest::newRow("links, then Offline") << "links"   << "offline"      << "COM1" << "COM1 = %1 (%2)";
        QTest::newRow("COM2, then Com 1")   << "links"    << "com2 com1"    << "COM1" << "COM1 = %1 (%2)";
        // The hint has no %2, as a name that leads to no device has no terminal path to show.
        QTest::newRow("no such device")     << "absent"   << ""             << "COM1" << "COM1 = %1";
        // clang-format on
    }
    void deviceArguments() {
        QFETCH(QString, argument);
        QFETCH(QString, actions);
        QFETCH(QString, port);
        QFETCH(QString, hint);

        Rig rig;
        // The port expected at the end chooses which terminal gets the special name. "com2 com1"
        // ends on COM1, so there COM1 is the one named by links.
        const bool onCom2 = port == QLatin1String("COM2");
        const Pty &terminal = onCom2 ? rig.com2 : rig.com1;
        QString named = terminal.Path();
        if (argument == QLatin1String("relative")) {
            named = QDir::current().relativeFilePath(terminal.Path());
            QVERIFY(!named.startsWith(QLatin1Char('/')));
        } else if (argument == QLatin1String("links")) {
            const QString near = OwnName(QStringLiteral("near"));
            named = OwnName(QStringLiteral("far"));
            // Two links in a row, far to near to the terminal. The expected hint gives far and the
            // terminal's own path, so a program that followed just one link would show near and
            // fail.
            QVERIFY(QFile::link(terminal.Path(), near));
            QVERIFY(QFile::link(near, named));
        } else if (argument == QLatin1String("absent")) {
            named = QDir::current().absoluteFilePath(QStringLiteral("absent-tty"));
        }
        // The names must be set before Start, which already opens COM1.
        rig.devices.Name(onCom2 ? pnCOM2 : pnCOM1, named);
        TForm1 *form = rig.Start();
        for (const QString &action : actions.split(' ', Qt::SkipEmptyParts))
            Perform(form, action);

        // Replaced by marker, not with arg(), which fills the lowest marker present: in "COM1 =
        // %2" it would put the given name where the terminal's path belongs.
        const QString expected = QString(hint)
                                     .replace(QLatin1String("%1"), named)
                                     .replace(QLatin1String("%2"), terminal.Path());
        QCOMPARE(form->Label6->Caption(), port);
        QCOMPARE(form->Label6->toolTip(), expected);
        QCOMPARE(form->Image1->toolTip(), expected);
        // Only the last action decides: "com2 com1" ends online, "offline" does not.
        const bool online = argument != QLatin1String("absent") && !actions.endsWith("offline");
        QCOMPARE(form->Label5->Caption(),
                 online ? QStringLiteral("online") : QStringLiteral("offline"));
        // With an absent device the rig's terminal was never named to the program, so it has no
        // speed or lock to check.
        if (argument == QLatin1String("absent"))
            return;
        // The lock is looked up by the terminal's own path, even when the program was given a
        // link. A lock named after the link would not be found here.
        const QString lockFile = LockFileOf(terminal.Path());
        QFile lock(lockFile);
        if (online) {
            QVERIFY2(AtLineSpeed(terminal), "the named terminal was opened and set up");
            QVERIFY2(lock.open(QIODevice::ReadOnly), qPrintable(lockFile));
            // The form runs inside the test's process, so the process number in the lock is the
            // test's own.
            QCOMPARE(lock.readLine().trimmed(), QByteArray::number(::getpid()));
        } else {
            QVERIFY2(!lock.exists(), "going offline releases the lock");
        }
    }

    void thePortErrorAtStartUpComesBeforeTheWindow() {
        Rig rig(false, true);
        TForm1 *form = rig.Start();
        QCOMPARE(rig.boxes.Texts(), QStringList{kNoCom1});
        QVERIFY(!rig.boxes.boxes.first().mainWindowVisible);
        // Start leaves the form hidden; a test that needs it on the screen has to show it.
        QVERIFY(!form->isVisible());
    }

    void com1HeldByAnotherProgramAtStartUp() {
        Rig rig;
        PortHolder other(rig.com1.Path());
        // Makes sure that the other program really has the port before the form starts; otherwise
        // the refusal below would prove nothing.
        QCOMPARE(other.answer, QStringLiteral("open"));
        TForm1 *form = rig.Start();
        QCOMPARE(rig.boxes.Texts(), QStringList{kNoCom1});
        QCOMPARE(form->Label5->Caption(), QStringLiteral("offline"));
        // Under the designed text, the reason: which device, and who holds it.
        const QString reason = rig.boxes.boxes.first().informative;
        QVERIFY2(reason.contains(rig.com1.Path()), qPrintable(reason));
        QVERIFY2(reason.contains(QString::number(other.program.Pid())), qPrintable(reason));
    }

    // The box keeps its text and carries the line that standard error gets.
    void thePortErrorBoxSaysWhy() {
        Rig rig(true, false);
        TForm1 *form = rig.Start();
        Perform(form, QStringLiteral("com2"));
        QCOMPARE(rig.boxes.Texts(), QStringList{kNoCom2});
        // A second driver on the same devices fails in the same way, which gives the expected
        // reason without writing its wording into the test.
        TCommPortDriver probe(nullptr, rig.devices);
        probe.ComPort = pnCOM2;
        QVERIFY(!probe.Open());
        QVERIFY(!probe.LastError().isEmpty());
        QCOMPARE(rig.boxes.boxes.first().informative, probe.LastError());
        QVERIFY2(probe.LastError().contains(QLatin1String("/dev/absent-com2")),
                 qPrintable(probe.LastError()));
    }

    void theLampIsReadAfreshAtEveryChange() {
        Rig rig;
        TForm1 *form = rig.Start();
        QVERIFY(showsLamp(form->Image1, QStringLiteral("green.bmp")));
        // The file keeps its name but now holds the red picture. The step to com1 loads green.bmp
        // again, so a picture cached by name would still be green.
        rig.lamps.Write(QStringLiteral("green.bmp"), ShippedLamp(QStringLiteral("red.bmp")));
        Perform(form, QStringLiteral("com1"));
        QVERIFY2(showsLamp(form->Image1, QStringLiteral("red.bmp")), "nothing is cached");
    }

    void aMissingRedLampAfterAFailedOpen() {
        Rig rig(true, false);
        TForm1 *form = rig.Start();
        // Removed only after the start, which needs the green lamp; the red one is first wanted
        // when COM2 fails to open.
        rig.lamps.Remove(QStringLiteral("red.bmp"));
        Perform(form, QStringLiteral("com2"));
        // The order matters as well: first the port error, then the lamp that could not be read.
        // The count is checked first because the lines below index both boxes.
        QCOMPARE(rig.boxes.boxes.size(), 2);
        QCOMPARE(rig.boxes.boxes[0].text, kNoCom2);
        QCOMPARE(rig.boxes.boxes[1].caption, kTitle);
        QVERIFY2(rig.boxes.boxes[1].text.contains(QLatin1String("red.bmp")),
                 qPrintable(rig.boxes.boxes[1].text));
        // The labels say what is true, though the lamp cannot show it.
        QCOMPARE(form->Label5->Caption(), QStringLiteral("offline"));
        QCOMPARE(form->Label6->Caption(), QStringLiteral("COM2"));
        QVERIFY2(rig.IsFree(pnCOM1), "COM1 was released all the same");
        QVERIFY2(form->Image1->FileName().isEmpty(), "no green lamp for a closed port");
    }

    void whatTheDisplaySendsChangesNothing() {
        Rig rig;
        TForm1 *form = rig.Start();
        form->Edit1->SetText(QStringLiteral("Ahoj"));
        // Gathers everything the window shows as strings, so that one comparison covers all of it
        // and a failure names the first entry that differs.
        auto snapshot = [form] {
            return QStringList{form->Label5->Caption(),
                               form->Label6->Caption(),
                               form->Edit1->Text(),
                               form->Memo1->Text(),
                               QString::number(form->ListBox1->ItemsCount()),
                               QString::number(form->Memo1->Color())};
        };
        const QStringList before = snapshot();

        // Bursts of every byte value, 4 MiB in all, while the window goes on.
        QByteArray burst(64 * 1024, '\0');
        // The cast keeps the low eight bits, so 256 becomes 0 again and the 65536 bytes hold every
        // value 256 times.
        for (int i = 0; i < burst.size(); ++i)
            burst[i] = char(i);
        qint64 sent = 0;
        qint64 longestGap = 0;
        QElapsedTimer clock;
        QElapsedTimer gap;
        clock.start();
        gap.start();
        QTimer beat;
        // restart() returns the milliseconds since the previous beat and begins anew. With a beat
        // due every 10 ms, a much larger value means that the event loop was held up for that
        // long.
        QObject::connect(&beat, &QTimer::timeout,
                         [&] { longestGap = std::max(longestGap, gap.restart()); });
        beat.start(10);
        // Write may take less than a whole burst, so its result is added up; 4 MiB is 64 full
        // bursts. The limit of 20 seconds ends the loop if the link stalls, and the check after it
        // then fails with the number of bytes sent.
        while (sent < 4 * 1024 * 1024 && clock.elapsed() < 20000) {
            sent += rig.com1.Write(burst);
            // Runs the event loop, which the form and the beat timer need: they share this thread
            // and would stand still without it.
            QTest::qWait(5);
        }
        QVERIFY2(sent >= 4 * 1024 * 1024, qPrintable(QString::number(sent)));
        QCOMPARE(snapshot(), before);
        QVERIFY(rig.boxes.boxes.isEmpty());
        // The window never stops for as long as a user would notice; a busy
        // machine's scheduler does not hold it up for a whole second.
        QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
        // And the link still carries a command.
        form->Button2->click();
        // The zero byte is given with its count, as a QByteArray made from the literal "\0" alone
        // would be empty.
        QCOMPARE(rig.com1.Read(1000, 1), QByteArray(1, '\0'));
    }
};

QTEST_MAIN(LinkTest)
#include "tst_link.moc"
