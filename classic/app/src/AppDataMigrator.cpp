/*
 * Hands the classic client's sign-in state over in two parts: a keyed archive in the app group
 * container, and the secrets in the shared keychain. save() gathers the state, archives it, stores
 * password and credential in the keychain and writes the file last, so that a reader who finds a
 * new file finds the secrets already stored if the keychain took them. remove() deletes the file
 * again. Failures are logged and not returned to the caller.
 */
#include "tessra/classic_app/AppDataMigrator.h"

#include "ClassicLog.h"

#include <tessra/foundation/AppGroup.h>
#include <tessra/foundation/KeyedArchive.h>
#include <tessra/ipc/BusPeers.h>
#include <tessra/security/SharedKeychainItems.h>
#include <tessra/suite/SuiteNotifications.h>

#include <QFile>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tessra::classic_app {
namespace {

logging::Logger migratorLogger()
{
    return classicLogger(QStringLiteral("AppDataMigrator"));
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes `data` to a new owner-only file beside `path` and renames it over
// `path`: the old file stays until the new one is complete, and a link put
// in its place is replaced, never followed. Empty on success, else the reason.
QString writeWhole(const QString& path, const QByteArray& data)
{
    // mkstemp() replaces the six X in place, so this buffer holds the real name afterwards. The
    // file sits in the same directory as the target because rename() cannot cross file systems.
    QByteArray temporary = QFile::encodeName(path + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(temporary.data()); // O_EXCL, mode 0600
    if (fd < 0) {
        return systemError(errno);
    }
    const char* bytes = data.constData();
    qsizetype left = data.size();
    int error = 0;
    // write() may take less than it was given: of 10000 bytes with 4096 written, the next round
    // starts at byte 4096 with 5904 left.
    while (left > 0) {
        const ssize_t written = ::write(fd, bytes, static_cast<size_t>(left));
        if (written < 0) {
            // A signal came before a byte was written, so the same range is tried again.
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        bytes += written;
        left -= written;
    }
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    // Closed after a failed write too. Its own error counts only if none came before, so the first
    // cause is the one reported.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        error = errno;
    }
    // The reason was kept in a variable because unlink() may change errno.
    if (error != 0) {
        ::unlink(temporary.constData());
        return systemError(error);
    }
    return {};
}

QString fileURL(const QString& path)
{
    // Encoded for the log: a space in the path appears as %20.
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

} // namespace

AppDataMigrator::AppDataMigrator(MigrationSources sources)
    : sources_(std::move(sources))
{
}

std::optional<QString> AppDataMigrator::filePath() const
{
    // Without a container there is no path, and save() and remove() then return without doing
    // their work.
    const foundation::Result<QString> container = foundation::AppGroupContainer::path(sources_.appGroupIdentifier);
    if (!container) {
        return std::nullopt;
    }
    return container.value() + QLatin1Char('/') + fileName;
}

AppDataMigrator::Contents AppDataMigrator::gather() const
{
    Contents contents;
    // An unset source function counts as having no credential, since calling an empty
    // std::function would throw.
    contents.credential = sources_.currentCredential ? sources_.currentCredential() : std::nullopt;
    contents.domain = sources_.defaults.string(QStringLiteral("LastHostname"));
    contents.account = sources_.userSecrets.get();
    for (const device::DeviceSecretPtr& secret : sources_.deviceSecrets.array()) {
        // Copies the secret itself, not the pointer, so the gathered contents do not change with
        // the store.
        contents.deviceSecrets.push_back(*secret);
    }
    return contents;
}

// Missing domain and account are set to null explicitly instead of being skipped. Of the account
// only the login goes in; the reader gets its password from the shared keychain.
QByteArray AppDataMigrator::archive(const Contents& contents)
{
    using foundation::Value;
    return foundation::KeyedArchiver::archiveDictionary([&](foundation::KeyedDictionaryEncoder& root) {
        // Never the tokens either: they wait in the shared keychain item
        // that "domain" names.
        root.setValue(MigrationFile::credentialKey, Value::null());
        root.setValue(MigrationFile::domainKey, contents.domain ? Value(*contents.domain) : Value::null());
        root.setValue(MigrationFile::accountKey, contents.account ? Value(contents.account->login) : Value::null());
        // Never the password itself: a file is no place for it.
        root.setValue(MigrationFile::passwordKey, Value::null());
        root.setRecords(MigrationFile::deviceSecretsKey, contents.deviceSecrets);
    });
}

void AppDataMigrator::save() const
{
    const Contents contents = gather();
    const QByteArray data = archive(contents);
    const std::optional<QString> path = filePath();
    // Checked before the keychain is touched, so that no secrets are shared when there is nowhere
    // to put the file that leads to them.
    if (!path) {
        return;
    }
    if (contents.account) {
        const security::KeychainStatus stored = sources_.sharedKeychain.set(
            security::SharedKeychain::passwordItem(sources_.appIdentifierPrefix, contents.account->login),
            contents.account->password.toUtf8());
        if (!stored) {
            TESSRA_LOG_ERROR(migratorLogger(), "save()",
                QStringLiteral("Failed to save the password to the shared keychain: ") + stored.error().description());
        }
    }
    // Needs both, because the domain names the keychain item that receives the credential.
    if (contents.credential && contents.domain) {
        shareCredential(*contents.credential, *contents.domain);
    }
    const QString failure = writeWhole(*path, data);
    if (failure.isEmpty()) {
        TESSRA_LOG_INFO(migratorLogger(), "save()", QStringLiteral("Write to file: ") + fileURL(*path));
    } else {
        TESSRA_LOG_ERROR(migratorLogger(), "save()",
            QStringLiteral("Failed to write file: ")
                + QStringLiteral("The file “%1” couldn’t be saved: %2").arg(fileName, failure));
    }
}

void AppDataMigrator::shareCredential(const zvwsdk::ZVWOAuthCredential& credential, const QString& domain) const
{
    // The backend library keeps its credential in the shared item of its API
    // host, which is the domain's item unless the configuration maps one name
    // onto another host; then the File Provider client looks under the domain.
    const security::KeychainItemAddress item
        = security::SharedKeychain::credentialItem(sources_.appIdentifierPrefix, domain);
    const QByteArray json = foundation::toJson(foundation::Value(credential.toDictionary()));
    const security::KeychainResult<QByteArray> held = sources_.sharedKeychain.get(item);
    // Avoids rewriting an item that already holds these exact bytes. A failed read counts as
    // different and leads to a write.
    if (held.ok() && held.value() == json) {
        return;
    }
    if (const security::KeychainStatus stored = sources_.sharedKeychain.set(item, json); !stored) {
        TESSRA_LOG_ERROR(migratorLogger(), "save()",
            QStringLiteral("Failed to save the credential to the shared keychain: ") + stored.error().description());
    }
}

void AppDataMigrator::remove() const
{
    const std::optional<QString> path = filePath();
    if (!path) {
        return;
    }
    if (::unlink(QFile::encodeName(*path).constData()) == 0) {
        TESSRA_LOG_INFO(migratorLogger(), "remove()", QStringLiteral("Remove file: ") + fileURL(*path));
        return;
    }
    const QString reason = systemError(errno);
    TESSRA_LOG_ERROR(migratorLogger(), "remove()",
        QStringLiteral("Failed to remove file: ") + QStringLiteral("“%1” couldn’t be removed: %2").arg(fileName, reason));
}

bool isSyncAppRunning(const QDBusConnection& connection)
{
    // Judged by who owns the File Provider client's bus name, not by a search for a process.
    return ipc::BusPeers::isNameOwnedByUser(connection, suite::syncAppBusName);
}

} // namespace tessra::classic_app
