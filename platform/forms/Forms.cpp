/*
 * Puts a small set of form, control and application classes on top of Qt widgets. Apart from the
 * menu, a control is made on its form's client area and registers with the form, whose event
 * filter then sees its key presses first. Clicks and menu choices go through Dispatch, so an
 * exception ends in an error box. The application holds the adopted forms, the first of them as
 * the main form, and deletes them before Qt itself is taken down. The order is Initialize, then
 * the forms and Adopt, then Run.
 */
#include "Forms.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QTextCursor>
#include <QtEndian>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {
TApplication theApplication;

// A classic window frame: 4 px borders and a 19 px caption bar. The outer size
// asked for is turned into the client size that gives it.
constexpr int kFrameBorder = 4;
constexpr int kCaptionHeight = 19;
constexpr int kMenuBarHeight = 20;

// Lamp pictures are tiny; anything far larger is refused before it is decoded.
constexpr qint64 kMaxPictureFileBytes = qint64(16) * 1024 * 1024;
// The limit is on the area, not on each side: 4096 x 4096 passes, and so does 16384 x 1024.
constexpr qint64 kMaxPicturePixels = qint64(4096) * 4096;
} // namespace

// The address of a static object is a constant, so this pointer is set before any constructor of a
// global object can run.
TApplication *Application = &theApplication;

// The two system colours are looked up in the palette at each call. Any other value holds red in
// its lowest byte: 0x00FF8000 gives red 0, green 128 and blue 255, and the top byte is ignored.
QColor ColorToQColor(TColor color) {
    switch (color) {
    case clBtnFace:
        return QApplication::palette().color(QPalette::Button);
    case clWindowText:
        return QApplication::palette().color(QPalette::WindowText);
    default:
        return QColor(int(color & 0xFFu), int((color >> 8) & 0xFFu), int((color >> 16) & 0xFFu));
    }
}

void Dispatch(const std::function<void()> &handler) noexcept {
    // Two levels, because the inner catch clauses can throw too, and an exception leaving a
    // noexcept function would end the program.
    try {
        try {
            handler();
        } catch (const std::exception &error) {
            Application->ShowException(error);
        } catch (...) {
            Application->ShowException(Exception(QStringLiteral("Neznámá chyba")));
        }
    } catch (...) {
        // The error box itself failed (out of memory): there is nobody left to tell.
        std::fputs("lcdrx: an error could not be shown\n", stderr);
    }
}

QFont MakeFont(const TFontSpec &spec) {
    QFont font(spec.Name);
    // The height is in pixels, so the text keeps its designed size whatever the screen's DPI.
    font.setPixelSize(spec.Height);
    font.setStyleHint(QFont::AnyStyle, QFont::PreferMatch);
    return font;
}

// ---- controls ----

TLabel::TLabel(TForm *owner) : QLabel(owner->ClientArea()) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    owner->Register(this);
}

void TLabel::SetBounds(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
}

void TLabel::SetCaption(const QString &caption) {
    setText(caption);
    // The width follows the caption in the current font, so the font and the bounds have to be set
    // first. An empty caption leaves the size alone.
    if (!caption.isEmpty())
        resize(fontMetrics().horizontalAdvance(caption), height());
}

TButton::TButton(TForm *owner) : QPushButton(owner->ClientArea()), owner(owner) {
    setAutoDefault(false);
    // OnClick is read at the click, not here, so it may be set or changed later; while it is empty
    // a click does nothing.
    connect(this, &QPushButton::clicked, this, [this] {
        Dispatch([this] {
            if (OnClick)
                OnClick(this);
        });
    });
    owner->Register(this);
}

void TButton::SetBounds(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
}

void TButton::SetDefault(bool isDefault) {
    setDefault(isDefault);
    // The form is told as well, because Enter in another control is handled by the form's event
    // filter and not by Qt's default flag.
    owner->SetDefaultButton(isDefault ? this : nullptr);
}

TEdit::TEdit(TForm *owner) : QLineEdit(owner->ClientArea()) {
    // Nothing typed or pasted may be cut off.
    setMaxLength(std::numeric_limits<int>::max());
    owner->Register(this);
}

void TEdit::SetBounds(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
}

TListBox::TListBox(TForm *owner) : QListWidget(owner->ClientArea()) {
    // Qt may take one row's size for all of them, so itemHeight has to be right before the first
    // ItemsAdd.
    setUniformItemSizes(true);
    owner->Register(this);
}

void TListBox::SetBounds(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
}

void TListBox::ItemsAdd(const QString &item) {
    // Made with the list as its parent, the entry is appended to it and owned by it.
    auto *entry = new QListWidgetItem(item, this);
    // The width of 0 keeps a long item from asking for more room than the list has.
    entry->setSizeHint(QSize(0, itemHeight));
}

// An index out of range gives an empty string, as does the -1 that Qt reports when no row is
// current.
QString TListBox::ItemsAt(int index) const {
    const QListWidgetItem *entry = item(index);
    return entry ? entry->text() : QString();
}

TMemo::TMemo(TForm *owner) : QPlainTextEdit(owner->ClientArea()) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // With both scroll bars off, a word longer than the line must break inside, or its end would
    // be out of reach.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next control instead of being typed into the text.
    setTabChangesFocus(true);
    owner->Register(this);
}

void TMemo::SetBounds(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
}

void TMemo::AppendText(const QString &more) {
    // Like a new text, an appended one starts a fresh undo history.
    document()->setUndoRedoEnabled(false);
    // A cursor of its own, not the widget's, so that text the user has selected is not replaced.
    // No line break is added: "ab" and then "cd" reads "abcd".
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(more);
    document()->setUndoRedoEnabled(true);
}

void TMemo::SetColor(TColor value) {
    color = value;
    QPalette shades = palette();
    const QColor shade = ColorToQColor(value);
    // All three groups get the shade, so the background stays the same when the window loses the
    // focus or the memo is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        shades.setColor(group, QPalette::Base, shade);
    setPalette(shades);
}

TImage::TImage(TForm *owner) : QLabel(owner->ClientArea()) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    owner->Register(this);
}

void TImage::SetBounds(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
}

namespace {
// Never returns, so the checks below can call it and go on as if the value were good.
[[noreturn]] void refusePicture(const QString &fileName, const QString &why) {
    throw EInvalidGraphic(QStringLiteral("Obrázek \"%1\" nelze načíst: %2").arg(fileName, why));
}

// Checks a Windows bitmap's headers before Qt decodes it, so that a damaged or
// hostile file cannot make the decoder allocate without bound.
void checkBitmapHeaders(const QString &fileName, const QByteArray &data) {
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    // 26 bytes are the file header's 14 and the smallest info header's 12; every read for that
    // header below ends within them.
    if (data.size() < 26 || bytes[0] != 'B' || bytes[1] != 'M')
        refusePicture(fileName, QStringLiteral("není to obrázek BMP"));
    const quint32 pixelOffset = qFromLittleEndian<quint32>(bytes + 10);
    const quint32 headerSize = qFromLittleEndian<quint32>(bytes + 14);
    qint64 width = 0;
    qint64 height = 0;
    int bitsPerPixel = 0;
    quint32 compression = 0;
    // The short header has unsigned 16-bit sizes and no compression field, so compression stays 0.
    if (headerSize == 12) {
        width = qFromLittleEndian<quint16>(bytes + 18);
        height = qFromLittleEndian<quint16>(bytes + 20);
        bitsPerPixel = qFromLittleEndian<quint16>(bytes + 24);
    } else if (headerSize >= 40 && data.size() >= 34) {
        width = qFromLittleEndian<qint32>(bytes + 18);
        // A negative height means that the rows run from top to bottom. It is widened to 64 bits
        // before qAbs, since the lowest 32-bit value has no positive counterpart.
        height = qAbs(qint64(qFromLittleEndian<qint32>(bytes + 22)));
        bitsPerPixel = qFromLittleEndian<quint16>(bytes + 28);
        compression = qFromLittleEndian<quint32>(bytes + 30);
    } else {
        refusePicture(fileName, QStringLiteral("poškozená hlavička"));
    }
    // Both sides fit in 32 bits, so their product cannot overflow 64 bits.
    if (width <= 0 || height <= 0 || width * height > kMaxPicturePixels)
        refusePicture(fileName,
                      QStringLiteral("nepřípustné rozměry %1 x %2").arg(width).arg(height));
    constexpr quint32 kUncompressed = 0;
    constexpr quint32 kBitFields = 3;
    // Only these two kinds have rows of a fixed length; for the others the file size cannot be
    // worked out from the dimensions.
    if (compression == kUncompressed || compression == kBitFields) {
        // Rows are padded to whole 4-byte units: 10 pixels of 24 bits are 240 bits, and (240 + 31)
        // / 32 * 4 gives 32 bytes.
        const qint64 rowBytes = ((width * bitsPerPixel + 31) / 32) * 4;
        if (bitsPerPixel <= 0 || qint64(pixelOffset) + rowBytes * height > data.size())
            refusePicture(fileName, QStringLiteral("soubor je zkrácený"));
    }
}
} // namespace

void TImage::LoadFromFile(const QString &name) {
    // Only a plain file: a pipe or a device of that name would block or never end.
    const QFileInfo info(name);
    // A missing file passes here, so that the failed open below supplies the reason.
    if (info.exists() && !info.isFile())
        refusePicture(name, QStringLiteral("není to soubor"));
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        refusePicture(name, file.errorString());
    if (file.size() > kMaxPictureFileBytes)
        refusePicture(name, QStringLiteral("soubor je příliš velký"));
    const QByteArray data = file.read(file.size());
    checkBitmapHeaders(name, data);
    QBuffer buffer;
    buffer.setData(data);
    QImageReader reader(&buffer, "bmp");
    QImage picture = reader.read();
    if (picture.isNull())
        refusePicture(name, reader.errorString());
    // Cropped to the control, not scaled, so SetBounds has to come before loading. The smaller of
    // the two sizes is taken because copy would otherwise pad the picture out with empty pixels.
    picture = picture.copy(0, 0, std::min(picture.width(), width()),
                           std::min(picture.height(), height()));
    // Reached only when every check has passed: after a refusal the former picture and file name
    // are still in place.
    setPixmap(QPixmap::fromImage(picture));
    fileName = name;
}

TMenuItem::TMenuItem(QObject *owner) : QAction(owner) {
    // Without this, macOS may move an item to the application menu on the strength of its text.
    setMenuRole(QAction::NoRole);
    connect(this, &QAction::triggered, this, [this] {
        Dispatch([this] {
            if (OnClick)
                OnClick(this);
        });
    });
}

void TMenuItem::Add(TMenuItem *item) {
    // The submenu is made with the first child and takes its title from the text at that moment;
    // an item without children stays a plain action.
    if (!subMenu) {
        subMenu = new QMenu();
        subMenu->setTitle(text());
        setMenu(subMenu);
        // A QAction does not own its menu.
        connect(this, &QObject::destroyed, subMenu, &QObject::deleteLater);
    }
    subMenu->addAction(item);
}

TMainMenu::TMainMenu(TForm *owner) : QMenuBar(owner) {
    setFixedHeight(kMenuBarHeight);
}

// ---- form ----

TForm::TForm() : client(new QWidget(this)) {
    // The controls' parent is this inner widget, so their coordinates start below the menu bar.
    // The form owns it.
    setCentralWidget(client);
    setAttribute(Qt::WA_QuitOnClose, true);
}

TForm::~TForm() {
    // A form deleted by someone else must leave the application's list, or DestroyForms would
    // delete it again.
    Application->Forget(this);
}

void TForm::SetBounds(int left, int top, int width, int height) {
    move(left, top);
    // An outer size of 408 x 327 gives 408 - 8 = 400 by 327 - 8 - 19 = 300.
    resize(width - 2 * kFrameBorder, height - 2 * kFrameBorder - kCaptionHeight);
}

void TForm::SetColor(TColor value) {
    color = value;
    QPalette shades = palette();
    shades.setColor(QPalette::Window, ColorToQColor(value));
    setPalette(shades);
}

void TForm::SetMenu(TMainMenu *menu) {
    setMenuBar(menu);
}

void TForm::SetTabOrder(const std::vector<QWidget *> &controls) {
    // The list is kept for FocusFirst; the controls in it are not owned through it.
    tabOrder = controls;
    for (size_t i = 1; i < controls.size(); ++i)
        QWidget::setTabOrder(controls[i - 1], controls[i]);
}

void TForm::FocusFirst() {
    for (QWidget *control : tabOrder) {
        // Passes over disabled controls and those that Tab does not reach, such as labels. If none
        // is left, the focus stays as it is.
        if (control->isEnabled() && (control->focusPolicy() & Qt::TabFocus)) {
            control->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

// Apart from the constructor, so that OnCreate can be bound first. A failure in it is shown and
// the caller carries on.
void TForm::DoCreate() {
    Dispatch([this] {
        if (OnCreate)
            OnCreate(this);
    });
}

void TForm::Register(QWidget *control) {
    // Qt sends a key press to the focused control first, so the form can only take Enter ahead of
    // it by filtering each one.
    control->installEventFilter(this);
}

bool TForm::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Enter on the keypad carries the keypad modifier, which must not count; Shift+Enter and the
    // like are left to the control.
    const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!enter || !plain)
        return QMainWindow::eventFilter(watched, event);
    // Enter is a line break in a memo, presses a focused button, and otherwise
    // presses the form's default button, as in a dialog.
    if (qobject_cast<QPlainTextEdit *>(watched))
        return false;
    if (auto *button = dynamic_cast<TButton *>(watched)) {
        button->click();
        return true;
    }
    // With no default button, or a disabled one, the key goes on to the control as usual.
    if (defaultButton && defaultButton->isEnabled()) {
        defaultButton->click();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// Closing does not delete the form: it stays in the application's list until DestroyForms. Only
// the main form ends the message loop.
void TForm::closeEvent(QCloseEvent *event) {
    event->accept();
    if (Application->MainForm() == this)
        QCoreApplication::quit();
}

// ---- application ----

namespace {
// A message box that sits in the middle of the screen once it has its size,
// whatever Qt's guess from the other windows would be.
class CentredBox : public QMessageBox {
public:
    CentredBox(Icon icon, const QString &caption, const QString &text)
        : QMessageBox(icon, caption, text) {
        addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    }

protected:
    void showEvent(QShowEvent *event) override {
        QMessageBox::showEvent(event);
        const QScreen *screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        // The frame, borders and caption included, is what gets centred; move takes the frame's
        // corner too.
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
};
} // namespace

TApplication::~TApplication() {
    // Finds nothing left after Run. Otherwise the forms go here, before the members, and so before
    // the QApplication that qtApp owns.
    DestroyForms();
}

void TApplication::Initialize(int &argc, char **argv) {
    // An application object made elsewhere is used as it is; qtApp then stays empty and Run does
    // not destroy that object.
    if (QCoreApplication::instance())
        return;
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Without a desktop Qt would abort with several lines; one says it all.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fprintf(stderr,
                     "%s: needs a graphical desktop, and neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set\n",
                     argc > 0 ? argv[0] : "lcdrx");
        std::exit(EXIT_FAILURE);
    }
#endif
    // Qt keeps the reference to argc and the pointer argv, so both must outlive the application
    // object.
    qtApp = std::make_unique<QApplication>(argc, argv);
}

// The form must come from new, since DestroyForms deletes it.
void TApplication::Adopt(TForm *form) {
    forms.push_back(form);
    if (!mainForm)
        mainForm = form;
}

#ifdef Q_OS_UNIX
namespace {
// A signal that asks the program to end (kill, logout, Ctrl+C) ends the
// message loop, so that the window is destroyed and its port released, lock
// file and all; then the signal is raised again for whoever is waiting.
int signalPipe[2] = {-1, -1};
// The type that a signal handler may write to; 0 means that no signal has come.
volatile std::sig_atomic_t endingSignal = 0;
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Qt must not be called from a signal handler, but write may be: the byte wakes the message loop,
// which does the rest.
void onEndingSignal(int number) {
    endingSignal = number;
    const char byte = 1;
    [[maybe_unused]] const auto ignored = ::write(signalPipe[1], &byte, 1);
}

std::unique_ptr<QSocketNotifier> catchEndingSignals() {
    // Non-blocking at both ends: a full pipe cannot stall the handler, and the draining loop stops
    // once the pipe is empty. If no pipe can be made, the signals keep their former action.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kEndingSignals)
        ::sigaction(number, &action, nullptr);
    auto notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
        char drained[16];
        while (::read(signalPipe[0], drained, sizeof drained) > 0) {
        }
        QCoreApplication::quit();
    });
    return notifier;
}

void endAsSignalled() {
    // The default action must be back before the raise, or the handler would merely note the
    // signal again. The parent process then sees an end by signal, not an exit status.
    for (int number : kEndingSignals)
        std::signal(number, SIG_DFL);
    if (endingSignal)
        std::raise(endingSignal);
}
} // namespace
#endif

int TApplication::Run() {
    if (!mainForm)
        return 0;
#ifdef Q_OS_UNIX
    // In place before the window is shown, and kept until Run returns.
    const auto signalWatch = catchEndingSignals();
#endif
    mainForm->FocusFirst();
    mainForm->show();
    const int result = QApplication::exec();
    DestroyForms();
    // Qt is taken down before main returns, never from an exit handler.
    qtApp.reset();
#ifdef Q_OS_UNIX
    endAsSignalled();
#endif
    return result;
}

void TApplication::DestroyForms() {
    std::vector<TForm *> doomed;
    // Each form's destructor calls Forget, which changes the list; taking the list away first
    // keeps the loop's iterators valid. A second call finds it empty.
    doomed.swap(forms);
    mainForm = nullptr;
    // Last adopted, first deleted, so the form adopted first goes last.
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
        delete *it;
}

void TApplication::Forget(TForm *form) {
    // Does nothing for a form that is not in the list, as happens during DestroyForms.
    forms.erase(std::remove(forms.begin(), forms.end(), form), forms.end());
    if (mainForm == form)
        mainForm = nullptr;
}

void TApplication::ShowException(const std::exception &error) {
    // The program's own exceptions carry their text as a QString; for others the bytes of what()
    // are read in the local encoding.
    const auto *own = dynamic_cast<const Exception *>(&error);
    CentredBox box(QMessageBox::Critical, Title,
                   own ? own->Message : QString::fromLocal8Bit(error.what()));
    box.exec();
}

// The flags are ignored: OK is the only button, so the answer is 1 however the box is closed.
int TApplication::MessageBox(const QString &text, const QString &caption, TMsgDlgFlags) {
    CentredBox box(QMessageBox::NoIcon, caption, text);
    box.exec();
    return 1;
}
