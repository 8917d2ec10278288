#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/KeyedArchive.h>
#include <tessra/security/Keychain.h>

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tessra::device {

// One device registration: the secret the service issued for this machine,
// host and login. Records have no value equality: the repository tells them
// apart by identity, so it holds them through shared pointers.
class DeviceSecret {
public:
    DeviceSecret(QString digest, QString host, QString login, std::optional<QString> email = std::nullopt);

    const QString& digest() const { return digest_; }
    const QString& host() const { return host_; }
    const QString& login() const { return login_; }
    const std::optional<QString>& email() const { return email_; }

    // "<DeviceSecret :{ host=H, login=L, email=M}>", "email=nil" without
    // one; the digest is never part of it.
    QString description() const;

    // The archive form shared with the authenticator program and the
    // migration file: class "Tessra.DeviceSecret", keys "digest", "host",
    // "login" (always) and "email" (only when known).
    static QString archiveClassName() { return QStringLiteral("Tessra.DeviceSecret"); }
    void encode(foundation::KeyedEncoder& encoder) const;
    static foundation::Result<DeviceSecret> decode(const foundation::KeyedDecoder& decoder);

private:
    QString digest_;
    QString host_;
    QString login_;
    std::optional<QString> email_;
};

using DeviceSecretPtr = std::shared_ptr<const DeviceSecret>;

// The archive of a list of records (root: an array), and its reading; an
// archive that holds a record without its three required strings is
// unreadable as a whole.
QByteArray archiveDeviceSecrets(const std::vector<DeviceSecretPtr>& secrets);
foundation::Result<std::vector<DeviceSecretPtr>> unarchiveDeviceSecrets(const QByteArray& archive);

inline const QString keychainErrorDomain = QStringLiteral("tessra.keychain");

// A keychain failure as an error value: the kind as code, the description as
// its text (which never holds an item's value).
foundation::Error toError(const security::KeychainError& error);

inline const QString deviceSecretErrorDomain = QStringLiteral("tessra.classic-auth.device-secrets");
enum class DeviceSecretErrorCode { CopyNotKept = 1 };

// The list of device secrets in memory, kept in one keychain item shared with
// the authenticator program. Used on the main thread only.
class DeviceSecretRepogitory {
public:
    static inline const QString serviceName = QStringLiteral("Tessra Device Restriction");
    static inline const QString key = QStringLiteral("DeviceSecret");

    // The keychain must outlive the repository. An item that cannot be decoded
    // is copied into `logFolder` before save() replaces it; empty: the
    // program's log folder.
    explicit DeviceSecretRepogitory(security::Keychain& keychain, QString logFolder = {});

    const std::vector<DeviceSecretPtr>& array() const { return array_; }

    // The first record of the host whose login, or else e-mail address,
    // equals `login` (exact comparison). The enterprise takes no part.
    DeviceSecretPtr find(const QString& login, const std::optional<QString>& enterprise, const QString& host) const;
    // Appends the record unless this very record is already in the list.
    void add(DeviceSecretPtr secret);
    // Replaces the record find() gives for the new one's login and host,
    // appends it and saves. The list keeps the change when saving fails.
    foundation::Result<void> update(DeviceSecretPtr secret);
    // Reads the stored list again, applies this run's additions and removals
    // to it and writes the result (an empty list as an empty array), which
    // becomes the list in memory; records the other program stored meanwhile
    // survive. Refuses when the item cannot be read now (a keyring locked at
    // launch may be open by the time of the save), so that the records in it
    // are not written over by a list that lacks them. An item that reads but
    // cannot be decoded is replaced by this run's list, once its bytes are
    // kept in an owner-only file of the log folder (no copy, no replacing).
    foundation::Result<void> save();
    // Stores `secrets` as the whole list, in place of whatever is stored,
    // and makes it the list in memory; on failure nothing changes.
    foundation::Result<void> replaceStoredList(std::vector<DeviceSecretPtr> secrets);
    // Replaces the list with the stored one. A missing item leaves the list as
    // it is and is no error; a failed read or an unreadable archive leaves it
    // as it is, is logged and returned.
    foundation::Result<void> restore();
    // Removes the record find() gives, from memory only.
    void remove(const QString& login, const std::optional<QString>& enterprise, const QString& host);
    // Empties the list and deletes the stored item at once; a failed deletion
    // is logged only. A later save() still removes these records.
    void removeAll();

    bool storedListUnreadable() const { return storedListUnreadable_; }

private:
    security::KeychainItemAddress address() const { return { serviceName, key, {} }; }
    void noteAdded(const DeviceSecretPtr& secret);
    void noteRemoved(const DeviceSecretPtr& secret);
    foundation::Result<std::vector<DeviceSecretPtr>> storedListWithChanges() const;
    foundation::Result<void> keepUnreadableCopy(const QByteArray& data) const;

    security::Keychain& keychain_;
    QString logFolder_;
    std::vector<DeviceSecretPtr> array_;
    // This run's changes since the list was last read or written.
    std::vector<DeviceSecretPtr> added_;
    std::vector<DeviceSecretPtr> removed_;
    bool storedListUnreadable_ = false;
};

} // namespace tessra::device
