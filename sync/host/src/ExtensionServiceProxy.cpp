/*
 * Calls the file-provider extension's service over D-Bus and turns the replies into typed results.
 * currentTransfers() and exportLog() both go through call(), which posts the request to the main
 * queue and passes back either the raw values or a converted error. Each method then checks the
 * shape of the reply before reading it, and an unexpected shape becomes a MalformedMessage error
 * instead of a half-filled result.
 */
#include "tessra/sync_host/ExtensionServiceProxy.h"

#include <tessra/common/CommonNotifications.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/ipc/BusClient.h>

#include <QCoreApplication>
#include <QDBusArgument>

namespace tessra::sync_host {
namespace {

// Adds 1 to the kind, so the kind with value 0 becomes code 1 and does not look like the customary
// "no error" 0. Code that maps the number back to a kind has to subtract it again.
foundation::Error proxyError(const ipc::IpcError& failure)
{
    return foundation::Error::withDescription(
        ExtensionServiceProxy::errorDomain, static_cast<qint64>(failure.kind) + 1, failure.description());
}

foundation::Error malformed(const QString& method, const QString& detail)
{
    return proxyError(ipc::IpcError { ipc::IpcErrorKind::MalformedMessage, method, detail, {} });
}

} // namespace

ExtensionServiceProxy::ExtensionServiceProxy(
    QDBusConnection connection, fileprovider::ServiceAddress address, std::chrono::milliseconds timeout)
    : connection_(std::move(connection))
    , address_(std::move(address))
    , timeout_(timeout)
{
}

// Returns null for a service name other than the extension's, so the caller must check the result
// before use.
std::shared_ptr<fileprovider::ServiceObject> ExtensionServiceProxy::make(
    const QString& serviceName, const QDBusConnection& connection, const fileprovider::ServiceAddress& address)
{
    if (serviceName != common::extensionServiceName) {
        return nullptr;
    }
    return std::make_shared<ExtensionServiceProxy>(connection, address);
}

void ExtensionServiceProxy::call(
    const QString& method, const QVariantList& arguments, std::function<void(foundation::Result<QVariantList>)> done) const
{
    // The closure copies the connection, address and timeout and does not capture this, so the
    // proxy may be destroyed while a call is still queued or waiting for its answer.
    foundation::mainQueue().post([connection = connection_, address = address_, timeout = timeout_, method, arguments,
                                     done = std::move(done)]() mutable {
        // One context per call, gone with its answer (BusClient always answers, at the latest on timeout).
        auto* context = new QObject(QCoreApplication::instance());
        const ipc::BusClient client(connection, address.busName, address.objectPath,
            common::ExtensionServiceBus::interfaceName);
        client.call(method, arguments, timeout, context,
            [context, done = std::move(done)](const ipc::IpcResult<QVariantList>& result) {
                // The answer is delivered through this context object, so it is released by the
                // event loop later and not deleted in the middle of its own callback.
                context->deleteLater();
                if (result) {
                    done(result.value());
                } else {
                    done(proxyError(result.error()));
                }
            });
    });
}

void ExtensionServiceProxy::currentTransfers(const QString& type, const QString& action,
    std::function<void(foundation::Result<std::vector<common::Transfer>>)> reply)
{
    const QString method = common::ExtensionServiceBus::currentTransfersMethod;
    call(method, { type, action }, [method, reply = std::move(reply)](foundation::Result<QVariantList> values) {
        if (!values) {
            reply(values.error());
            return;
        }
        // value(0) gives an invalid QVariant for an empty list, so it can be taken before the size
        // is checked. front() would not allow that.
        const QVariant first = values.value().value(0);
        if (values.value().size() != 1 || !first.canConvert<QDBusArgument>()) {
            reply(malformed(method, QStringLiteral("the reply is not a(ssss)")));
            return;
        }
        const QDBusArgument argument = first.value<QDBusArgument>();
        // The signature is compared before anything is extracted, because QDBusArgument reads by
        // position and does not report a wrong type as an error.
        if (argument.currentSignature() != QLatin1String("a(ssss)")) {
            reply(malformed(method, QStringLiteral("the reply is %1, not a(ssss)").arg(argument.currentSignature())));
            return;
        }
        std::vector<common::Transfer> transfers;
        argument.beginArray();
        while (!argument.atEnd()) {
            common::Transfer transfer;
            argument.beginStructure();
            // The four strings are read in the order they were sent: transfer ID, parent ID, name,
            // action. Changing this order, or the sender's, would still match a(ssss) and silently
            // mix up the fields.
            argument >> transfer.transferID >> transfer.parentID >> transfer.name >> transfer.action;
            argument.endStructure();
            transfers.push_back(std::move(transfer));
        }
        argument.endArray();
        reply(std::move(transfers));
    });
}

void ExtensionServiceProxy::exportLog(std::function<void(foundation::Result<QString>)> reply)
{
    const QString method = common::ExtensionServiceBus::exportLogMethod;
    call(method, {}, [method, reply = std::move(reply)](foundation::Result<QVariantList> values) {
        if (!values) {
            reply(values.error());
            return;
        }
        // Checks for the exact type because toString() would also convert other values; a number
        // 42, for example, would pass as the text "42". The size test comes first so that front()
        // is not called on an empty list.
        if (values.value().size() != 1 || values.value().front().metaType().id() != QMetaType::QString) {
            reply(malformed(method, QStringLiteral("the reply is not one string")));
            return;
        }
        reply(values.value().front().toString());
    });
}

} // namespace tessra::sync_host
