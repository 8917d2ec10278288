#pragma once

#include "tessra/ipc/IpcError.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <functional>

namespace tessra::ipc {

// Calls the methods of one bus service. Before each call it learns which
// connection owns the service's name and checks that it runs as the expected
// user (by default ours), then calls that connection directly, so the name
// cannot change hands in between.
class BusClient {
public:
    using ReplyHandler = std::function<void(const IpcResult<QVariantList>&)>;

    BusClient(QDBusConnection connection, QString serviceName, QString objectPath, QString interfaceName);

    void setExpectedPeerUid(uint uid);

    // Calls `method`; `done` runs exactly once in the thread of `context`, with
    // the reply's values or an error (Timeout after `timeout` in all), unless
    // `context` is destroyed first.
    void call(const QString& method, const QVariantList& arguments, std::chrono::milliseconds timeout, QObject* context,
        ReplyHandler done) const;

private:
    QDBusConnection connection_;
    QString serviceName_;
    QString objectPath_;
    QString interfaceName_;
    uint expectedUid_;
};

} // namespace tessra::ipc
