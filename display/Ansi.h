// The display's character set: Windows-1250, one byte per character.
#pragma once

#include <QByteArray>
#include <QString>

// A character that Windows-1250 lacks, and every control character, becomes
// "?": a text carries no command.
QByteArray TextToAnsi(const QString &text);
QString AnsiToText(const QByteArray &bytes);
