/*
 * Takes a signed-in user to a subscribed private channel in one asynchronous pass. setUp() asks
 * for the backend information, and backendInfoArrived() derives the channel name, checks what it
 * needs and then configures and subscribes the channel client. A failed check ends the pass before
 * the channel client is touched, so an existing subscription stays.
 */
#include "tessra/classic_events/PusherService.h"

#include "PusherLog.h"

#include <tessra/classic_events/PusherClient.h>
#include <tessra/classic_records/QRVEvent.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

namespace tessra::classic_events {

PusherService::PusherService(zvwsdk::ZVWRestClient& restClient, PusherClient& channelClient)
    : m_restClient(restClient)
    , m_channelClient(channelClient)
{
}

PusherService& PusherService::shared()
{
    static PusherService service(zvwsdk::ZVWRestClient::sharedClient(), PusherClient::shared());
    return service;
}

QUrl PusherService::authorizationURL(const QUrl& apiBase)
{
    QUrl url = apiBase;
    QString path = url.path();
    // Avoids a double slash: "/tenant/api/v1/" becomes "/tenant/api/v1/pusher/auth", and an empty
    // path becomes "/pusher/auth".
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    url.setPath(path + QStringLiteral("/pusher/auth"));
    return url;
}

void PusherService::setUp(const classic_records::QRVUser& user, classic_app::AppStore* appStore)
{
    // The user is copied because the answer comes after setUp() has returned; this object and
    // appStore are held as pointers and must still exist then.
    m_restClient.backendInfoWithSuccess(
        [this, user, appStore](const foundation::Dictionary& response) { backendInfoArrived(response, user, appStore); },
        [](const foundation::Error& error) {
            TESSRA_LOG_ERROR(pusherLogger(), "setUp(withUser:appStore:)",
                QStringLiteral("[PusherService][Error] GET backendInfo: ") + error.description());
        });
}

void PusherService::backendInfoArrived(
    const foundation::Dictionary& response, const classic_records::QRVUser& user, classic_app::AppStore* appStore)
{
    const char* const function = "setUp(withUser:appStore:)";
    // Any dictionary makes a record, so the "could not create" case of the
    // record cannot arise here.
    const classic_records::QRVBackendInfo info = classic_records::QRVBackendInfo::fromDictionary(response);
    TESSRA_LOG_DEBUG(pusherLogger(), function, QStringLiteral("[PusherService] backendInfo: ") + info.description());
    if (!info.env) {
        return;
    }
    const QString channelName = PusherClient::channelName(*info.env,
        user.accountID ? user.accountID->toInt64() : 0, user.login.value_or(QString()));
    TESSRA_LOG_DEBUG(pusherLogger(), function, QStringLiteral("[PusherService] channelName: ") + channelName);
    // Has to come before configure(): that would replace the library client, and subscribe() would
    // then skip the unchanged name, leaving the new client without a channel.
    if (m_channelClient.currentChannelName() == channelName) {
        TESSRA_LOG_DEBUG(pusherLogger(), function, QStringLiteral("[PusherService] isSubscribing: ") + channelName);
        return;
    }
    const auto settings = m_restClient.settings();
    const auto apiBase = settings ? settings->apiBaseURL() : std::nullopt;
    if (!apiBase) {
        return;
    }
    // The user may have signed out while the request was under way.
    if (!m_restClient.bearerString()) {
        return;
    }
    // The bearer and the device secret are read again for each request.
    PusherAuthRequestBuilder builder(authorizationURL(*apiBase), m_restClient);
    if (!info.pusherAppID) {
        return;
    }
    m_channelClient.configure(*info.pusherAppID, builder, appStore);
    TESSRA_LOG_INFO(pusherLogger(), function, QStringLiteral("[PusherService] beginSubscribe"));
    m_channelClient.subscribe(channelName);
}

} // namespace tessra::classic_events
