/*
 * Brings the classic client's account, domain, credential, password and device secrets into this
 * program's defaults and keychain, then deletes the file they came from. read() fetches the file
 * under strict conditions, a KeyedUnarchiver decodes it within fixed limits, and
 * loadDataFromClassicTessra() stores the entries one by one. The file is removed last, so an error
 * while storing leaves it in place for another attempt. A missing or undecodable file cancels the
 * migration but does not count as an error.
 */
#include "tessra/sync_host/Migrator.h"

#include <tessra/classic_app_shared/MigrationFile.h>
#include <tessra/common/Log.h>
#include <tessra/common/Utilities.h>
#include <tessra/foundation/AppGroup.h>

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::sync_host {
namespace {

using classic_app::MigrationFile;

const char function[] = "loadDataFromClassicTessra()";

logging::Logger migratorLogger()
{
    return common::commonLogger(QStringLiteral("Migrator"));
}

void logCancel(const QString& reason)
{
    TESSRA_LOG_INFO(migratorLogger(), function, QStringLiteral("Migrator.%1 %2").arg(QLatin1String(function), reason));
}

void logValue(const QString& value)
{
    TESSRA_LOG_DEBUG(migratorLogger(), function, QStringLiteral("👺 %1 %2").arg(QLatin1String(function), value));
}

foundation::Error migrationError(Migrator::ErrorCode code, const QString& text)
{
    return foundation::Error::withDescription(Migrator::errorDomain, static_cast<qint64>(code), text);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A string entry; any other value, or none, is absent.
std::optional<QString> stringEntry(const foundation::KeyedUnarchiver& reader, const QString& key)
{
    // A decoding error and a missing key are treated alike here. Callers decide whether the entry
    // is required, as account and domain are, or optional, as the password is.
    const foundation::Result<std::optional<foundation::Value>> entry = reader.decodeRootDictionaryValue(key);
    if (!entry || !entry.value()) {
        return std::nullopt;
    }
    const QString* text = entry.value()->asString();
    return text ? std::optional<QString>(*text) : std::nullopt;
}

// Closes the descriptor on every way out of read(). Copying is forbidden because two owners would
// close the same number twice, possibly after it had been given to another file.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

Migrator::Migrator(MigratorDependencies dependencies)
    : m_dependencies(std::move(dependencies))
{
}

Migrator& Migrator::shared()
{
    // The container is passed as a function, so its path is looked up at each migration and not
    // once when the singleton is built.
    static Migrator migrator(MigratorDependencies {
        .defaults = common::sharedContainerDefaults(),
        .keychain = common::KeychainManager::shared(),
        .deviceSecrets = DeviceSecretManager::shared(),
        .oauth = common::OAuthManager::shared(),
        .container = [] { return foundation::AppGroupContainer::path(common::appGroupIdentifier()); },
    });
    return migrator;
}

// Used twice: read() applies maxBytes (1,048,576) to the file, and the unarchiver gets all three
// limits for the decoding.
foundation::KeyedArchiveLimits Migrator::archiveLimits()
{
    return foundation::KeyedArchiveLimits { .maxBytes = 1024 * 1024, .maxObjects = 10000, .maxDepth = 16 };
}

// Has four outcomes: an error if the file cannot or must not be read, no value if it does not
// exist, an empty array if it is over the limit, and otherwise its contents. The caller treats the
// empty array like a file that cannot be unarchived.
foundation::Result<std::optional<QByteArray>> Migrator::read(const QString& path) const
{
    // O_NOFOLLOW makes open() fail with ELOOP if the file itself is a symbolic link; links in the
    // directories above it are still followed. O_NONBLOCK keeps open() from hanging on a named
    // pipe that has no writer, and O_CLOEXEC keeps the descriptor out of programs started later.
    const FileDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        // Saved at once, since later library calls may overwrite errno.
        const int error = errno;
        if (error == ENOENT) {
            return std::optional<QByteArray>();
        }
        if (error == ELOOP) {
            return migrationError(ErrorCode::Unreadable,
                QStringLiteral("The file “%1” is a symbolic link and is not read.").arg(MigrationFile::fileName));
        }
        return migrationError(ErrorCode::Unreadable,
            QStringLiteral("The file “%1” couldn’t be opened: %2").arg(MigrationFile::fileName, systemError(error)));
    }
    struct stat status = {};
    // Asks about the open descriptor and not the path, so the checks below apply to the very file
    // that is read, even if the path is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0) {
        return migrationError(ErrorCode::Unreadable,
            QStringLiteral("The file “%1” couldn’t be opened: %2").arg(MigrationFile::fileName, systemError(errno)));
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        return migrationError(ErrorCode::Unreadable,
            QStringLiteral("The file “%1” is not a regular file of this user and is not read.")
                .arg(MigrationFile::fileName));
    }
    const qsizetype limit = archiveLimits().maxBytes;
    // A file of exactly 1,048,576 bytes is still read; one byte more is too large.
    if (status.st_size > limit) {
        return std::optional<QByteArray>(QByteArray());
    }
    QByteArray data;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            // A signal interrupted the read before any data arrived, so it is simply tried again.
            if (errno == EINTR) {
                continue;
            }
            return migrationError(ErrorCode::Unreadable,
                QStringLiteral("The file “%1” couldn’t be read: %2").arg(MigrationFile::fileName, systemError(errno)));
        }
        if (got == 0) {
            break;
        }
        // It grew while being read: no file of the classic client's.
        if (data.size() + got > limit) {
            return std::optional<QByteArray>(QByteArray());
        }
        data.append(buffer, got);
    }
    return std::optional<QByteArray>(std::move(data));
}

// Each cancellation returns success and leaves the file where it is, so callers cannot tell it
// from a finished migration except by the log. Entries are stored as they are read and are not
// rolled back: if the domain is missing, for example, the account has already been set.
foundation::Result<void> Migrator::loadDataFromClassicTessra()
{
    // Without a container function an empty path takes its place, which ends in the same
    // cancellation as a failed lookup.
    const foundation::Result<QString> container = m_dependencies.container ? m_dependencies.container()
                                                                           : foundation::Result<QString>(QString());
    if (!container || container.value().isEmpty()) {
        logCancel(QStringLiteral("Cancel: Coud not find container"));
        return {};
    }
    const QString path = container.value() + QLatin1Char('/') + MigrationFile::fileName;
    foundation::Result<std::optional<QByteArray>> data = read(path);
    if (!data) {
        return data.error();
    }
    if (!data.value()) {
        logCancel(QStringLiteral("Cancel migration: Coud not find data file"));
        return {};
    }

    // The two archive class names tell the unarchiver which record types this file may contain.
    const foundation::KeyedUnarchiver reader(*data.value(),
        { common::Credential::archiveClassName(), common::DeviceSecret::archiveClassName() }, archiveLimits());
    if (data.value()->isEmpty() || !reader.rootDictionaryKeys()) {
        logCancel(QStringLiteral("Cancel migration: Coud not unarchive data file"));
        return {};
    }

    const std::optional<QString> account = stringEntry(reader, MigrationFile::accountKey);
    if (!account) {
        logCancel(QStringLiteral("Cancel migration: Coud not read account"));
        return {};
    }
    logValue(*account);
    m_dependencies.defaults.setAccount(*account);

    const std::optional<QString> domain = stringEntry(reader, MigrationFile::domainKey);
    if (!domain) {
        logCancel(QStringLiteral("Cancel migration: Coud not read domain"));
        return {};
    }
    logValue(*domain);
    // The domain has to be set before the credential is reloaded below, and the same value is the
    // key under which the credential is saved.
    m_dependencies.defaults.setDomain(*domain);

    // An entry of another form counts as absent. The classic client leaves
    // it NSNull and the tokens in the shared keychain item of the domain;
    // a file of an earlier version still carries them.
    if (const auto credential = reader.decodeRootDictionaryRecord<common::Credential>(MigrationFile::credentialKey);
        credential && credential.value()) {
        logValue(common::ISO8601String(credential.value()->expiration()));
        // A keychain failure ends the migration with the file still present. Account and domain
        // stay set, and another run writes them again.
        if (foundation::Result<void> saved = m_dependencies.keychain.save(*credential.value(), *domain); !saved) {
            return saved.error();
        }
    }
    // Runs even when the file held no credential, because the tokens may already be in the
    // keychain. It must come after the domain is set and the credential is saved.
    m_dependencies.oauth.reloadCredential();

    // Into the keychain and nowhere else.
    if (const std::optional<QString> password = stringEntry(reader, MigrationFile::passwordKey)) {
        // The password is filed under the account, whereas the credential above is filed under the
        // domain.
        if (foundation::Result<void> saved = m_dependencies.keychain.savePassword(*password, *account); !saved) {
            return saved.error();
        }
    }

    if (const auto secrets = reader.decodeRootDictionaryRecords<common::DeviceSecret>(MigrationFile::deviceSecretsKey);
        secrets && secrets.value()) {
        std::vector<common::DeviceSecretPtr> list;
        QStringList described;
        for (const common::DeviceSecret& secret : *secrets.value()) {
            described << secret.description();
            list.push_back(std::make_shared<const common::DeviceSecret>(secret));
        }
        logValue(QLatin1Char('[') + described.join(QStringLiteral(", ")) + QLatin1Char(']'));
        // Replaces the stored list as a whole and does not merge. An entry that is present but
        // holds no secrets therefore empties the list, while an absent entry leaves it alone.
        if (foundation::Result<void> saved = m_dependencies.deviceSecrets.replaceAll(std::move(list)); !saved) {
            return saved.error();
        }
    }

    // At this point everything has been stored, so NotRemoved means that the data has arrived but
    // the file is still there. The next run would find it and import the same values again.
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        return migrationError(ErrorCode::NotRemoved,
            QStringLiteral("“%1” couldn’t be removed: %2").arg(MigrationFile::fileName, systemError(errno)));
    }
    return {};
}

} // namespace tessra::sync_host
