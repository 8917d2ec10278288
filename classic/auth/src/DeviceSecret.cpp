/*
 * Keeps the device secrets as a list in memory and stores the whole list as one keyed archive in
 * one keychain entry. restore() replaces the list with the stored one, add() and remove() change
 * memory only, and update() replaces one secret and saves. restore() and save() share
 * storedListUnreadable_: while a stored list exists but cannot be read, save() refuses to write
 * over it.
 */
#include "tessra/classic_auth/DeviceSecret.h"

#include "AuthLog.h"
#include "tessra/classic_auth/ClassicKeychain.h"

#include <QStringList>

#include <algorithm>

namespace tessra::classic_auth {
namespace {

const QString tag = QStringLiteral("DeviceSecretRepogitory");

foundation::Error missingField(const QString& key)
{
    return foundation::Error::withDescription(
        foundation::keyedArchiveErrorDomain, 4, QStringLiteral("A device secret lacks the string \"%1\"").arg(key));
}

} // namespace

DeviceSecret::DeviceSecret(QString digest, QString host, QString login, std::optional<QString> email)
    : digest_(std::move(digest))
    , host_(std::move(host))
    , login_(std::move(login))
    , email_(std::move(email))
{
}

// restore() writes this text to the debug log, so it must stay without the digest.
QString DeviceSecret::description() const
{
    return QStringLiteral("<DeviceSecret :{ host=%1, login=%2, email=%3}>")
        .arg(host_, login_, email_.value_or(QStringLiteral("nil")));
}

void DeviceSecret::encode(foundation::KeyedEncoder& encoder) const
{
    encoder.encodeString(QStringLiteral("digest"), digest_);
    encoder.encodeString(QStringLiteral("host"), host_);
    encoder.encodeString(QStringLiteral("login"), login_);
    // An absent email leaves its key out of the archive, and decode() reads the missing key back
    // as no email.
    if (email_) {
        encoder.encodeString(QStringLiteral("email"), *email_);
    }
}

// Digest, host and login are required, and the first one missing in that order is named in the
// error.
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
    // An email that is missing or not a string becomes none and does not fail the record.
    return DeviceSecret(*digest, *host, *login, stringAt(QStringLiteral("email")));
}

QByteArray archiveDeviceSecrets(const std::vector<DeviceSecretPtr>& secrets)
{
    std::vector<DeviceSecret> records;
    records.reserve(secrets.size());
    for (const DeviceSecretPtr& secret : secrets) {
        records.push_back(*secret);
    }
    return foundation::KeyedArchiver::archiveRecords(records);
}

// Only records under the DeviceSecret class name are accepted. A decoding error is returned in
// place of a list, so the caller keeps what it had.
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

DeviceSecretRepogitory::DeviceSecretRepogitory(security::Keychain& keychain)
    : keychain_(keychain)
{
}

// Built on first use and not filled here: until restore() runs, find() sees only what was added in
// this session.
DeviceSecretRepogitory& DeviceSecretRepogitory::shared()
{
    static DeviceSecretRepogitory repository(classicKeychain());
    return repository;
}

// The host must match exactly, while the login text may equal either the login or the email of a
// secret. The enterprise plays no part. With several matches the first in list order wins; with
// none the result is null.
DeviceSecretPtr DeviceSecretRepogitory::find(
    const QString& login, const std::optional<QString>& /*enterprise*/, const QString& host) const
{
    TESSRA_LOG_INFO(authLogger(tag), "find(by:)", QStringLiteral("[DeviceSecretRepogitory] find"));
    const auto found = std::find_if(array_.begin(), array_.end(), [&](const DeviceSecretPtr& secret) {
        return secret->host() == host && (secret->login() == login || (secret->email() && *secret->email() == login));
    });
    return found == array_.end() ? nullptr : *found;
}

// Duplicates are recognised by pointer, not by content: two separate secrets for the same login
// and host would both stay. update() therefore removes the old one first.
void DeviceSecretRepogitory::add(DeviceSecretPtr secret)
{
    if (!secret || std::find(array_.begin(), array_.end(), secret) != array_.end()) {
        return;
    }
    array_.push_back(std::move(secret));
}

foundation::Result<void> DeviceSecretRepogitory::update(DeviceSecretPtr secret)
{
    TESSRA_LOG_INFO(authLogger(tag), "update(_:)", QStringLiteral("[DeviceSecretRepogitory] update"));
    // The secret must not be null, as it is read here before add() could skip it. Removing has to
    // come first, since after add() the search could find the new secret itself. If the save
    // fails, the change in memory stays.
    remove(secret->login(), std::nullopt, secret->host());
    add(std::move(secret));
    return save();
}

foundation::Result<void> DeviceSecretRepogitory::save()
{
    TESSRA_LOG_INFO(authLogger(tag), "save()", QStringLiteral("[DeviceSecretRepogitory] save"));
    if (storedListUnreadable_) {
        // The keyring may have been locked at launch: read it again, and let
        // this session's records go over the stored ones.
        const std::vector<DeviceSecretPtr> session = array_;
        // restore() replaces array_ when it succeeds, hence the copy taken before it. With A and B
        // stored and a newer B from this session, the result is A and the newer B. When restore()
        // fails, array_ is left as it was.
        if (restore()) {
            for (const DeviceSecretPtr& secret : session) {
                remove(secret->login(), std::nullopt, secret->host());
                add(secret);
            }
        }
    }
    // Tested again because the restore() above may have cleared the flag. Writing while it is
    // still set would replace the stored secrets with this session's alone.
    if (storedListUnreadable_) {
        const QString text = QStringLiteral(
            "[DeviceSecretRepogitory] the stored device secrets could not be read; they are not overwritten.");
        TESSRA_LOG_ERROR(authLogger(tag), "save()", text);
        return foundation::Error::withDescription(
            deviceSecretErrorDomain, static_cast<qint64>(DeviceSecretErrorCode::StoredListUnreadable), text);
    }
    const security::KeychainStatus status = keychain_.set(address(), archiveDeviceSecrets(array_));
    if (!status) {
        return toError(status.error());
    }
    return {};
}

foundation::Result<void> DeviceSecretRepogitory::restore()
{
    const logging::Logger logger = authLogger(tag);
    TESSRA_LOG_INFO(logger, "restore()", QStringLiteral("[DeviceSecretRepogitory] restore"));
    const security::KeychainResult<QByteArray> stored = keychain_.get(address());
    if (!stored) {
        // No entry yet counts as success: the list in memory is left alone and a later save() may
        // create the entry.
        if (stored.error().isNotFound()) {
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
        // An archive that was fetched but cannot be decoded is guarded like one that could not be
        // fetched.
        storedListUnreadable_ = true;
        TESSRA_LOG_ERROR(logger, "restore()", QStringLiteral("[DeviceSecretRepogitory] failed to unarchive a object."));
        return secrets.error();
    }
    // The flag is cleared and the list replaced only after the whole archive has been decoded, so
    // a failure leaves memory unchanged.
    storedListUnreadable_ = false;
    array_ = std::move(secrets).value();
    QStringList dump;
    for (const DeviceSecretPtr& secret : array_) {
        dump << secret->description();
    }
    TESSRA_LOG_DEBUG(logger, "restore()",
        QStringLiteral("[DeviceSecretRepogitory] dump: \n(\n    %1\n)").arg(dump.join(QStringLiteral(",\n    "))));
    return {};
}

// Changes memory only; save() has to follow for the stored list to change. It goes through find(),
// so an email matches as well as a login, and at most one secret, the first match, is removed.
void DeviceSecretRepogitory::remove(const QString& login, const std::optional<QString>& enterprise, const QString& host)
{
    TESSRA_LOG_INFO(
        authLogger(tag), "remove(byLogin:enterprise:host:)", QStringLiteral("[DeviceSecretRepogitory] remove"));
    const DeviceSecretPtr found = find(login, enterprise, host);
    if (!found) {
        return;
    }
    const auto position = std::find(array_.begin(), array_.end(), found);
    if (position != array_.end()) {
        array_.erase(position);
    }
}

} // namespace tessra::classic_auth
