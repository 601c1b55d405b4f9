// Script mode: the display's commands in the order given, without a window
// (lcdrx --clear --send TEXT --backlight). It needs only a QCoreApplication.
#pragma once

#include "CommPortDriver.h"
#include "InputPieces.h"

#include <QString>

#include <vector>

struct TScriptStep {
    enum TKind { Clear, Send, Backlight };
    TKind Kind = Send;
    // The text of a Send; ignored when FromInput.
    QString Text;
    // Send each line of standard input as one text, until it ends.
    bool FromInput = false;
};

// A row as long as a module has them, and then some: --width's bound.
inline constexpr int kLongestRow = 255;
inline constexpr int kDefaultRowWidth = 20;
// A day: longer than any device takes to appear.
inline constexpr int kLongestWaitSeconds = 86400;

struct TScript {
    std::vector<TScriptStep> Steps;
    TComPortNumber Port = pnCOM1;
    // Each text on a row of its own: its cells cut or padded with spaces to
    // RowWidth, so that the next text starts a row.
    bool Rows = false;
    int RowWidth = kDefaultRowWidth;
    // How long the open waits for a device that is not there yet, or a
    // device server that refuses yet; 0: it does not.
    int WaitSeconds = 0;
};

struct TScriptOutcome {
    // 0: every byte went out (a server's port: its system took them all and
    // it closed in order, or said nothing more); 1: the port could not be
    // opened, a send did not finish within the output time, or the line was
    // lost (a server's reset, or its line changed).
    int Status = 0;
    // Why not, in one line.
    QString Error;
    // What the open took over from another program, in one line, whatever
    // came of the rest (TCommPortDriver::LastNotice).
    QString Notice;
};

// Opens the port as the window does (the same line, the same locks), runs the
// steps, each one's bytes on the line (drained) before the next, and closes
// the port. An ending signal stops it between two sends, or while it waits
// for input; the port is closed all the same, and EndingSignals::Last() says
// which signal came.
TScriptOutcome RunScript(const TScript &script, const TPortDevices &devices);
