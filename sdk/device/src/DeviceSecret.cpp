#include "tessra/device/DeviceSecret.h"

#include "AuthLog.h"

#include <tessra/logging/LogPaths.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>

namespace tessra::device {
namespace {

const QString tag = QStringLiteral("DeviceSecretRepogitory");

foundation::Error missingField(const QString& key)
{
    return foundation::Error::withDescription(
        foundation::keyedArchiveErrorDomain, 4, QStringLiteral("A device secret lacks the string \"%1\"").arg(key));
}

// Records read again from the item are new objects: this run's changes are
// matched to them by their fields.
bool sameRecord(const DeviceSecret& a, const DeviceSecret& b)
{
    return a.digest() == b.digest() && a.host() == b.host() && a.login() == b.login() && a.email() == b.email();
}

// Compares the pointers, not the fields: of two records with equal fields, only the very object
// passed in is erased. The result tells the note methods whether a pending change was taken back.
bool eraseFirst(std::vector<DeviceSecretPtr>& list, const DeviceSecretPtr& secret)
{
    const auto position = std::find(list.begin(), list.end(), secret);
    if (position == list.end()) {
        return false;
    }
    list.erase(position);
    return true;
}

} // namespace

foundation::Error toError(const security::KeychainError& error)
{
    return foundation::Error::withDescription(
        keychainErrorDomain, static_cast<qint64>(error.kind), error.description());
}

DeviceSecret::DeviceSecret(QString digest, QString host, QString login, std::optional<QString> email)
    : digest_(std::move(digest))
    , host_(std::move(host))
    , login_(std::move(login))
    , email_(std::move(email))
{
}

QString DeviceSecret::description() const
{
    // The three-argument arg() fills all the places in one pass, so a host or login that itself
    // contains "%2" is printed as it stands.
    return QStringLiteral("<DeviceSecret :{ host=%1, login=%2, email=%3}>")
        .arg(host_, login_, email_.value_or(QStringLiteral("nil")));
}

void DeviceSecret::encode(foundation::KeyedEncoder& encoder) const
{
    encoder.encodeString(QStringLiteral("digest"), digest_);
    encoder.encodeString(QStringLiteral("host"), host_);
    encoder.encodeString(QStringLiteral("login"), login_);
    // The key is left out, not written empty, so that decode() gives back an unknown email as
    // none.
    if (email_) {
        encoder.encodeString(QStringLiteral("email"), *email_);
    }
}

foundation::Result<DeviceSecret> DeviceSecret::decode(const foundation::KeyedDecoder& decoder)
{
    // decodeObject, not decodeString: a value of another type is a missing
    // value here, not a broken archive.
    const auto stringAt = [&decoder](const QString& key) -> std::optional<QString> {
        const std::optional<foundation::Value> value = decoder.decodeObject(key);
        if (!value || !value->isString()) {
            return std::nullopt;
        }
        return *value->asString();
    };
    const std::optional<QString> digest = stringAt(QStringLiteral("digest"));
    if (!digest) {
        return missingField(QStringLiteral("digest"));
    }
    const std::optional<QString> host = stringAt(QStringLiteral("host"));
    if (!host) {
        return missingField(QStringLiteral("host"));
    }
    const std::optional<QString> login = stringAt(QStringLiteral("login"));
    if (!login) {
        return missingField(QStringLiteral("login"));
    }
    // An email that is absent or not a string just becomes none; unlike the three strings above,
    // it never fails the record.
    return DeviceSecret(*digest, *host, *login, stringAt(QStringLiteral("email")));
}

QByteArray archiveDeviceSecrets(const std::vector<DeviceSecretPtr>& secrets)
{
    std::vector<DeviceSecret> records;
    records.reserve(secrets.size());
    for (const DeviceSecretPtr& secret : secrets) {
        // Each pointer is dereferenced, so the list must hold no null. add() keeps nulls out of
        // array_; a caller of replaceStoredList() has to see to it itself.
        records.push_back(*secret);
    }
    return foundation::KeyedArchiver::archiveRecords(records);
}

foundation::Result<std::vector<DeviceSecretPtr>> unarchiveDeviceSecrets(const QByteArray& archive)
{
    const foundation::KeyedUnarchiver unarchiver(archive, { DeviceSecret::archiveClassName() });
    foundation::Result<std::vector<DeviceSecret>> records = unarchiver.decodeRootRecords<DeviceSecret>();
    if (!records) {
        return records.error();
    }
    std::vector<DeviceSecretPtr> secrets;
    secrets.reserve(records.value().size());
    for (DeviceSecret& record : records.value()) {
        secrets.push_back(std::make_shared<const DeviceSecret>(std::move(record)));
    }
    return secrets;
}

DeviceSecretRepogitory::DeviceSecretRepogitory(security::Keychain& keychain, QString logFolder)
    : keychain_(keychain)
    , logFolder_(std::move(logFolder))
{
}

DeviceSecretPtr DeviceSecretRepogitory::find(
    const QString& login, const std::optional<QString>& /*enterprise*/, const QString& host) const
{
    TESSRA_LOG_INFO(authLogger(tag), "find(by:)", QStringLiteral("[DeviceSecretRepogitory] find"));
    // List order decides, not the kind of match: an earlier record that matches by email wins over
    // a later one whose login is equal.
    const auto found = std::find_if(array_.begin(), array_.end(), [&](const DeviceSecretPtr& secret) {
        return secret->host() == host && (secret->login() == login || (secret->email() && *secret->email() == login));
    });
    return found == array_.end() ? nullptr : *found;
}

void DeviceSecretRepogitory::add(DeviceSecretPtr secret)
{
    // A null pointer is ignored. Only the same object counts as present, so a second object with
    // equal fields is appended.
    if (!secret || std::find(array_.begin(), array_.end(), secret) != array_.end()) {
        return;
    }
    // Comes before the push_back, whose move leaves `secret` empty.
    noteAdded(secret);
    array_.push_back(std::move(secret));
}

// Adding back an object whose removal is still pending cancels that removal and notes nothing new,
// so one object is never in both added_ and removed_.
void DeviceSecretRepogitory::noteAdded(const DeviceSecretPtr& secret)
{
    if (!eraseFirst(removed_, secret)) {
        added_.push_back(secret);
    }
}

// A record added and removed again between two saves leaves no trace: it is dropped from added_,
// and removed_ stays free of a record that was never written.
void DeviceSecretRepogitory::noteRemoved(const DeviceSecretPtr& secret)
{
    if (!eraseFirst(added_, secret)) {
        removed_.push_back(secret);
    }
}

foundation::Result<void> DeviceSecretRepogitory::update(DeviceSecretPtr secret)
{
    TESSRA_LOG_INFO(authLogger(tag), "update(_:)", QStringLiteral("[DeviceSecretRepogitory] update"));
    // `secret` must not be null. The lookup also matches emails, so the record replaced may have
    // another login. This has to precede add(), or find() could return the new record instead of
    // the old one.
    remove(secret->login(), std::nullopt, secret->host());
    add(std::move(secret));
    return save();
}

foundation::Result<void> DeviceSecretRepogitory::save()
{
    TESSRA_LOG_INFO(authLogger(tag), "save()", QStringLiteral("[DeviceSecretRepogitory] save"));
    // Also after a failed restore(): the keyring locked at launch may be open
    // by now, and the stored list is read again here in any case.
    foundation::Result<std::vector<DeviceSecretPtr>> merged = storedListWithChanges();
    if (!merged) {
        return merged.error();
    }
    // Memory changes only after this write succeeds. On failure array_ and the pending changes
    // stay as they are, so a later save() tries the same changes again.
    const security::KeychainStatus status = keychain_.set(address(), archiveDeviceSecrets(merged.value()));
    if (!status) {
        return toError(status.error());
    }
    array_ = std::move(merged).value();
    added_.clear();
    removed_.clear();
    storedListUnreadable_ = false;
    return {};
}

foundation::Result<void> DeviceSecretRepogitory::replaceStoredList(std::vector<DeviceSecretPtr> secrets)
{
    const security::KeychainStatus status = keychain_.set(address(), archiveDeviceSecrets(secrets));
    if (!status) {
        return toError(status.error());
    }
    array_ = std::move(secrets);
    // Pending changes belonged to the list just replaced; if kept, the next save() would apply
    // them to the new one, for example erasing a record that `secrets` brought back.
    added_.clear();
    removed_.clear();
    storedListUnreadable_ = false;
    return {};
}

// Builds the list that save() writes, without changing any member. With A, B and C stored, C
// coming from the other program, and this run having removed B and added D, the result is A, C, D.
// A missing item counts as an empty stored list, so the result is then this run's additions alone.
foundation::Result<std::vector<DeviceSecretPtr>> DeviceSecretRepogitory::storedListWithChanges() const
{
    const logging::Logger logger = authLogger(tag);
    std::vector<DeviceSecretPtr> stored;
    const security::KeychainResult<QByteArray> data = keychain_.get(address());
    if (data) {
        foundation::Result<std::vector<DeviceSecretPtr>> secrets = unarchiveDeviceSecrets(data.value());
        if (secrets) {
            stored = std::move(secrets).value();
        } else {
            // Nobody can read these records any more; they give way to this
            // run's list once their bytes are safe in a file.
            if (const foundation::Result<void> kept = keepUnreadableCopy(data.value()); !kept) {
                return kept.error();
            }
        }
    } else if (!data.error().isNotFound()) {
        TESSRA_LOG_ERROR(logger, "save()",
            QStringLiteral("[DeviceSecretRepogitory] failed to read the stored device secrets again. ")
                + data.error().description());
        return toError(data.error());
    }
    // Stored records that equal ones held here keep the objects callers hold.
    std::vector<DeviceSecretPtr> unused = array_;
    for (DeviceSecretPtr& record : stored) {
        const auto held = std::find_if(
            unused.begin(), unused.end(), [&](const DeviceSecretPtr& own) { return sameRecord(*own, *record); });
        if (held != unused.end()) {
            record = *held;
            // Each held object is handed out once. Two equal stored records thus map to two
            // different held objects; without the erase both entries would point to the first.
            unused.erase(held);
        }
    }
    // Each removal erases at most one equal record, and one that is no longer stored is skipped.
    // Removals go before additions: with nothing stored, a pending removal of R and an addition N
    // with the same fields, this order gives N, while the reverse would erase N again.
    for (const DeviceSecretPtr& removed : removed_) {
        const auto position = std::find_if(
            stored.begin(), stored.end(), [&](const DeviceSecretPtr& record) { return sameRecord(*record, *removed); });
        if (position != stored.end()) {
            stored.erase(position);
        }
    }
    for (const DeviceSecretPtr& added : added_) {
        // Comparing pointers is enough here. Pending additions are also in array_, so a stored
        // record equal to one has already been swapped for that object above and is not appended
        // twice.
        if (std::find(stored.begin(), stored.end(), added) == stored.end()) {
            stored.push_back(added);
        }
    }
    return stored;
}

foundation::Result<void> DeviceSecretRepogitory::keepUnreadableCopy(const QByteArray& data) const
{
    const logging::Logger logger = authLogger(tag);
    const QString folder
        = logFolder_.isEmpty() ? logging::programLogDirectory(QCoreApplication::applicationName()) : logFolder_;
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmsszzz"));
    QString path = folder + QStringLiteral("/DeviceSecret-unreadable-%1.bin").arg(stamp);
    QFile file;
    // Owner-only from its creation: the bytes may hold device digests. A copy
    // kept within the same millisecond gets a number instead of failing.
    bool opened = false;
    if (QDir().mkpath(folder)) {
        for (int attempt = 1; attempt <= 100 && !opened; ++attempt) {
            file.setFileName(path);
            opened = file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            if (!opened && !file.exists()) {
                break;
            }
            if (!opened) {
                path = folder + QStringLiteral("/DeviceSecret-unreadable-%1-%2.bin").arg(stamp).arg(attempt);
            }
        }
    }
    const bool written = opened && file.write(data) == data.size() && file.flush();
    if (!written) {
        const QString text = QStringLiteral("[DeviceSecretRepogitory] the stored device secrets cannot be decoded "
                                            "and no copy could be kept in %1 (%2); they are not overwritten.")
                                 .arg(folder, file.errorString());
        TESSRA_LOG_ERROR(logger, "save()", text);
        return foundation::Error::withDescription(
            deviceSecretErrorDomain, static_cast<qint64>(DeviceSecretErrorCode::CopyNotKept), text);
    }
    TESSRA_LOG_ERROR(logger, "save()",
        QStringLiteral("[DeviceSecretRepogitory] failed to unarchive a object; it is replaced, its bytes are kept in ")
            + path);
    return {};
}

foundation::Result<void> DeviceSecretRepogitory::restore()
{
    const logging::Logger logger = authLogger(tag);
    TESSRA_LOG_INFO(logger, "restore()", QStringLiteral("[DeviceSecretRepogitory] restore"));
    const security::KeychainResult<QByteArray> stored = keychain_.get(address());
    if (!stored) {
        if (stored.error().isNotFound()) {
            // Nothing stored is a normal state, so the flag is cleared. The list and the pending
            // changes stay, and the next save() creates the item.
            storedListUnreadable_ = false;
            TESSRA_LOG_ERROR(logger, "restore()",
                QStringLiteral("[DeviceSecretManager] object not found of %1 in the keychain.").arg(key));
            return {};
        }
        storedListUnreadable_ = true;
        TESSRA_LOG_ERROR(logger, "restore()",
            QStringLiteral("[DeviceSecretRepogitory] failed to restore a credential from keychain. ")
                + stored.error().description());
        return toError(stored.error());
    }
    foundation::Result<std::vector<DeviceSecretPtr>> secrets = unarchiveDeviceSecrets(stored.value());
    if (!secrets) {
        storedListUnreadable_ = true;
        TESSRA_LOG_ERROR(logger, "restore()", QStringLiteral("[DeviceSecretRepogitory] failed to unarchive a object."));
        return secrets.error();
    }
    storedListUnreadable_ = false;
    // Changes not yet saved are dropped here, since memory now equals the item. The records are
    // new objects: a pointer obtained from find() before this call is no longer in the list, and
    // add() would append it.
    array_ = std::move(secrets).value();
    added_.clear();
    removed_.clear();
    QStringList dump;
    for (const DeviceSecretPtr& secret : array_) {
        dump << secret->description();
    }
    TESSRA_LOG_DEBUG(logger, "restore()",
        QStringLiteral("[DeviceSecretRepogitory] dump: \n(\n    %1\n)").arg(dump.join(QStringLiteral(",\n    "))));
    return {};
}

void DeviceSecretRepogitory::remove(const QString& login, const std::optional<QString>& enterprise, const QString& host)
{
    TESSRA_LOG_INFO(
        authLogger(tag), "remove(byLogin:enterprise:host:)", QStringLiteral("[DeviceSecretRepogitory] remove"));
    const DeviceSecretPtr found = find(login, enterprise, host);
    if (!found) {
        return;
    }
    // `found` shares ownership, so the record outlives its erasure from the list and can still be
    // noted.
    if (eraseFirst(array_, found)) {
        noteRemoved(found);
    }
}

void DeviceSecretRepogitory::removeAll()
{
    const logging::Logger logger = authLogger(tag);
    TESSRA_LOG_INFO(logger, "removeAll()", QStringLiteral("[DeviceSecretRepogitory] removeAll"));
    // Noted before the list is cleared. If the deletion below fails, these notes let a later
    // save() take the records out of the item.
    for (const DeviceSecretPtr& secret : array_) {
        noteRemoved(secret);
    }
    array_.clear();
    const security::KeychainStatus status = keychain_.remove(address());
    // An item that was not there counts as deleted. error() is read only when the status is a
    // failure.
    if (status || status.error().isNotFound()) {
        TESSRA_LOG_INFO(logger, "removeAll()", QStringLiteral("[DeviceSecretRepogitory] remove all items succeeded"));
        return;
    }
    TESSRA_LOG_ERROR(logger, "removeAll()",
        QStringLiteral("[DeviceSecretRepogitory] failed to remove all items. ") + status.error().description());
}

} // namespace tessra::device
