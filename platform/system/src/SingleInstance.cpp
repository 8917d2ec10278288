/*
 * Makes one process the holder of a bus name and lets other processes hand their work to it.
 * claim() registers three methods on an object whose path derives from the name, then publishes
 * it; incoming calls come out as Qt signals. The static forward functions are the other side: each
 * makes a blocking call through callAndWait() and returns its status. A false from claim() means
 * the name is already taken, which is the case the forward functions serve.
 */
#include "tessra/system/SingleInstance.h"

#include <tessra/ipc/BusClient.h>

#include <QEventLoop>
#include <QVariantMap>

#include <optional>

namespace tessra::system {
namespace {

// Turns the asynchronous client call into a blocking one by running a local event loop until the
// answer arrives. Other events are handled meanwhile, so callers must expect reentrancy. The
// reply's values are dropped; only success or the error comes back.
ipc::IpcStatus callAndWait(const QString& name, const QString& path, const QString& interfaceName,
    const QString& method, const QVariantList& arguments, const QDBusConnection& connection,
    std::chrono::milliseconds timeout)
{
    const ipc::BusClient client(connection, name, path, interfaceName);
    QObject context;
    QEventLoop loop;
    std::optional<ipc::IpcStatus> outcome;
    client.call(method, arguments, timeout, &context, [&](const ipc::IpcResult<QVariantList>& answer) {
        if (answer) {
            outcome = ipc::IpcDone {};
        } else {
            outcome = answer.error();
        }
        loop.quit();
    });
    // The callback may already have run inside call(). Its quit() then had no loop to stop, and
    // exec() would wait for an answer that has come and gone.
    if (!outcome) {
        loop.exec();
    }
    return *outcome;
}

} // namespace

SingleInstance::SingleInstance(QString name, QDBusConnection connection, QObject* parent)
    : QObject(parent)
    , name_(std::move(name))
    , connection_(std::move(connection))
{
}

SingleInstance::~SingleInstance() = default;

// For example, com.example.App gives /com/example/App. claim() and the forward functions must
// derive the same path, or calls miss the object.
QString SingleInstance::objectPath(const QString& name)
{
    return QLatin1Char('/') + QString(name).replace(QLatin1Char('.'), QLatin1Char('/'));
}

ipc::IpcResult<bool> SingleInstance::claim()
{
    if (service_) {
        return true;
    }
    auto service = std::make_unique<ipc::BusService>(connection_, objectPath(name_), applicationInterface);
    service->addMethod(
        QStringLiteral("Activate"), QStringLiteral("a{sv}"), QString(),
        [this](const ipc::BusRequest& request) {
            // Replying before the signal lets the waiting process go on without sitting through
            // the slots that run here.
            request.reply();
            Q_EMIT activateRequested();
        },
        { QStringLiteral("platform_data") });
    service->addMethod(
        QStringLiteral("Open"), QStringLiteral("asa{sv}"), QString(),
        [this](const ipc::BusRequest& request) {
            request.reply();
            Q_EMIT openRequested(request.arguments().value(0).toStringList());
        },
        { QStringLiteral("uris"), QStringLiteral("platform_data") });
    service->addMethod(
        QStringLiteral("ActivateAction"), QStringLiteral("sava{sv}"), QString(),
        [this](const ipc::BusRequest& request) {
            request.reply();
            Q_EMIT actionRequested(request.arguments().value(0).toString(), request.arguments().value(1).toList());
        },
        { QStringLiteral("action_name"), QStringLiteral("parameter"), QStringLiteral("platform_data") });
    // Restrictions go in before publish(), so that no call can arrive under the name before they
    // hold.
    if (callers_) {
        for (const QString& method : { QStringLiteral("Activate"), QStringLiteral("Open"), QStringLiteral("ActivateAction") }) {
            service->restrictToPrograms(method, *callers_);
        }
    }
    const ipc::IpcStatus published = service->publish(name_);
    if (!published) {
        // A taken name is an ordinary answer, not an error. service_ stays empty on either
        // failure, so a later claim() tries again from the start.
        if (published.error().kind == ipc::IpcErrorKind::NameTaken) {
            return false;
        }
        return published.error();
    }
    service_ = std::move(service);
    return true;
}

ipc::IpcStatus SingleInstance::forwardOpen(const QString& name, const QStringList& uris,
    const QDBusConnection& connection, std::chrono::milliseconds timeout)
{
    return callAndWait(name, objectPath(name), applicationInterface, QStringLiteral("Open"), { uris, QVariantMap() }, connection, timeout);
}

ipc::IpcStatus SingleInstance::forwardAction(
    const QString& name, const QString& action, const QDBusConnection& connection, std::chrono::milliseconds timeout)
{
    // The empty list stands in the parameter's place, so the action arrives without one.
    return callAndWait(name, objectPath(name), applicationInterface, QStringLiteral("ActivateAction"), { action, QVariantList(), QVariantMap() }, connection, timeout);
}

ipc::IpcStatus SingleInstance::forwardActivate(
    const QString& name, const QDBusConnection& connection, std::chrono::milliseconds timeout)
{
    return callAndWait(name, objectPath(name), applicationInterface, QStringLiteral("Activate"), { QVariantMap() }, connection, timeout);
}

ipc::IpcStatus SingleInstance::forwardCall(const QString& name, const QString& path, const QString& interfaceName,
    const QString& method, const QVariantList& arguments, const QDBusConnection& connection,
    std::chrono::milliseconds timeout)
{
    return callAndWait(name, path, interfaceName, method, arguments, connection, timeout);
}

} // namespace tessra::system
