// The display's three commands and the window's picture of the display.
#include "Ansi.h"
#include "Display.h"
#include "Unit1.h"

void TForm1::Button1Click(TObject *) {
    const QByteArray bytes = TextToAnsi(Edit1->Text());
    PortDriver->SendString(bytes);
    ListBox1->ItemsClear();
    if (!bytes.isEmpty())
        ListBox1->ItemsAdd(QString::number(static_cast<unsigned char>(bytes.front())));
    Edit1->SelectAll();
    // The mirror shows what went out, so a character that the display's code
    // page lacks shows as the "?" that was sent for it.
    Memo1->AppendText(AnsiToText(bytes));
}

void TForm1::Button2Click(TObject *) {
    PortDriver->SendByte(kClearCommand);
    Memo1->SetText(QString());
}

void TForm1::Button3Click(TObject *) {
    PortDriver->SendByte(kBacklightCommand);
    Memo1->SetColor(Memo1->Color() == clLime ? clGreen : clLime);
}
