// The display's commands: what goes on the line, and the window's picture of it.
#include "support/Rig.h"
#include "support/Steps.h"

#include <QtTest>

#include <thread>

namespace {
QStringList items(TListBox *box) {
    QStringList all;
    for (int i = 0; i < box->ItemsCount(); ++i)
        all << box->ItemsAt(i);
    return all;
}
} // namespace

Q_DECLARE_METATYPE(TColor)

class CommandsTest : public QObject {
    Q_OBJECT
private slots:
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
        QTest::newRow("žluť")             << QStringList{"text:žluť"} << QByteArray("\x9e\x6c\x75\x9d") << QStringList{"158"} << "žluť" << clLime;
        QTest::newRow("leading space")    << QStringList{"text: x"} << QByteArray(" x") << QStringList{"32"} << " x" << clLime;
        QTest::newRow("not in the code page") << QStringList{QString::fromUtf8("text:Ωa€😀")} << QByteArray("?a\x80?") << QStringList{"63"} << QString::fromUtf8("?a€?") << clLime;
        QTest::newRow("empty text")       << QStringList{"text:"} << QByteArray() << none << "" << clLime;
        QTest::newRow("empty after Ahoj") << QStringList{"text:Ahoj", "text:"} << QByteArray("Ahoj") << none << "Ahoj" << clLime;
        QTest::newRow("clear after two")  << QStringList{"text:Ab", "text:Cd", "clear"} << QByteArray("AbCd\x00", 5) << QStringList{"67"} << "" << clLime;
        QTest::newRow("backlight once")   << QStringList{"light"} << QByteArray("\x01") << none << "" << clGreen;
        QTest::newRow("backlight twice")  << QStringList{"light", "light"} << QByteArray("\x01\x01") << none << "" << clLime;
        QTest::newRow("clear keeps colour, light keeps text") << QStringList{"light", "text:x", "clear", "text:y", "light"} << QByteArray("\x01x\x00y\x01", 5) << QStringList{"121"} << "y" << clLime;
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
        QCOMPARE(form->Memo1->palette().color(QPalette::Base), ColorToQColor(colour));
        QVERIFY2(rig.boxes.boxes.isEmpty(), qPrintable(rig.boxes.Texts().join('|')));
        const QString last = steps.last();
        if (last.startsWith(QLatin1String("text:")) && last.size() > 5) {
            QCOMPARE(form->Edit1->Text(), last.mid(5));
            QCOMPARE(form->Edit1->selectedText(), form->Edit1->Text());
        }
    }

    void aSentTextIsSelectedSoTheNextKeyReplacesIt() {
        Rig rig;
        TForm1 *form = rig.Start();
        Perform(form, QStringLiteral("text:Ahoj"));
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
        QCOMPARE(rig.com1.Read(300), QByteArray());
        Perform(form, QStringLiteral("text:Ahoj"));
        QCOMPARE(form->Memo1->Text(), QStringLiteral("ab\ncAhoj"));
        QCOMPARE(rig.com1.Read(500), QByteArray("Ahoj"));
    }

    void aLongTextIsNeitherCutNorShortened() {
        Rig rig;
        TForm1 *form = rig.Start();
        QString text;
        for (int i = 0; i < 40000; ++i)
            text += QChar(u'a' + i % 26);
        form->Edit1->SetText(text);
        QCOMPARE(form->Edit1->Text().size(), text.size());
        QByteArray arrived;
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
