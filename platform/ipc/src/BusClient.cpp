/*
 * Makes a bus call in three asynchronous steps: find the unique name behind the service name,
 * fetch the user id of that connection, then send the method to that unique name. Each call is a
 * PendingBusCall with its own copy of the settings, so calls can overlap without sharing state.
 * Reply, bus error, wrong user and timeout all end in finish(), which passes on the first outcome
 * and drops later ones.
 */
#include "tessra/ipc/BusClient.h"

#include "tessra/ipc/BusPeers.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QTimer>

namespace tessra::ipc {

namespace {

// One call from start to its single answer; a child of the caller's context.
class PendingBusCall final : public QObject {
public:
    // Destroying `context` deletes this child with its timer and watchers, which drops a `done`
    // that has not run yet. A QObject must live in its parent's thread, so construct this in the
    // thread of `context`.
    PendingBusCall(QObject* context, QDBusConnection connection, QString service, QString path, QString interface,
        QString method, QVariantList arguments, uint expectedUid, std::chrono::milliseconds timeout,
        BusClient::ReplyHandler done)
        : QObject(context)
        , connection_(std::move(connection))
        , service_(std::move(service))
        , path_(std::move(path))
        , interface_(std::move(interface))
        , method_(std::move(method))
        , arguments_(std::move(arguments))
        , expectedUid_(expectedUid)
        , deadline_(timeout)
        , done_(std::move(done))
    {
        // Bounds the steps together: of 1000 ms, a name lookup of 600 ms and a user lookup of 300
        // ms leave 100 ms for the method itself.
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this, timeout] {
            finish(IpcError { IpcErrorKind::Timeout, method_,
                QStringLiteral("no answer from %1 within %2 ms").arg(service_).arg(timeout.count()), {} });
        });
        timer_.start(timeout);
    }

    void start()
    {
        BusPeers::queryNameOwner(
            connection_, service_, this,
            [this](const IpcResult<QString>& owner) {
                if (!owner) {
                    finish(renamed(owner.error()));
                    return;
                }
                // Asks about the unique name, not service_, so the user id belongs to the very
                // connection callOwner() will address.
                BusPeers::queryUnixUser(
                    connection_, owner.value(), this,
                    [this, owner = owner.value()](const IpcResult<uint>& uid) {
                        if (!uid) {
                            finish(renamed(uid.error()));
                        } else if (uid.value() != expectedUid_) {
                            finish(IpcError { IpcErrorKind::AccessDenied, method_,
                                QStringLiteral("%1 runs as another user").arg(service_), {} });
                        } else {
                            callOwner(owner);
                        }
                    },
                    remaining());
            },
            remaining());
    }

private:
    std::chrono::milliseconds remaining() const
    {
        // An expired deadline reports 0; raising it to 1 keeps the timeout given to D-Bus
        // positive.
        return std::max(std::chrono::milliseconds(1), std::chrono::milliseconds(deadline_.remainingTime()));
    }

    IpcError renamed(IpcError error) const
    {
        // The lookups report their own bus method as the operation; callers should see the method
        // they asked for. The kind and the bus error name are kept.
        error.detail = QStringLiteral("%1: %2").arg(service_, error.detail);
        error.operation = method_;
        return error;
    }

    void callOwner(const QString& owner)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(owner, path_, interface_, method_);
        call.setArguments(arguments_);
        auto* watcher
            = new QDBusPendingCallWatcher(connection_.asyncCall(call, static_cast<int>(remaining().count())), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
            const QDBusMessage reply = watcher->reply();
            if (reply.type() == QDBusMessage::ErrorMessage) {
                finish(BusPeers::errorFromBus(method_, QDBusError(reply)));
            } else {
                finish(reply.arguments());
            }
        });
    }

    void finish(const IpcResult<QVariantList>& result)
    {
        if (finished_) {
            return;
        }
        finished_ = true;
        timer_.stop();
        deleteLater();
        // The handler may destroy the context and this object with it, so it runs from a local and
        // no member is touched afterwards.
        const auto done = std::move(done_);
        done(result);
    }

    QDBusConnection connection_;
    QString service_;
    QString path_;
    QString interface_;
    QString method_;
    QVariantList arguments_;
    uint expectedUid_;
    QDeadlineTimer deadline_;
    BusClient::ReplyHandler done_;
    QTimer timer_;
    bool finished_ = false;
};

} // namespace

BusClient::BusClient(QDBusConnection connection, QString serviceName, QString objectPath, QString interfaceName)
    : connection_(std::move(connection))
    , serviceName_(std::move(serviceName))
    , objectPath_(std::move(objectPath))
    , interfaceName_(std::move(interfaceName))
    , expectedUid_(BusPeers::currentUid())
{
}

void BusClient::setExpectedPeerUid(uint uid)
{
    expectedUid_ = uid;
}

// The pending call copies what it needs, so the client may be destroyed or given another expected
// user meanwhile.
void BusClient::call(const QString& method, const QVariantList& arguments, std::chrono::milliseconds timeout,
    QObject* context, ReplyHandler done) const
{
    auto* pending = new PendingBusCall(context, connection_, serviceName_, objectPath_, interfaceName_, method,
        arguments, expectedUid_, timeout, std::move(done));
    pending->start();
}

} // namespace tessra::ipc
