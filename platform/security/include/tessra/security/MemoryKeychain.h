#pragma once

#include "tessra/security/Keychain.h"

#include <QMap>

#include <mutex>
#include <optional>
#include <tuple>

namespace tessra::security {

// A keychain in memory, for unit tests of the keychain's callers. It can be
// told to fail every operation the way a locked or absent keychain does.
class MemoryKeychain final : public Keychain {
public:
    explicit MemoryKeychain(QString defaultAccessGroup = {});

    // Every operation fails with this kind until cleared with std::nullopt.
    void setFailure(std::optional<KeychainErrorKind> kind);
    // Number of items, all services and groups together.
    int count() const;

protected:
    KeychainResult<QByteArray> doGet(const KeychainItemAddress& address) const override;
    KeychainStatus doSet(const KeychainItemAddress& address, const QByteArray& value) override;
    KeychainStatus doRemove(const KeychainItemAddress& address) override;
    KeychainStatus doRemoveAll(const QString& service, const std::optional<QString>& accessGroup) override;

private:
    using Key = std::tuple<QString, QString, QString>; // service, access group, key

    std::optional<KeychainError> injectedFailure(KeychainOperation operation) const;

    mutable std::mutex mutex_;
    QMap<Key, QByteArray> items_;
    std::optional<KeychainErrorKind> failure_;
};

} // namespace tessra::security
