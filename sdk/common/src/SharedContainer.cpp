/*
 * Stores the values shared through the app group's defaults: the domain and account as plain text,
 * the current user and device identifier as JSON text under one key each. Callers reach them
 * through sharedContainerDefaults(), which answers the instance installed by a
 * ScopedSharedContainerDefaults or else one built on first use for the whole process.
 */
#include "tessra/common/SharedContainer.h"

#include "tessra/common/Log.h"

#include <tessra/suite/AppGroupIdentifier.h>

#include <QTemporaryDir>

#include <atomic>

namespace tessra::common {

using foundation::Dictionary;
using foundation::Value;

const QString& appGroupIdentifier()
{
    return suite::AppGroupIdentifier::newAppGroupIdentifier();
}

SharedContainerDefaults::SharedContainerDefaults(std::unique_ptr<foundation::UserDefaults> defaults)
    : m_defaults(std::move(defaults))
{
}

QString SharedContainerDefaults::domain() const
{
    // Unlike account(), this does not let the caller tell a domain that was never set from an
    // empty one.
    return m_defaults->string(defaultsDomainKey).value_or(QString());
}

void SharedContainerDefaults::setDomain(const QString& domain)
{
    m_defaults->setString(defaultsDomainKey, domain);
}

std::optional<QString> SharedContainerDefaults::account() const
{
    return m_defaults->string(defaultsAccountKey);
}

void SharedContainerDefaults::setAccount(const std::optional<QString>& account)
{
    // No account removes the key, so account() answers nullopt afterwards and not an empty text.
    if (account) {
        m_defaults->setString(defaultsAccountKey, *account);
    } else {
        m_defaults->remove(defaultsAccountKey);
    }
}

std::optional<Dictionary> SharedContainerDefaults::record(const QString& key) const
{
    const auto text = m_defaults->string(key);
    if (!text) {
        return std::nullopt;
    }
    const auto parsed = foundation::parseJson(text->toUtf8());
    // Text that does not parse, or parses to something other than an object, such as [], is logged
    // and answered like a missing record. The stored text is left as it is.
    if (!parsed.ok() || parsed.value().asDictionary() == nullptr) {
        static const logging::Logger logger = commonLogger(QStringLiteral("SharedContainerDefaults"));
        TESSRA_LOG_WARNING(logger, "record", QStringLiteral("SharedContainerDefaults.record %1 is malformed.").arg(key));
        return std::nullopt;
    }
    return *parsed.value().asDictionary();
}

void SharedContainerDefaults::setRecord(const QString& key, const std::optional<Dictionary>& record)
{
    if (record) {
        m_defaults->setString(key, QString::fromUtf8(foundation::toJson(Value(*record))));
    } else {
        m_defaults->remove(key);
    }
}

std::optional<Dictionary> SharedContainerDefaults::currentUser() const
{
    return record(defaultsCurrentUserKey);
}

void SharedContainerDefaults::setCurrentUser(const std::optional<Dictionary>& user)
{
    setRecord(defaultsCurrentUserKey, user);
}

std::optional<DeviceIdentifier> SharedContainerDefaults::deviceIdentifier() const
{
    // Only a missing or malformed record gives nullopt. An object without usable entries still
    // gives an identifier, with both parts unset.
    const auto stored = record(defaultsDeviceIdentifierKey);
    if (!stored) {
        return std::nullopt;
    }
    return DeviceIdentifier::fromDictionary(*stored);
}

void SharedContainerDefaults::setDeviceIdentifier(const std::optional<DeviceIdentifier>& identifier)
{
    setRecord(defaultsDeviceIdentifierKey,
        identifier ? std::optional<Dictionary>(identifier->toDictionary()) : std::nullopt);
}

namespace {

// Not owned. Null means that no replacement is installed and the process-wide instance applies.
std::atomic<SharedContainerDefaults*> current { nullptr };

SharedContainerDefaults& processDefaults()
{
    // Runs once, on first use, and the outcome holds until exit: after a fallback to the private
    // file, the suite is not tried again.
    static SharedContainerDefaults defaults = [] {
        auto suite = foundation::UserDefaults::forSuite(appGroupIdentifier());
        if (suite.ok()) {
            return SharedContainerDefaults(std::move(suite).value());
        }
        // No container: the values last for this run only, in a private file.
        static const logging::Logger logger = commonLogger(QStringLiteral("SharedContainerDefaults"));
        TESSRA_LOG_ERROR(logger, "sharedContainerDefaults",
            QStringLiteral("The app group's container is unreachable: ") + suite.error().description());
        // Static because the directory must outlive this lambda. It is complete before the
        // defaults are, so it is destroyed after them.
        static QTemporaryDir scratch;
        return SharedContainerDefaults(
            std::make_unique<foundation::UserDefaults>(scratch.filePath(QStringLiteral("shared.ini"))));
    }();
    return defaults;
}

} // namespace

SharedContainerDefaults& sharedContainerDefaults()
{
    // Loaded once, so the test and the dereference see the same pointer even if a scope ends in
    // between.
    SharedContainerDefaults* replaced = current.load();
    return replaced != nullptr ? *replaced : processDefaults();
}

// Installs the replacement and remembers the earlier one in a single atomic step. The object is
// only pointed to, so it must outlive the scope, and nested scopes must end in reverse order to
// restore the right pointer.
ScopedSharedContainerDefaults::ScopedSharedContainerDefaults(SharedContainerDefaults& defaults)
    : m_previous(current.exchange(&defaults))
{
}

ScopedSharedContainerDefaults::~ScopedSharedContainerDefaults()
{
    current.store(m_previous);
}

} // namespace tessra::common
