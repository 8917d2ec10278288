#include "tessra/common/OAuthManager.h"

#include "CommonLog.h"

#include "tessra/common/SharedContainer.h"
#include "tessra/common/TessraBackend.h"
#include "tessra/common/WebConnection.h"

#include <tessra/foundation/AppGroup.h>
#include <tessra/foundation/ElasticPool.h>
#include <tessra/security/SharedKeychainItems.h>

#include <QDateTime>
#include <QDir>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <thread>

namespace tessra::common {

using foundation::Error;
using foundation::Result;

namespace {

const logging::Logger& logger()
{
    static const logging::Logger instance = commonLogger(QStringLiteral("OAuthManager"));
    return instance;
}

// The lock file's descriptor; closing it releases the lock.
class HeldLock {
public:
    explicit HeldLock(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    ~HeldLock() { ::close(m_descriptor); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    int m_descriptor;
};

// How long a refresh waits for the other client's before it gives up.
constexpr auto lockPatience = std::chrono::seconds(60);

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

bool OAuthManager::isExpired() const
{
    const auto held = credential();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now().time_since_epoch()).count(), Qt::UTC);
    return !held || held->isExpired(now);
}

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

Result<int> OAuthManager::lock() const
{
    QString directory = m_lockDirectory;
    if (directory.isEmpty()) {
        const Result<QString> container = foundation::AppGroupContainer::path(appGroupIdentifier());
        if (!container.ok()) {
            return commonError(CommonErrorCode::sharedContainerUnreachable, container.error().description());
        }
        directory = container.value();
    }
    const QByteArray path
        = QDir(directory).filePath(security::SharedKeychain::credentialRefreshLockFileName).toLocal8Bit();
    const int descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        return commonError(CommonErrorCode::lockFailed, QStringLiteral("The refresh lock could not be opened."));
    }
    foundation::BlockingScope blocking;
    const auto giveUp = std::chrono::steady_clock::now() + lockPatience;
    while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ::close(descriptor);
            return commonError(CommonErrorCode::lockFailed, QStringLiteral("The refresh lock could not be taken."));
        }
        if (std::chrono::steady_clock::now() > giveUp) {
            ::close(descriptor);
            return commonError(CommonErrorCode::lockFailed, QStringLiteral("Another refresh holds the lock."));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return descriptor;
}

void OAuthManager::updateCredential(Refresher refresher, foundation::TaskExecutor& queue, CredentialBlock done)
{
    foundation::globalQueue().post([this, refresher = std::move(refresher), queue = &queue, done = std::move(done)] {
        const auto answer = [queue, done](Result<Credential> result) {
            queue->post([done, result = std::move(result)] { done(result); });
        };
        Result<int> descriptor = lock();
        if (!descriptor.ok()) {
            TESSRA_LOG_ERROR(logger(), "updateCredential(_:)",
                QStringLiteral("OAuthManager.updateCredential(_:) ") + descriptor.error().description());
            answer(descriptor.error());
            return;
        }
        auto held = std::make_shared<HeldLock>(descriptor.value());
        const QString domain = m_defaults.domain();
        const std::optional<Credential> ours = credential();
        Result<std::optional<Credential>> stored = m_keychain.credential(domain);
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
        refresher(current->refreshToken(), [this, held, domain, answer](Result<Credential> renewed) {
            if (renewed.ok()) {
                const Result<void> saved = m_keychain.save(renewed.value(), domain);
                if (!saved.ok()) {
                    TESSRA_LOG_ERROR(logger(), "updateCredential(_:)",
                        QStringLiteral("OAuthManager.updateCredential(_:) ") + saved.error().description());
                }
                std::lock_guard lock(m_mutex);
                m_credential = renewed.value();
            }
            answer(std::move(renewed));
        });
    });
}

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
