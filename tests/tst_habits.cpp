// The window on a user's desktop: Qt's own texts in the user's language, a
// dark palette, scaled screens' neighbours, and what a screen reader hears.
#include "support/Rig.h"
#include "support/Steps.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The texts of the context menu that a right click on `widget` opens.
QStringList contextMenuTexts(QWidget *widget) {
    const QPoint middle = widget->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, middle, widget->mapToGlobal(middle));
    QApplication::sendEvent(widget, &event);
    QMenu *menu = nullptr;
    for (int i = 0; i < 200 && !menu; ++i) {
        menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            QTest::qWait(10);
    }
    QStringList texts;
    if (!menu)
        return texts;
    for (const QAction *action : menu->actions())
        if (!action->isSeparator())
            texts << action->text().section(QLatin1Char('\t'), 0, 0);
    menu->close();
    QTest::qWait(10);
    return texts;
}

const QStringList kEnglishMenu{"&Undo", "&Redo", "Cu&t", "&Copy", "&Paste", "Delete", "Select All"};

// A dark theme's palette, as a desktop hands it to Qt.
QPalette darkPalette() {
    QPalette dark;
    const QColor window(0x30, 0x30, 0x30);
    const QColor light(0xEE, 0xEE, 0xEE);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        dark.setColor(group, QPalette::Window, window);
        dark.setColor(group, QPalette::Button, window);
        dark.setColor(group, QPalette::Base, QColor(0x20, 0x20, 0x20));
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            dark.setColor(group, role, light);
    }
    return dark;
}

// Relative luminance and contrast as the accessibility guidelines count them.
double luminance(const QColor &colour) {
    const auto linear = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}
double contrast(const QColor &a, const QColor &b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString accessibleName(QObject *object) {
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Name) : QStringLiteral("(no interface)");
}
} // namespace

class HabitsTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        QLocale::setDefault(QLocale::c());
        LoadQtTranslations();
    }

    // Qt's own texts follow the user's locale; the window's own stay as designed.
    void theTextBoxMenuSpeaksTheUsersLanguage() {
        const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        if (!QFile::exists(QDir(qtFolder).filePath(QStringLiteral("qtbase_cs.qm"))))
            QSKIP("qt6-translations-l10n is not installed");
        QLocale::setDefault(QLocale(QLocale::Czech, QLocale::Czechia));
        QCOMPARE(LoadQtTranslations(), QDir(qtFolder).filePath(QStringLiteral("qtbase_cs.qm")));
        Rig rig;
        TForm1 *form = rig.Start();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        const QStringList czech = contextMenuTexts(form->Edit1);
        QCOMPARE(czech.size(), kEnglishMenu.size());
        for (const QString &english : kEnglishMenu)
            QVERIFY2(!czech.contains(english), qPrintable(czech.join(" | ")));
        QCOMPARE(form->Button1->Caption(), QStringLiteral("Odeslat"));

        // An English user keeps Qt's English.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        LoadQtTranslations();
        QCOMPARE(contextMenuTexts(form->Edit1), kEnglishMenu);
    }

    // Without an installed Qt (the Windows zip) the file lies in a folder of
    // the program's; a folder without it is passed over; none at all is no error.
    void translationsAreLookedForInEachFolder() {
        const QString shipped = QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath))
                                    .filePath(QStringLiteral("qtbase_cs.qm"));
        if (!QFile::exists(shipped))
            QSKIP("qt6-translations-l10n is not installed");
        QTemporaryDir empty, beside;
        QVERIFY(QFile::copy(shipped, beside.filePath(QStringLiteral("qtbase_cs.qm"))));
        QLocale::setDefault(QLocale(QLocale::Czech, QLocale::Czechia));
        QCOMPARE(LoadQtTranslations({empty.path(), beside.path()}),
                 beside.filePath(QStringLiteral("qtbase_cs.qm")));
        QCOMPARE(LoadQtTranslations({empty.path()}), QString());
        QCOMPARE(QCoreApplication::translate("QLineEdit", "&Undo"), QStringLiteral("&Undo"));
    }

    // On a dark palette the mirror's text stays dark on its lime and green, and
    // the lamp shows the window's face around it, not a light square.
    void aDarkPalette() {
        const QPalette before = QApplication::palette();
        QApplication::setPalette(darkPalette());
        Rig rig;
        TForm1 *form = rig.Start();
        form->Memo1->SetText(QStringLiteral("ABCDEF"));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        for (const QColor background : {QColor(0, 255, 0), QColor(0, 128, 0)}) {
            const QPalette shades = form->Memo1->palette();
            QCOMPARE(shades.color(QPalette::Base), background);
            const QColor text = shades.color(QPalette::Text);
            QVERIFY2(contrast(text, background) >= 4, qPrintable(text.name()));
            // And the text is drawn so: the darkest pixel of the box is dark.
            const QImage picture = form->Memo1->viewport()->grab().toImage();
            int darkest = 255;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    darkest = std::min(darkest, qGray(picture.pixel(x, y)));
            QVERIFY2(darkest < 60, qPrintable(QString::number(darkest)));
            form->Button3->click();
        }
        const QImage lamp = form->ClientArea()->grab().toImage().copy(form->Image1->geometry());
        const QColor face = form->palette().color(QPalette::Window);
        for (const QPoint corner : {QPoint(0, 0), QPoint(32, 0), QPoint(0, 32), QPoint(32, 32)})
            QCOMPARE(lamp.pixelColor(corner), face);
        QVERIFY2(lamp.pixelColor(16, 18).green() > 150, "the lamp itself is shown");
        QApplication::setPalette(before);
    }

    // The port label over the lamp and the state label under it stay clear of
    // the lamp's picture.
    void theLabelsAreClearOfTheLamp() {
        Rig rig;
        TForm1 *form = rig.Start();
        const QImage picture = form->Image1->pixmap().toImage();
        int top = -1, bottom = -1;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (qAlpha(picture.pixel(x, y)) != 0) {
                    top = top < 0 ? y : top;
                    bottom = y;
                }
        QVERIFY(top >= 0);
        const auto inkOf = [](TLabel *label) {
            const QFontMetrics metrics = label->fontMetrics();
            return metrics.tightBoundingRect(label->Caption())
                .translated(label->pos() + QPoint(0, metrics.ascent()));
        };
        const int lampTop = form->Image1->y() + top;
        const int lampBottom = form->Image1->y() + bottom;
        QVERIFY2(inkOf(form->Label6).bottom() < lampTop,
                 qPrintable(QStringLiteral("COM1 ends at %1, the lamp begins at %2")
                                .arg(inkOf(form->Label6).bottom())
                                .arg(lampTop)));
        QVERIFY2(inkOf(form->Label5).top() > lampBottom,
                 qPrintable(QStringLiteral("online begins at %1, the lamp ends at %2")
                                .arg(inkOf(form->Label5).top())
                                .arg(lampBottom)));
    }

    // Through Qt's accessibility interface, as a screen reader asks: each
    // field by the label over it, the lamp by the link's state and port.
    void whatAScreenReaderHears() {
        Rig rig(true, false);
        TForm1 *form = rig.Start();
        const std::pair<QWidget *, TLabel *> fields[] = {{form->Edit1, form->Label1},
                                                         {form->ListBox1, form->Label2},
                                                         {form->Memo1, form->Label3}};
        for (const auto &[field, label] : fields) {
            QCOMPARE(accessibleName(field), label->Caption());
            // The label says which field it labels.
            QAccessibleInterface *face = QAccessible::queryAccessibleInterface(label);
            bool labels = false;
            for (const auto &[other, relation] : face->relations(QAccessible::Labelled))
                labels |= other->object() == field;
            QVERIFY2(labels, qPrintable(field->objectName()));
        }
        for (TButton *button : {form->Button1, form->Button2, form->Button3})
            QCOMPARE(accessibleName(button), button->Caption());
        // The designed captions are untouched.
        QCOMPARE(form->Label1->Caption(), QStringLiteral("Text k odeslání:"));
        QCOMPARE(form->Label2->Caption(), QStringLiteral("Odeslaný znak (ORD):"));
        QCOMPARE(form->Label3->Caption(), QStringLiteral("Stav LCD:"));

        QCOMPARE(accessibleName(form->Image1), QStringLiteral("online, COM1"));
        for (const auto &[step, name] : {std::pair{"offline", "offline, COM1"},
                                         {"com2", "offline, COM2"},
                                         {"com1", "online, COM1"}}) {
            Perform(form, QLatin1String(step));
            QCOMPARE(accessibleName(form->Image1), QLatin1String(name));
        }
    }
};

QTEST_MAIN(HabitsTest)
#include "tst_habits.moc"
