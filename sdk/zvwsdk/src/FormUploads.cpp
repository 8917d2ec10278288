// Requests the client's callers build themselves: fresh session headers and
// streamed multipart forms.
#include "tessra/zvwsdk/ZVWRestClient.h"

#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/ElasticPool.h>
#include <tessra/logging/Logger.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace tessra::zvwsdk {

namespace detail {

// The transfer session of a client, started on first use: its thread is
// only paid for by clients that upload forms.
struct FormUploads {
    // Callers waiting for the refresh under way: a refresh token is spent by
    // its first use, so concurrent callers share one refresh.
    struct Waiter {
        // Complete but for the Authorization header, which is added once the shared refresh has
        // succeeded.
        ZVWSessionManager manager;
        SessionManagerBlock success;
        FailureBlock failure;
        foundation::TaskExecutor* queue = nullptr;
    };

    std::mutex mutex;
    std::unique_ptr<network::TransferSession> session;
    std::vector<Waiter> waiting;
    bool refreshing = false;
    // Form uploads from their start until their completion has run; its own
    // object, so that no completion keeps the session alive.
    std::shared_ptr<std::atomic<int>> onTheirWay = std::make_shared<std::atomic<int>>(0);
    logging::Logger logger { QStringLiteral("ZVWSDK"), QStringLiteral("ZVWRestClient") };

    // The lock keeps two first callers from each making a session. The reference stays good after
    // the lock is released, as the session is not replaced once made.
    network::TransferSession& transfers()
    {
        std::lock_guard lock(mutex);
        if (!session) {
            session = std::make_unique<network::TransferSession>();
        }
        return *session;
    }
};

std::shared_ptr<FormUploads> makeFormUploads()
{
    return std::make_shared<FormUploads>();
}

bool hasFormUploadsOnTheirWay(const FormUploads& uploads)
{
    return uploads.onTheirWay->load() > 0;
}

} // namespace detail

namespace {

foundation::TaskExecutor& executorFor(foundation::TaskExecutor* queue)
{
    return queue != nullptr ? *queue : foundation::mainQueue();
}

// Compares scheme and host without regard to case but the port as written: QUrl reports -1 for an
// absent port, so an address with an explicit :443 does not match a base without one.
bool isUnder(const QUrl& url, const QUrl& base)
{
    if (url.scheme().compare(base.scheme(), Qt::CaseInsensitive) != 0
        || url.host().compare(base.host(), Qt::CaseInsensitive) != 0 || url.port() != base.port()) {
        return false;
    }
    QString prefix = base.path();
    // The closing slash makes the prefix end at a whole segment: with the base path /api/v1,
    // /api/v1/files passes and /api/v10/files does not.
    if (!prefix.endsWith(QLatin1Char('/'))) {
        prefix += QLatin1Char('/');
    }
    return url.path().startsWith(prefix) && !url.path().contains(QStringLiteral("/../"));
}

} // namespace

// Each call queues its blocks with a half-built manager, and the first one also starts the
// refresh. When that ends, every waiter gets the new token or the same error, each on its own
// queue.
void ZVWRestClient::httpSessionManagerWithSuccess(
    SessionManagerBlock success, FailureBlock failure, foundation::TaskExecutor* queue)
{
    const std::optional<ZVWRestClientSettings> current = settings();
    const std::optional<QUrl> base = current ? current->apiBaseURL() : std::nullopt;
    if (!base) {
        executorFor(queue).post([failure = std::move(failure)] {
            if (failure) {
                failure(makeClientError(ClientErrorNotConfigured, QStringLiteral("The client has no valid settings.")));
            }
        });
        return;
    }
    ZVWSessionManager manager { *base, {} };
    manager.headers.append(network::HttpHeader { "Accept", "application/json" });
    manager.headers.append(network::HttpHeader { "X-ZVW-CLIENT", current->clientKind().toUtf8() });
    if (const auto device = currentDeviceSecret()) {
        manager.headers.append(network::HttpHeader { "X-DEVICE-DIGEST", device->digest.toUtf8() });
        manager.headers.append(network::HttpHeader { "X-DEVICE-UUID", device->uuid.toUtf8() });
    }
    {
        std::lock_guard lock(m_formUploads->mutex);
        // Joining the list and testing the flag share one lock. Otherwise the refresh could empty
        // the list between the two steps, and this waiter would be left with no refresh to answer
        // it.
        m_formUploads->waiting.push_back({ std::move(manager), std::move(success), std::move(failure), queue });
        if (m_formUploads->refreshing) {
            return;
        }
        m_formUploads->refreshing = true;
    }
    // Clears the flag and empties the list in one step, so a later caller starts a new refresh
    // instead of joining a finished one. The waiters are served after the lock is released.
    const auto takeWaiters = [](const std::shared_ptr<detail::FormUploads>& uploads) {
        std::lock_guard lock(uploads->mutex);
        uploads->refreshing = false;
        return std::exchange(uploads->waiting, {});
    };
    // Held weakly so that a refresh under way does not keep the upload state alive; the callbacks
    // do nothing once it is gone.
    std::weak_ptr<detail::FormUploads> weak = m_formUploads;
    refreshAccessTokenWithSuccess(
        [weak, takeWaiters](const ZVWOAuthCredential& credential) {
            const auto uploads = weak.lock();
            if (!uploads) {
                return;
            }
            for (detail::FormUploads::Waiter& waiter : takeWaiters(uploads)) {
                // One token serves all: three callers that waited together get three managers with
                // the same Authorization value from a single refresh.
                waiter.manager.headers.append(
                    network::HttpHeader { "Authorization", "Bearer " + credential.accessToken().toUtf8() });
                executorFor(waiter.queue).post(
                    [manager = std::move(waiter.manager), success = std::move(waiter.success)] {
                        if (success) {
                            success(manager);
                        }
                    });
            }
        },
        [weak, takeWaiters](const foundation::Error& error) {
            const auto uploads = weak.lock();
            if (!uploads) {
                return;
            }
            for (detail::FormUploads::Waiter& waiter : takeWaiters(uploads)) {
                executorFor(waiter.queue).post([error, failure = std::move(waiter.failure)] {
                    if (failure) {
                        failure(error);
                    }
                });
            }
        },
        &foundation::globalQueue());
}

network::TransferTask ZVWRestClient::postMultipartForm(const ZVWSessionManager& session, const QUrl& url,
    network::MultipartForm form, network::HttpHeaders extraHeaders, network::TransferOptions options,
    network::TransferHandlers handlers)
{
    network::UploadRequest request;
    request.url = url;
    request.method = network::UploadMethod::Post;
    request.options = options;
    if (!isUnder(url, session.apiBaseURL)) {
        // The session's headers carry the credential: they go to the API only.
        network::TransferResult refused;
        refused.error = makeClientError(ClientErrorInvalidParameter, QStringLiteral("The address is not under the API base."));
        if (handlers.queue != nullptr && handlers.completion) {
            handlers.queue->post([completion = std::move(handlers.completion), refused = std::move(refused)]() mutable {
                completion(std::move(refused));
            });
        }
        return {};
    }
    // A header set on the request itself wins over the session's.
    request.headers = std::move(extraHeaders);
    for (const network::HttpHeader& header : session.headers) {
        if (!network::headerValue(request.headers, header.name)) {
            request.headers.append(header);
        }
    }
    request.headers.append(network::HttpHeader { "Content-Type", form.contentType() });
    request.body = network::UploadBody::multipart(std::move(form));
    TESSRA_LOG_DEBUG(m_formUploads->logger, "postMultipartForm", QStringLiteral("POST ") + url.path());
    if (handlers.queue != nullptr || handlers.onTransferThread) {
        ++*m_formUploads->onTheirWay;
        handlers.completion = [onTheirWay = m_formUploads->onTheirWay, completion = std::move(handlers.completion)](
                                  network::TransferResult result) {
            if (completion) {
                completion(std::move(result));
            }
            --*onTheirWay;
        };
    }
    return m_formUploads->transfers().upload(std::move(request), std::move(handlers));
}

} // namespace tessra::zvwsdk
