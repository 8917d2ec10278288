#pragma once

#include "tessra/testing/BackgroundChild.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QString>
#include <QThread>

#include <optional>

namespace tessra::testing {

// A bus daemon of a test's own at `address` ("unix:path=..."), returned once
// it accepts connections: it prints its address when it listens, while its
// socket file shows only that it has bound (a connection in between is
// refused on a loaded machine).
inline std::optional<BackgroundChild> startBusDaemon(const QString& address, QString* error)
{
    auto daemon = BackgroundChild::start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
            QStringLiteral("--address=") + address, QStringLiteral("--print-address=1") },
        {}, QProcessEnvironment::systemEnvironment(), error);
    if (!daemon) {
        return std::nullopt;
    }
    const QDeadlineTimer deadline(60000);
    while (!daemon->output().contains(address.toUtf8())) {
        if (!daemon->isRunning() || deadline.hasExpired()) {
            *error = QStringLiteral("dbus-daemon did not listen at %1: %2")
                         .arg(address, QString::fromLocal8Bit(daemon->output()));
            return std::nullopt;
        }
        QThread::msleep(5);
    }
    return daemon;
}

} // namespace tessra::testing
