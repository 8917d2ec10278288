// Stands in for the classic client when the extension starts it by its URL
// scheme: records the URL it got, owns the client's bus name and says
// "appLaunched" through the channel, then stays until it is ended. The
// programs count it as the client when TESSRA_CLASSIC_CLIENT names it.
//   classic_client_stand_in <group> <record file> <url>
#include <tessra/foundation/KeyedArchive.h>
#include <tessra/ipc/Wormhole.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: classic_client_stand_in <group> <record file> <url>\n");
        return 2;
    }
    // The name first: a test that sees the record must find the name owned,
    // or it cannot end this stand-in. One that finds the name taken (by a
    // stranger a test put there) records its launch all the same and ends.
    const bool owned = QDBusConnection::sessionBus().registerService(QStringLiteral("com.harrowfield.TessraOSX"));
    QFile record(args.at(2));
    if (!record.open(QIODevice::Append) || record.write(args.at(3).toUtf8() + '\n') < 0) {
        return 3;
    }
    record.close();
    if (!owned) {
        std::fprintf(stderr, "cannot own the client's name\n");
        return 4;
    }
    tessra::ipc::Wormhole wormhole(args.at(1), QStringLiteral("wormhole"), {});
    const QByteArray launched = tessra::foundation::KeyedArchiver::archiveValue(tessra::foundation::Value::boolean(true));
    if (!wormhole.passMessage(QStringLiteral("appLaunched"), launched)) {
        return 5;
    }
    // Never outlive the test that started it by much.
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    return app.exec();
}
