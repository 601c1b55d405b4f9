#include "PanelWindow.h"

#include "TerminalPanel.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kDot = 4;       // one dot of a cell, in pixels
constexpr int kDotGap = 1;    // between two dots
constexpr int kCellGap = 4;   // between two cells
constexpr int kGlassPad = 14; // glass around the cells
constexpr int kBezel = 18;    // the module's frame around the glass
constexpr int kCellWidth = 5 * kDot + 4 * kDotGap;
constexpr int kCellHeight = 8 * kDot + 7 * kDotGap;

struct Look {
    QColor glass, dots, ink;
};
// A yellow-green STN panel, lit from behind or seen by the room's light only;
// the characters keep a contrast of at least 4.5:1 on the glass and the dots
// either way.
const Look kLit{QColor(0xb4, 0xd2, 0x28), QColor(0xa6, 0xc4, 0x22), QColor(0x1f, 0x2a, 0x12)};
const Look kDim{QColor(0x8c, 0x93, 0x56), QColor(0x86, 0x8d, 0x52), QColor(0x12, 0x15, 0x0c)};

QFont cellFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(kCellHeight - 4);
    font.setWeight(QFont::DemiBold);
    return font;
}
} // namespace

PanelView::PanelView(const Panel &panel, QWidget *parent) : QWidget(parent), panel(panel) {
    setFixedSize(sizeHint());
}

QSize PanelView::sizeHint() const {
    const int width = Panel::kColumns * kCellWidth + (Panel::kColumns - 1) * kCellGap;
    const int height = Panel::kRows * kCellHeight + (Panel::kRows - 1) * kCellGap;
    return {width + 2 * (kGlassPad + kBezel), height + 2 * (kGlassPad + kBezel)};
}

void PanelView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Look &look = panel.Backlight() ? kLit : kDim;

    // The module: a dark frame, the glass set into it.
    painter.fillRect(rect(), QColor(0x1c, 0x24, 0x1c));
    const QRect glass = rect().adjusted(kBezel, kBezel, -kBezel, -kBezel);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.glass);
    painter.drawRoundedRect(glass, 3, 3);

    painter.setFont(cellFont());
    const QStringList rows = panel.Rows();
    for (int row = 0; row < Panel::kRows; ++row) {
        for (int column = 0; column < Panel::kColumns; ++column) {
            const QPoint corner(glass.left() + kGlassPad + column * (kCellWidth + kCellGap),
                                glass.top() + kGlassPad + row * (kCellHeight + kCellGap));
            // The unlit dots show faintly, as on the real glass.
            painter.setPen(Qt::NoPen);
            painter.setBrush(look.dots);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 5; ++x)
                    painter.drawRect(corner.x() + x * (kDot + kDotGap),
                                     corner.y() + y * (kDot + kDotGap), kDot, kDot);
            const QChar glyph = rows[row][column];
            if (glyph == QLatin1Char(' '))
                continue;
            painter.setPen(look.ink);
            painter.drawText(QRect(corner, QSize(kCellWidth, kCellHeight)), Qt::AlignCenter,
                             QString(glyph));
        }
    }
}

PanelWindow::PanelWindow(const Panel &panel, const QString &wiring)
    : panel(panel), view(new PanelView(panel, this)), bytes(new QLabel(this)),
      note(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Virtuální displej LCD RX50714"));
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setStyleHint(QFont::Monospace);
    bytes->setFont(fixed);
    bytes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bytes->setToolTip(QStringLiteral("The latest bytes that arrived, in hex"));
    // In the text's own colour: greyed as a disabled control, it could not be read.
    auto *line = new QLabel(wiring, this);
    line->setFont(fixed);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(view);
    layout->addWidget(bytes);
    layout->addWidget(note);
    layout->addWidget(line);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    Refresh();
}

void PanelWindow::Refresh() {
    const QString hex = HexBytes(panel.LastBytes());
    bytes->setText(hex.isEmpty() ? QStringLiteral("—") : hex);
    note->setText(panel.LineNote());
    note->setVisible(!panel.LineNote().isEmpty());
    view->update();
}

void PanelWindow::ShowBelowLcdrx() {
    const QRect screenArea = QGuiApplication::primaryScreen()->availableGeometry();
    adjustSize();
    move(screenArea.left() + 40,
         std::max(screenArea.top(), std::min(screenArea.top() + 430,
                                             screenArea.bottom() - frameGeometry().height())));
    show();
}

void PanelWindow::closeEvent(QCloseEvent *event) {
    event->accept();
    emit CloseRequested();
}
