/*
 * Keeps the account's credential in memory, loads it from the keychain and renews it. A renewal
 * holds a file lock from before it reads the keychain until the new credential is saved, so
 * clients that share the keychain renew one after the other. The mutex guards only the credential
 * in memory and the count of sign-outs, and is not held during keychain or network work. Results
 * of a renewal are posted to the caller's queue.
 */
#include "tessra/common/OAuthManager.h"

#include "tessra/common/Log.h"

#include "tessra/common/SharedContainer.h"
#include "tessra/common/TessraBackend.h"
#include "tessra/common/WebConnection.h"

#include <tessra/foundation/AppGroup.h>
#include <tessra/foundation/ElasticPool.h>
#include <tessra/foundation/FileLock.h>
#include <tessra/security/SharedKeychainItems.h>

#include <QDateTime>
#include <QDir>
#include <QTimeZone>


namespace tessra::common {

using foundation::Error;
using foundation::Result;

namespace {

const logging::Logger& logger()
{
    static const logging::Logger instance = commonLogger(QStringLiteral("OAuthManager"));
    return instance;
}

} // namespace

OAuthManager::OAuthManager(
    KeychainManager& keychain, SharedContainerDefaults& defaults, QString lockDirectory, foundation::Clock& clock)
    : m_keychain(keychain)
    , m_defaults(defaults)
    , m_lockDirectory(std::move(lockDirectory))
    , m_clock(clock)
{
    reloadCredential();
}

OAuthManager& OAuthManager::shared()
{
    static OAuthManager manager(KeychainManager::shared(), sharedContainerDefaults());
    return manager;
}

std::optional<Credential> OAuthManager::credential() const
{
    std::lock_guard lock(m_mutex);
    return m_credential;
}

// No credential counts as expired. The time comes from the clock given to the constructor, not
// from the system directly.
bool OAuthManager::isExpired() const
{
    const auto held = credential();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now().time_since_epoch()).count(), Qt::UTC);
    return !held || held->isExpired(now);
}

// A failed keychain read is logged and then treated like an empty keychain: the credential held so
// far is dropped.
void OAuthManager::reloadCredential()
{
    Result<std::optional<Credential>> stored = m_keychain.credential(m_defaults.domain());
    if (!stored.ok()) {
        TESSRA_LOG_ERROR(logger(), "reloadCredential()",
            QStringLiteral("OAuthManager.reloadCredential() ") + stored.error().description());
    }
    std::lock_guard lock(m_mutex);
    m_credential = stored.ok() ? stored.value() : std::nullopt;
}

// Clears memory only, not the keychain. The count tells a renewal under way that a sign-out
// happened, which an empty credential alone would not show if another one was loaded since.
void OAuthManager::forgetCredential()
{
    std::lock_guard lock(m_mutex);
    m_credential.reset();
    ++m_forgotten;
}

// Without a directory of its own the lock file lies in the app group's container, so all processes
// of the group meet at the same file.
Result<std::unique_ptr<foundation::FileLock>> OAuthManager::lock() const
{
    QString directory = m_lockDirectory;
    if (directory.isEmpty()) {
        const Result<QString> container = foundation::AppGroupContainer::path(appGroupIdentifier());
        if (!container.ok()) {
            return commonError(CommonErrorCode::sharedContainerUnreachable, container.error().description());
        }
        directory = container.value();
    }
    return foundation::FileLock::acquire(QDir(directory).filePath(security::SharedKeychain::credentialRefreshLockFileName));
}

// Takes the lock, looks for a credential that another client has renewed, and only then calls the
// refresher. The work runs on the global queue, so waiting for the lock does not hold up the
// caller. The manager must outlive the renewal, as the callbacks keep a plain pointer to it.
void OAuthManager::updateCredential(Refresher refresher, foundation::TaskExecutor& queue, CredentialBlock done)
{
    foundation::globalQueue().post([this, refresher = std::move(refresher), queue = &queue, done = std::move(done)] {
        const auto answer = [queue, done](Result<Credential> result) {
            queue->post([done, result = std::move(result)] { done(result); });
        };
        Result<std::unique_ptr<foundation::FileLock>> taken = lock();
        if (!taken.ok()) {
            TESSRA_LOG_ERROR(logger(), "updateCredential(_:)",
                QStringLiteral("OAuthManager.updateCredential(_:) ") + taken.error().description());
            answer(taken.error());
            return;
        }
        // Shared so that the refresher's callback can keep the lock until the answer is there.
        std::shared_ptr<foundation::FileLock> held = std::move(taken).value();
        const QString domain = m_defaults.domain();
        const std::optional<Credential> ours = credential();
        Result<std::optional<Credential>> stored = m_keychain.credential(domain);
        // If memory holds token R1 and the keychain R2, R2 is adopted. If that credential is still
        // valid it is the answer and no request is made; if it has expired, the renewal below uses
        // R2.
        if (stored.ok() && stored.value() && (!ours || stored.value()->refreshToken() != ours->refreshToken())) {
            // Renewed by the other client meanwhile: its token is the live one.
            {
                std::lock_guard lock(m_mutex);
                m_credential = stored.value();
            }
            if (!isExpired()) {
                answer(*stored.value());
                return;
            }
        }
        const std::optional<Credential> current = credential();
        if (!current) {
            answer(commonError(CommonErrorCode::malformedItem, QStringLiteral("No credential to renew.")));
            return;
        }
        // Read before the request, to be compared when it returns: 4 here and 5 later means a
        // sign-out in between, and the new credential is dropped unsaved.
        const std::uint64_t forgotten = [this] {
            std::lock_guard lock(m_mutex);
            return m_forgotten;
        }();
        refresher(current->refreshToken(), [this, held, domain, answer, forgotten](Result<Credential> renewed) mutable {
            if (renewed.ok() && [this, forgotten] {
                    std::lock_guard lock(m_mutex);
                    return m_forgotten != forgotten;
                }()) {
                // Signed out meanwhile: the new token must not bring the account back.
                held.reset();
                answer(commonError(CommonErrorCode::malformedItem, QStringLiteral("Signed out while renewing.")));
                return;
            }
            if (renewed.ok()) {
                // A failed save is only logged. The new credential is still kept in memory and
                // returned, since the renewal itself succeeded.
                const Result<void> saved = m_keychain.save(renewed.value(), domain);
                if (!saved.ok()) {
                    TESSRA_LOG_ERROR(logger(), "updateCredential(_:)",
                        QStringLiteral("OAuthManager.updateCredential(_:) ") + saved.error().description());
                }
                std::lock_guard lock(m_mutex);
                m_credential = renewed.value();
            }
            // Released before the answer is posted, so a caller that renews again from its
            // callback does not wait for this renewal. After a failed renewal the credential in
            // memory stays as it was.
            held.reset();
            answer(std::move(renewed));
        });
    });
}

// Renews against the backend named by the stored domain. An unknown domain is answered through the
// queue as well, so the callback is not run inside this call.
void OAuthManager::refreshForBackendDomain(foundation::TaskExecutor& queue, CredentialBlock done)
{
    const auto backend = backendForRawValue(m_defaults.domain());
    if (!backend) {
        queue.post([done] { done(tessraBackendError()); });
        return;
    }
    updateCredential(
        [this, backend = *backend](const QString& refreshToken, CredentialBlock renewed) {
            const BackendEndpoint point = endpoint(backend);
            Result<QByteArray> body
                = WebService::CredentialParameter::dataForRefresh(point.clientID, point.clientSecret, refreshToken);
            WebConnection(baseURL(backend), this)
                .makeAPICall(WebService::CredentialParameter {}, body.value(), false, foundation::globalQueue(),
                    std::move(renewed));
        },
        queue, std::move(done));
}

} // namespace tessra::common
