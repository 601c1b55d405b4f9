// A small form library over Qt Widgets: the application object, forms, the
// controls this program uses, its menu, named colours and message boxes.
#pragma once

#include "Dispatch.h"

#include <QAction>
#include <QBasicTimer>
#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QApplication;
class EndingSignals;
using TObject = QObject;
using TNotifyEvent = std::function<void(TObject *Sender)>;

// A failure of the platform. Handlers let it escape; the dispatcher reports it.
class Exception : public std::exception {
public:
    explicit Exception(QString message) : Message(std::move(message)), utf8(Message.toUtf8()) {}
    const char *what() const noexcept override { return utf8.constData(); }
    const QString Message;

private:
    const QByteArray utf8;
};

// A picture file that cannot be read or is not a Windows bitmap.
class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

// Colours as 0x00BBGGRR; the high byte marks a colour of the system's palette.
enum TColor : unsigned int {
    clBlack = 0x000000,
    clGreen = 0x008000,
    clLime = 0x00FF00,
    clWindowText = 0xFF000008,
    clBtnFace = 0xFF00000F,
};
QColor ColorToQColor(TColor color);

// Font as the designer names it: face and character height in pixels.
struct TFontSpec {
    QString Name;
    int Height;
};
QFont MakeFont(const TFontSpec &spec);

class TForm;

class TLabel : public QLabel {
public:
    explicit TLabel(TForm *owner);
    void SetBounds(int left, int top, int width, int height);
    QString Caption() const { return text(); }
    // The label sizes itself to its text and grows to the right.
    void SetCaption(const QString &caption);
};

class TButton : public QPushButton {
public:
    explicit TButton(TForm *owner);
    void SetBounds(int left, int top, int width, int height);
    void SetCaption(const QString &caption) { setText(caption); }
    QString Caption() const { return text(); }
    void SetDefault(bool isDefault);
    TNotifyEvent OnClick;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TForm *owner;
};

// The text box. Qt's line edit repaints the whole line, however long, at each
// blink of its cursor; this one draws the cursor itself and, while nothing
// else changes, blinks it over a copy of the few pixels beneath it.
class TEdit : public QLineEdit {
public:
    explicit TEdit(TForm *owner);
    void SetBounds(int left, int top, int width, int height);
    QString Text() const { return text(); }
    void SetText(const QString &value) { setText(value); }
    void SelectAll() { selectAll(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void DrawCursor(QPainter &painter, const QRect &at);
    void RestartBlink();
    QBasicTimer blink;
    bool cursorOn = false;
    bool blinking = false;  // the paint asked for is the cursor's blink
    bool rendering = false; // the pixels under the cursor are being copied
    QImage under;           // what lies under the cursor, without it
    QRect underRect;
};

class TListBox : public QListWidget {
public:
    explicit TListBox(TForm *owner);
    void SetBounds(int left, int top, int width, int height);
    void SetItemHeight(int height) { itemHeight = height; }
    void ItemsClear() { clear(); }
    void ItemsAdd(const QString &item);
    int ItemsCount() const { return count(); }
    QString ItemsAt(int index) const;

private:
    int itemHeight = 13;
};

// The mirror's box: plain text wrapped at the box's width, at a word's end or,
// for a word longer than a row, anywhere in it; Enter is a line break.
// A paragraph is held as blocks of at most kChunkRows rows, cut where a row
// ends, so that Qt lays out only the blocks in view and the one that changed:
// a send costs the same however much the box already holds, and a word of a
// megabyte costs no more than many short ones. The cuts are invisible: text,
// cursor keys, deleting and copying see one paragraph.
class TMemo : public QPlainTextEdit {
public:
    explicit TMemo(TForm *owner);
    void SetBounds(int left, int top, int width, int height);
    QString Text() const;
    void SetText(const QString &value);
    // The same as SetText(Text() + more), without laying out the whole text again.
    void AppendText(const QString &more);
    TColor Color() const { return color; }
    void SetColor(TColor value);
    void SetFont(const TFontSpec &spec);
    static constexpr int kChunkRows = 16;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    QMimeData *createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    // The text between two document positions, without the cuts.
    QString TextBetween(int from, int to) const;
    // Cuts the paragraph that `first` begins or continues anew, from `first`
    // on, stopping early at an old cut past `changedUpTo` where the rows agree.
    void Recut(QTextCursor &edit, QTextBlock first, int changedUpTo);
    void RecutFrom(QTextCursor &edit, QTextBlock block, int to);
    void RecutAll();
    // After an edit of the user's: the cuts around it as they were, then the
    // paragraph recut.
    void Changed(int position, int removed, int added);
    void Settle();
    void Settle(QTextCursor &edit, int from, int to);
    qreal RowWidth() const;

    TColor color = clWindowText;
    // Set while the box edits its own blocks, through QScopedValueRollback so
    // that such edits nest and the flag comes back whatever way they end:
    // Changed leaves them alone, for they are no edit of the user's.
    bool cutting = false;
    int pendingFrom = -1;
    int pendingTo = -1;
    qreal cutWidth = -1;
    bool sized = false;
};

// Shows a picture at its own size from its top-left corner, cut off at the
// control's size.
class TImage : public QLabel {
public:
    explicit TImage(TForm *owner);
    void SetBounds(int left, int top, int width, int height);
    // Loads a Windows bitmap file; raises EInvalidGraphic naming the file when
    // it cannot be read or is not a bitmap. The shown picture is then unchanged.
    void LoadFromFile(const QString &fileName);
    // No picture at all.
    void Clear();
    QString FileName() const { return fileName; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString fileName;
};

// A menu item: a command, or a drop-down once it has items of its own.
class TMenuItem : public QAction {
public:
    explicit TMenuItem(QObject *owner);
    void SetCaption(const QString &caption) { setText(caption); }
    QString Caption() const { return text(); }
    void Add(TMenuItem *item);
    TNotifyEvent OnClick;

private:
    QMenu *subMenu = nullptr;
};

class TMainMenu : public QMenuBar {
public:
    explicit TMainMenu(TForm *owner);
    void Add(TMenuItem *item);

protected:
    bool event(QEvent *event) override;

private:
    // The classic bar's height, or more where the style's items are taller
    // (the Windows style's are): a bar shorter than its items would hide them
    // all behind its overflow button.
    void FitHeight();
};

// A window of the program. A form knows nothing of the application: it says
// when it is closed and when it goes, and the application, which keeps the
// list of forms and knows which is the main one, listens.
class TForm : public QMainWindow {
    Q_OBJECT
public:
    TForm();
    ~TForm() override;
    // Outer bounds, frame and caption included.
    void SetBounds(int left, int top, int width, int height);
    void SetCaption(const QString &caption) { setWindowTitle(caption); }
    QString Caption() const { return windowTitle(); }
    void SetColor(TColor value);
    void SetFont(const TFontSpec &spec) { setFont(MakeFont(spec)); }
    void SetMenu(TMainMenu *menu);
    // Controls in the order that Tab walks them.
    void SetTabOrder(const std::vector<QWidget *> &controls);
    QWidget *ClientArea() const { return client; }
    TColor Color() const { return color; }
    TNotifyEvent OnCreate;
    // Runs OnCreate through the dispatcher, as the form's creation ends.
    void DoCreate();

    // While a hold lives, the form does nothing of its own accord, for work
    // that lets the event loop run (an open that waits for a network peer):
    // the handlers of its controls wait and run in order once the last hold
    // ends, and a request to close the window is carried out then, in place
    // of them.
    class THold {
    public:
        explicit THold(TForm *form);
        ~THold();
        THold(const THold &) = delete;
        THold &operator=(const THold &) = delete;

    private:
        QPointer<TForm> form;
    };
    // Runs a handler of one of the form's controls: at once, or once the form
    // is no longer held.
    void RunHandler(const std::function<void()> &handler);

    // Every control registers here, so that Enter and the default button work
    // as on a dialog.
    void Register(QWidget *control);
    void SetDefaultButton(TButton *button) { defaultButton = button; }
    TButton *DefaultButton() const { return defaultButton; }
    // Gives the focus to the first control in tab order that takes it.
    void FocusFirst();
    // Moves the window, never resizing it, as little as it takes to lie wholly
    // in the available area of its screen; a form being shown does so itself.
    void KeepOnScreen();
    void setVisible(bool visible) override;

signals:
    // The window was closed.
    void Closed();
    // The form is being destroyed: the first thing its destructor does, while
    // its controls are still there (QObject::destroyed comes after them).
    void Destroying();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void Release();
    QWidget *client;
    int holds = 0;
    std::vector<std::function<void()>> heldHandlers;
    bool closeHeld = false;
    std::vector<QWidget *> tabOrder;
    TButton *defaultButton = nullptr;
    TColor color = clBtnFace;
};

enum TMsgDlgFlags : unsigned int { MB_OK = 0 };

class TApplication {
public:
    TApplication() = default;
    TApplication(const TApplication &) = delete;
    TApplication &operator=(const TApplication &) = delete;
    ~TApplication();
    // Sets up the windowing system; before anything else. False where there is
    // no desktop to show a window on; the line that says so has been printed.
    bool Initialize(int &argc, char **argv);
    // One line on standard error for whoever started the program from a
    // terminal, after the program's name: "lcdrx: LINE".
    void Report(const QString &line);
    QString Title;
    // Creates a form; the first one created is the main form. The reference is
    // set before the form's create handler runs. The application keeps the
    // list of forms; closing the main one ends the message loop.
    template <class F, class... Arguments>
    void CreateForm(F *&reference, Arguments &&...arguments) {
        auto *form = new F(std::forward<Arguments>(arguments)...);
        reference = form;
        Adopt(form);
        form->DoCreate();
    }
    // Shows the main form and runs the message loop until it is closed; then
    // destroys the forms.
    int Run();
    // The standard error box: the error's message under the title, one "OK".
    void ShowException(const std::exception &error);
    // A modal box centred on the screen, with the given caption, no icon and
    // one "OK" button; `reason`, when given, stands under the text.
    int MessageBox(const QString &text, const QString &caption, TMsgDlgFlags flags = MB_OK,
                   const QString &reason = QString());
    TForm *MainForm() const { return mainForm; }
    // Destroys every form; the forms release what they own.
    void DestroyForms();

private:
    // Takes the form into the list and listens to it.
    void Adopt(TForm *form);
    // A form that is destroyed leaves the application's list.
    void Forget(TForm *form);
    void ListenForEndingSignals();
    std::unique_ptr<QApplication> qtApp;
    QString programName; // as the program was started, from Initialize on
    // From Initialize on where the program catches them from its start (so
    // that one while a box waits at start still closes the window and its
    // port), else from Run on.
    std::unique_ptr<EndingSignals> endingSignals;
    std::vector<TForm *> forms;
    TForm *mainForm = nullptr;
};

extern TApplication *Application;

// Where Qt's own translations are looked for: Qt's translations folder, then a
// "translations" folder beside the program.
QStringList QtTranslationFolders();
// Loads Qt's own texts for the user's locale (QLocale()) from the first of
// `folders` that has them, in place of any loaded before; the file loaded, or
// empty when none has the locale's language. Initialize does so.
QString LoadQtTranslations(const QStringList &folders = QtTranslationFolders());
