// The window: the panel as the module looks, and under it the latest bytes.
#pragma once

#include "Panel.h"

#include <QWidget>

class QLabel;

// The glass with its 20 x 4 character cells, each a grid of 5 x 8 dots.
class PanelView : public QWidget {
public:
    explicit PanelView(const Panel &panel, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const Panel &panel;
};

class PanelWindow : public QWidget {
    Q_OBJECT
public:
    PanelWindow(const Panel &panel, const QString &wiring);
    // Shows the panel as it is now.
    void Refresh();
    // Shows the window below the place where lcdrx opens its own.
    void ShowBelowLcdrx();

signals:
    void CloseRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    const Panel &panel;
    PanelView *view;
    QLabel *bytes;
    QLabel *note;
};
