/*
 * Front door of the keychain: each public operation checks its arguments, fills in the default
 * access group, and hands the result to a virtual-style do* method that a backend supplies.
 * Control runs from checkAddress through resolved to doGet, doSet, doRemove or doRemoveAll, so an
 * address with an empty service or key is answered here as InvalidArgument and does not reach the
 * backend. The text functions turn an error's operation and kind into one readable line.
 */
#include "tessra/security/Keychain.h"

#include <optional>

namespace tessra::security {

QString toString(KeychainOperation operation)
{
    switch (operation) {
    case KeychainOperation::Get:
        return QStringLiteral("get");
    case KeychainOperation::Set:
        return QStringLiteral("set");
    case KeychainOperation::Delete:
        return QStringLiteral("delete");
    case KeychainOperation::DeleteAll:
        return QStringLiteral("delete-all");
    }
    // Reached only when the value matches no enumerator, as after a cast from an integer; having
    // no default label lets compilers warn about an enumerator that was left out.
    return QStringLiteral("unknown operation");
}

QString toString(KeychainErrorKind kind)
{
    switch (kind) {
    case KeychainErrorKind::NotFound:
        return QStringLiteral("the item was not found");
    case KeychainErrorKind::Locked:
        return QStringLiteral("the keychain is locked");
    case KeychainErrorKind::NoService:
        return QStringLiteral("no keychain service is available");
    case KeychainErrorKind::InvalidArgument:
        return QStringLiteral("invalid item address");
    case KeychainErrorKind::Failed:
        return QStringLiteral("the keychain service reported a failure");
    }
    return QStringLiteral("unknown error");
}

QString KeychainError::description() const
{
    // For a Get with kind Locked and detail "x" the text is "keychain get failed: the keychain is
    // locked: x"; without detail the last colon is dropped too.
    QString text = QStringLiteral("keychain %1 failed: %2").arg(toString(operation), toString(kind));
    if (!detail.isEmpty()) {
        text += QStringLiteral(": ") + detail;
    }
    return text;
}

Keychain::Keychain(QString defaultAccessGroup)
    : defaultAccessGroup_(std::move(defaultAccessGroup))
{
}

Keychain::~Keychain() = default;

// Works on a copy, so the caller's address stays as it was. An empty group means "use the
// default", and stays empty if the default is empty as well.
KeychainItemAddress Keychain::resolved(const KeychainItemAddress& address) const
{
    KeychainItemAddress result = address;
    if (result.accessGroup.isEmpty()) {
        result.accessGroup = defaultAccessGroup_;
    }
    return result;
}

namespace {

// A null key means the operation takes no key, as in the removeAll calls; an empty key is an
// error. The service is checked first, so it is the one reported when both are empty.
std::optional<KeychainError> checkAddress(KeychainOperation operation, const QString& service, const QString* key)
{
    if (service.isEmpty()) {
        return KeychainError { operation, KeychainErrorKind::InvalidArgument, QStringLiteral("empty service") };
    }
    if (key && key->isEmpty()) {
        return KeychainError { operation, KeychainErrorKind::InvalidArgument, QStringLiteral("empty key") };
    }
    return std::nullopt;
}

} // namespace

KeychainResult<QByteArray> Keychain::get(const KeychainItemAddress& address) const
{
    if (auto error = checkAddress(KeychainOperation::Get, address.service, &address.key)) {
        return *error;
    }
    return doGet(resolved(address));
}

KeychainStatus Keychain::set(const KeychainItemAddress& address, const QByteArray& value)
{
    if (auto error = checkAddress(KeychainOperation::Set, address.service, &address.key)) {
        return *error;
    }
    return doSet(resolved(address), value);
}

KeychainStatus Keychain::remove(const KeychainItemAddress& address)
{
    if (auto error = checkAddress(KeychainOperation::Delete, address.service, &address.key)) {
        return *error;
    }
    return doRemove(resolved(address));
}

KeychainStatus Keychain::removeAll(const QString& service, const QString& accessGroup)
{
    if (auto error = checkAddress(KeychainOperation::DeleteAll, service, nullptr)) {
        return *error;
    }
    return doRemoveAll(service, accessGroup.isEmpty() ? defaultAccessGroup_ : accessGroup);
}

KeychainStatus Keychain::removeAllGroups(const QString& service)
{
    if (auto error = checkAddress(KeychainOperation::DeleteAll, service, nullptr)) {
        return *error;
    }
    // Passing nullopt differs from passing an empty group: it asks the backend not to filter by
    // group, and the default group is not applied.
    return doRemoveAll(service, std::nullopt);
}

} // namespace tessra::security
