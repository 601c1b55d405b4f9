// Answers modal message boxes as a user would, and records what each showed.
#pragma once

#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>

struct ShownBox {
    QString caption;
    QString text;
    QString informative; // what stands under the text
    int icon = 0;        // QMessageBox::Icon
    QStringList buttons;
    QRect frame;
    QRect screen;
    bool mainWindowVisible = false;
};

class BoxAnswerer : public QObject {
public:
    BoxAnswerer();
    // The boxes shown so far, in order.
    QList<ShownBox> boxes;
    QStringList Texts() const;

private:
    void Answer();
    QTimer timer;
};

// A working directory with the lamp pictures, for as long as it lives.
class LampDir {
public:
    explicit LampDir(bool withGreen = true, bool withRed = true);
    ~LampDir();
    LampDir(const LampDir &) = delete;
    LampDir &operator=(const LampDir &) = delete;
    QString Path() const;
    void Write(const QString &name, const QByteArray &content);
    void Remove(const QString &name);

private:
    QString previous;
    struct Impl;
    Impl *impl;
};

// The lamp pictures that ship with the program.
QByteArray ShippedLamp(const QString &name);
