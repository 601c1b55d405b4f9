// The text box: Qt's line edit, whose cost stays flat as its text grows, so
// that a long line never slows the window down. The box draws its own cursor
// and keeps the pixels beneath it (`under`, `underRect`): a blink then costs
// the few pixels of the cursor, however long the line. The whole of TEdit's
// drawing is here; the mirror shares nothing with it.
#include "Forms.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionFrame>
#include <QTimerEvent>

#include <limits>

namespace {
// Qt's line edit without a cursor of its own: the box draws it.
class NoCursorStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option,
                    const QWidget *widget) const override {
        if (metric == PM_TextCursorWidth)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};
} // namespace

TEdit::TEdit(TForm *owner) : QLineEdit(owner->ClientArea()) {
    // Nothing typed or pasted may be cut off.
    setMaxLength(std::numeric_limits<int>::max());
    auto *style = new NoCursorStyle;
    style->setParent(this);
    setStyle(style);
    // The line's own blink would repaint the whole line: it is stopped, and
    // the box blinks its own cursor.
    for (QObject *child : children())
        if (qstrcmp(child->metaObject()->className(), "QWidgetLineControl") == 0)
            child->installEventFilter(this);
    const auto moved = [this] { RestartBlink(); };
    connect(this, &QLineEdit::cursorPositionChanged, this, moved);
    connect(this, &QLineEdit::textChanged, this, moved);
    connect(this, &QLineEdit::selectionChanged, this, moved);
    owner->Register(this);
}

bool TEdit::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Timer && watched != this &&
        qstrcmp(watched->metaObject()->className(), "QWidgetLineControl") == 0)
        return true;
    return QLineEdit::eventFilter(watched, event);
}

void TEdit::RestartBlink() {
    cursorOn = hasFocus();
    under = QImage();
    if (hasFocus() && QApplication::cursorFlashTime() > 0)
        blink.start(QApplication::cursorFlashTime() / 2, this);
    else
        blink.stop();
}

void TEdit::focusInEvent(QFocusEvent *event) {
    QLineEdit::focusInEvent(event);
    RestartBlink();
}

void TEdit::focusOutEvent(QFocusEvent *event) {
    QLineEdit::focusOutEvent(event);
    RestartBlink();
    update();
}

void TEdit::timerEvent(QTimerEvent *event) {
    if (event->timerId() != blink.timerId()) {
        QLineEdit::timerEvent(event);
        return;
    }
    if (under.isNull()) {
        // Once after each change: the pixels under the cursor, without it.
        // Where the cursor is costs a walk along the line: it is kept too.
        underRect = cursorRect();
        under = QImage(underRect.size(), QImage::Format_ARGB32_Premultiplied);
        under.fill(Qt::transparent);
        rendering = true;
        render(&under, QPoint(), QRegion(underRect), QWidget::DrawWindowBackground);
        rendering = false;
    }
    cursorOn = !cursorOn;
    blinking = true;
    update(underRect);
}

void TEdit::paintEvent(QPaintEvent *event) {
    if (rendering) {
        QLineEdit::paintEvent(event);
        return;
    }
    const bool blinkOnly = blinking && !under.isNull() && underRect.contains(event->rect());
    blinking = false;
    if (blinkOnly) {
        QPainter painter(this);
        painter.setClipRegion(event->region());
        painter.drawImage(underRect.topLeft(), under);
        DrawCursor(painter, underRect);
        return;
    }
    under = QImage();
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    if (cursorOn && hasFocus())
        DrawCursor(painter, cursorRect());
}

void TEdit::DrawCursor(QPainter &painter, const QRect &at) {
    if (!cursorOn || !hasFocus() || isReadOnly())
        return;
    // As Qt's line edit draws it: one pixel wide, inverting what is beneath,
    // inside the text area.
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect area = style()
                           ->subElementRect(QStyle::SE_LineEditContents, &panel, this)
                           .marginsRemoved(textMargins());
    const QFontMetricsF metrics(font());
    painter.setClipRect(area, Qt::IntersectClip);
    painter.setCompositionMode(QPainter::RasterOp_NotDestination);
    painter.fillRect(QRectF(at.x() + 5, at.y(), 1, metrics.ascent() + metrics.descent()),
                     Qt::black);
}

void TEdit::SetBounds(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
}
