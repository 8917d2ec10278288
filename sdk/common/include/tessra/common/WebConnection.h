#pragma once

#include "tessra/common/WebService.h"

#include <tessra/foundation/ElasticPool.h>
#include <tessra/foundation/Error.h>
#include <tessra/foundation/Task.h>
#include <tessra/foundation/TaskExecutor.h>
#include <tessra/foundation/Value.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

#include <tessra/zvwsdk/RestTransport.h>

namespace tessra::common {

class OAuthManager;

// A call of a WebConnection that can be aborted: cancel() ends the request
// in flight (and any retry of it), and the call's block then runs with the
// URL error "cancelled" (-999), unless it has already run. Any thread.
class WebCall {
public:
    struct State;
    WebCall() = default;
    explicit WebCall(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }
    void cancel() const;

private:
    std::shared_ptr<State> m_state;
};

// The File Provider client's connection to one backend, over the REST
// library's network thread (its certificate rules and secret-free logging).
// Requests carry "X-ZVW-CLIENT: fileprovider", the bearer token of
// OAuthManager for API calls and the process's device identity.
//
// Every call ends once, on `queue`, within a bound: the answer read as the
// parameter's return type, or the error. Service refusals come as
// TessraError values (tessraErrorDomain), transport failures in the URL error
// domain. With `shouldRetry`, an expired access token (401 invalid_token,
// reason "expired") is refreshed once and the call sent again, and a lost or
// refused connection is retried twice for methods that may be repeated (GET,
// HEAD, PUT, DELETE; never POST: a repeated registration would be refused).
class WebConnection {
public:
    explicit WebConnection(QUrl baseURL, OAuthManager* oauth = nullptr);

    template <class Parameter>
    WebCall makeAPICall(const Parameter& parameter, std::optional<QByteArray> body, bool shouldRetry,
        foundation::TaskExecutor& queue,
        std::function<void(foundation::Result<typename Parameter::ReturnType>)> done) const
    {
        QString path = WebService::requestPath(parameter);
        return send(WebService::requestMethod(parameter), path, WebService::requestQuery(parameter),
            WebService::requestTarget(parameter), std::move(body),
            shouldRetry, queue,
            [done = std::move(done), path](foundation::Result<foundation::Dictionary> answer) {
                if (!answer.ok()) {
                    done(answer.error());
                    return;
                }
                foundation::Result<typename Parameter::ReturnType> decoded = Parameter::decode(answer.value());
                if (!decoded.ok()) {
                    logMalformedAnswer(path, decoded.error());
                }
                done(std::move(decoded));
            });
    }

    // The call inside a task: the answer, or foundation::TaskError with the
    // error the callback form would have given.
    template <class Parameter>
    foundation::Task<typename Parameter::ReturnType> makeAPICall(
        Parameter parameter, std::optional<QByteArray> body, bool shouldRetry) const
    {
        using Answer = typename Parameter::ReturnType;
        // A named awaitable: GCC 12 mishandles temporaries across a suspension.
        auto answer = foundation::awaitResult<Answer>(
            [connection = *this, parameter = std::move(parameter), body = std::move(body), shouldRetry](
                std::function<void(foundation::Result<Answer>)> done) {
                connection.makeAPICall(parameter, body, shouldRetry, foundation::globalQueue(), std::move(done));
            });
        co_return co_await std::move(answer);
    }

    // The request a call would send (address, query and headers, the bearer
    // token and device identity included), for transfers that other code
    // carries. It holds secrets: never log it.
    template <class Parameter>
    zvwsdk::RestRequest urlRequest(const Parameter& parameter, std::optional<QByteArray> body) const
    {
        return request(WebService::requestMethod(parameter), WebService::requestPath(parameter),
            WebService::requestQuery(parameter), WebService::requestTarget(parameter), std::move(body));
    }

    const QUrl& baseURL() const { return m_baseURL; }

    // The process's device identity, sent with every later request.
    static std::optional<QString> deviceDigest();
    static std::optional<QString> deviceUUID();
    static void setDeviceDigest(std::optional<QString> digest);
    static void setDeviceUUID(std::optional<QString> uuid);

    // Bound on each request (default 60 s).
    static void setRequestTimeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds requestTimeout();

    static constexpr int transportRetries = 2;

    // For a program that ends: every call in flight ends at once with the URL
    // error "cancelled" (-999), and so does every call made later.
    static void stopAllCalls();

    // Whether a call of this process has an answer not yet handled on its
    // queue: the barrier before looking at what a late answer did, or before
    // tearing down what calls use.
    static bool hasCallsOnTheirWay();

private:
    WebCall send(const char* method, QString path, QUrlQuery query, WebService::Target target,
        std::optional<QByteArray> body, bool shouldRetry, foundation::TaskExecutor& queue,
        std::function<void(foundation::Result<foundation::Dictionary>)> done) const;
    zvwsdk::RestRequest request(const char* method, const QString& path, const QUrlQuery& query,
        WebService::Target target, std::optional<QByteArray> body) const;

    static void logMalformedAnswer(const QString& path, const foundation::Error& error);

    QUrl m_baseURL;
    OAuthManager* m_oauth;
};

} // namespace tessra::common
