// The menu bar under every style that Qt has here (on Windows its own): both
// menus on the bar itself, none pushed into the overflow button.
#include "app/Unit1.h"
#include "support/Boxes.h"

#include <QMenuBar>
#include <QStyleFactory>
#include <QToolButton>
#include <QtTest>

class MenuTest : public QObject {
    Q_OBJECT
private slots:
    void everyMenuOnTheBar_data() {
        QTest::addColumn<QString>("style");
        for (const QString &key : QStyleFactory::keys())
            QTest::newRow(qPrintable(key)) << key;
    }
    void everyMenuOnTheBar() {
        QFETCH(QString, style);
        QApplication::setStyle(style);
        // No display at hand: the start-up's port error box is answered.
        TPortDevices devices;
        devices.Name(pnCOM1, QStringLiteral("absent-com1"));
        BoxAnswerer boxes;
        Application->CreateForm(Form1, devices);
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        QMenuBar *bar = Form1->menuBar();
        for (QAction *menu :
             {static_cast<QAction *>(Form1->Port1), static_cast<QAction *>(Form1->Oaplikaci1)}) {
            const QRect place = bar->actionGeometry(menu);
            QVERIFY2(!place.isEmpty() && bar->rect().contains(place),
                     qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 on a bar of %6x%7")
                                    .arg(menu->text())
                                    .arg(place.x())
                                    .arg(place.y())
                                    .arg(place.width())
                                    .arg(place.height())
                                    .arg(bar->width())
                                    .arg(bar->height())));
        }
        for (const QToolButton *overflow : bar->findChildren<QToolButton *>())
            QVERIFY2(!overflow->isVisible(), "the bar shows its overflow button");
        Application->DestroyForms();
    }
};

QTEST_MAIN(MenuTest)
#include "tst_menu.moc"
