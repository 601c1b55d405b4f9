// Another program that holds a port: opens the device named on its command
// line, says "open" or "refused", and keeps it until its input closes.
#include "serial/CommPortDriver.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    TCommPortDriver::SetDeviceName(pnCOM1, QString::fromLocal8Bit(argv[1]));
    TCommPortDriver driver(nullptr);
    const bool open = driver.Open();
    std::puts(open ? "open" : "refused");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return open ? 0 : 1;
}
