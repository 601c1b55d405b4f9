// A line of standard input as text (script mode's --send -).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// On Windows: UTF-8 where the line is valid UTF-8 (a byte order mark at its
// start skipped), else the console's input code page when standard input is
// a console, else the ANSI code page. On POSIX: the locale's encoding, as the
// terminal and the files of the system write it.
QString InputLineText(const QByteArray &line);

// The line as UTF-8, a byte order mark at its start skipped; nothing where it
// is not valid UTF-8 throughout (a stray byte, a sequence cut short, an
// overlong form, a surrogate).
std::optional<QString> StrictUtf8(QByteArrayView line);
