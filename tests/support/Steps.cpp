/*
 * Turns a step's text into user actions, for a form in this process or for a window of another
 * one. The first Perform reaches the widgets directly and sends them Qt events; the second finds
 * places by their visible names and works through XInput, reporting failure by its result.
 */
#include "Steps.h"

#include "app/Unit1.h"
#include "support/Places.h"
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
        // QFAIL records the failure and leaves only this function, so the caller goes on to its
        // next statement.
        QFAIL(qPrintable(QStringLiteral("no such step: ") + step));
    }
}

bool Perform(unsigned long window, const QString &step) {
    // Each control as the user knows it: the text box by the label over it,
    // the buttons by their captions.
    const auto click = [window](const QString &name) {
        const QRect place = Places::Named(name);
        return !place.isEmpty() && XInput::Click(window, place.center());
    };
    // The order matters: the click gives focus, ctrl+a selects the old text so that typing
    // replaces it, and the first failure skips the rest.
    if (step.startsWith(kText))
        return click(QStringLiteral("Text k odeslání:")) &&
               XInput::Key(window, QStringLiteral("ctrl+a")) &&
               XInput::Type(window, step.mid(kText.size())) &&
               XInput::Key(window, QStringLiteral("Return"));
    if (step == QLatin1String("clear"))
        return click(QStringLiteral("Smaž LCD"));
    if (step == QLatin1String("light"))
        return click(QStringLiteral("Podsvícení ON/OFF"));
    return false;
}
