#pragma once

#include "tessra/security/Keychain.h"

#include <memory>

namespace tessra::security {

// The keychain on the Secret Service (gnome-keyring, KWallet...) through
// libsecret. Items use the schema "com.harrowfield.tessra.GenericPassword"
// with the attributes "service", "account" (the key) and "access-group", so
// `secret-tool lookup service S account K` finds a value written here. New
// items go to the default collection. A locked keyring is reported as
// Locked; this class never asks the user to unlock it. libsecret takes the
// service's bus name from SECRET_SERVICE_BUS_NAME (default
// "org.freedesktop.secrets").
class LibsecretKeychain final : public Keychain {
public:
    explicit LibsecretKeychain(QString defaultAccessGroup = {});
    ~LibsecretKeychain() override;

protected:
    KeychainResult<QByteArray> doGet(const KeychainItemAddress& address) const override;
    KeychainStatus doSet(const KeychainItemAddress& address, const QByteArray& value) override;
    KeychainStatus doRemove(const KeychainItemAddress& address) override;
    KeychainStatus doRemoveAll(const QString& service, const std::optional<QString>& accessGroup) override;

private:
    class Connection;
    std::unique_ptr<Connection> connection_;
};

} // namespace tessra::security
