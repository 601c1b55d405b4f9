// The latest lines that the program said, for the terminal picture: printable
// text only, so that nothing the program writes can move the cursor or change
// the terminal under the panel.
#pragma once

#include <QByteArray>
#include <QStringList>

class SaidLines {
public:
    // How many of the latest lines are kept, and how long a line may grow.
    static constexpr int kKept = 200;
    static constexpr int kLongest = 512;

    void Add(const QByteArray &text);
    // The kept lines, the one still being written last.
    QStringList Lines() const;

private:
    void Put(char c);
    void EndLine();

    enum class Escape { None, Start, Sequence, String, StringEnd };
    QStringList lines;
    QByteArray pending;
    // A carriage return: the next character writes the line anew.
    bool returned = false;
    Escape escape = Escape::None;
};
