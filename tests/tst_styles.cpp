// The window under the looks a user gives it: an application style sheet,
// each desktop style that Qt has here, and a system without the mirror's face.
// Checked on the real widgets' pixels.
#include "app/Unit1.h"
#include "support/Boxes.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QProcess>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {
const QColor kLime(0, 255, 0);
const QColor kGreen(0, 128, 0);

// The darkest grey of a picture.
int darkest(const QImage &picture) {
    int value = 255;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            value = std::min(value, qGray(picture.pixel(x, y)));
    return value;
}

// The box around the pixels where two pictures of one size differ.
QRect differences(const QImage &a, const QImage &b) {
    QRect box;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                box |= QRect(x, y, 1, 1);
    return box;
}

// The box around a caption's ink as the font draws it with room to spare.
QRect inkOf(const QString &caption, const QFont &font) {
    const QFontMetrics metrics(font);
    QImage blank(metrics.horizontalAdvance(caption) + 40, metrics.height() + 40,
                 QImage::Format_RGB32);
    blank.fill(Qt::white);
    QImage drawn = blank;
    QPainter painter(&drawn);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(drawn.rect(), Qt::AlignCenter | Qt::TextShowMnemonic, caption);
    painter.end();
    return differences(drawn, blank);
}

// The styles whose captions must fit: Qt's own two, and on Linux Debian's
// desktop styles for Qt 6 (adwaita-qt6), which the test packages install.
QStringList requiredStyles() {
    QStringList styles{"Fusion", "Windows"};
    if (QSysInfo::kernelType() == QLatin1String("linux"))
        styles << "Adwaita"
               << "Adwaita-Dark";
    return styles;
}

// The window as the program makes it, with no display at hand (the port
// error box at start is answered) and the lamps in the current folder.
struct Window {
    Window() {
        devices.Name(pnCOM1, QStringLiteral("absent-com1"));
        devices.Name(pnCOM2, QStringLiteral("absent-com2"));
        Application->CreateForm(Form1, devices);
    }
    ~Window() { Application->DestroyForms(); }
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;
    TPortDevices devices;
    LampDir lamps;
    BoxAnswerer boxes;
};
} // namespace

class StylesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { originalStyle = QApplication::style()->name(); }
    void cleanup() {
        qApp->setStyleSheet(QString());
        QApplication::setStyle(originalStyle);
    }

    // The mirror's colour says whether the backlight is on: lime, dark green,
    // lime again, with dark text, whatever an application style sheet says of
    // the widgets around it.
    void theMirrorKeepsItsColoursUnderAStyleSheet_data() {
        QTest::addColumn<QString>("sheet");
        QTest::newRow("a dark theme") << "QWidget { background-color: #202020; color: #e0e0e0; }";
        QTest::newRow("text boxes")
            << "QPlainTextEdit { background-color: white; color: #808080; }";
        QTest::newRow("the box's inside")
            << "QAbstractScrollArea, QAbstractScrollArea > QWidget { background: #202020; }";
    }
    void theMirrorKeepsItsColoursUnderAStyleSheet() {
        QFETCH(QString, sheet);
        qApp->setStyleSheet(sheet);
        Window window;
        TForm1 *form = Form1;
        form->Memo1->SetText(QStringLiteral("ABCDEF"));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        for (const QColor &background : {kLime, kGreen, kLime}) {
            QApplication::processEvents();
            const QImage picture = form->Memo1->viewport()->grab().toImage();
            // Below the one row of text, and in from the edges.
            const QPoint empty(picture.width() / 2, picture.height() - 6);
            QVERIFY2(picture.pixelColor(empty) == background,
                     qPrintable(QStringLiteral("the box is %1, not %2")
                                    .arg(picture.pixelColor(empty).name(), background.name())));
            QVERIFY2(darkest(picture) < 60, "the text is not drawn dark");
            form->Button3->click();
        }
        // The sheet still has its say elsewhere.
        if (sheet.startsWith(QLatin1String("QWidget"))) {
            const QImage face = form->ClientArea()->grab().toImage();
            QCOMPARE(face.pixelColor(2, 2), QColor(0x20, 0x20, 0x20));
        }
    }

    // Each designed caption whole on its designed button under every style:
    // the caption's ink is as wide and as tall as where nothing cuts it, and
    // the button is where and as large as designed.
    void everyCaptionFitsItsButton_data() {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("sheet");
        QStringList styles = requiredStyles();
        for (const QString &key : QStyleFactory::keys())
            if (!styles.contains(key, Qt::CaseInsensitive))
                styles << key;
        for (const QString &style : styles)
            QTest::newRow(qPrintable(style)) << style << QString();
        QTest::newRow("Fusion under a dark theme's sheet")
            << "Fusion"
            << "QWidget { background-color: #202020; color: #e0e0e0; }";
    }
    void everyCaptionFitsItsButton() {
        QFETCH(QString, style);
        QFETCH(QString, sheet);
        if (!QStyleFactory::keys().contains(style, Qt::CaseInsensitive))
            QFAIL(qPrintable(style + " is not installed (./setup test installs adwaita-qt6)"));
        QApplication::setStyle(style);
        qApp->setStyleSheet(sheet);
        Window window;
        TForm1 *form = Form1;
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        const std::pair<TButton *, QRect> buttons[] = {{form->Button1, QRect(256, 24, 75, 25)},
                                                       {form->Button2, QRect(256, 80, 75, 25)},
                                                       {form->Button3, QRect(136, 80, 107, 25)}};
        for (const auto &[button, designed] : buttons) {
            QCOMPARE(button->geometry(), designed);
            const QString caption = button->Caption();
            const QImage with = button->grab().toImage();
            button->SetCaption(QString());
            const QImage without = button->grab().toImage();
            button->SetCaption(caption);
            const QRect ink = differences(with, without);
            const QRect letters = inkOf(caption, button->font());
            // A pixel of give for how the letters fall on the pixel grid.
            QVERIFY2(ink.width() >= letters.width() - 1 && ink.height() >= letters.height() - 1,
                     qPrintable(QStringLiteral("\"%1\" shows %2 x %3 of its %4 x %5 pixels")
                                    .arg(caption)
                                    .arg(ink.width())
                                    .arg(ink.height())
                                    .arg(letters.width())
                                    .arg(letters.height())));
        }
    }

    // The mirror is monospaced, so that a row holds as many characters as
    // designed: here (under Wine, which has no Courier New), and on a Linux
    // with neither Courier New nor a face that fontconfig takes for it,
    // where the second row runs this test again.
    void theMirrorIsMonospaced_data() {
        QTest::addColumn<bool>("withoutCourier");
        QTest::newRow("this system's fonts") << false;
        if (QSysInfo::kernelType() == QLatin1String("linux"))
            QTest::newRow("no Courier New nor a clone") << true;
    }
    void theMirrorIsMonospaced() {
        QFETCH(bool, withoutCourier);
        if (withoutCourier) {
            QTemporaryDir folder;
            const QString config = folder.filePath(QStringLiteral("fonts.conf"));
            QFile file(config);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // DejaVu's faces alone, a monospaced one among them, and none of
            // the system's rules: nothing says what Courier New may be.
            file.write(QStringLiteral("<?xml version=\"1.0\"?>\n<fontconfig>\n"
                                      "<dir>/usr/share/fonts/truetype/dejavu</dir>\n"
                                      "<cachedir>%1</cachedir>\n</fontconfig>\n")
                           .arg(folder.filePath(QStringLiteral("cache")))
                           .toUtf8());
            file.close();
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("FONTCONFIG_FILE"), config);
            environment.insert(QStringLiteral("LCDRX_TEST_WITHOUT_COURIER"), QStringLiteral("1"));
            QProcess again;
            again.setProcessEnvironment(environment);
            again.setProcessChannelMode(QProcess::MergedChannels);
            again.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("theMirrorIsMonospaced:this system's fonts")});
            QVERIFY2(again.waitForFinished(120000), "the test did not end");
            QVERIFY2(again.exitStatus() == QProcess::NormalExit && again.exitCode() == 0,
                     again.readAll().constData());
            return;
        }
        if (qEnvironmentVariableIsSet("LCDRX_TEST_WITHOUT_COURIER")) {
            // The fixture shows the fault: Courier New alone, asked as a face
            // of no kind, is not monospaced here.
            QFont plain(QStringLiteral("Courier New"));
            plain.setPixelSize(21);
            QVERIFY2(!QFontInfo(plain).fixedPitch(), qPrintable(QFontInfo(plain).family()));
        }
        Window window;
        TForm1 *form = Form1;
        const QFont font = form->Memo1->font();
        QCOMPARE(font.family(), QStringLiteral("Courier New"));
        const QFontMetrics metrics(font);
        QVERIFY2(QFontInfo(font).fixedPitch() &&
                     metrics.horizontalAdvance(QStringLiteral("iiiiiiiiii")) ==
                         metrics.horizontalAdvance(QStringLiteral("WWWWWWWWWW")),
                 qPrintable(QFontInfo(font).family() + " is not monospaced"));
    }

private:
    QString originalStyle;
};

QTEST_MAIN(StylesTest)
#include "tst_styles.moc"
