#pragma once

#include <tessra/classic_records/QRVUser.h>

#include <QUrl>

namespace tessra::zvwsdk {
class ZVWRestClient;
}

namespace tessra::classic_app {
class AppStore;
}

namespace tessra::classic_events {

class PusherClient;

// Connects the signed-in user to the push service: fetches the backend
// information, then configures and subscribes the channel client for the
// user's private channel unless it is already the current one. Keeps no
// state; the callbacks run on the main queue. Both clients must outlive it.
class PusherService {
public:
    PusherService(zvwsdk::ZVWRestClient& restClient, PusherClient& channelClient);

    // On the process's shared clients.
    static PusherService& shared();

    // Returns at once; the work goes on when the backend answers.
    void setUp(const classic_records::QRVUser& user, classic_app::AppStore* appStore);

    // The API base with "/pusher/auth" after its own path.
    static QUrl authorizationURL(const QUrl& apiBase);

private:
    void backendInfoArrived(
        const foundation::Dictionary& response, const classic_records::QRVUser& user, classic_app::AppStore* appStore);

    zvwsdk::ZVWRestClient& m_restClient;
    PusherClient& m_channelClient;
};

} // namespace tessra::classic_events
