// The main window as designed: its controls, menu, keyboard and lifetime.
#include "support/Rig.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

namespace {
// The mirror's designed text: a full row of twenty letters, then the other six. It shows up only
// where start-up is cut short by a lamp that can't be read; after a normal start the mirror is
// empty.
const QString kDesignMirror = QStringLiteral("ABCDEFGHIJKLMNOPQRST\nUVWXYZ");

// Finds a control by the name that a data row gives. The map is built anew on each call because
// its pointers belong to the form of the current Rig and would dangle in the next test. A misspelt
// name throws std::out_of_range from at() instead of yielding a null pointer.
QWidget *control(TForm1 *form, const QString &name) {
    const std::map<QString, QWidget *> controls{
        {"Label1", form->Label1},   {"Label2", form->Label2},     {"Label3", form->Label3},
        {"Image1", form->Image1},   {"Label4", form->Label4},     {"Label5", form->Label5},
        {"Label6", form->Label6},   {"Button1", form->Button1},   {"Edit1", form->Edit1},
        {"Button2", form->Button2}, {"ListBox1", form->ListBox1}, {"Button3", form->Button3},
        {"Memo1", form->Memo1}};
    return controls.at(name);
}

// Reads the shown text through the Qt base class, so that the tests see what the widget holds and
// not what its Caption or Text wrapper reports. A widget of none of these four kinds gives an
// empty string, which is what the rows for the image and the list box expect.
QString textOf(QWidget *widget) {
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<QPushButton *>(widget))
        return button->text();
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return edit->text();
    if (auto *memo = qobject_cast<QPlainTextEdit *>(widget))
        return memo->toPlainText();
    return QString();
}

// Runs the message loop as the program does, doing `inside` once it is up.
void runLoop(const std::function<void()> &inside) {
    // The timer is set before Run, which blocks, and can fire only once the loop is turning. The
    // lambda keeps its own copy of `inside` until then.
    QTimer::singleShot(200, [inside] {
        inside();
        // `inside` may have closed the window itself, so the main form is looked up again before
        // it is closed. Closing it is what lets Run return.
        if (Application->MainForm())
            Application->MainForm()->close();
    });
    Application->Run();
}
} // namespace

// Each test makes its own Rig on the stack and starts the form from it, so that no text, focus or
// port state carries over. For a test with data rows this holds for every row, since Qt Test calls
// the slot once per row.
class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void theWindow() {
        Rig rig;
        TForm1 *form = rig.Start();
        QCOMPARE(form->Caption(), WindowFacts::kMainCaption);
        QCOMPARE(Application->Title, WindowFacts::kAppTitle);
        QVERIFY2(form->windowIcon().availableSizes().contains(QSize(32, 32)), "the 32 x 32 icon");
        QCOMPARE(form->Color(), clBtnFace);
        QCOMPARE(form->palette().color(QPalette::Window), ColorToQColor(clBtnFace));
        QCOMPARE(form->font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(form->font().pixelSize(), 11);
        // Outer 359 x 282 in a classic frame: 4 px borders, a 19 px caption.
        QCOMPARE(form->size(), QSize(351, 255));
        QCOMPARE(form->pos(), QPoint(408, 115));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QCOMPARE(form->menuBar()->height(), 20);
        // The client area begins under the 20 px menu bar and takes the rest of the height: 255 -
        // 20 = 235. The positions in controls_data count from its corner, not from the window's.
        QCOMPARE(form->ClientArea()->geometry(), QRect(0, 20, 351, 235));
        QVERIFY2(form->maximumSize().width() > 351 && form->minimumSize().width() < 351,
                 "the frame is sizeable");
    }

    // A window placed where the screen has no room for it is moved, never
    // resized, until its frame lies on the screen, as near that place as fits.
    // It is placed before the platform frames it, counting the designed outer
    // size (359 x 282); the frame that the platform then gives it is thinner.
    void placedOffTheScreenItIsMovedOntoIt_data() {
        QTest::addColumn<QPoint>("place");
        QTest::newRow("as designed") << QPoint(408, 115);
        QTest::newRow("past the right edge") << QPoint(700, 115);
        QTest::newRow("past the bottom") << QPoint(408, 700);
        QTest::newRow("past the top left") << QPoint(-100, -50);
        QTest::newRow("far off") << QPoint(5000, 5000);
    }
    void placedOffTheScreenItIsMovedOntoIt() {
        QFETCH(QPoint, place);
        const QSize outer(359, 282);
        Rig rig;
        TForm1 *form = rig.Start();
        form->SetBounds(place.x(), place.y(), outer.width(), outer.height());
        // Taken after SetBounds and before show, so that the later comparison catches a resize
        // made while the window is brought onto the screen.
        const QSize size = form->size();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        const QRect room = form->screen()->availableGeometry();
        const QRect frame = form->frameGeometry();
        const QString where = QStringLiteral("frame %1,%2 %3 x %4 in %5 x %6")
                                  .arg(frame.x())
                                  .arg(frame.y())
                                  .arg(frame.width())
                                  .arg(frame.height())
                                  .arg(room.width())
                                  .arg(room.height());
        // Without a frame from the platform the frame and the widget would be the same rectangle,
        // and the checks below would say nothing about borders.
        QVERIFY2(frame.width() > size.width(), "the platform framed the window");
        QCOMPARE(form->size(), size);
        QVERIFY2(room.contains(frame), qPrintable(where));
        // As near as fits: on each axis the frame keeps its place or is pushed
        // back until the designed outer size touches the edge.
        const auto near = [](int at, int wanted, int low, int high) {
            // Three outcomes pass on an axis: the wanted place itself, the low edge if the wanted
            // place lies before it, or the high limit if it lies beyond. A window that stops
            // anywhere between fails, even though it is wholly on the screen.
            return at == wanted || (wanted < at && at == low) || (wanted > at && at == high);
        };
        // QRect::right() is the last pixel inside, hence the + 1. On a room 800 px wide from 0 the
        // limit is 799 + 1 - 359 = 441: a window placed at 700 or 5000 must stand at 441, one at
        // -100 at 0, and one at 408 stays.
        QVERIFY2(near(frame.left(), place.x(), room.left(), room.right() + 1 - outer.width()),
                 qPrintable(where));
        QVERIFY2(near(frame.top(), place.y(), room.top(), room.bottom() + 1 - outer.height()),
                 qPrintable(where));
    }

    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("bounds");
        QTest::addColumn<QString>("text");
        // clang-format off
        QTest::newRow("Label1")   << "Label1"   << QRect(16, 8, 76, 13)    << "Text k odeslání:";
        QTest::newRow("Label2")   << "Label2"   << QRect(16, 64, 106, 13)  << "Odeslaný znak (ORD):";
        QTest::newRow("Label3")   << "Label3"   << QRect(16, 120, 49, 13)  << "Stav LCD:";
        QTest::newRow("Image1")   << "Image1"   << QRect(304, 168, 33, 33) << "";
        QTest::newRow("Label4")   << "Label4"   << QRect(304, 144, 28, 13) << "status";
        // The designed width of 3 for Label5 and Label6 is not compared: a label with text is
        // measured by its text instead. Position and height still count.
        QTest::newRow("Label5")   << "Label5"   << QRect(304, 200, 3, 13)  << "online";
        QTest::newRow("Label6")   << "Label6"   << QRect(304, 160, 3, 13)  << "COM1";
        QTest::newRow("Button1")  << "Button1"  << QRect(256, 24, 75, 25)  << "Odeslat";
        // Empty because the form has finished starting when the rows are checked; the designed
        // text here is "Edit1".
        QTest::newRow("Edit1")    << "Edit1"    << QRect(16, 24, 225, 21)  << "";
        QTest::newRow("Button2")  << "Button2"  << QRect(256, 80, 75, 25)  << "Smaž LCD";
        QTest::newRow("ListBox1") << "ListBox1" << QRect(16, 80, 105, 25)  << "";
        QTest::newRow("Button3")  << "Button3"  << QRect(136, 80, 107, 25) << "Podsvícení ON/OFF";
        QTest::newRow("Memo1")    << "Memo1"    << QRect(16, 136, 273, 89) << "";
        // clang-format on
    }
    void controls() {
        QFETCH(QString, name);
        QFETCH(QRect, bounds);
        QFETCH(QString, text);
        Rig rig;
        TForm1 *form = rig.Start();
        QWidget *widget = control(form, name);
        QCOMPARE(widget->parentWidget(), form->ClientArea());
        QCOMPARE(textOf(widget), text);
        QCOMPARE(widget->pos(), bounds.topLeft());
        QCOMPARE(widget->height(), bounds.height());
        // The width of a text depends on the face that the system supplies, so a label is held to
        // its own font metrics and not to the designed number. Image1 has no text and takes the
        // other branch.
        if (dynamic_cast<TLabel *>(widget) && !text.isEmpty())
            // Labels size themselves to their text, growing to the right.
            QCOMPARE(widget->width(), widget->fontMetrics().horizontalAdvance(text));
        else
            QCOMPARE(widget->width(), bounds.width());
    }

    void theMirror() {
        Rig rig;
        TForm1 *form = rig.Start();
        TMemo *memo = form->Memo1;
        QCOMPARE(memo->Color(), clLime);
        QCOMPARE(memo->palette().color(QPalette::Base), QColor(0, 255, 0));
        // QFont::family() gives the name that was asked for, even where the system lacks that
        // face. The QFontInfo check further down looks at the face really used.
        QCOMPARE(memo->font().family(), QStringLiteral("Courier New"));
        QCOMPARE(memo->font().pixelSize(), 21);
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(!memo->isReadOnly());
        QVERIFY2(QFontInfo(memo->font()).fixedPitch(), "a monospace face stands in");
        // Twenty columns fit in a line, as designed; the twenty-first wraps.
        form->show();
        // The wrap depends on the width of the box on screen, so the lines are counted only after
        // the window is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(form));
        for (const auto &[text, lines] : {std::pair{QStringLiteral("ABCDEFGHIJKLMNOPQRST"), 1},
                                          std::pair{QStringLiteral("ABCDEFGHIJKLMNOPQRSTU"), 2}}) {
            memo->SetText(text);
            QCoreApplication::processEvents();
            // A wrapped row stays in the same text block, so the block count would be 1 in both
            // cases. The layout's lines tell them apart: 20 letters give 1 line, and the added U
            // gives 2.
            QCOMPARE(memo->document()->firstBlock().layout()->lineCount(), lines);
        }
    }

    void theMenu() {
        Rig rig;
        TForm1 *form = rig.Start();
        const QList<QAction *> bar = form->menuBar()->actions();
        QCOMPARE(bar.size(), 2);
        QCOMPARE(bar[0], form->Port1);
        QCOMPARE(bar[1], form->Oaplikaci1);
        QCOMPARE(form->Port1->Caption(), QStringLiteral("Port"));
        QCOMPARE(form->Oaplikaci1->Caption(), QStringLiteral("O aplikaci"));
        QVERIFY(form->Port1->menu());
        const QList<QAction *> port = form->Port1->menu()->actions();
        // Compares the actions themselves and their order, so an extra entry or a separator fails
        // as well.
        QCOMPARE(port, (QList<QAction *>{form->Com11, form->Com21, form->Offline1}));
        QStringList captions;
        for (QAction *item : port)
            captions << item->text();
        QCOMPARE(captions, (QStringList{"Com 1", "Com 2", "Offline"}));
        for (QAction *item : port + bar) {
            // An ampersand in the text would make a mnemonic, which the designed menu has none of.
            // The bar's two items are held to the same rule as the port's three.
            QVERIFY2(!item->isCheckable() && item->isEnabled() && item->shortcut().isEmpty() &&
                         !item->text().contains('&'),
                     qPrintable(item->text()));
        }
    }

    void aboutChangesNothing() {
        Rig rig;
        TForm1 *form = rig.Start();
        form->Edit1->SetText(QStringLiteral("x"));
        // Collects all the visible state that the menu entry could disturb. It is called once
        // after Edit1 is filled and again after the trigger, so the typed "x" must survive too.
        const auto snapshot = [form] {
            return QStringList{form->Label5->Caption(), form->Label6->Caption(),
                               form->Edit1->Text(), form->Memo1->Text(),
                               QString::number(form->ListBox1->ItemsCount())};
        };
        const QStringList before = snapshot();
        form->Oaplikaci1->trigger();
        QCoreApplication::processEvents();
        QCOMPARE(snapshot(), before);
        QVERIFY(rig.boxes.boxes.isEmpty());
        QVERIFY(QApplication::topLevelWidgets().size() >= 1);
        QCOMPARE(rig.com1.Read(200), QByteArray());
    }

    void enterInEachControl_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("mirror");
        QTest::newRow("Button1") << "Button1" << QByteArray("Ab") << "Ab";
        QTest::newRow("Edit1") << "Edit1" << QByteArray("Ab") << "Ab";
        QTest::newRow("ListBox1") << "ListBox1" << QByteArray("Ab") << "Ab";
        // A zero byte needs the count-and-fill constructor: QByteArray("\0") would stop at the
        // terminator and be empty. The typed "Ab" is neither sent nor mirrored, as Enter presses
        // the focused button and not the default one.
        QTest::newRow("Button2") << "Button2" << QByteArray(1, '\0') << "";
        QTest::newRow("Button3") << "Button3" << QByteArray("\x01") << "";
        // The mirror is editable and keeps Enter for itself: it gains a line break, and nothing
        // reaches the port.
        QTest::newRow("Memo1") << "Memo1" << QByteArray() << "\n";
    }
    void enterInEachControl() {
        QFETCH(QString, focus);
        QFETCH(QByteArray, line);
        QFETCH(QString, mirror);
        Rig rig;
        TForm1 *form = rig.Start();
        form->show();
        // Waits for activation and not just exposure, since QApplication::focusWidget() is null
        // while no window of the program is active.
        QVERIFY(QTest::qWaitForWindowActive(form));
        form->Edit1->SetText(QStringLiteral("Ab"));
        QWidget *target = control(form, focus);
        target->setFocus();
        QCOMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, Qt::Key_Return);
        QCOMPARE(rig.com1.Read(300), line);
        QCOMPARE(form->Memo1->Text(), mirror);
    }

    // Only the default button gives its role up: another that is told it is
    // no default leaves Enter with Button1.
    void enterKeepsTheDefaultButton() {
        Rig rig;
        TForm1 *form = rig.Start();
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form));
        form->Button3->SetDefault(false);
        form->Edit1->SetText(QStringLiteral("Ab"));
        form->Edit1->setFocus();
        // Edit1 does not send by itself here: the key has to find the default button, so "Ab" on
        // the port shows that Button1 still has that role.
        QTest::keyClick(form->Edit1, Qt::Key_Return);
        QCOMPARE(rig.com1.Read(300), QByteArray("Ab"));
    }

    void startUpFocusTabOrderAndClosing() {
        Rig rig;
        rig.Start();
        QString focused;
        QStringList walk;
        bool visible = false;
        // The lambda only records. A QCOMPARE that failed in it would return from the lambda alone
        // and let the test run on, so the comparisons wait until the loop has ended.
        runLoop([&] {
            visible = Form1->isVisible();
            focused = QApplication::focusWidget()->objectName();
            // Six Tabs pass through six controls. Each name is noted before its Tab and the
            // seventh after the last one, so the list must end where it began. It also shows that
            // Memo1 passes Tab on instead of typing it.
            for (int i = 0; i < 6; ++i) {
                walk << QApplication::focusWidget()->objectName();
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            walk << QApplication::focusWidget()->objectName();
        });
        QVERIFY(visible);
        QCOMPARE(focused, QStringLiteral("Button1"));
        QCOMPARE(walk, (QStringList{"Button1", "Edit1", "Button2", "ListBox1", "Button3", "Memo1",
                                    "Button1"}));
        QVERIFY2(!Form1 || Application->MainForm() == nullptr, "closing destroyed the window");
        QVERIFY2(rig.IsFree(pnCOM1), "closing released the port");
    }

    void anUnreadableLampAtStartUp() {
        Rig rig;
        // The bad picture must be in place before Start, which is when the form loads its lamps.
        rig.lamps.Write(QStringLiteral("green.bmp"), QByteArray("not a picture"));
        TForm1 *form = rig.Start();
        QCOMPARE(rig.boxes.boxes.size(), 1);
        QCOMPARE(rig.boxes.boxes[0].icon, int(QMessageBox::Critical));
        QCOMPARE(rig.boxes.boxes[0].caption, Application->Title);
        QVERIFY2(rig.boxes.boxes[0].text.contains(QLatin1String("green.bmp")),
                 qPrintable(rig.boxes.boxes[0].text));
        // The failed lamp leaves the designed texts standing in both boxes, while the port labels
        // and the open link are as after a normal start.
        QCOMPARE(form->Edit1->Text(), QStringLiteral("Edit1"));
        QCOMPARE(form->Memo1->Text(), kDesignMirror);
        QCOMPARE(form->Label5->Caption(), QStringLiteral("online"));
        QCOMPARE(form->Label6->Caption(), QStringLiteral("COM1"));
        QVERIFY2(!rig.IsFree(pnCOM1), "the link stays open");
        bool opened = false;
        // Run must still show the window after the error box, so its visibility is noted inside
        // the loop, before runLoop closes it.
        runLoop([&] { opened = Form1->isVisible(); });
        QVERIFY2(opened, "the window opens as usual");
    }
};

// Makes a full QApplication, which widgets need.
QTEST_MAIN(WindowTest)
#include "tst_window.moc"
