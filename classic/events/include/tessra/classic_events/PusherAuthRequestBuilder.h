#pragma once

#include <tessra/push/Authorization.h>

#include <QString>
#include <QUrl>

namespace tessra::zvwsdk {
class ZVWRestClient;
}

namespace tessra::classic_events {

// Builds the request that has the user's private channel authorised:
// a form-encoded POST of the socket id and channel name to the API base's
// "/pusher/auth", with the client's bearer and device secret as they stand
// when the request is built (a credential refresh ends the former token).
// Immutable; any thread. The REST client must outlive it.
class PusherAuthRequestBuilder {
public:
    PusherAuthRequestBuilder(QUrl authorizationURL, zvwsdk::ZVWRestClient& client);

    const QUrl& authorizationURL() const { return m_authorizationURL; }
    zvwsdk::ZVWRestClient& restClient() const { return *m_client; }

    push::AuthorizationRequest makeAuthRequest(const QString& socketID, const QString& channelName) const;

private:
    QUrl m_authorizationURL;
    zvwsdk::ZVWRestClient* m_client;
};

// Sends authorisation requests on the REST client's network thread (its
// certificate rules, no redirect, nothing of the request logged). The client
// must outlive the sender.
push::AuthorizationSender authorizationSender(zvwsdk::ZVWRestClient& client);

} // namespace tessra::classic_events
