/*
 * Keeps the list of device secrets in a repository backed by the keychain and tracks whether the
 * last change still has to be written. remove() and add() do not call the repository's save();
 * save() combines them with saveAgain(), which does. replaceAll() swaps the complete stored list
 * in one step.
 */
#include "tessra/sync_host/DeviceSecretManager.h"

#include <tessra/common/Log.h>

#include <tessra/common/KeychainManager.h>

#include <QStringList>

namespace tessra::sync_host {

DeviceSecretManager::DeviceSecretManager(security::Keychain& keychain)
    : m_repository(keychain)
    , m_logger(common::commonLogger(QStringLiteral("DeviceSecretManager")))
{
    // A failed restore is logged and construction goes on, so callers of shared() see no error
    // from it.
    if (const auto restored = m_repository.restore(); !restored.ok()) {
        TESSRA_LOG_ERROR(
            m_logger, "init()", QStringLiteral("DeviceSecretManager.init() ") + restored.error().localizedDescription());
    }
}

DeviceSecretManager& DeviceSecretManager::shared()
{
    static DeviceSecretManager manager(common::KeychainManager::shared().keychain());
    return manager;
}

common::DeviceSecretPtr DeviceSecretManager::find(const QString& host, const QString& login) const
{
    return m_repository.find(login, std::nullopt, host);
}

void DeviceSecretManager::remove(const QString& host, const QString& login)
{
    if (!find(host, login)) {
        return;
    }
    m_repository.remove(login, std::nullopt, host);
    logList("remove(in:login:)");
}

void DeviceSecretManager::add(common::DeviceSecretPtr secret)
{
    // Compares the pointers held, not the secrets' contents. A second object for the same host and
    // login would be added, which is why save() removes the old entry first.
    for (const auto& held : m_repository.array()) {
        if (held == secret) {
            return;
        }
    }
    m_repository.add(std::move(secret));
    logList("add(_:)");
}

foundation::Result<void> DeviceSecretManager::save(common::DeviceSecretPtr secret)
{
    remove(secret->host(), secret->login());
    add(secret);
    return saveAgain();
}

// Can be called again after a failure: the flag stays set until a save succeeds, and the result
// still goes to the caller.
foundation::Result<void> DeviceSecretManager::saveAgain()
{
    foundation::Result<void> saved = m_repository.save();
    m_needsSaving = !saved.ok();
    return saved;
}

foundation::Result<void> DeviceSecretManager::replaceAll(std::vector<common::DeviceSecretPtr> secrets)
{
    foundation::Result<void> replaced = m_repository.replaceStoredList(std::move(secrets));
    // On failure m_needsSaving keeps its earlier value, because a pending save from before is
    // still pending.
    if (replaced) {
        m_needsSaving = false;
        logList("replaceAll(_:)");
    }
    return replaced;
}

void DeviceSecretManager::logList(const char* operation) const
{
    TESSRA_LOG_DEBUG(m_logger, operation, [&] {
        QStringList described;
        for (const auto& secret : m_repository.array()) {
            described << secret->description();
        }
        return QStringLiteral("👺 %1 [%2]").arg(QLatin1String(operation), described.join(QStringLiteral(", ")));
    }());
}

} // namespace tessra::sync_host
