#pragma once

#include <tessra/foundation/Clock.h>
#include <tessra/foundation/Error.h>
#include <tessra/push/Authorization.h>
#include <tessra/push/ConnectionState.h>
#include <tessra/push/PushChannel.h>

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace tessra::push {

struct PushOptions {
    // The WebSocket endpoint: TLS with the peer verified, unless a server
    // without TLS is named (`encrypted` false).
    QString host;
    quint16 port = 443;
    bool encrypted = true;
    // Private channels: the request for (socket id, channel name), and who
    // sends it.
    Authorizer authorizer;
    AuthorizationSender authorizationSender;
    bool autoReconnect = true;
    // Idle time after which the client pings; the server's value when lower.
    std::chrono::seconds activityTimeout = std::chrono::seconds(120);
    // How long a ping (or a new connection's first message) may take.
    std::chrono::seconds pongTimeout = std::chrono::seconds(30);
    // Trusted besides the system's authorities.
    QList<QSslCertificate> additionalCaCertificates;
    // Times pings and reconnection delays; defaultClock() when absent.
    foundation::Clock* clock = nullptr;
};

// Told on the main thread. A callback may destroy the client.
class PushClientDelegate {
public:
    virtual ~PushClientDelegate() = default;
    virtual void changedConnectionState(ConnectionState oldState, ConnectionState newState) = 0;
    virtual void subscribedToChannel(const QString& channelName) = 0;
    // `answer` is the authorisation answer when one came; the error tells
    // what failed. Once per subscription attempt.
    virtual void failedToSubscribeToChannel(
        const QString& channelName, const std::optional<AuthorizationAnswer>& answer, const foundation::Error& error)
        = 0;
    virtual void receivedDebugMessage(const QString& message) = 0;
};

// A client of the push-messaging service over one WebSocket (protocol 7).
// Created, used and destroyed on the main thread, whose event loop it runs
// on. Nothing is sent until connect(). Lost connections are restored
// (autoReconnect): closes 4000-4099 are final, 4200-4299 reconnect at once,
// any other close after a delay of 1 s doubling to 30 s; every channel is
// then subscribed again, private ones with a fresh authorisation. Destroying
// the client closes its socket.
class PushClient {
public:
    PushClient(QString key, PushOptions options);
    ~PushClient();
    PushClient(const PushClient&) = delete;
    PushClient& operator=(const PushClient&) = delete;

    // Not owned; it must outlive the client or be replaced by nullptr.
    void setDelegate(PushClientDelegate* delegate);

    ConnectionState state() const;
    // The server's identifier of the current connection; empty when none.
    QString socketId() const;

    void connect();
    // Closes the connection and stops reconnecting; channels are kept and
    // subscribed again by the next connect().
    void disconnect();

    // The channel at once (the same object for the same name); subscribed
    // now when connected, else once the connection is up.
    std::shared_ptr<PushChannel> subscribe(const QString& channelName);
    // Leaves the channel, or forgets it when it was never joined.
    void unsubscribe(const QString& channelName);
    std::shared_ptr<PushChannel> channel(const QString& channelName) const;

private:
    class Impl;
    std::shared_ptr<Impl> m_impl;
};

} // namespace tessra::push
