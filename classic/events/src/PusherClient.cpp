/*
 * Keeps one push library client and turns item_mail events on the user's private channel into
 * desktop notifications. configure() builds and connects the library client, subscribe() then
 * joins a channel and binds the event, and receivedItemMail() decodes the payload and hands its
 * texts to m_poster. configure() has to come first, because subscribe() returns without effect
 * while m_pusher is null. m_currentChannelName decides whether a subscription is new, and
 * configure() leaves it untouched.
 */
#include "tessra/classic_events/PusherClient.h"

#include "PusherLog.h"

#include <tessra/classic_records/JSONDecodeError.h>
#include <tessra/system/UserNotificationSender.h>

#include <QCoreApplication>
#include <QThread>

namespace tessra::classic_events {

namespace {

const QString kItemMailEvent = QStringLiteral("item_mail");

// Without an application object there is no main thread to compare with, so the answer is false.
bool onMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

} // namespace

PusherClient::PusherClient()
    : m_poster([](const UserNotification& notification) {
        system::UserNotificationSender::shared().post(notification.title, notification.informativeText);
    })
{
}

PusherClient::~PusherClient()
{
    // The library client holds a plain pointer to this object as its delegate. It is cut first, so
    // that the teardown of m_pusher cannot call back into an object being destroyed.
    if (m_pusher) {
        m_pusher->setDelegate(nullptr);
    }
}

PusherClient& PusherClient::shared()
{
    static PusherClient client;
    return client;
}

QString PusherClient::channelName(const QString& env, qint64 accountID, const QString& login)
{
    // Environment "production", account 42 and login "taro" give
    // "private-account-production-42-taro". The parts go in unescaped.
    return QStringLiteral("private-account-") + env + QLatin1Char('-') + QString::number(accountID) + QLatin1Char('-')
        + login;
}

void PusherClient::configure(const QString& appKey, PusherAuthRequestBuilder builder, classic_app::AppStore* appStore)
{
    Q_ASSERT(onMainThread());
    m_appKey = appKey;
    m_authRequestBuilder = builder;
    m_appStore = appStore;
    push::PushOptions options;
    options.host = m_endpoint.host;
    options.port = m_endpoint.port;
    options.encrypted = m_endpoint.encrypted;
    options.additionalCaCertificates = m_endpoint.authorities;
    options.autoReconnect = true;
    // The builder is captured by value, so a request made on a later reconnect does not depend on
    // the parameter or on m_authRequestBuilder.
    options.authorizer = [builder](const QString& socketId, const QString& channelName) {
        return builder.makeAuthRequest(socketId, channelName);
    };
    options.authorizationSender = authorizationSender(builder.restClient());
    // The next assignment destroys the old library client; detached first, it cannot report its
    // own closing here.
    if (m_pusher) {
        m_pusher->setDelegate(nullptr);
    }
    m_pusher = std::make_unique<push::PushClient>(appKey, std::move(options));
    // Set before connect(), so that the first state changes are reported too.
    m_pusher->setDelegate(this);
    m_pusher->connect();
}

void PusherClient::subscribe(const QString& channelName)
{
    Q_ASSERT(onMainThread());
    // A repeated call for the current name stops here, which keeps the handler from being bound a
    // second time.
    if (!m_pusher || m_currentChannelName == channelName) {
        return;
    }
    if (m_currentChannelName) {
        m_pusher->unsubscribe(*m_currentChannelName);
    }
    m_currentChannelName = channelName;
    const std::shared_ptr<push::PushChannel> channel = m_pusher->subscribe(channelName);
    configureItemMailEvent(*channel);
}

void PusherClient::unsubscribe()
{
    Q_ASSERT(onMainThread());
    if (!m_currentChannelName) {
        return;
    }
    if (m_pusher) {
        m_pusher->unsubscribe(*m_currentChannelName);
    }
    // With the name gone the same channel can be subscribed again. The library client stays, so
    // that needs no new configure().
    m_currentChannelName.reset();
}

void PusherClient::configureItemMailEvent(push::PushChannel& channel)
{
    channel.bind(kItemMailEvent, [this](const push::PushEvent& event) { receivedItemMail(event); });
}

void PusherClient::receivedItemMail(const push::PushEvent& event)
{
    TESSRA_LOG_INFO(pusherLogger(), "configureItemMailEvent(with:)", QStringLiteral("[PusherClient] received: ") + kItemMailEvent);
    if (!event.data) {
        TESSRA_LOG_WARNING(pusherLogger(), "configureItemMailEvent(with:)", QStringLiteral("[PusherClient] nil data."));
        return;
    }
    // The optional lets the event be built inside the try block and used after it. A decode error
    // ends here and does not travel into the library that called the handler.
    std::optional<PusherItemMailEvent> itemMail;
    try {
        itemMail.emplace(*event.data);
    } catch (const classic_records::JSONDecodeError& error) {
        TESSRA_LOG_ERROR(pusherLogger(), "configureItemMailEvent(with:)",
            QStringLiteral("[PusherClient] ") + kItemMailEvent + QStringLiteral(": decode error: ")
                + QString::fromUtf8(error.what()));
        return;
    }
    TESSRA_LOG_DEBUG(pusherLogger(), "configureItemMailEvent(with:)",
        QStringLiteral("[PusherClient] ") + kItemMailEvent + QStringLiteral(": decoded: ") + itemMail->description());
    if (m_poster) {
        m_poster(itemMail->userNotification());
    }
}

void PusherClient::changedConnectionState(push::ConnectionState oldState, push::ConnectionState newState)
{
    TESSRA_LOG_INFO(pusherLogger(), "changedConnectionState", QStringLiteral("[PusherClient] changedConnectionState"));
    TESSRA_LOG_INFO(pusherLogger(), "changedConnectionState",
        QStringLiteral("[PusherClient] old: ") + push::connectionStateName(oldState) + QStringLiteral(" -> new ")
            + push::connectionStateName(newState));
}

void PusherClient::subscribedToChannel(const QString& channelName)
{
    TESSRA_LOG_INFO(pusherLogger(), "subscribedToChannel", QStringLiteral("[PusherClient] subscribedToChannel"));
    TESSRA_LOG_INFO(pusherLogger(), "subscribedToChannel", QStringLiteral("[PusherClient] name: ") + channelName);
}

// The refused name stays in m_currentChannelName, so subscribe() ignores that name until
// unsubscribe() or another channel replaces it.
void PusherClient::failedToSubscribeToChannel(
    const QString& channelName, const std::optional<push::AuthorizationAnswer>& answer, const foundation::Error& error)
{
    TESSRA_LOG_INFO(
        pusherLogger(), "failedToSubscribeToChannel", QStringLiteral("[PusherClient] failedToSubscribeToChannel"));
    TESSRA_LOG_INFO(pusherLogger(), "failedToSubscribeToChannel",
        QStringLiteral("[PusherClient] name: ") + channelName + QStringLiteral(", response: ")
            + (answer ? answer->description() : QStringLiteral("nil")) + QStringLiteral(", error: ")
            + error.description());
}

void PusherClient::receivedDebugMessage(const QString&) { }

} // namespace tessra::classic_events
