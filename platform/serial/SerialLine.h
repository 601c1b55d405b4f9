// SerialLine: the display on a serial device, over QSerialPort, held for this
// program alone (PortLock) and polled by a timer on the GUI thread.
#pragma once

#include "Line.h"

#include <QSerialPort>
#include <QTimer>

#include <memory>

class PortLock;

class SerialLine : public Line {
public:
    explicit SerialLine(QObject *owner);
    ~SerialLine() override;

    // Resolves `device` (one device is one port whatever name reached it),
    // takes it by every convention of exclusive use, then opens it. Nothing
    // here waits: the timeout is for lines that do.
    bool Open(const QString &device, const LineSettings &settings, int timeoutMs) override;
    bool IsOpen() const override { return port != nullptr; }
    void Close() override;
    bool Send(const QByteArray &bytes, int timeoutMs, const StopAsked &stop) override;
    // Until the terminal's (or the driver's) output queue is empty.
    bool Drain(int timeoutMs, const StopAsked &stop) override;

private:
    void ArmPoll();
    void Poll();
    void OnPortError(int error);
    bool DeviceGone(int error) const;
    // What the system still holds to send on an open device: true once none.
    // `stop`, when set, is asked between looks.
    static bool DrainDevice(QSerialPort &device, int timeoutMs, const StopAsked &stop);
    void Lose();

    LineSettings settings;
    QSerialPort *port = nullptr;
    std::unique_ptr<PortLock> lock;
    QTimer poll;
    bool lossPending = false;
};
