// The controls, the menu and the form: each a thin stand-in over one Qt widget.
#include "Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontInfo>
#include <QKeyEvent>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

namespace {
// A classic window frame: 4 px borders and a 19 px caption bar. The outer size
// asked for is turned into the client size that gives it.
constexpr int kFrameBorder = 4;
constexpr int kCaptionHeight = 19;
constexpr int kMenuBarHeight = 20;
} // namespace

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

QFont MakeFont(const TFontSpec &spec) {
    QFont font(spec.Name);
    font.setPixelSize(spec.Height);
    // Windows' typewriter faces: where a system lacks one (Wine, a Linux
    // without a metric clone), what stands in must be monospaced as well, or
    // a row no longer holds its designed number of characters. Most systems
    // have the face or a clone under its name, and the face asked for alone
    // costs no more than any font; only where what stands in is not
    // monospaced are the clones with Courier's widths asked for, then the
    // systems' usual monospaced faces, then whatever the system calls
    // monospace (each fallback costs the font matcher a search at start-up).
    static const QStringList typewriterFaces{QStringLiteral("Courier New"),
                                             QStringLiteral("Courier")};
    if (!typewriterFaces.contains(spec.Name, Qt::CaseInsensitive)) {
        font.setStyleHint(QFont::AnyStyle, QFont::PreferMatch);
    } else if (!QFontInfo(font).fixedPitch()) {
        font.setFamilies({spec.Name, QStringLiteral("Liberation Mono"), QStringLiteral("Cousine"),
                          QStringLiteral("Nimbus Mono PS"), QStringLiteral("DejaVu Sans Mono"),
                          QStringLiteral("Consolas"), QStringLiteral("Lucida Console")});
        font.setStyleHint(QFont::TypeWriter, QFont::PreferMatch);
        font.setFixedPitch(true);
    }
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
    if (!caption.isEmpty())
        resize(fontMetrics().horizontalAdvance(caption), height());
}

TButton::TButton(TForm *owner) : QPushButton(owner->ClientArea()), owner(owner) {
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] {
        this->owner->RunHandler([this] {
            Dispatch([this] {
                if (OnClick)
                    OnClick(this);
            });
        });
    });
    owner->Register(this);
}

void TButton::SetBounds(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
}

// The caption whole whatever the style's padding: the face is drawn as the
// style draws it, and the caption over it with room all round, centred where
// it was, so that a style or a style sheet whose margins are wider than the
// classic ones (Adwaita's) no longer cuts it off at both ends. The button
// keeps its designed size; only its margins give way.
void TButton::paintEvent(QPaintEvent *) {
    QStylePainter painter(this);
    QStyleOptionButton face;
    initStyleOption(&face);
    face.text.clear();
    painter.drawControl(QStyle::CE_PushButton, face);
    QStyleOptionButton caption;
    initStyleOption(&caption);
    const QSize room = caption.fontMetrics.size(Qt::TextShowMnemonic, caption.text);
    caption.rect.adjust(-room.width(), -room.height(), room.width(), room.height());
    painter.drawControl(QStyle::CE_PushButtonLabel, caption);
}

void TButton::SetDefault(bool isDefault) {
    setDefault(isDefault);
    // Only the default button itself may give the role up.
    if (isDefault)
        owner->SetDefaultButton(this);
    else if (owner->DefaultButton() == this)
        owner->SetDefaultButton(nullptr);
}

TListBox::TListBox(TForm *owner) : QListWidget(owner->ClientArea()) {
    setUniformItemSizes(true);
    owner->Register(this);
}

void TListBox::SetBounds(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
}

void TListBox::ItemsAdd(const QString &item) {
    auto *entry = new QListWidgetItem(item, this);
    entry->setSizeHint(QSize(0, itemHeight));
}

QString TListBox::ItemsAt(int index) const {
    const QListWidgetItem *entry = item(index);
    return entry ? entry->text() : QString();
}

TImage::TImage(TForm *owner) : QLabel(owner->ClientArea()) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    owner->Register(this);
}

void TImage::SetBounds(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
}

TMenuItem::TMenuItem(QObject *owner) : QAction(owner) {
    setMenuRole(QAction::NoRole);
    connect(this, &QAction::triggered, this, [this] {
        const auto run = [this] {
            Dispatch([this] {
                if (OnClick)
                    OnClick(this);
            });
        };
        if (auto *form = qobject_cast<TForm *>(parent()))
            form->RunHandler(run);
        else
            run();
    });
}

void TMenuItem::Add(TMenuItem *item) {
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

void TMainMenu::Add(TMenuItem *item) {
    addAction(item);
    FitHeight();
}

bool TMainMenu::event(QEvent *event) {
    const bool handled = QMenuBar::event(event);
    switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::FontChange:
        FitHeight();
        break;
    default:
        break;
    }
    return handled;
}

void TMainMenu::FitHeight() {
    const int needed = std::max(kMenuBarHeight, sizeHint().height());
    if (height() != needed || minimumHeight() != needed)
        setFixedHeight(needed);
}

// ---- form ----

TForm::TForm() : client(new QWidget(this)) {
    setCentralWidget(client);
    setAttribute(Qt::WA_QuitOnClose, true);
}

TForm::~TForm() {
    emit Destroying();
}

void TForm::SetBounds(int left, int top, int width, int height) {
    move(left, top);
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
    tabOrder = controls;
    for (size_t i = 1; i < controls.size(); ++i)
        QWidget::setTabOrder(controls[i - 1], controls[i]);
}

void TForm::FocusFirst() {
    for (QWidget *control : tabOrder) {
        if (control->isEnabled() && (control->focusPolicy() & Qt::TabFocus)) {
            control->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void TForm::DoCreate() {
    Dispatch([this] {
        if (OnCreate)
            OnCreate(this);
    });
}

void TForm::Register(QWidget *control) {
    control->installEventFilter(this);
    // The form's font is each control's own, as on a designer's form: under
    // an application style sheet Qt no longer hands a parent's font down, and
    // the controls would take the desktop's, in which the designed captions
    // no longer fit their buttons.
    if (testAttribute(Qt::WA_SetFont))
        control->setFont(font());
}

bool TForm::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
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
    if (defaultButton && defaultButton->isEnabled()) {
        defaultButton->click();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm::setVisible(bool visible) {
    // Placed before the window system has the window: a window manager then
    // frames it where it was asked to be, and nothing jumps.
    if (visible && !isVisible())
        KeepOnScreen();
    QMainWindow::setVisible(visible);
}

void TForm::KeepOnScreen() {
    QRect frame = frameGeometry();
    // Until a window manager has framed the window nobody knows its frame; the
    // classic one that the designed outer size counts stands in for it.
    if (frame.size() == size())
        frame.setSize(size() + QSize(2 * kFrameBorder, 2 * kFrameBorder + kCaptionHeight));
    const QScreen *target = QGuiApplication::screenAt(frame.center());
    if (!target)
        target = QGuiApplication::screenAt(frame.topLeft());
    if (!target)
        target = screen();
    if (!target)
        return;
    const QRect room = target->availableGeometry();
    // Moved, never resized. A frame larger than the screen keeps its top-left
    // corner on it, and so its caption bar and menu in reach.
    const int left =
        std::max(room.left(), std::min(frame.left(), room.right() + 1 - frame.width()));
    const int top = std::max(room.top(), std::min(frame.top(), room.bottom() + 1 - frame.height()));
    if (QPoint(left, top) != frame.topLeft())
        move(left, top);
}

void TForm::closeEvent(QCloseEvent *event) {
    if (holds > 0) {
        closeHeld = true;
        event->ignore();
        return;
    }
    event->accept();
    emit Closed();
}

TForm::THold::THold(TForm *form) : form(form) {
    ++form->holds;
}

TForm::THold::~THold() {
    if (form)
        form->Release();
}

void TForm::RunHandler(const std::function<void()> &handler) {
    if (holds > 0)
        heldHandlers.push_back(handler);
    else
        handler();
}

void TForm::Release() {
    if (--holds > 0)
        return;
    std::vector<std::function<void()>> waiting;
    waiting.swap(heldHandlers);
    if (closeHeld) {
        // Whoever closed the window wants none of what was clicked before.
        closeHeld = false;
        close();
        return;
    }
    QPointer<TForm> self = this;
    for (const auto &handler : waiting) {
        // Closed by one of them (after a hold of its own): the rest is for nobody.
        if (!self || !self->isVisible())
            return;
        handler();
    }
}
