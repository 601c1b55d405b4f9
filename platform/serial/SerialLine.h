// SerialLine: the display on a serial device, over QSerialPort, held for this
// program alone (PortLock) and polled by a timer on the GUI thread.
#pragma once

#include "Line.h"

#include <QSerialPort>
#include <QTimer>

#include <memory>

class PortLock;

// The line as the device is opened with it.
struct SerialSettings {
    QSerialPort::BaudRate baudRate = QSerialPort::Baud9600;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::FlowControl flowControl = QSerialPort::NoFlowControl;
    bool dtrOnOpen = false;
    unsigned blockSize = 2048;    // largest block handed to OnReceived
    unsigned pollingDelayMs = 50; // from the first byte that arrives to its poll
};

class SerialLine : public Line {
public:
    SerialLine(QObject *owner, const SerialSettings &settings);
    ~SerialLine() override;

    // Resolves `device` (one device is one port whatever name reached it),
    // takes it by every convention of exclusive use, then opens it. Nothing
    // here waits: the timeout is for lines that do.
    bool Open(const QString &device, int timeoutMs) override;
    bool IsOpen() const override { return port != nullptr; }
    void Close() override;
    bool Send(const QByteArray &bytes, int timeoutMs) override;
    // Until the terminal's (or the driver's) output queue is empty.
    bool Drain(int timeoutMs) override;

private:
    void ArmPoll();
    void Poll();
    void OnPortError(int error);
    bool DeviceGone(int error) const;
    // What the system still holds to send on an open device: true once none.
    // `stop`, when set, is asked between looks.
    static bool DrainDevice(QSerialPort &device, int timeoutMs, const std::function<bool()> &stop);
    void Lose();

    const SerialSettings settings;
    QSerialPort *port = nullptr;
    std::unique_ptr<PortLock> lock;
    QTimer poll;
    bool lossPending = false;
};
