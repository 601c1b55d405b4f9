/*
 * A 5 ms timer polls for a visible modal QMessageBox, copies what it shows into a list and clicks
 * its first button, so that a test can call code that blocks in a box and read the record
 * afterwards. The ticks arrive through the box's own event loop. Separately, a temporary folder
 * seeded with lamp pictures stands in as the working directory of the whole process.
 */
#include "Boxes.h"

#include "Forms.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>

BoxAnswerer::BoxAnswerer() {
    connect(&timer, &QTimer::timeout, this, &BoxAnswerer::Answer);
    timer.start(5);
}

QStringList BoxAnswerer::Texts() const {
    QStringList texts;
    for (const ShownBox &box : boxes)
        texts << box.text;
    return texts;
}

void BoxAnswerer::Answer() {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    ShownBox seen;
    seen.caption = box->windowTitle();
    seen.text = box->text();
    seen.informative = box->informativeText();
    seen.icon = box->icon();
    for (QAbstractButton *button : box->buttons())
        seen.buttons << button->text();
    seen.frame = box->frameGeometry();
    seen.screen = box->screen()->availableGeometry();
    seen.mainWindowVisible = Application->MainForm() && Application->MainForm()->isVisible();
    // Recorded before the click, because the click closes the box and lets the blocked caller go
    // on, perhaps to read this list.
    boxes << seen;
    box->buttons().value(0)->click();
}

struct LampDir::Impl {
    QTemporaryDir dir;
};

QByteArray ShippedLamp(const QString &name) {
    QFile file(QStringLiteral(LCDRX_LAMP_DIR "/") + name);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

LampDir::LampDir(bool withGreen, bool withRed) : previous(QDir::currentPath()), impl(new Impl) {
    if (withGreen)
        Write(QStringLiteral("green.bmp"), ShippedLamp(QStringLiteral("green.bmp")));
    if (withRed)
        Write(QStringLiteral("red.bmp"), ShippedLamp(QStringLiteral("red.bmp")));
    QDir::setCurrent(impl->dir.path());
}

LampDir::~LampDir() {
    // Leaves the folder before deleting it, so that the process never stands in a removed working
    // directory.
    QDir::setCurrent(previous);
    delete impl;
}

QString LampDir::Path() const {
    return impl->dir.path();
}

void LampDir::Write(const QString &name, const QByteArray &content) {
    QFile file(impl->dir.filePath(name));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
}

void LampDir::Remove(const QString &name) {
    QFile::remove(impl->dir.filePath(name));
}
