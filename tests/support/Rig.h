// The window started as the program starts it, with COM1 and COM2 as
// pseudo-terminals (or absent), the lamp pictures in its working directory and
// every message box answered.
#pragma once

#include "WindowFacts.h"
#include "app/Unit1.h"
#include "support/Boxes.h"
#include "support/Pty.h"

struct Rig {
    explicit Rig(bool com1Present = true, bool com2Present = true) {
        devices.Name(pnCOM1, com1Present ? com1.Path() : QStringLiteral("/dev/absent-com1"));
        devices.Name(pnCOM2, com2Present ? com2.Path() : QStringLiteral("/dev/absent-com2"));
        Application->Title = WindowFacts::kAppTitle;
    }
    ~Rig() { Application->DestroyForms(); }
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;
    TForm1 *Start() {
        Application->CreateForm(Form1, devices);
        return Form1;
    }
    // Whether another instance could open the port now, that is, nobody holds it.
    bool IsFree(TComPortNumber number) const {
        TCommPortDriver probe(nullptr, devices);
        probe.ComPort = number;
        return probe.Open();
    }
    Pty com1, com2;
    // What COM1 and COM2 stand for in the window that Start makes.
    TPortDevices devices;
    LampDir lamps;
    BoxAnswerer boxes;
};
