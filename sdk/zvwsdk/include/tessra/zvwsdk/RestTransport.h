#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>
#include <tessra/logging/Logger.h>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <atomic>
#include <memory>

namespace tessra::zvwsdk {

namespace detail {
class NetworkThread;
class Task;
}

// One request as the caller built it: every header is the caller's.
struct RestRequest {
    QByteArray method = {};
    QUrl url = {};
    QList<QPair<QByteArray, QByteArray>> headers = {};
    QByteArray body = {};
    // The one host whose invalid certificates are accepted (with a warning); empty: none.
    QString relaxedHost = {};
    std::chrono::milliseconds timeout { 60000 };
    // A larger body ends the request (URL error -1103); 0: the bound of
    // every answer held in memory (64 MiB).
    qint64 maxBodyBytes = 0;
};

using RestAnswerBlock = std::function<void(foundation::Result<foundation::Dictionary>)>;

// One call sent through a RestTransport, for cancelling it; empty when
// default-made.
class RestCall {
public:
    RestCall() = default;

private:
    friend class RestTransport;
    explicit RestCall(std::weak_ptr<detail::Task> task)
        : m_task(std::move(task))
    {
    }
    std::weak_ptr<detail::Task> m_task;
};

// The library's network thread for the service's other clients: the same
// certificate rules, redirects refused, the answers read into the same errors
// (docs/service-api.md) and the same log lines, which name only method, path
// and status. Thread-safe.
class RestTransport {
public:
    explicit RestTransport(logging::Logger logger);
    ~RestTransport();
    RestTransport(const RestTransport&) = delete;
    RestTransport& operator=(const RestTransport&) = delete;

    // `done` runs exactly once, on the global pool (the answer is read there,
    // not on the network thread), within the request's timeout: the answer's
    // JSON object, or the error.
    RestCall send(RestRequest request, RestAnswerBlock done);
    // Aborts the call: its block runs with the URL error "cancelled" (-999),
    // unless it has already run. Nothing for an empty or ended call.
    void cancel(const RestCall& call);
    // For a program that ends: every call in flight is aborted as cancel()
    // does, and every later one ends the same way at once.
    void stop();

private:
    struct Calls;

    logging::Logger m_logger;
    std::unique_ptr<detail::NetworkThread> m_network;
    std::shared_ptr<Calls> m_calls;
    std::atomic<quint64> m_lastId { 0 };
};

} // namespace tessra::zvwsdk
