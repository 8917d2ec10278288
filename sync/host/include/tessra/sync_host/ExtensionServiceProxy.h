#pragma once

#include <tessra/common/ExtensionService.h>
#include <tessra/fileprovider/Extension.h>

#include <QDBusConnection>

#include <chrono>
#include <memory>

namespace tessra::sync_host {

// The extension's service as the host calls it over the session bus, at the
// listener object the file-provider program made for this connection. Each
// call learns the object's owner and checks that it runs as this user, waits
// at most `timeout`, and reads the reply strictly: a wrong signature is an
// error, not an empty answer. Replies come on the main thread.
class ExtensionServiceProxy final : public fileprovider::ServiceObject, public common::ExtensionService {
public:
    static inline const QString errorDomain = QStringLiteral("com.harrowfield.tessra.macos.ExtensionServiceProxy");
    static constexpr std::chrono::seconds defaultTimeout { 30 };

    ExtensionServiceProxy(QDBusConnection connection, fileprovider::ServiceAddress address,
        std::chrono::milliseconds timeout = defaultTimeout);

    std::optional<fileprovider::ServiceAddress> busAddress() const override { return address_; }
    void currentTransfers(const QString& type, const QString& action,
        std::function<void(foundation::Result<std::vector<common::Transfer>>)> reply) override;
    void exportLog(std::function<void(foundation::Result<QString>)> reply) override;

    // The file-provider bus client's object maker: a proxy for the
    // extension's service, nothing for any other.
    static std::shared_ptr<fileprovider::ServiceObject> make(
        const QString& serviceName, const QDBusConnection& connection, const fileprovider::ServiceAddress& address);

private:
    void call(const QString& method, const QVariantList& arguments,
        std::function<void(foundation::Result<QVariantList>)> done) const;

    QDBusConnection connection_;
    fileprovider::ServiceAddress address_;
    std::chrono::milliseconds timeout_;
};

} // namespace tessra::sync_host
