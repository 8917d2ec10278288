/*
 * Refreshes the OAuth credential shortly before it expires. update() starts a repeating timer
 * whose task is check(), which compares the clock with the expiration minus safetyMargin and asks
 * the client for a refresh once that moment is reached. A successful refresh runs the callback
 * given at construction.
 */
#include "tessra/classic_auth/CredentialTimer.h"

#include "AuthLog.h"

namespace tessra::classic_auth {
namespace {

logging::Logger timerLogger()
{
    return authLogger(QStringLiteral("CredentialTimer"));
}

QString isoUtc(const QDateTime& date)
{
    // The quoted T and Z are literal characters, so the date must be converted to UTC first for
    // the Z to be true.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

} // namespace

CredentialTimer::CredentialTimer(BackendClient& client, foundation::TaskExecutor& queue,
    std::function<void()> postDidUpdateCredential, foundation::Clock& clock)
    : client_(client)
    , clock_(clock)
    , postDidUpdateCredential_(std::make_shared<const std::function<void()>>(std::move(postDidUpdateCredential)))
    , timer_(
          queue, [this] { check(); }, clock)
{
}

void CredentialTimer::update()
{
    TESSRA_LOG_DEBUG(timerLogger(), "update()", QStringLiteral("[CredentialTimer] 👺 update()"));
    // Drops a running schedule first, so repeated calls restart the period.
    cancel();
    timer_.schedule(checkPeriod, checkPeriod);
    scheduled_ = true;
}

void CredentialTimer::cancel()
{
    TESSRA_LOG_DEBUG(timerLogger(), "cancel()", QStringLiteral("[CredentialTimer] 👺 cancel()"));
    if (scheduled_) {
        timer_.cancel();
        scheduled_ = false;
    }
}

bool CredentialTimer::isScheduled() const
{
    return scheduled_ && timer_.isScheduled();
}

void CredentialTimer::check()
{
    const logging::Logger logger = timerLogger();
    const std::optional<OAuthCredential> credential = client_.currentCredential();
    if (!credential) {
        TESSRA_LOG_ERROR(logger, "update()", QStringLiteral("[CredentialTimer] ❌️ Credential not found"));
        return;
    }
    // With an expiration of 12:00:00 and a margin of, say, 300 seconds, safety is 11:55:00: a
    // check at 11:54:59 returns, one at 11:55:00 refreshes.
    const QDateTime safety = credential->expiration.addSecs(-safetyMargin.count());
    TESSRA_LOG_DEBUG(
        logger, "update()", QStringLiteral("[CredentialTimer] 👺 Actual: ") + isoUtc(credential->expiration));
    TESSRA_LOG_DEBUG(logger, "update()", QStringLiteral("[CredentialTimer] 👺 Safety: ") + isoUtc(safety));
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
    if (nowMs < safety.toMSecsSinceEpoch()) {
        // Logs once per expiration; later checks that find the same one return silently.
        if (credential->expiration != ignoredExpiration_) {
            TESSRA_LOG_INFO(logger, "update()", QStringLiteral("[CredentialTimer] ✅ Ignored"));
            ignoredExpiration_ = credential->expiration;
        }
        return;
    }
    // The callbacks may come after this timer is gone: they hold only what
    // they use.
    std::shared_ptr<const std::function<void()>> post = postDidUpdateCredential_;
    client_.refreshAccessToken(
        [post] {
            // The callback may be empty, and calling an empty std::function throws.
            if (*post) {
                (*post)();
            }
            TESSRA_LOG_INFO(timerLogger(), "update()", QStringLiteral("[CredentialTimer] ✅ Refresh success"));
        },
        [](const foundation::Error& error) {
            TESSRA_LOG_ERROR(timerLogger(), "update()",
                QStringLiteral("[CredentialTimer] ❌️ Refresh failure: ") + error.description());
        });
}

} // namespace tessra::classic_auth
