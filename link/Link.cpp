// The display link: opening a port, going offline, and what the display sends.
#include "app/Unit1.h"

void TForm1::OpenLink(TComPortNumber number, const QString &portName, const QString &errorText) {
    PortDriver = new TCommPortDriver(this);
    PortDriver->ComPort = number;
    PortDriver->ComPortSpeed = br9600;
    PortDriver->ComPortDataBits = db8BITS;
    PortDriver->ComPortStopBits = sb1BITS;
    PortDriver->ComPortParity = ptNONE;
    PortDriver->OnReceiveData = [this](TObject *sender, const void *data, unsigned size) {
        PortDriverReceiveData(sender, data, size);
    };
    PortDriver->OnLinkLost = [this](TObject *sender) { PortDriverLinkLost(sender); };
    PortDriver->Open();
    if (PortDriver->IsOpen()) {
        Image1->LoadFromFile(QStringLiteral("green.bmp"));
        Label5->SetCaption(QStringLiteral("online"));
    } else {
        Application->MessageBox(errorText, Application->Title, MB_OK);
        Image1->LoadFromFile(QStringLiteral("red.bmp"));
        Label5->SetCaption(QStringLiteral("offline"));
    }
    Label6->SetCaption(portName);
}

void TForm1::Com11Click(TObject *) {
    PortDriver->Close();
    delete PortDriver;
    PortDriver = nullptr;
    OpenLink(pnCOM1, QStringLiteral("COM1"), QStringLiteral("Chyba inicializace portu Com 1"));
}

void TForm1::Com21Click(TObject *) {
    PortDriver->Close();
    delete PortDriver;
    PortDriver = nullptr;
    OpenLink(pnCOM2, QStringLiteral("COM2"), QStringLiteral("Chyba inicializace portu Com 2"));
}

void TForm1::Offline1Click(TObject *) {
    PortDriver->Close();
    ShowOffline();
}

void TForm1::ShowOffline() {
    Image1->LoadFromFile(QStringLiteral("red.bmp"));
    Label5->SetCaption(QStringLiteral("offline"));
}

// A pulled adapter or a vanished device: the link has closed its port; the
// window says offline and keeps the port label, as going offline does.
void TForm1::PortDriverLinkLost(TObject *) {
    ShowOffline();
}

void TForm1::PortDriverReceiveData(TObject *, const void *DataPtr, unsigned DataSize) {
    const auto *bytes = static_cast<const unsigned char *>(DataPtr);
    for (unsigned i = 0; i < DataSize; ++i)
        ReceiveByte(bytes[i]);
}

// The display sends nothing that the program uses.
void TForm1::ReceiveByte(unsigned char) {}
