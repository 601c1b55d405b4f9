// The panel drawn as text: in ANSI colours for a terminal, plain for a pipe or a
// file.
#pragma once

#include "Panel.h"

#include <QStringList>

// The panel in its frame and, under it, the backlight and the latest bytes in
// hex, and what is wrong with the line if anything is: one string per line,
// without line ends. Without `colours`, nothing but
// the characters themselves.
QStringList TerminalPanel(const Panel &panel, bool colours = true);

// The bytes as the hex strip shows them: "48 6F 00".
QString HexBytes(const QByteArray &bytes);
