// The other end of the channel tests: owns a bus name, passes its messages in order,
// reports "passed" and stays on the bus until it is ended.
#include "tessra/ipc/Wormhole.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6 || args.size() % 2 != 0) {
        std::fprintf(stderr, "usage: wormhole_peer <bus name> <group> <folder> (<identifier> <payload>)...\n");
        return 2;
    }
    if (!QDBusConnection::sessionBus().registerService(args.at(1))) {
        std::fprintf(stderr, "cannot own %s\n", qPrintable(args.at(1)));
        return 3;
    }
    tessra::ipc::Wormhole wormhole(args.at(2), args.at(3), {});
    for (qsizetype i = 4; i + 1 < args.size(); i += 2) {
        if (!wormhole.passMessage(args.at(i), args.at(i + 1).toUtf8())) {
            std::fprintf(stderr, "cannot pass the message %s\n", qPrintable(args.at(i)));
            return 4;
        }
    }
    std::printf("passed\n");
    std::fflush(stdout);
    return app.exec();
}
