#pragma once

#include <tessra/foundation/Error.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace tessra::push {

// The HTTP request that has a private channel authorised. The client's owner
// builds it (Authorizer) and sends it (AuthorizationSender) on its own HTTP
// stack; this library only reads the answer.
struct AuthorizationRequest {
    QByteArray method = QByteArrayLiteral("POST");
    QUrl url;
    // In the order they are to be sent.
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

// What came back for an authorisation request.
struct AuthorizationAnswer {
    // The HTTP status; 0 when no answer came.
    int statusCode = 0;
    QByteArray body;
    // Why no answer came (a transport failure); empty otherwise.
    QString transportError;

    // The status and any transport failure; never the body, which holds the
    // signature.
    QString description() const;
};

// Builds the request for a socket identifier and a channel name.
using Authorizer = std::function<AuthorizationRequest(const QString& socketId, const QString& channelName)>;
using AuthorizationCompletion = std::function<void(AuthorizationAnswer)>;
// Sends the request and calls the completion once, on any thread; later calls
// are ignored.
using AuthorizationSender = std::function<void(const AuthorizationRequest&, AuthorizationCompletion)>;

// The signature from an answer of the form {"auth": "<key>:<signature>"}:
// a 2xx status and a JSON object whose "auth" is a non-empty text.
foundation::Result<QString> readAuthorization(const AuthorizationAnswer& answer);

} // namespace tessra::push
