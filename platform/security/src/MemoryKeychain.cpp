/*
 * Keeps keychain items in a map in memory, keyed by service, access group and key, and can be told
 * to fail on demand. Each do* method takes the mutex, returns the injected failure if one is set,
 * and only then touches the map, so a simulated failure changes nothing. Arguments arrive already
 * checked and resolved when calls come through the base class.
 */
#include "tessra/security/MemoryKeychain.h"

namespace tessra::security {

MemoryKeychain::MemoryKeychain(QString defaultAccessGroup)
    : Keychain(std::move(defaultAccessGroup))
{
}

// The failure applies to every later operation until nullopt clears it; stored items survive and
// are visible again afterwards.
void MemoryKeychain::setFailure(std::optional<KeychainErrorKind> kind)
{
    const std::lock_guard lock(mutex_);
    failure_ = kind;
}

int MemoryKeychain::count() const
{
    const std::lock_guard lock(mutex_);
    return static_cast<int>(items_.size());
}

// Reads failure_ without locking, so the caller must already hold mutex_.
std::optional<KeychainError> MemoryKeychain::injectedFailure(KeychainOperation operation) const
{
    if (!failure_) {
        return std::nullopt;
    }
    return KeychainError { operation, *failure_, QStringLiteral("memory keychain") };
}

KeychainResult<QByteArray> MemoryKeychain::doGet(const KeychainItemAddress& address) const
{
    const std::lock_guard lock(mutex_);
    if (auto error = injectedFailure(KeychainOperation::Get)) {
        return *error;
    }
    const auto found = items_.constFind(Key { address.service, address.accessGroup, address.key });
    if (found == items_.cend()) {
        return KeychainError { KeychainOperation::Get, KeychainErrorKind::NotFound, {} };
    }
    return *found;
}

KeychainStatus MemoryKeychain::doSet(const KeychainItemAddress& address, const QByteArray& value)
{
    const std::lock_guard lock(mutex_);
    if (auto error = injectedFailure(KeychainOperation::Set)) {
        return *error;
    }
    // Inserting under an existing key replaces the old value, so count() does not grow.
    items_.insert(Key { address.service, address.accessGroup, address.key }, value);
    return KeychainDone {};
}

KeychainStatus MemoryKeychain::doRemove(const KeychainItemAddress& address)
{
    const std::lock_guard lock(mutex_);
    if (auto error = injectedFailure(KeychainOperation::Delete)) {
        return *error;
    }
    if (items_.remove(Key { address.service, address.accessGroup, address.key }) == 0) {
        return KeychainError { KeychainOperation::Delete, KeychainErrorKind::NotFound, {} };
    }
    return KeychainDone {};
}

KeychainStatus MemoryKeychain::doRemoveAll(const QString& service, const std::optional<QString>& accessGroup)
{
    const std::lock_guard lock(mutex_);
    if (auto error = injectedFailure(KeychainOperation::DeleteAll)) {
        return *error;
    }
    items_.removeIf([&](const auto& item) {
        // The names must follow the field order of Key: service, group, key. No match is still
        // success, unlike in doRemove.
        const auto& [itemService, itemGroup, itemKey] = item.key();
        return itemService == service && (!accessGroup || itemGroup == *accessGroup);
    });
    return KeychainDone {};
}

} // namespace tessra::security
