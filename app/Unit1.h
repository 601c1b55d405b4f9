// The main window: the display's controls, the port menu and the status lamp.
#pragma once

#include "CommPortDriver.h"
#include "Forms.h"

class TForm1 : public TForm {
public: // the window's controls, as designed
    TButton *Button1;
    TEdit *Edit1;
    TButton *Button2;
    TListBox *ListBox1;
    TButton *Button3;
    TMemo *Memo1;
    TLabel *Label1;
    TLabel *Label2;
    TLabel *Label3;
    TMainMenu *MainMenu1;
    TMenuItem *Port1;
    TMenuItem *Com11;
    TMenuItem *Com21;
    TMenuItem *Offline1;
    TMenuItem *Oaplikaci1;
    TImage *Image1;
    TLabel *Label4;
    TLabel *Label5;
    TLabel *Label6;

    void FormCreate(TObject *Sender);
    void Button1Click(TObject *Sender);
    void Button2Click(TObject *Sender);
    void Button3Click(TObject *Sender);
    void Com11Click(TObject *Sender);
    void Com21Click(TObject *Sender);
    void Offline1Click(TObject *Sender);

private:
    // The link to the display: open or closed, never absent after start-up.
    TCommPortDriver *PortDriver = nullptr;
    // Which device COM1 and COM2 stand for, handed to each new link.
    const TPortDevices Devices;
    void PortDriverReceiveData(TObject *Sender, const void *DataPtr, unsigned DataSize);
    void ReceiveByte(unsigned char Byte);
    // The operating system says the device is gone: shown as going offline.
    void PortDriverLinkLost(TObject *Sender);
    // Closes and destroys the current link, if there is one, then creates,
    // configures and opens a new one on `number` and shows its state.
    void OpenLink(TComPortNumber number);
    // What the open came to: lamp, labels, and the box of a port that failed.
    void ShowOpened(TComPortNumber number);
    // The lamp and the state label of a closed link.
    void ShowOffline();
    // The same while an open waits for a server, whatever the lamp pictures.
    void ShowWaiting();

public:
    explicit TForm1(const TPortDevices &devices = {});
};

extern TForm1 *Form1;
