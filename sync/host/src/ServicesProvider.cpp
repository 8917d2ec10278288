/*
 * Offers a D-Bus method that takes a list of file URIs and turns it into a request for a shared
 * link inside the host. publish() registers the method. A call then runs publishFileLink(), which
 * checks the list and posts one notification with all its URLs.
 */
#include "tessra/sync_host/ServicesProvider.h"

#include <tessra/common/CommonNotifications.h>

#include <QUrl>

namespace tessra::sync_host {

ServicesProvider::ServicesProvider(foundation::NotificationCenter& center, QTextStream& output)
    : center_(center)
    , output_(output)
{
}

ServicesProvider::~ServicesProvider() = default;

void ServicesProvider::publishFileLink(const QStringList& uris)
{
    std::vector<foundation::Value> urls;
    for (const QString& uri : uris) {
        const QUrl url(uri, QUrl::StrictMode);
        // One bad entry rejects the whole list, because the post comes after the loop. A file URL
        // that names a host is refused too.
        if (!url.isValid() || !url.isLocalFile() || url.toLocalFile().isEmpty() || !url.host().isEmpty()) {
            output_ << "No valid file URLs found.\n";
            output_.flush();
            return;
        }
        urls.emplace_back(url.toString(QUrl::FullyEncoded));
    }
    center_.post(common::RequestDirectSharedLink, nullptr,
        foundation::Dictionary { { QStringLiteral("urls"), foundation::Value(foundation::Array(std::move(urls))) } });
}

ipc::IpcStatus ServicesProvider::publish(const QDBusConnection& connection)
{
    auto service = std::make_unique<ipc::BusService>(connection, objectPath, interfaceName);
    service->addMethod(publishFileLinkMethod, QStringLiteral("as"), QString(),
        [this](const ipc::BusRequest& request) {
            publishFileLink(request.arguments().value(0).toStringList());
            request.reply();
        },
        { QStringLiteral("uris") });
    const ipc::IpcStatus published = service->publish(QString());
    if (published) {
        // Kept after success alone; otherwise the local pointer destroys the service on return.
        service_ = std::move(service);
    }
    return published;
}

} // namespace tessra::sync_host
