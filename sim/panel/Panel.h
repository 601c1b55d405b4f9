// The display's character panel as its controller keeps it: 4 rows of 20 cells,
// a cursor and the backlight, fed with the bytes that come down the line.
#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

#include <array>

class Panel {
public:
    static constexpr int kColumns = 20;
    static constexpr int kRows = 4;
    // How many of the latest bytes LastBytes keeps.
    static constexpr int kKeptBytes = 16;
    static constexpr char kClear = 0x00;
    static constexpr char kBacklight = 0x01;
    // What a cell shows for a byte that has no character: a control byte other
    // than the two commands, or a code that Windows-1250 leaves unassigned.
    static constexpr QChar kNoGlyph = QChar(0x2592);

    Panel();
    void Feed(const QByteArray &bytes);

    QString Row(int row) const;
    QStringList Rows() const;
    bool Backlight() const { return backlight; }
    // The cell the next character goes to, counted from the top-left, row by row.
    int Cursor() const { return cursor; }
    QByteArray LastBytes() const { return lastBytes; }
    // What is wrong with the line, said under the panel; empty when nothing is.
    QString LineNote() const { return lineNote; }
    void SetLineNote(const QString &note) { lineNote = note; }
    // The character a byte shows in a cell.
    static QChar Glyph(unsigned char byte);

private:
    void Put(unsigned char byte);

    std::array<QChar, kRows * kColumns> cells;
    int cursor = 0;
    bool backlight = true;
    QByteArray lastBytes;
    QString lineNote;
};
