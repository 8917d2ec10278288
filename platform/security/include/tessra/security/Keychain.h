#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace tessra::security {

// One generic-password item: the service, the key (the item's account) and
// the access group. An empty access group stands for the keychain's default
// group.
struct KeychainItemAddress {
    QString service;
    QString key;
    QString accessGroup;
};

enum class KeychainOperation { Get, Set, Delete, DeleteAll };

enum class KeychainErrorKind {
    NotFound, // no item at the address
    Locked, // the keyring holding the item is locked
    NoService, // no keychain service answers (or it has no default keyring)
    InvalidArgument, // empty service or key
    Failed, // any other failure of the keychain service
};

// Which operation failed and why. The text never holds an item's value.
struct KeychainError {
    KeychainOperation operation;
    KeychainErrorKind kind;
    QString detail;

    bool isNotFound() const { return kind == KeychainErrorKind::NotFound; }
    // "keychain <operation> failed: <reason>[: detail]"
    QString description() const;
};

QString toString(KeychainOperation operation);
QString toString(KeychainErrorKind kind);

struct KeychainDone { };

// Either a value or the error of the operation.
template <typename T> class KeychainResult {
public:
    KeychainResult(T value)
        : content_(std::move(value))
    {
    }
    KeychainResult(KeychainError error)
        : content_(std::move(error))
    {
    }

    bool ok() const { return std::holds_alternative<T>(content_); }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<T>(content_); }
    const KeychainError& error() const { return std::get<KeychainError>(content_); }

private:
    std::variant<T, KeychainError> content_;
};

using KeychainStatus = KeychainResult<KeychainDone>;

// Generic-password items addressed by service, key and access group; values
// are bytes. The caller chooses the backend (Secret Service or memory); no
// backend falls back to another.
class Keychain {
public:
    explicit Keychain(QString defaultAccessGroup = {});
    virtual ~Keychain();
    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;

    const QString& defaultAccessGroup() const { return defaultAccessGroup_; }

    // The stored value; error NotFound when there is no item.
    KeychainResult<QByteArray> get(const KeychainItemAddress& address) const;
    // Stores the value, replacing one stored at the same address before.
    KeychainStatus set(const KeychainItemAddress& address, const QByteArray& value);
    // Removes the item; error NotFound when there was none.
    KeychainStatus remove(const KeychainItemAddress& address);
    // Removes every item of the service in one access group (empty: the
    // default group). Finding none is success.
    KeychainStatus removeAll(const QString& service, const QString& accessGroup = {});
    // Removes every item of the service, whatever its access group.
    KeychainStatus removeAllGroups(const QString& service);

protected:
    // Addresses reaching the backends are checked and carry their access group.
    virtual KeychainResult<QByteArray> doGet(const KeychainItemAddress& address) const = 0;
    virtual KeychainStatus doSet(const KeychainItemAddress& address, const QByteArray& value) = 0;
    virtual KeychainStatus doRemove(const KeychainItemAddress& address) = 0;
    // No access group: every group of the service.
    virtual KeychainStatus doRemoveAll(const QString& service, const std::optional<QString>& accessGroup) = 0;

private:
    KeychainItemAddress resolved(const KeychainItemAddress& address) const;

    QString defaultAccessGroup_;
};

} // namespace tessra::security
