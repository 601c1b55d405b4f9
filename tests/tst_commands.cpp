// The display's commands: what goes on the line, and the window's picture of it.
#include "support/Rig.h"
#include "support/Steps.h"

#include <QClipboard>
#include <QtTest>

#include <thread>

namespace {
// Every code point from `first` to `last`, after `before`.
QString span(char32_t first, char32_t last, const QString &before = QString()) {
    QString text = before;
    // Both ends are included, so span(0x00, 0x1F) gives 32 characters. The cast to char16_t limits
    // the range to code points below 0x10000.
    for (char32_t code = first; code <= last; ++code)
        text += QChar(char16_t(code));
    return text;
}

// Collects the list box's rows in order, so that one comparison checks both their number and their
// text.
QStringList items(TListBox *box) {
    QStringList all;
    for (int i = 0; i < box->ItemsCount(); ++i)
        all << box->ItemsAt(i);
    return all;
}
} // namespace

// The colour column stores its values in a QVariant, so the type has to be known to Qt's meta-type
// system before addColumn and QFETCH use it. The macro belongs at global scope, outside the
// namespace above.
Q_DECLARE_METATYPE(TColor)

class CommandsTest : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the steps that Perform carries out in order, then what must result: the bytes
    // on com1, the contents of ListBox1, the text of Memo1 and its colour. The list holds the
    // first byte of the last text as a decimal number, and is empty after an empty text.
    void commands_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QStringList>("ordinal");
        QTest::addColumn<QString>("mirror");
        QTest::addColumn<TColor>("colour");
        const QStringList none;
        // clang-format off
        QTest::newRow("Ahoj")             << QStringList{"text:Ahoj"} << QByteArray("Ahoj") << QStringList{"65"} << "Ahoj" << clLime;
        QTest::newRow("Ahoj twice")       << QStringList{"text:Ahoj", "text:Ahoj"} << QByteArray("AhojAhoj") << QStringList{"65"} << "AhojAhoj" << clLime;
        // In Windows-1250 ž is 0x9E and ť is 0x9D. The list therefore shows 158, the byte that is
        // sent, and not the Unicode value 382.
        QTest::newRow("žluť")             << QStringList{"text:žluť"} << QByteArray("\x9e\x6c\x75\x9d") << QStringList{"158"} << "žluť" << clLime;
        QTest::newRow("leading space")    << QStringList{"text: x"} << QByteArray(" x") << QStringList{"32"} << " x" << clLime;
        // The emoji takes two UTF-16 units in a QString but must give a single "?". The euro sign
        // is in the code page, as 0x80.
        QTest::newRow("not in the code page") << QStringList{QString::fromUtf8("text:Ωa€😀")} << QByteArray("?a\x80?") << QStringList{"63"} << QString::fromUtf8("?a€?") << clLime;
        QTest::newRow("empty text")       << QStringList{"text:"} << QByteArray() << none << "" << clLime;
        // An empty text sends nothing and leaves the mirror alone, yet it empties the list that
        // "Ahoj" had filled with 65.
        QTest::newRow("empty after Ahoj") << QStringList{"text:Ahoj", "text:"} << QByteArray("Ahoj") << none << "Ahoj" << clLime;
        // The length 5 is given because the array would otherwise end before the zero byte.
        // Clearing empties the mirror but not the list, which keeps 67, the "C" of "Cd".
        QTest::newRow("clear after two")  << QStringList{"text:Ab", "text:Cd", "clear"} << QByteArray("AbCd\x00", 5) << QStringList{"67"} << "" << clLime;
        QTest::newRow("backlight once")   << QStringList{"light"} << QByteArray("\x01") << none << "" << clGreen;
        QTest::newRow("backlight twice")  << QStringList{"light", "light"} << QByteArray("\x01\x01") << none << "" << clLime;
        // Five steps give five bytes: 01, x, 00, y, 01. The second 01 brings the colour back to
        // lime and leaves the "y" in the mirror.
        QTest::newRow("clear keeps colour, light keeps text") << QStringList{"light", "text:x", "clear", "text:y", "light"} << QByteArray("\x01x\x00y\x01", 5) << QStringList{"121"} << "y" << clLime;
        // Offline, no byte reaches the line, but the window keeps following the commands: one
        // backlight step leaves green, and clear removes "Ahoj!" before "ž" arrives.
        QTest::newRow("all three offline") << QStringList{"offline", "text:Ahoj", "light", "text:!", "clear", "text:ž"} << QByteArray() << QStringList{"158"} << "ž" << clGreen;
        // clang-format on
    }
    void commands() {
        QFETCH(QStringList, steps);
        QFETCH(QByteArray, line);
        QFETCH(QStringList, ordinal);
        QFETCH(QString, mirror);
        QFETCH(TColor, colour);

        Rig rig;
        TForm1 *form = rig.Start();
        for (const QString &step : steps)
            Perform(form, step);

        QCOMPARE(rig.com1.Read(500), line);
        QCOMPARE(items(form->ListBox1), ordinal);
        QCOMPARE(form->Memo1->Text(), mirror);
        QCOMPARE(form->Memo1->Color(), colour);
        // The colour is checked twice: as the property that the control reports, and as the
        // palette entry that a text box fills its background with.
        QCOMPARE(form->Memo1->palette().color(QPalette::Base), ColorToQColor(colour));
        QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.Texts().join('|')));
        const QString last = steps.last();
        // "text:" has five characters, so a longer step carries a text that is not empty. That
        // text must still be in the box, selected as a whole.
        if (last.startsWith(QLatin1String("text:")) && last.size() > 5) {
            QCOMPARE(form->Edit1->Text(), last.mid(5));
            QCOMPARE(form->Edit1->selectedText(), form->Edit1->Text());
        }
    }

    // A pasted text may carry anything; the display takes its commands in the
    // same bytes as its text, so a control character goes out as the "?" that
    // the mirror then shows, like a character the code page lacks.
    void aTextCarriesNoCommands_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("ordinal");
        QTest::addColumn<QString>("mirror");
        // C0 (0x00 to 0x1F) and C1 (0x80 to 0x9F) have 32 code points each, so one expected line
        // serves both rows.
        const QByteArray c0(32, '?');
        // clang-format off
        QTest::newRow("NUL would clear")     << QString::fromUtf16(u"\u0000Ahoj", 5) << QByteArray("?Ahoj") << "63" << "?Ahoj";
        QTest::newRow("SOH would switch")    << QString::fromUtf16(u"a\u0001b") << QByteArray("a?b") << "97" << "a?b";
        QTest::newRow("every C0 control")    << span(0x00, 0x1F) << c0 << "63" << QString(c0);
        QTest::newRow("DEL")                 << QString::fromUtf16(u"x\u007F") << QByteArray("x?") << "120" << "x?";
        QTest::newRow("every C1 control")    << span(0x80, 0x9F) << c0 << "63" << QString(c0);
        QTest::newRow("unassigned in 1250")  << QString::fromUtf16(u"\u0081\u0083\u0088\u0090\u0098") << QByteArray("?????") << "63" << "?????";
        QTest::newRow("tab")                 << QString::fromUtf16(u"a\tb") << QByteArray("a?b") << "97" << "a?b";
        QTest::newRow("CR LF")               << QString::fromUtf16(u"a\r\nb\n") << QByteArray("a??b?") << "97" << "a??b?";
        QTest::newRow("ESC [2J")             << QString::fromUtf16(u"\u001B[2J") << QByteArray("?[2J") << "63" << "?[2J";
        // These are the 27 characters that 1250 puts in this range, the 32 places less the five
        // unassigned ones in the row above. They must pass unchanged, although code points with
        // the same numbers are controls. fromHex skips the spaces.
        QTest::newRow("1250's own 0x80-0x9F") << QString::fromUtf16(u"€‚„…†‡‰Š‹ŚŤŽŹ‘’“”•–—™š›śťžź")
            << QByteArray::fromHex("80828485868789 8a8b8c8d8e8f 91929394959697 999a9b9c9d9e9f") << "128"
            << QString::fromUtf16(u"€‚„…†‡‰Š‹ŚŤŽŹ‘’“”•–—™š›śťžź");
        // The length 41 counts the closing NUL, which fromUtf16 would otherwise take as the end.
        // CR and LF become one "?" each.
        QTest::newRow("mixed Czech line")    << QString::fromUtf16(u"Příliš žluťoučký\tkůň\r\núpěl\u0001 ďábelské ódy\u0000", 41)
            << QByteArray::fromHex("50f8ed6c699a209e6c759d6f75e86bfd" "3f" "6bf9f2" "3f3f" "fa70ec6c" "3f" "20efe162656c736be920f36479" "3f")
            << "80" << QString::fromUtf16(u"Příliš žluťoučký?kůň??úpěl? ďábelské ódy?");
        // A letter followed by a combining mark goes out as the one byte of the composed letter,
        // so "r" and U+030C become 0xF8. The mirror shows the composed form too, while the input
        // box keeps what was pasted.
        QTest::newRow("decomposed letters")  << QString::fromUtf16(u"Pr\u030Ci\u0301lis\u030C z\u030Clut\u030Couc\u030Cky\u0301")
            << QByteArray::fromHex("50f8ed6c699a209e6c759d6f75e86bfd") << "80" << QString::fromUtf16(u"Příliš žluťoučký");
        // clang-format on
    }
    void aTextCarriesNoCommands() {
        QFETCH(QString, text);
        QFETCH(QByteArray, line);
        QFETCH(QString, ordinal);
        QFETCH(QString, mirror);
        Rig rig;
        TForm1 *form = rig.Start();
        // The text goes in through the clipboard and Ctrl+V, the way a user could bring in control
        // characters that have no key.
        QGuiApplication::clipboard()->setText(text);
        form->Edit1->setFocus();
        QTest::keyClick(form->Edit1, Qt::Key_V, Qt::ControlModifier);
        // The box must hold the pasted text unaltered, which shows that the "?" appears on sending
        // and not on pasting.
        QCOMPARE(form->Edit1->Text(), text);
        QTest::keyClick(form->Edit1, Qt::Key_Return);
        QCOMPARE(rig.com1.Read(500, int(line.size())), line);
        QCOMPARE(items(form->ListBox1), QStringList{ordinal});
        QCOMPARE(form->Memo1->Text(), mirror);
        QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.Texts().join('|')));
    }

    void aSentTextIsSelectedSoTheNextKeyReplacesIt() {
        Rig rig;
        TForm1 *form = rig.Start();
        Perform(form, QStringLiteral("text:Ahoj"));
        // The first key replaces the selected "Ahoj"; without the selection the box would hold
        // "AhojNazdar". The second Return sends "Nazdar" again with nothing typed in between.
        QTest::keyClicks(form->Edit1, QStringLiteral("Nazdar"));
        QTest::keyClick(form->Edit1, Qt::Key_Return);
        QTest::keyClick(form->Edit1, Qt::Key_Return);
        QCOMPARE(rig.com1.Read(500), QByteArray("AhojNazdarNazdar"));
        QCOMPARE(form->Memo1->Text(), QStringLiteral("AhojNazdarNazdar"));
    }

    void textTypedIntoTheMirrorStaysAndTheNextTextFollowsIt() {
        Rig rig;
        TForm1 *form = rig.Start();
        form->Memo1->setFocus();
        QTest::keyClicks(form->Memo1, QStringLiteral("ab"));
        QTest::keyClick(form->Memo1, Qt::Key_Return);
        QTest::keyClicks(form->Memo1, QStringLiteral("c"));
        // Typing in the mirror, Return included, puts nothing on the line.
        QCOMPARE(rig.com1.Read(300), QByteArray());
        Perform(form, QStringLiteral("text:Ahoj"));
        QCOMPARE(form->Memo1->Text(), QStringLiteral("ab\ncAhoj"));
        QCOMPARE(rig.com1.Read(500), QByteArray("Ahoj"));
    }

    void aLongTextIsNeitherCutNorShortened() {
        Rig rig;
        TForm1 *form = rig.Start();
        QString text;
        // The letters run through the alphabet, so a lost or swapped piece shifts the pattern. The
        // length is past 32767, the usual limit of a QLineEdit.
        for (int i = 0; i < 40000; ++i)
            text += QChar(u'a' + i % 26);
        form->Edit1->SetText(text);
        QCOMPARE(form->Edit1->Text().size(), text.size());
        QByteArray arrived;
        // The reader runs beside the click, so the line is emptied while the long text is still
        // being sent. `arrived` belongs to that thread until join returns.
        std::thread display([&] { arrived = rig.com1.Read(10000, int(text.size())); });
        form->Button1->click();
        display.join();
        QCOMPARE(arrived.size(), text.size());
        QCOMPARE(QString::fromLatin1(arrived), text);
        QCOMPARE(form->Memo1->Text(), text);
    }
};

QTEST_MAIN(CommandsTest)
#include "tst_commands.moc"
