/*
 * Measures the program's window once and answers later lookups from that result. The first call
 * starts the program's form, shows it, and walks both its accessibility tree and its child widgets
 * into two tables of rectangles. These are relative to the client area's corner, so they stay
 * usable after the form is gone.
 */
#include "Places.h"

#include "support/Rig.h"

#include <QAccessible>
#include <QHash>
#include <QtTest>

namespace {
struct Window {
    QHash<QString, QRect> named;
    QHash<QString, QRect> objects;
    QSize size;
};

void collect(QAccessibleInterface *face, const QPoint &origin, Window &window) {
    if (!face)
        return;
    const QString name = face->text(QAccessible::Name);
    // The walk takes a parent before its children, and the first holder of a name keeps it; later
    // duplicates are ignored.
    if (!name.isEmpty() && !window.named.contains(name))
        window.named.insert(name, face->rect().translated(-origin));
    for (int i = 0; i < face->childCount(); ++i)
        collect(face->child(i), origin, window);
}

// Asked once: the window as the program shows it, online on COM1.
const Window &window() {
    static const Window measured = [] {
        Window seen;
        Rig rig;
        TForm1 *form = rig.Start();
        form->show();
        // An unexposed window yields empty tables, and the static keeps them: from then on each
        // lookup warns and the size stays invalid.
        if (!QTest::qWaitForWindowExposed(form))
            return seen;
        const QPoint origin = form->geometry().topLeft();
        collect(QAccessible::queryAccessibleInterface(form), origin, seen);
        for (const QWidget *control : form->findChildren<QWidget *>())
            if (!control->objectName().isEmpty())
                seen.objects.insert(
                    control->objectName(),
                    QRect(control->mapToGlobal(QPoint(0, 0)) - origin, control->size()));
        seen.size = form->size();
        return seen;
    }();
    return measured;
}

QRect found(const QHash<QString, QRect> &places, const QString &name) {
    const QRect place = places.value(name);
    // An unknown name gives a null rectangle, so a control of zero width or height draws the same
    // warning.
    if (place.isEmpty())
        qWarning("no control of lcdrx's window is known as \"%s\"", qPrintable(name));
    return place;
}
} // namespace

QRect Places::Named(const QString &accessibleName) {
    return found(window().named, accessibleName);
}

QRect Places::OfObject(const QString &objectName) {
    return found(window().objects, objectName);
}

QSize Places::WindowSize() {
    return window().size;
}
