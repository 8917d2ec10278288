#pragma once

#include "tessra/common/WebService.h"

#include <tessra/foundation/Error.h>
#include <tessra/foundation/TaskExecutor.h>
#include <tessra/foundation/Value.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace tessra::zvwsdk {
class RestTransport;
}

namespace tessra::common {

class OAuthManager;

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
    void makeAPICall(const Parameter&, std::optional<QByteArray> body, bool shouldRetry, foundation::TaskExecutor& queue,
        std::function<void(foundation::Result<typename Parameter::ReturnType>)> done) const
    {
        send(Parameter::method, Parameter::path, Parameter::target, std::move(body), shouldRetry, queue,
            [done = std::move(done)](foundation::Result<foundation::Dictionary> answer) {
                if (!answer.ok()) {
                    done(answer.error());
                    return;
                }
                foundation::Result<typename Parameter::ReturnType> decoded = Parameter::decode(answer.value());
                if (!decoded.ok()) {
                    logMalformedAnswer(Parameter::path, decoded.error());
                }
                done(std::move(decoded));
            });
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

private:
    void send(const char* method, const char* path, WebService::Target target, std::optional<QByteArray> body,
        bool shouldRetry, foundation::TaskExecutor& queue,
        std::function<void(foundation::Result<foundation::Dictionary>)> done) const;

    static void logMalformedAnswer(const char* path, const foundation::Error& error);

    QUrl m_baseURL;
    OAuthManager* m_oauth;
};

} // namespace tessra::common
