#include "tessra/system/SingleInstance.h"

#include <tessra/ipc/BusClient.h>

#include <QEventLoop>

#include <optional>

namespace tessra::system {

SingleInstance::SingleInstance(QString busName, QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , busName_(std::move(busName))
    , bus_(std::move(bus))
{
}

SingleInstance::~SingleInstance() = default;

ipc::IpcStatus SingleInstance::claim(URLHandler handler)
{
    auto service = std::make_unique<ipc::BusService>(bus_, objectPath, interfaceName);
    service->addMethod(
        QStringLiteral("OpenURLs"), QStringLiteral("as"), QString(),
        [handler = std::move(handler)](const ipc::BusRequest& request) {
            const QStringList urls = request.arguments().value(0).toStringList();
            request.reply();
            handler(urls);
        },
        { QStringLiteral("urls") });
    ipc::IpcStatus published = service->publish(busName_);
    if (published) {
        service_ = std::move(service);
    }
    return published;
}

ipc::IpcStatus SingleInstance::forward(const QStringList& urls, std::chrono::milliseconds timeout)
{
    const ipc::BusClient client(bus_, busName_, objectPath, interfaceName);
    std::optional<ipc::IpcStatus> outcome;
    QEventLoop loop;
    client.call(QStringLiteral("OpenURLs"), { urls }, timeout, &loop, [&](const ipc::IpcResult<QVariantList>& reply) {
        outcome = reply ? ipc::IpcStatus(ipc::IpcDone {}) : ipc::IpcStatus(reply.error());
        loop.quit();
    });
    if (!outcome) {
        loop.exec();
    }
    return *outcome;
}

} // namespace tessra::system
