// Qt's interface list as a program of its own: prints each interface with its addresses once,
// as `orvane networks` prints the adapters, and is timed as a process beside it. Built by
// scripts/bench on its own, against qtbase5-dev.
#include <QtNetwork/QNetworkInterface>

#include <cstdio>

int main() {
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        std::printf("%s %s", i.name().toUtf8().constData(),
                    i.hardwareAddress().toUtf8().constData());
        for (const QNetworkAddressEntry& e : i.addressEntries()) {
            std::printf(" %s", e.ip().toString().toUtf8().constData());
        }
        std::printf("\n");
    }
    return 0;
}
