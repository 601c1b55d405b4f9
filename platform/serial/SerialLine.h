// SerialLine: the display on a serial device, held for this program alone
// (PortLock) and read on the GUI thread. On Unix the line is our own
// descriptor, read as bytes arrive (a QSocketNotifier); on Windows it is Qt
// Serial Port's.
#pragma once

#include "Line.h"

#include <QTimer>

#include <memory>

class SerialLine : public Line {
public:
    explicit SerialLine(QObject *owner);
    ~SerialLine() override;

    // Resolves `device` (one device is one port whatever name reached it),
    // takes it by every convention of exclusive use, then sets it up with
    // `settings`, the modem lines as they say. Nothing here waits;
    // `timeoutMs` bounds the drain at Close.
    bool Open(const QString &device, const LineSettings &settings, int timeoutMs) override;
    bool IsOpen() const override;
    // Lets what the system still holds go out on the wire first, for at most
    // the open's timeoutMs (what is left then is discarded), then puts back
    // the line's settings as the open found them and lets the device go.
    void Close() override;
    bool Send(const QByteArray &bytes, int timeoutMs, const StopAsked &stop) override;
    // Until the system's output queue is empty and the transmitter has sent
    // its last bit (the UART's FIFO, a USB adapter's own buffer), as far as
    // the driver tells; what is left at the limit or at a stop is discarded.
    bool Drain(int timeoutMs, const StopAsked &stop) override;

private:
    // The system's side of the open device.
    struct Device;

    void ArmPoll();
    void Poll();
    // The device is gone: the line is lost, from the event loop.
    void LoseLater();
    void Lose();

    LineSettings settings;
    int closeDrainMs = 0;
    std::unique_ptr<Device> device;
    QTimer poll;
    bool lossPending = false;
};
