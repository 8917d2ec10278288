/*
 * Builds the request that authorises a push channel and supplies the function that sends it
 * through the REST client. makeAuthRequest() gathers the address, credentials and form body, and
 * authorizationSender() translates that request and its answer between the push and REST types.
 * Both keep a plain pointer to the client, which must therefore outlive them.
 */
#include "tessra/classic_events/PusherAuthRequestBuilder.h"

#include <tessra/zvwsdk/ZVWRestClient.h>

namespace tessra::classic_events {

PusherAuthRequestBuilder::PusherAuthRequestBuilder(QUrl authorizationURL, zvwsdk::ZVWRestClient& client)
    : m_authorizationURL(std::move(authorizationURL))
    , m_client(&client)
{
}

push::AuthorizationRequest PusherAuthRequestBuilder::makeAuthRequest(
    const QString& socketID, const QString& channelName) const
{
    push::AuthorizationRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = m_authorizationURL;
    request.timeout = std::chrono::seconds(60);
    // The token and the device secret are read on every call, so a later request carries the
    // values current at that time. When either is absent its headers are left out and the request
    // is still built.
    if (const auto bearer = m_client->bearerString()) {
        request.headers.emplace_back(QByteArrayLiteral("Authorization"), bearer->toUtf8());
    }
    request.headers.emplace_back(QByteArrayLiteral("X-ZVW-CLIENT"), QByteArrayLiteral("osx"));
    if (const auto device = m_client->currentDeviceSecret()) {
        request.headers.emplace_back(QByteArrayLiteral("X-DEVICE-DIGEST"), device->digest.toUtf8());
        request.headers.emplace_back(QByteArrayLiteral("X-DEVICE-UUID"), device->uuid.toUtf8());
    }
    // Encoded, so that a login holding "&", "=" or "+" cannot change the
    // fields the service reads.
    request.headers.emplace_back(
        QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded"));
    // A channel name "a&b" is sent as "a%26b" and stays one field.
    request.body = "socket_id=" + QUrl::toPercentEncoding(socketID) + "&channel_name="
        + QUrl::toPercentEncoding(channelName);
    return request;
}

push::AuthorizationSender authorizationSender(zvwsdk::ZVWRestClient& client)
{
    zvwsdk::ZVWRestClient* sender = &client;
    return [sender](const push::AuthorizationRequest& request, push::AuthorizationCompletion completion) {
        zvwsdk::RestRequest rest;
        rest.method = request.method;
        rest.url = request.url;
        for (const auto& [name, value] : request.headers) {
            rest.headers.append(qMakePair(name, value));
        }
        rest.body = request.body;
        rest.timeout = request.timeout;
        // The completion is moved into the callback because the answer comes after this function
        // has returned.
        sender->sendPreparedRequest(std::move(rest), [completion = std::move(completion)](zvwsdk::ZVWPreparedAnswer answer) {
            push::AuthorizationAnswer result;
            result.statusCode = answer.status;
            result.body = std::move(answer.body);
            // A transport error is passed on as text beside the status, and the completion runs
            // with or without one.
            if (answer.transportError) {
                result.transportError = answer.transportError->description();
            }
            completion(std::move(result));
        });
    };
}

} // namespace tessra::classic_events
