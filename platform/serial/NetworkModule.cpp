// The network part of the program, a module of its own so that only a port
// named by address loads Qt Network: the network line behind the serial
// layer's TNetworkLink.
#include "NetworkLine.h"
#include "NetworkLink.h"

namespace {
class LinkOverLine : public TNetworkLink {
public:
    LinkOverLine() {
        QObject::connect(&line, &NetworkLine::Opened, [this] {
            if (OnOpened)
                OnOpened();
        });
        QObject::connect(&line, &NetworkLine::Failed, [this](const QString &why) {
            if (OnFailed)
                OnFailed(why);
        });
        QObject::connect(&line, &NetworkLine::Received, [this](const QByteArray &bytes) {
            if (OnReceived)
                OnReceived(bytes);
        });
        QObject::connect(&line, &NetworkLine::Lost, [this](const QString &why) {
            if (OnLost)
                OnLost(why);
        });
    }
    void Open(const NetworkAddress &address, int timeoutMs) override {
        line.Open(address, timeoutMs);
    }
    bool IsOpen() const override { return line.IsOpen(); }
    void Close() override { line.Close(); }
    bool Send(const QByteArray &bytes, int timeoutMs) override {
        return line.Send(bytes, timeoutMs);
    }
    void Dispose() override {
        OnOpened = nullptr;
        OnFailed = nullptr;
        OnReceived = nullptr;
        OnLost = nullptr;
        line.Close();
        // Deleted, the line with it, once the event loop has it back.
        holder = new QObject;
        QObject::connect(holder, &QObject::destroyed, [this] { delete this; });
        holder->deleteLater();
    }

private:
    NetworkLine line;
    QObject *holder = nullptr;
};
} // namespace

extern "C" Q_DECL_EXPORT TNetworkLink *lcdrx_make_network_link() {
    return new LinkOverLine;
}
