#include "tessra/common/WebConnection.h"

#include "tessra/common/Log.h"

#include "tessra/common/OAuthManager.h"
#include "tessra/common/TessraError.h"

#include <tessra/foundation/ElasticPool.h>
#include <tessra/zvwsdk/RestTransport.h>
#include <tessra/zvwsdk/ZVWErrors.h>

#include <QCoreApplication>

#include <atomic>
#include <memory>
#include <mutex>

namespace tessra::common {

using foundation::Dictionary;
using foundation::Error;
using foundation::Result;
using foundation::Value;

namespace {

// Guards the two identity values below; the timeout is atomic and needs no lock.
std::mutex identityMutex;
std::optional<QString> identityDigest;
std::optional<QString> identityUUID;
std::atomic<std::chrono::milliseconds::rep> timeoutMs { 60000 };

// From a call's making until its answer is handed to its queue.
std::atomic<int> callsOnTheirWay { 0 };

std::mutex transportMutex;
std::shared_ptr<zvwsdk::RestTransport> sharedTransport;

// The network thread ends with the application object (its post routine),
// not at exit, when Qt's network state is already gone.
std::shared_ptr<zvwsdk::RestTransport> transport()
{
    std::lock_guard lock(transportMutex);
    if (!sharedTransport) {
        sharedTransport = std::make_shared<zvwsdk::RestTransport>(commonLogger(QStringLiteral("WebConnection")));
        qAddPostRoutine([] {
            // Declared outside the locked block, so a last reference is dropped after
            // transportMutex is released and the transport's destructor runs without the lock.
            std::shared_ptr<zvwsdk::RestTransport> ending;
            {
                std::lock_guard lock(transportMutex);
                ending = std::move(sharedTransport);
            }
        });
    }
    return sharedTransport;
}

// Repeating these methods has the same effect as sending them once. After a lost connection nobody
// knows whether the service acted, so a POST sent again could act twice.
bool mayRepeat(const QByteArray& method)
{
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE";
}

bool isLostConnection(const Error& error)
{
    return error.domain() == zvwsdk::kURLErrorDomain
        && (error.code() == zvwsdk::URLErrorCannotConnectToHost || error.code() == zvwsdk::URLErrorNetworkConnectionLost);
}

bool isExpiredAccessToken(const Error& error)
{
    // A 401 alone is not enough: the service's code must be invalid_token and the reason in its
    // error info must be the string "expired". A missing or differently typed entry counts as not
    // expired.
    if (!zvwsdk::isTessraErrorDomain(error) || error.code() != 401
        || zvwsdk::tessraErrorCode(error) != QStringLiteral("invalid_token")) {
        return false;
    }
    const Value* info = error.userInfo().find(zvwsdk::kTessraErrorInfoKey);
    const Value* reason
        = info != nullptr && info->asDictionary() != nullptr ? info->asDictionary()->find(QStringLiteral("reason")) : nullptr;
    return reason != nullptr && reason->asString() != nullptr && *reason->asString() == QStringLiteral("expired");
}

// Service answers become TessraError values; anything else stays as it is.
Error mapped(const Error& error)
{
    if (const auto tessra = TessraError::fromServiceError(error)) {
        return tessra->toError();
    }
    return error;
}

} // namespace

// Shared by the caller's WebCall and the running attempt. The mutex guards both fields: cancelled
// is never reset once set, and current is the transport handle that cancel() passes on.
struct WebCall::State {
    std::mutex mutex;
    bool cancelled = false;
    zvwsdk::RestCall current;
};

namespace {

struct Attempt {
    QByteArray method;
    QString path;
    QUrlQuery query;
    WebService::Target target;
    std::optional<QByteArray> body;
    bool shouldRetry;
    foundation::TaskExecutor* queue;
    std::function<void(Result<Dictionary>)> done;
    QUrl baseURL;
    OAuthManager* oauth;
    // Counts down over the whole call; a token refresh does not restore it.
    int transportRetriesLeft = WebConnection::transportRetries;
    // Set before the one refresh a call may make, so a second expired answer ends the call instead
    // of looping.
    bool refreshed = false;
    std::shared_ptr<WebCall::State> call = std::make_shared<WebCall::State>();
};

// `onPool`: called from the transport's answer, which runs on the global
// pool: a caller that asked for the pool hears it there and then.
void finish(const std::shared_ptr<Attempt>& attempt, Result<Dictionary> result, bool onPool = false)
{
    if (!result.ok()) {
        result = mapped(result.error());
    }
    // A call counts until its answer was handled: what the answer starts
    // (the next page of a listing) is on its way before this one is off.
    if (onPool && attempt->queue == &foundation::globalQueue()) {
        auto done = std::move(attempt->done);
        done(result);
        --callsOnTheirWay;
    } else {
        attempt->queue->post([done = std::move(attempt->done), result = std::move(result)] {
            done(result);
            --callsOnTheirWay;
        });
    }
}

// Every request of the connection: the address, the client's headers, the
// bearer token for API calls and the process's device identity.
zvwsdk::RestRequest buildRequest(const QByteArray& method, QUrl url, const QString& path, const QUrlQuery& query,
    WebService::Target target, const std::optional<QByteArray>& body, OAuthManager* oauth)
{
    zvwsdk::RestRequest request;
    request.method = method;
    // Paths arrive percent-encoded, so an identifier holding "/" stays one segment.
    url.setPath(target == WebService::Target::api ? QStringLiteral("/api/v1") + path : path, QUrl::TolerantMode);
    url.setQuery(query);
    request.url = url;
    request.timeout = std::chrono::milliseconds(timeoutMs.load());
    const auto header = [&request](const char* name, const QByteArray& value) {
        request.headers.append(qMakePair(QByteArray(name), value));
    };
    header("Accept", "application/json");
    header("X-ZVW-CLIENT", "fileprovider");
    if (target == WebService::Target::api) {
        // The credential is read at build time, so a repeat after a refresh can pick up the
        // renewed token. Without a credential the request goes out with no Authorization header.
        if (const auto credential = oauth->credential()) {
            header("Authorization", "Bearer " + credential->accessToken().toUtf8());
        }
    }
    {
        std::lock_guard lock(identityMutex);
        if (identityDigest) {
            header("X-DEVICE-DIGEST", identityDigest->toUtf8());
        }
        if (identityUUID) {
            header("X-DEVICE-UUID", identityUUID->toUtf8());
        }
    }
    if (body) {
        header("Content-Type", "application/json");
        request.body = *body;
    }
    return request;
}

void sendAttempt(const std::shared_ptr<Attempt>& attempt)
{
    {
        std::lock_guard lock(attempt->call->mutex);
        if (attempt->call->cancelled) {
            finish(attempt, zvwsdk::makeURLError(zvwsdk::URLErrorCancelled));
            return;
        }
    }
    zvwsdk::RestRequest request = buildRequest(attempt->method, attempt->baseURL, attempt->path, attempt->query,
        attempt->target, attempt->body, attempt->oauth);
    const std::shared_ptr<zvwsdk::RestTransport> network = transport();
    const zvwsdk::RestCall sent = network->send(std::move(request), [attempt](Result<Dictionary> answer) {
        if (answer.ok()) {
            finish(attempt, std::move(answer), true);
            return;
        }
        const Error& error = answer.error();
        if (attempt->shouldRetry && attempt->target == WebService::Target::api && !attempt->refreshed
            && isExpiredAccessToken(error)) {
            attempt->refreshed = true;
            attempt->oauth->refreshForBackendDomain(
                foundation::globalQueue(), [attempt, error](Result<Credential> renewed) {
                    if (renewed.ok()) {
                        sendAttempt(attempt);
                    } else {
                        finish(attempt, error);
                    }
                });
            return;
        }
        if (attempt->shouldRetry && mayRepeat(attempt->method) && attempt->transportRetriesLeft > 0
            && isLostConnection(error)) {
            --attempt->transportRetriesLeft;
            sendAttempt(attempt);
            return;
        }
        finish(attempt, std::move(answer), true);
    });
    bool cancelled = false;
    {
        std::lock_guard lock(attempt->call->mutex);
        attempt->call->current = sent;
        cancelled = attempt->call->cancelled;
    }
    if (cancelled) { // cancelled while this attempt was being sent
        network->cancel(sent);
    }
}

} // namespace

void WebCall::cancel() const
{
    if (!m_state) {
        return;
    }
    // The flag stops later repeats and the handle stops the request under way. The transport is
    // called after the lock is released, because an answer callback may need the same mutex in
    // sendAttempt.
    zvwsdk::RestCall current;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->cancelled = true;
        current = m_state->current;
    }
    transport()->cancel(current);
}

// A null manager selects the shared one, so buildRequest can use m_oauth without a check.
WebConnection::WebConnection(QUrl baseURL, OAuthManager* oauth)
    : m_baseURL(std::move(baseURL))
    , m_oauth(oauth != nullptr ? oauth : &OAuthManager::shared())
{
}

WebCall WebConnection::send(const char* method, QString path, QUrlQuery query, WebService::Target target,
    std::optional<QByteArray> body, bool shouldRetry, foundation::TaskExecutor& queue,
    std::function<void(Result<Dictionary>)> done) const
{
    auto attempt = std::make_shared<Attempt>(Attempt { QByteArray(method), std::move(path), std::move(query), target,
        std::move(body), shouldRetry, &queue, std::move(done), m_baseURL, m_oauth });
    WebCall call(attempt->call);
    ++callsOnTheirWay;
    sendAttempt(attempt);
    return call;
}

bool WebConnection::hasCallsOnTheirWay()
{
    return callsOnTheirWay.load() > 0;
}

// Builds the same request that send would, for a caller that sends it by other means; retries,
// cancelling and error mapping do not apply to it.
zvwsdk::RestRequest WebConnection::request(const char* method, const QString& path, const QUrlQuery& query,
    WebService::Target target, std::optional<QByteArray> body) const
{
    return buildRequest(QByteArray(method), m_baseURL, path, query, target, body, m_oauth);
}

void WebConnection::stopAllCalls()
{
    transport()->stop();
}

void WebConnection::logMalformedAnswer(const QString& path, const Error& error)
{
    static const logging::Logger logger = commonLogger(QStringLiteral("WebConnection"));
    TESSRA_LOG_WARNING(logger, "makeAPICall",
        QStringLiteral("WebConnection.makeAPICall %1: %2").arg(path, error.description()));
}

std::optional<QString> WebConnection::deviceDigest()
{
    std::lock_guard lock(identityMutex);
    return identityDigest;
}

std::optional<QString> WebConnection::deviceUUID()
{
    std::lock_guard lock(identityMutex);
    return identityUUID;
}

void WebConnection::setDeviceDigest(std::optional<QString> digest)
{
    std::lock_guard lock(identityMutex);
    identityDigest = std::move(digest);
}

void WebConnection::setDeviceUUID(std::optional<QString> uuid)
{
    std::lock_guard lock(identityMutex);
    identityUUID = std::move(uuid);
}

void WebConnection::setRequestTimeout(std::chrono::milliseconds timeout)
{
    timeoutMs = timeout.count();
}

std::chrono::milliseconds WebConnection::requestTimeout()
{
    return std::chrono::milliseconds(timeoutMs.load());
}

} // namespace tessra::common
