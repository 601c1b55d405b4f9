#include "Steps.h"

#include "WindowFacts.h"
#include "app/Unit1.h"
#include "support/XInput.h"

#include <QtTest>

namespace {
const QLatin1String kText("text:");
} // namespace

void Perform(TForm1 *form, const QString &step) {
    if (step.startsWith(kText)) {
        form->Edit1->setFocus();
        form->Edit1->SetText(step.mid(kText.size()));
        QTest::keyClick(form->Edit1, Qt::Key_Return);
    } else if (step == QLatin1String("clear")) {
        QTest::mouseClick(form->Button2, Qt::LeftButton);
    } else if (step == QLatin1String("light")) {
        QTest::mouseClick(form->Button3, Qt::LeftButton);
    } else if (step == QLatin1String("com1")) {
        form->Com11->trigger();
    } else if (step == QLatin1String("com2")) {
        form->Com21->trigger();
    } else if (step == QLatin1String("offline")) {
        form->Offline1->trigger();
    } else {
        QFAIL(qPrintable(QStringLiteral("no such step: ") + step));
    }
}

bool Perform(unsigned long window, const QString &step) {
    using namespace WindowFacts;
    if (step.startsWith(kText))
        return XInput::Click(window, kEdit1Click) &&
               XInput::Key(window, QStringLiteral("ctrl+a")) &&
               XInput::Type(window, step.mid(kText.size())) &&
               XInput::Key(window, QStringLiteral("Return"));
    if (step == QLatin1String("clear"))
        return XInput::Click(window, kButton2Click);
    if (step == QLatin1String("light"))
        return XInput::Click(window, kButton3Click);
    return false;
}
