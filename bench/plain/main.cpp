// The fair floor for start-up and memory: lcdrx's window written directly with
// Qt Widgets, with the same 19 controls, fonts, menu and icon, and nothing
// behind them (no serial port, no lamp pictures read).
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {
// Hands back the widget with its own type, so a control can be made, placed and kept in one
// expression. No layout manages client, so these parent-relative rectangles are final.
template <class W> W *place(W *widget, int left, int top, int width, int height) {
    widget->setGeometry(left, top, width, height);
    return widget;
}

// Sizes in pixels rather than points, so the text height does not follow the screen's DPI while
// the rectangles stay fixed.
QFont font(const char *family, int pixels) {
    QFont f(QString::fromLatin1(family));
    f.setPixelSize(pixels);
    return f;
}
} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    // Declared after app, so it is destroyed first and takes its child widgets with it while the
    // QApplication still exists.
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Ovládání pro displej LCDRX50714 (plain Qt)"));
    window.setWindowIcon(QIcon(QStringLiteral(":/plain/lcdrx.png")));
    window.setFont(font("MS Sans Serif", 11));
    auto *client = new QWidget(&window);
    window.setCentralWidget(client);

    auto *menu = new QMenuBar(&window);
    // At 20 pixels the bar leaves 235 of the window's 255 to client; mirror ends at 136 + 89 = 225
    // and still fits.
    menu->setFixedHeight(20);
    QMenu *port = menu->addMenu(QStringLiteral("Port"));
    port->addAction(QStringLiteral("Com 1"));
    port->addAction(QStringLiteral("Com 2"));
    port->addAction(QStringLiteral("Offline"));
    menu->addAction(QStringLiteral("O aplikaci"));
    window.setMenuBar(menu);

    auto *send = place(new QPushButton(QStringLiteral("Odeslat"), client), 256, 24, 75, 25);
    send->setDefault(true);
    auto *edit = place(new QLineEdit(client), 16, 24, 225, 21);
    // A QLineEdit otherwise stops at 32767 characters.
    edit->setMaxLength(std::numeric_limits<int>::max());
    place(new QPushButton(QStringLiteral("Smaž LCD"), client), 256, 80, 75, 25);
    place(new QListWidget(client), 16, 80, 105, 25);
    place(new QPushButton(QStringLiteral("Podsvícení ON/OFF"), client), 136, 80, 107, 25);
    auto *mirror = place(new QPlainTextEdit(client), 16, 136, 273, 89);
    // Breaks inside a word when it must, so no text runs past the right edge, where no scroll bar
    // could reach it.
    mirror->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    mirror->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mirror->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mirror->setFont(font("Courier New", 21));
    QPalette lime = mirror->palette();
    lime.setColor(QPalette::Base, QColor(0, 255, 0));
    mirror->setPalette(lime);
    place(new QLabel(QStringLiteral("Text k odeslání:"), client), 16, 8, 76, 13);
    place(new QLabel(QStringLiteral("Odeslaný znak (ORD):"), client), 16, 64, 106, 13);
    place(new QLabel(QStringLiteral("Stav LCD:"), client), 16, 120, 49, 13);
    place(new QLabel(client), 304, 168, 33, 33);
    place(new QLabel(QStringLiteral("status"), client), 304, 144, 28, 13);
    place(new QLabel(QStringLiteral("offline"), client), 304, 200, 40, 13);
    // Covers y 160 to 173 and so overlaps the top 5 rows of the empty label at 168; created later,
    // it lies above it.
    place(new QLabel(QStringLiteral("COM1"), client), 304, 160, 40, 13);

    window.move(408, 115);
    window.resize(351, 255);
    window.show();
    return app.exec();
}
