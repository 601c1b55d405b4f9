// The panel drawn with ANSI colours for a terminal.
#pragma once

#include "Panel.h"

#include <QStringList>

// The panel in its frame and, under it, the backlight and the latest bytes in
// hex: one string per line, without line ends.
QStringList TerminalPanel(const Panel &panel);

// The bytes as the hex strip shows them: "48 6F 00".
QString HexBytes(const QByteArray &bytes);
