// The window as designed: every control at its place, the menu, the bindings.
#include "Unit1.h"

#include <QIcon>

#include <utility>

// Null until lcdrx_run_window hands it to Application->CreateForm.
TForm1 *Form1 = nullptr;

namespace {
// Each part of the window carries its designer name.
template <class Part> Part *named(Part *part, const char *name) {
    // Returns the part with its own type, so that creating, naming and storing it fit in one
    // statement.
    part->setObjectName(QLatin1String(name));
    return part;
}
} // namespace

// Builds the controls and binds their handlers, but opens no port; that is left to FormCreate.
// `Devices` is const and so must be set in the initializer list; OpenLink passes it to each new
// driver.
TForm1::TForm1(const TPortDevices &devices) : Devices(devices) {
    SetCaption(QStringLiteral("Ovládání pro displej LCDRX50714"));
    SetBounds(408, 115, 359, 282);
    SetColor(clBtnFace);
    SetFont({QStringLiteral("MS Sans Serif"), 11});
    setWindowIcon(QIcon(QStringLiteral(":/lcdrx/lcdrx.png")));

    Button1 = named(new TButton(this), "Button1");
    Button1->SetBounds(256, 24, 75, 25);
    Button1->SetCaption(QStringLiteral("Odeslat"));
    Button1->SetDefault(true);
    Button1->OnClick = [this](TObject *sender) { Button1Click(sender); };

    Edit1 = named(new TEdit(this), "Edit1");
    Edit1->SetBounds(16, 24, 225, 21);
    // A placeholder, as is the text of Memo1: FormCreate blanks both.
    Edit1->SetText(QStringLiteral("Edit1"));

    Button2 = named(new TButton(this), "Button2");
    Button2->SetBounds(256, 80, 75, 25);
    Button2->SetCaption(QStringLiteral("Smaž LCD"));
    Button2->OnClick = [this](TObject *sender) { Button2Click(sender); };

    ListBox1 = named(new TListBox(this), "ListBox1");
    ListBox1->SetBounds(16, 80, 105, 25);
    ListBox1->SetItemHeight(13);

    Button3 = named(new TButton(this), "Button3");
    Button3->SetBounds(136, 80, 107, 25);
    Button3->SetCaption(QStringLiteral("Podsvícení ON/OFF"));
    Button3->OnClick = [this](TObject *sender) { Button3Click(sender); };

    Memo1 = named(new TMemo(this), "Memo1");
    Memo1->SetBounds(16, 136, 273, 89);
    // Button3Click reads this colour as the state of the backlight picture: from lime the first
    // click gives green, the next lime again. With another colour to start from, the first click
    // would give lime.
    Memo1->SetColor(clLime);
    Memo1->SetFont({QStringLiteral("Courier New"), 21});
    Memo1->SetText(QStringLiteral("ABCDEFGHIJKLMNOPQRST\nUVWXYZ"));

    Label1 = named(new TLabel(this), "Label1");
    Label1->SetBounds(16, 8, 76, 13);
    Label1->SetCaption(QStringLiteral("Text k odeslání:"));
    Label2 = named(new TLabel(this), "Label2");
    Label2->SetBounds(16, 64, 106, 13);
    Label2->SetCaption(QStringLiteral("Odeslaný znak (ORD):"));
    Label3 = named(new TLabel(this), "Label3");
    Label3->SetBounds(16, 120, 49, 13);
    Label3->SetCaption(QStringLiteral("Stav LCD:"));

    MainMenu1 = named(new TMainMenu(this), "MainMenu1");
    Port1 = named(new TMenuItem(this), "Port1");
    Port1->SetCaption(QStringLiteral("Port"));
    Com11 = named(new TMenuItem(this), "Com11");
    Com11->SetCaption(QStringLiteral("Com 1"));
    Com11->OnClick = [this](TObject *sender) { Com11Click(sender); };
    Com21 = named(new TMenuItem(this), "Com21");
    Com21->SetCaption(QStringLiteral("Com 2"));
    Com21->OnClick = [this](TObject *sender) { Com21Click(sender); };
    Offline1 = named(new TMenuItem(this), "Offline1");
    Offline1->SetCaption(QStringLiteral("Offline"));
    Offline1->OnClick = [this](TObject *sender) { Offline1Click(sender); };
    Oaplikaci1 = named(new TMenuItem(this), "Oaplikaci1");
    Oaplikaci1->SetCaption(QStringLiteral("O aplikaci"));
    Port1->Add(Com11);
    Port1->Add(Com21);
    Port1->Add(Offline1);
    MainMenu1->Add(Port1);
    MainMenu1->Add(Oaplikaci1);
    SetMenu(MainMenu1);

    Image1 = named(new TImage(this), "Image1");
    Image1->SetBounds(304, 168, 33, 33);
    Label4 = named(new TLabel(this), "Label4");
    Label4->SetBounds(304, 144, 28, 13);
    Label4->SetCaption(QStringLiteral("status"));
    // Label5 and Label6 get no caption here; OpenLink fills them with the link's state and the
    // port's name.
    Label5 = named(new TLabel(this), "Label5");
    Label5->SetBounds(304, 200, 3, 13);
    Label6 = named(new TLabel(this), "Label6");
    Label6->SetBounds(304, 160, 3, 13);

    // Each field is named by the label over it, for screen readers (not every
    // kind of field takes its name from its buddy); the lamp is named by the
    // link (Link.cpp).
    for (const auto &[label, field] :
         {std::pair<TLabel *, QWidget *>{Label1, Edit1}, {Label2, ListBox1}, {Label3, Memo1}}) {
        label->setBuddy(field);
        field->setAccessibleName(label->Caption());
    }

    // Differs from the order of creation: ListBox1 comes before Button3 in both, but Button1 and
    // Edit1 lead, followed by Button2. A new control that takes the keyboard needs its place in
    // this list.
    SetTabOrder({Button1, Edit1, Button2, ListBox1, Button3, Memo1});
    // FormCreate uses Edit1 and Memo1 and, through OpenLink, Image1, Label5 and Label6, so all of
    // them must exist before it runs.
    OnCreate = [this](TObject *sender) { FormCreate(sender); };
}

void TForm1::FormCreate(TObject *) {
    // Creates PortDriver, which the button handlers and Offline1Click use without a null check, so
    // this has to come before any click. When the port cannot be opened the driver object still
    // exists, closed.
    OpenLink(pnCOM1);
    Edit1->SetText(QString());
    Memo1->SetText(QString());
}
