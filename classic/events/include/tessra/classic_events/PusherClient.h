#pragma once

#include <tessra/classic_events/PusherAuthRequestBuilder.h>
#include <tessra/classic_events/PusherItemMailEvent.h>
#include <tessra/push/PushClient.h>

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tessra::classic_app {
// The application's state store: kept with a configuration, never read here.
class AppStore;
}

namespace tessra::classic_events {

// Where the push service's WebSocket endpoint is: a setting.
struct PusherEndpoint {
    QString host = QStringLiteral("ws.pusherapp.com");
    quint16 port = 443;
    // Trusted besides the system's authorities.
    QList<QSslCertificate> authorities;
    bool encrypted = true; // false: a server without TLS
};

// The classic client's side of the push service: one library client, at most
// one subscribed channel (the user's private account channel), and every
// "item_mail" event on it made a desktop notification. configure, subscribe
// and unsubscribe run on the main thread only.
class PusherClient final : private push::PushClientDelegate {
public:
    using NotificationPoster = std::function<void(const UserNotification&)>;

    // Posts through the program's desktop notification sender.
    PusherClient();
    ~PusherClient() override;
    PusherClient(const PusherClient&) = delete;
    PusherClient& operator=(const PusherClient&) = delete;

    static PusherClient& shared();

    // "private-account-<env>-<account id>-<login>", nothing escaped.
    static QString channelName(const QString& env, qint64 accountID, const QString& login);

    // For the library clients of later configurations.
    void setEndpoint(PusherEndpoint endpoint) { m_endpoint = std::move(endpoint); }
    void setNotificationPoster(NotificationPoster poster) { m_poster = std::move(poster); }

    // A new library client, connected; the former one is released as it
    // stands and currentChannelName stays.
    void configure(const QString& appKey, PusherAuthRequestBuilder builder, classic_app::AppStore* appStore);
    // Joins the channel and binds "item_mail"; nothing without a library
    // client or when the name is the current one.
    void subscribe(const QString& channelName);
    // Leaves the current channel and clears its name; the connection stays.
    void unsubscribe();

    const std::optional<QString>& appKey() const { return m_appKey; }
    const std::optional<QString>& currentChannelName() const { return m_currentChannelName; }
    const std::optional<PusherAuthRequestBuilder>& authRequestBuilder() const { return m_authRequestBuilder; }
    push::PushClient* pusher() const { return m_pusher.get(); }
    classic_app::AppStore* appStore() const { return m_appStore; }

private:
    void configureItemMailEvent(push::PushChannel& channel);
    void receivedItemMail(const push::PushEvent& event);

    void changedConnectionState(push::ConnectionState oldState, push::ConnectionState newState) override;
    void subscribedToChannel(const QString& channelName) override;
    void failedToSubscribeToChannel(const QString& channelName,
        const std::optional<push::AuthorizationAnswer>& answer, const foundation::Error& error) override;
    void receivedDebugMessage(const QString& message) override;

    PusherEndpoint m_endpoint;
    NotificationPoster m_poster;
    std::optional<QString> m_appKey;
    std::optional<QString> m_currentChannelName;
    std::optional<PusherAuthRequestBuilder> m_authRequestBuilder;
    std::unique_ptr<push::PushClient> m_pusher;
    classic_app::AppStore* m_appStore = nullptr;
};

} // namespace tessra::classic_events
