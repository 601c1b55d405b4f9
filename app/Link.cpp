// The display link: opening a port, going offline, and what the display sends.
#include "Display.h"
#include "Unit1.h"

#include "EndingSignals.h"

#include <exception>

namespace {
// The error box of a port of the "Port" menu that cannot be opened.
constexpr const char *kPortErrors[] = {
    "Chyba inicializace portu Com 1",
    "Chyba inicializace portu Com 2",
};

// The lamp says in words what it shows, "online, COM1", for screen readers.
void nameLamp(TImage *lamp, const TLabel *state, const TLabel *port) {
    QStringList words;
    for (const TLabel *label : {state, port})
        if (!label->Caption().isEmpty())
            words << label->Caption();
    lamp->setAccessibleName(words.join(QLatin1String(", ")));
}
} // namespace

void TForm1::OpenLink(TComPortNumber number) {
    // An open that waits for a server lets the event loop run: clicks and a
    // request to close the window wait for its outcome, and are then carried out.
    const THold hold(this);
    const bool wasOpen = PortDriver && PortDriver->IsOpen();
    if (PortDriver) {
        PortDriver->Close();
        delete PortDriver;
        PortDriver = nullptr;
    }
    PortDriver = new TCommPortDriver(this, Devices);
    PortDriver->ComPort = number;
    SetDisplayLine(*PortDriver);
    // Called from the link's own timer: through the dispatcher, as every handler.
    PortDriver->OnReceiveData = [this](TObject *sender, const void *data, unsigned size) {
        Dispatch([&] { PortDriverReceiveData(sender, data, size); });
    };
    PortDriver->OnLinkLost = [this](TObject *sender) {
        Dispatch([&] { PortDriverLinkLost(sender); });
    };
    // While it waits the window shows what is true: no link is open. The port
    // label stays the one chosen before until the outcome is known.
    if (wasOpen && PortDriver->OpenWaits())
        ShowWaiting();
    PortDriver->Open();
    ShowOpened(number);
}

void TForm1::ShowOpened(TComPortNumber number) {
    // A lamp picture that cannot be read is told by its box once both labels
    // say what is true: the port is open (or not) whatever the picture.
    std::exception_ptr lampFailure;
    const auto showLamp = [&](const char *file) {
        try {
            Image1->LoadFromFile(LampFile(QString::fromLatin1(file)));
        } catch (const EInvalidGraphic &) {
            Image1->Clear();
            lampFailure = std::current_exception();
        }
    };
    if (PortDriver->IsOpen()) {
        if (!PortDriver->LastNotice().isEmpty())
            Application->Report(PortDriver->LastNotice());
        showLamp("green.bmp");
        Label5->SetCaption(QStringLiteral("online"));
    } else {
        if (!EndingSignals::Last()) {
            // The box says which port, and under it which device and why:
            // started from a menu, nobody sees standard error. (Asked to end
            // while it connected, nothing failed, and no box waits.)
            const QString reason = PortDriver->LastError();
            Application->Report(reason);
            Application->MessageBox(QString::fromUtf8(kPortErrors[number]), Application->Title,
                                    MB_OK, reason);
        }
        showLamp("red.bmp");
        Label5->SetCaption(QStringLiteral("offline"));
    }
    Label6->SetCaption(PortName(number));
    nameLamp(Image1, Label5, Label6);
    // The window names ports only; the device behind one shows on pointing at it.
    const QString device = Devices.Hint(number);
    Label6->setToolTip(device);
    Image1->setToolTip(device);
    if (lampFailure)
        std::rethrow_exception(lampFailure);
}

void TForm1::Com11Click(TObject *) {
    OpenLink(pnCOM1);
}

void TForm1::Com21Click(TObject *) {
    OpenLink(pnCOM2);
}

void TForm1::Offline1Click(TObject *) {
    PortDriver->Close();
    ShowOffline();
}

// The old link is closed and the new one not yet open. A lamp picture that
// cannot be read is told once the outcome is known, not now, so that the open
// goes ahead; meanwhile the lamp shows nothing rather than a green that lies.
void TForm1::ShowWaiting() {
    try {
        Image1->LoadFromFile(LampFile(QStringLiteral("red.bmp")));
    } catch (const EInvalidGraphic &) {
        Image1->Clear();
    }
    Label5->SetCaption(QStringLiteral("offline"));
    nameLamp(Image1, Label5, Label6);
}

// The port label and its device stay: they name the port chosen last.
void TForm1::ShowOffline() {
    Image1->LoadFromFile(LampFile(QStringLiteral("red.bmp")));
    Label5->SetCaption(QStringLiteral("offline"));
    nameLamp(Image1, Label5, Label6);
}

// A pulled adapter or a vanished device: the link has closed its port; the
// window says offline and keeps the port label, as going offline does.
void TForm1::PortDriverLinkLost(TObject *) {
    // A device server's port says why it went, for whoever started the program.
    if (!PortDriver->LastError().isEmpty())
        Application->Report(PortDriver->LastError());
    ShowOffline();
}

void TForm1::PortDriverReceiveData(TObject *, const void *DataPtr, unsigned DataSize) {
    const auto *bytes = static_cast<const unsigned char *>(DataPtr);
    for (unsigned i = 0; i < DataSize; ++i)
        ReceiveByte(bytes[i]);
}

// The display sends nothing that the program uses.
void TForm1::ReceiveByte(unsigned char) {}
