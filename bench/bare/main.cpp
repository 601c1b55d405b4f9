// The floor for start-up and memory: a Qt Widgets main window with one label,
// the same size as lcdrx's window, built against the same Qt.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bench-bare-qt"));
    window.setCentralWidget(new QLabel(QStringLiteral("Ahoj, displeji"), &window));
    window.move(408, 115);
    window.resize(351, 255);
    window.show();
    return app.exec();
}
