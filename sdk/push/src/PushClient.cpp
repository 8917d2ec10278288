/*
 * Runs the push connection as a state machine: socket signals, timers and the owner's calls move
 * one connection state and one phase per channel. connect() opens a socket, the server's first
 * message makes the state Connected, and waiting channels are then subscribed, private ones after
 * an authorisation round trip. Closes, silence and a disconnect() before the connection is up meet
 * in connectionLost(), which resets the channels and chooses between stopping and a timed retry.
 * Delegates and handlers may call back into the client or destroy it, so the new state is stored
 * before they are told.
 */
#include "tessra/push/PushClient.h"

#include "Frames.h"
#include "PushChannelAccess.h"
#include "Reconnection.h"
#include "tessra/push/PushErrors.h"

#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/DispatchTimer.h>
#include <tessra/logging/Logger.h>

#include <QSslConfiguration>
#include <QSslError>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <map>

namespace tessra::push {

using foundation::Error;
using foundation::Result;

namespace {

// Where one channel stands on the current connection. Public channels go from Waiting straight to
// Requested, private ones pass through Authorising; a lost connection puts them all back to
// Waiting, Failed ones included.
enum class Phase {
    Waiting, // for a connection
    Authorising,
    Requested, // subscribe sent, no answer yet
    Subscribed,
    Failed,
};

logging::Logger& pushLogger()
{
    static logging::Logger logger(QStringLiteral("Push"), QStringLiteral("PushClient"));
    return logger;
}

} // namespace

// Held by a shared pointer so that socket signals and authorisation answers can keep weak
// references to it. A callback that locks one keeps this object alive until it returns, even if
// the client is destroyed meanwhile.
class PushClient::Impl : public std::enable_shared_from_this<Impl> {
public:
    Impl(QString key, PushOptions options)
        : m_key(std::move(key))
        , m_options(std::move(options))
        , m_clock(m_options.clock ? *m_options.clock : foundation::defaultClock())
        , m_reconnectTimer(
              foundation::mainQueue(), [this] { reconnectNow(); }, m_clock)
        , m_activityTimer(
              foundation::mainQueue(), [this] { sendPing(); }, m_clock)
        , m_silenceTimer(
              foundation::mainQueue(), [this] { giveUpOnSilentServer(); }, m_clock)
    {
    }

    ~Impl() { dropSocket(); }

    void shutDown()
    {
        // This object can outlive the client while a callback still runs on it. The flag stops
        // that callback from opening a socket or starting a subscription, and the cleared delegate
        // pointer keeps it from calling the owner again.
        m_shutDown = true;
        m_delegate = nullptr;
        m_reconnectTimer.cancel();
        m_activityTimer.cancel();
        m_silenceTimer.cancel();
        dropSocket();
    }

    void setDelegate(PushClientDelegate* delegate) { m_delegate = delegate; }
    ConnectionState state() const { return m_state; }
    QString socketId() const { return m_socketId; }

    void connect()
    {
        // Set before the early return, as the wish for a connection is separate from the state and
        // decides later whether a loss leads to a retry.
        m_wantsConnection = true;
        if (m_state == ConnectionState::Connecting || m_state == ConnectionState::Connected) {
            return;
        }
        // While Reconnecting, a call skips the rest of the delay. The count of failed attempts
        // stays, so a further failure still gets the longer delay.
        m_reconnectTimer.cancel();
        openSocket();
    }

    void disconnect()
    {
        // Cleared first: connectionLost() reads it and then ends in Disconnected whatever action
        // it is given, so neither the close nor the time-out below starts a retry.
        m_wantsConnection = false;
        m_reconnectTimer.cancel();
        if (m_socket && m_state == ConnectionState::Connected) {
            m_activityTimer.cancel();
            // The server's answer to the close ends it; a server that never
            // answers is left after the pong time-out.
            m_silenceTimer.schedule(m_options.pongTimeout);
            setState(ConnectionState::Disconnecting);
            if (m_socket) {
                m_socket->close(QWebSocketProtocol::CloseCodeNormal);
            }
            return;
        }
        // There is no established connection to close politely, so the socket is dropped at once.
        // A second disconnect() while Disconnecting also comes here and ends the wait for the
        // server's answer.
        m_closeHandled = true;
        connectionLost(CloseAction::Stop);
    }

    std::shared_ptr<PushChannel> subscribe(const QString& name)
    {
        // A known name gives back its channel and sends nothing, even when its phase is Failed;
        // such a channel is asked for again on the next connection.
        if (const auto found = m_memberships.find(name); found != m_memberships.end()) {
            return found->second.channel;
        }
        Membership& membership = m_memberships[name];
        membership.channel = std::make_shared<PushChannel>(name);
        // The pointer is copied before the subscription begins, because a delegate or an
        // authoriser called from there may unsubscribe the name and so erase the entry that
        // membership refers to.
        std::shared_ptr<PushChannel> channel = membership.channel;
        if (m_state == ConnectionState::Connected) {
            beginSubscription(name);
        }
        return channel;
    }

    void unsubscribe(const QString& name)
    {
        const auto found = m_memberships.find(name);
        if (found == m_memberships.end()) {
            return;
        }
        // Read before the entry is erased, since it decides below whether the server has been
        // asked for this channel. In Waiting, Authorising or Failed there is nothing to take back,
        // and an authorisation still under way finds no entry when it arrives.
        const Phase phase = found->second.phase;
        // The caller may still hold the channel object, so its flag has to be cleared before the
        // client forgets it.
        PushChannelAccess::setSubscribed(*found->second.channel, false);
        m_memberships.erase(found);
        if (m_socket && m_state == ConnectionState::Connected
            && (phase == Phase::Requested || phase == Phase::Subscribed)) {
            m_socket->sendTextMessage(QString::fromUtf8(unsubscribeFrame(name)));
        }
    }

    std::shared_ptr<PushChannel> channel(const QString& name) const
    {
        const auto found = m_memberships.find(name);
        return found == m_memberships.end() ? nullptr : found->second.channel;
    }

private:
    struct Membership {
        std::shared_ptr<PushChannel> channel;
        Phase phase = Phase::Waiting;
        // Raised at the start of each subscription and on each lost connection, so that an
        // authorisation answer can be matched to the try that asked for it.
        quint64 attempt = 0;
    };

    // Marks the code that runs inside a socket's signal: the socket is then
    // deleted later, not under its own feet.
    struct DispatchScope {
        explicit DispatchScope(Impl& impl)
            : m_impl(impl)
        {
            // A count rather than a flag, because one signal can be raised while another is being
            // handled; the socket may be deleted directly only once the outermost has returned.
            ++m_impl.m_dispatchDepth;
        }
        ~DispatchScope() { --m_impl.m_dispatchDepth; }
        Impl& m_impl;
    };

    QUrl endpoint() const
    {
        QUrl url;
        url.setScheme(m_options.encrypted ? QStringLiteral("wss") : QStringLiteral("ws"));
        url.setHost(m_options.host);
        url.setPort(m_options.port);
        // With the key abc and the default options this gives scheme wss, port 443 and path
        // /app/abc, followed by the query items.
        url.setPath(QStringLiteral("/app/") + m_key);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("protocol"), QStringLiteral("7"));
        query.addQueryItem(QStringLiteral("client"), QStringLiteral("tessra-push"));
        query.addQueryItem(QStringLiteral("version"), QStringLiteral("1.0"));
        query.addQueryItem(QStringLiteral("flash"), QStringLiteral("false"));
        url.setQuery(query);
        return url;
    }

    void openSocket()
    {
        dropSocket();
        // An error code from the previous connection must not influence how the close of this one
        // is judged.
        m_lastErrorCode.reset();
        m_closeHandled = false;
        setState(ConnectionState::Connecting);
        // setState() has told the delegate, which may have called disconnect() or destroyed the
        // client; a socket opened now would then be unwanted.
        if (m_shutDown || m_state != ConnectionState::Connecting) {
            return;
        }
        m_socket = std::make_unique<QWebSocket>();
        if (m_options.encrypted) {
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            // The additional authorities are added to the default configuration, so they widen the
            // set of accepted issuers without replacing the system's. Verification stays on in
            // either case.
            ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
            if (!m_options.additionalCaCertificates.isEmpty()) {
                ssl.addCaCertificates(m_options.additionalCaCertificates);
            }
            m_socket->setSslConfiguration(ssl);
        }

        QWebSocket* socket = m_socket.get();
        // A strong reference captured in these handlers would form a cycle, as this object owns
        // the socket and the socket its connections. With the socket as context object, the
        // connections also end with it.
        const std::weak_ptr<Impl> weak = weak_from_this();
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [weak](const QString& text) {
            if (const std::shared_ptr<Impl> self = weak.lock()) {
                // Declared after self and so destroyed before it: the counter is lowered while
                // this object is still alive, even if the message led to the client's destruction.
                DispatchScope scope(*self);
                self->receive(text.toUtf8());
            }
        });
        QObject::connect(socket, &QWebSocket::disconnected, socket, [weak, socket] {
            if (const std::shared_ptr<Impl> self = weak.lock()) {
                DispatchScope scope(*self);
                self->socketClosed(socket);
            }
        });
        QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), socket,
            [weak, socket](QAbstractSocket::SocketError) {
                if (const std::shared_ptr<Impl> self = weak.lock()) {
                    DispatchScope scope(*self);
                    TESSRA_LOG_WARNING(
                        pushLogger(), "connect()", QStringLiteral("Connection error: %1").arg(socket->errorString()));
                    // Errors while the socket is still in another state are only logged, and the
                    // disconnected signal reports the end. If both signals report the same loss,
                    // socketClosed() acts on the first alone.
                    if (socket->state() == QAbstractSocket::UnconnectedState) {
                        self->socketClosed(socket);
                    }
                }
            });
        // Only logs. As ignoreSslErrors() is not called, Qt does not go on with the connection,
        // and the loss is handled by the two handlers above.
        QObject::connect(socket, &QWebSocket::sslErrors, socket, [](const QList<QSslError>& errors) {
            QStringList texts;
            for (const QSslError& error : errors) {
                texts << error.errorString();
            }
            TESSRA_LOG_ERROR(pushLogger(), "connect()",
                QStringLiteral("Refusing the server's certificate: %1").arg(texts.join(QStringLiteral("; "))));
        });

        TESSRA_LOG_INFO(
            pushLogger(), "connect()", QStringLiteral("Connecting to %1:%2").arg(m_options.host).arg(m_options.port));
        tellDebug(QStringLiteral("connecting to %1:%2").arg(m_options.host).arg(m_options.port));
        // The first message must come within the pong time-out, like a pong.
        m_silenceTimer.schedule(m_options.pongTimeout);
        socket->open(endpoint());
    }

    // Lets go of the current socket without reporting anything.
    void dropSocket()
    {
        if (!m_socket) {
            return;
        }
        // Must come before abort(), which can raise the disconnected signal at once and would
        // report as a loss what is a deliberate drop. It matches the handlers above because they
        // use the socket as their context object.
        QObject::disconnect(m_socket.get(), nullptr, m_socket.get(), nullptr);
        m_socket->abort();
        if (m_dispatchDepth > 0) {
            // A signal of this socket may be on the call stack, so deletion waits for the event
            // loop; release() gives up ownership first, leaving m_socket null at once.
            m_socket.release()->deleteLater();
        } else {
            m_socket.reset();
        }
        m_socketId.clear();
    }

    void socketClosed(QWebSocket* socket)
    {
        // A socket that has been replaced or dropped no longer speaks for the connection, and a
        // loss already dealt with must not count as a second failed attempt.
        if (socket != m_socket.get() || m_closeHandled) {
            return;
        }
        m_closeHandled = true;
        // Read now because connectionLost() drops the socket.
        const int code = static_cast<int>(socket->closeCode());
        TESSRA_LOG_INFO(pushLogger(), "socketClosed", QStringLiteral("Connection closed with code %1").arg(code));
        connectionLost(actionForClose(code, m_lastErrorCode));
    }

    // The common end of a connection. The socket, the timers and the channels are reset before
    // setState() tells the delegate, so a connect() made from that callback starts with every
    // channel in Waiting.
    void connectionLost(CloseAction action)
    {
        dropSocket();
        m_activityTimer.cancel();
        m_silenceTimer.cancel();
        // Every channel, a refused one too, is asked for again on the next
        // connection.
        for (auto& [name, membership] : m_memberships) {
            membership.phase = Phase::Waiting;
            // An answer still on its way for this attempt no longer matches. A channel on attempt
            // 1 goes to 2 here and to 3 when it is subscribed again, so the answer for 1 is
            // dropped although the phase may be Authorising once more.
            ++membership.attempt;
            PushChannelAccess::setSubscribed(*membership.channel, false);
        }
        // Comes before the switch, so after a disconnect(), or with autoReconnect off, the action
        // has no effect.
        if (!m_wantsConnection || !m_options.autoReconnect) {
            setState(ConnectionState::Disconnected);
            return;
        }
        switch (action) {
        case CloseAction::Stop:
            TESSRA_LOG_WARNING(pushLogger(), "socketClosed",
                QStringLiteral("The server ended the connection for good; not reconnecting"));
            m_wantsConnection = false;
            setState(ConnectionState::Disconnected);
            return;
        case CloseAction::ReconnectNow:
            setState(ConnectionState::Reconnecting);
            // Even a retry without delay goes through the timer, so the new socket is not opened
            // from inside the old one's signal.
            m_reconnectTimer.schedule(foundation::Clock::Duration::zero());
            return;
        case CloseAction::ReconnectAfterBackoff: {
            // Counts failures in a row: the first passes 1 to backoffDelay(), the next 2.
            // established() sets it back to 0, so the delay grows only while no connection comes
            // up.
            ++m_failedAttempts;
            const foundation::Clock::Duration delay = backoffDelay(m_failedAttempts);
            TESSRA_LOG_INFO(pushLogger(), "socketClosed",
                QStringLiteral("Reconnecting in %1 s")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(delay).count()));
            setState(ConnectionState::Reconnecting);
            m_reconnectTimer.schedule(delay);
            return;
        }
        }
    }

    void reconnectNow()
    {
        // Opening the socket tells the delegate, which may destroy the client; this reference
        // keeps the object alive until the method returns.
        const std::shared_ptr<Impl> self = shared_from_this();
        // The timer is scheduled after the delegate has heard of Reconnecting. If the delegate
        // called connect() or disconnect() then, the state has moved on and this late firing must
        // do nothing.
        if (m_state == ConnectionState::Reconnecting && m_wantsConnection) {
            openSocket();
        }
    }

    void sendPing()
    {
        if (m_socket && m_state == ConnectionState::Connected) {
            m_socket->sendTextMessage(QString::fromUtf8(pingFrame()));
            // With the default options and no lower value from the server, a dead connection is
            // pinged after 120 s of silence and given up 30 s later, 150 s in all. The timer is
            // set before the delegate is told, so that shutDown() can still cancel it if the
            // delegate destroys the client.
            m_silenceTimer.schedule(m_options.pongTimeout);
            tellDebug(QStringLiteral("ping"));
        }
    }

    void giveUpOnSilentServer()
    {
        const std::shared_ptr<Impl> self = shared_from_this();
        if (!m_socket) {
            return;
        }
        TESSRA_LOG_WARNING(pushLogger(), "activityCheck",
            QStringLiteral("No answer from the server within %1 s; reconnecting").arg(m_options.pongTimeout.count()));
        m_closeHandled = true;
        // While Disconnecting the wish for a connection is already cleared, so this ends in
        // Disconnected; otherwise it counts as a failed attempt, like a close that calls for a
        // delay.
        connectionLost(CloseAction::ReconnectAfterBackoff);
    }

    void receive(const QByteArray& text)
    {
        Result<Frame> decoded = decodeFrame(text);
        if (!decoded.ok()) {
            TESSRA_LOG_ERROR(pushLogger(), "receive",
                QStringLiteral("Ignoring a malformed message: %1").arg(decoded.error().localizedDescription()));
            return;
        }
        // A message that could not be decoded has returned above and does not count as a sign of
        // life. While connected, any other message answers a pending ping and starts the idle time
        // anew.
        m_silenceTimer.cancel();
        // The connection message itself arrives while still Connecting; established() starts this
        // timer once the time-out is agreed.
        if (m_state == ConnectionState::Connected) {
            m_activityTimer.schedule(m_activityTimeout);
        }
        const Frame& frame = decoded.value();
        if (frame.event == QLatin1String("pusher:connection_established")) {
            established(frame);
        } else if (frame.event == QLatin1String("pusher:error")) {
            serverError(frame);
        } else if (frame.event == QLatin1String("pusher:ping")) {
            if (m_socket) {
                m_socket->sendTextMessage(QString::fromUtf8(pongFrame()));
            }
        } else if (frame.event == QLatin1String("pusher:pong")) {
            // The timers above are all a pong is for.
        } else if (frame.event == QLatin1String("pusher_internal:subscription_succeeded")) {
            subscriptionSucceeded(frame.channel);
        } else if (frame.event == QLatin1String("pusher:subscription_error")) {
            subscriptionRefused(frame);
        } else if (frame.event.startsWith(QLatin1String("pusher:"))
            || frame.event.startsWith(QLatin1String("pusher_internal:"))) {
            // Names with the protocol's prefixes stop here and do not reach channel handlers, even
            // if one is bound to such a name.
            TESSRA_LOG_DEBUG(pushLogger(), "receive", QStringLiteral("Ignoring the message %1").arg(frame.event));
        } else {
            deliver(frame);
        }
    }

    void established(const Frame& frame)
    {
        if (m_state != ConnectionState::Connecting) {
            TESSRA_LOG_ERROR(pushLogger(), "receive", QStringLiteral("Ignoring a second connection message"));
            return;
        }
        const Result<ConnectionEstablished> read = readConnectionEstablished(frame);
        if (!read.ok()) {
            TESSRA_LOG_ERROR(pushLogger(), "receive",
                QStringLiteral("Ignoring a malformed connection message: %1").arg(read.error().localizedDescription()));
            return;
        }
        // Stored before setState(), so a delegate told of Connected can already read the
        // identifier, and a private channel it subscribes there is authorised with it.
        m_socketId = read->socketId;
        // The lower value wins: with an option of 120 s, a server value of 30 gives 30 s and one
        // of 300 leaves 120 s; without a server value the option applies.
        m_activityTimeout = std::min<foundation::Clock::Duration>(
            m_options.activityTimeout, read->activityTimeout.value_or(m_options.activityTimeout));
        m_failedAttempts = 0;
        setState(ConnectionState::Connected);
        if (m_state != ConnectionState::Connected) {
            return;
        }
        m_activityTimer.schedule(m_activityTimeout);
        // The names are copied because beginSubscription() may call the delegate or the
        // authoriser, which can add or remove channels and would invalidate an iterator into the
        // map. Channels the delegate subscribed during setState() have already left Waiting and
        // are not asked for twice.
        QStringList names;
        for (const auto& [name, membership] : m_memberships) {
            if (membership.phase == Phase::Waiting) {
                names << name;
            }
        }
        for (const QString& name : names) {
            // A delegate or an authoriser may have changed everything.
            if (m_shutDown || m_state != ConnectionState::Connected) {
                return;
            }
            if (const auto found = m_memberships.find(name);
                found != m_memberships.end() && found->second.phase == Phase::Waiting) {
                beginSubscription(name);
            }
        }
    }

    void serverError(const Frame& frame)
    {
        const ErrorDetails details = readErrorDetails(frame);
        // Kept for socketClosed(), which weighs it together with the close code; this message
        // alone does not end the connection. An error without a code clears an earlier one.
        m_lastErrorCode = details.code;
        TESSRA_LOG_WARNING(pushLogger(), "receive",
            QStringLiteral("Server error %1: %2")
                .arg(
                    details.code ? QString::number(*details.code) : QStringLiteral("without a code"), details.message));
        tellDebug(QStringLiteral("server error %1").arg(details.code.value_or(0)));
    }

    void beginSubscription(const QString& name)
    {
        if (m_shutDown || !m_socket) {
            return;
        }
        Membership& membership = m_memberships.at(name);
        const quint64 attempt = ++membership.attempt;
        if (!membership.channel->isPrivate()) {
            membership.phase = Phase::Requested;
            m_socket->sendTextMessage(QString::fromUtf8(subscribeFrame(name)));
            return;
        }
        if (!m_options.authorizer || !m_options.authorizationSender) {
            // The delegate hears of this failure before subscribe() has returned the channel, when
            // the call came from there.
            failSubscription(name, std::nullopt,
                Error::withDescription(
                    kPushErrorDomain, PushErrorNoAuthorizer, QStringLiteral("A private channel needs an authoriser.")));
            return;
        }
        // Set before the owner's functions run, since authorised() accepts an answer only in this
        // phase. The authoriser may change the map, so membership is not used after it; the
        // completion carries copies of the name and the attempt.
        membership.phase = Phase::Authorising;
        const AuthorizationRequest request = m_options.authorizer(m_socketId, name);
        const std::weak_ptr<Impl> weak = weak_from_this();
        auto answered = std::make_shared<std::atomic_bool>(false);
        m_options.authorizationSender(request, [weak, name, attempt, answered](AuthorizationAnswer answer) {
            // exchange() returns the old value, so the first call sees false and goes on while a
            // later one sees true and stops, even if two threads call at the same time.
            if (answered->exchange(true)) {
                return;
            }
            // The sender may answer on any thread, while the channels and the socket belong to the
            // main one.
            foundation::mainQueue().post([weak, name, attempt, answer = std::move(answer)] {
                if (const std::shared_ptr<Impl> self = weak.lock()) {
                    self->authorised(name, attempt, answer);
                }
            });
        });
    }

    void authorised(const QString& name, quint64 attempt, const AuthorizationAnswer& answer)
    {
        // Looked up afresh, as the channel may have been left or the connection lost while the
        // request was under way. A signature is made for one socket identifier, so an answer from
        // an earlier connection is of no use on this one.
        const auto found = m_memberships.find(name);
        if (m_shutDown || found == m_memberships.end() || found->second.attempt != attempt
            || found->second.phase != Phase::Authorising || !m_socket || m_state != ConnectionState::Connected) {
            TESSRA_LOG_DEBUG(pushLogger(), "authorize", QStringLiteral("Dropping an authorisation that came too late"));
            return;
        }
        const Result<QString> authorization = readAuthorization(answer);
        if (!authorization.ok()) {
            failSubscription(name, answer, authorization.error());
            return;
        }
        found->second.phase = Phase::Requested;
        m_socket->sendTextMessage(QString::fromUtf8(subscribeFrame(name, authorization.value())));
    }

    void subscriptionSucceeded(const QString& name)
    {
        const auto found = m_memberships.find(name);
        // A confirmation can still arrive after an unsubscribe(); without an entry in Requested it
        // must not mark anything as subscribed.
        if (found == m_memberships.end() || found->second.phase != Phase::Requested) {
            TESSRA_LOG_DEBUG(pushLogger(), "receive", QStringLiteral("Ignoring a subscription nobody awaits"));
            return;
        }
        found->second.phase = Phase::Subscribed;
        PushChannelAccess::setSubscribed(*found->second.channel, true);
        TESSRA_LOG_INFO(pushLogger(), "receive", QStringLiteral("Subscribed to %1").arg(name));
        if (PushClientDelegate* delegate = m_delegate) {
            delegate->subscribedToChannel(name);
        }
    }

    void subscriptionRefused(const Frame& frame)
    {
        const auto found = m_memberships.find(frame.channel);
        if (found == m_memberships.end()
            || (found->second.phase != Phase::Requested && found->second.phase != Phase::Subscribed)) {
            TESSRA_LOG_DEBUG(pushLogger(), "receive", QStringLiteral("Ignoring a refusal nobody awaits"));
            return;
        }
        const ErrorDetails details = readErrorDetails(frame);
        failSubscription(frame.channel, std::nullopt,
            Error::withDescription(kPushErrorDomain, PushErrorSubscriptionRefused,
                QStringLiteral("The server refused the subscription (%1): %2")
                    .arg(details.code ? QString::number(*details.code) : QStringLiteral("no code"), details.message)));
    }

    void failSubscription(const QString& name, const std::optional<AuthorizationAnswer>& answer, const Error& error)
    {
        // The name must be in the map, as at() throws otherwise; each caller has looked it up just
        // before. Phase and flag are settled before the delegate is told, so it may unsubscribe or
        // subscribe again from the callback.
        Membership& membership = m_memberships.at(name);
        membership.phase = Phase::Failed;
        PushChannelAccess::setSubscribed(*membership.channel, false);
        TESSRA_LOG_ERROR(pushLogger(), "subscribe",
            QStringLiteral("Subscribing to %1 failed: %2").arg(name, error.localizedDescription()));
        if (PushClientDelegate* delegate = m_delegate) {
            delegate->failedToSubscribeToChannel(name, answer, error);
        }
    }

    void deliver(const Frame& frame)
    {
        const auto found = m_memberships.find(frame.channel);
        // Events for a channel whose confirmation is still due are dropped too, not kept for
        // later.
        if (found == m_memberships.end() || found->second.phase != Phase::Subscribed) {
            TESSRA_LOG_DEBUG(pushLogger(), "receive",
                QStringLiteral("Ignoring the event %1 of a channel not subscribed").arg(frame.event));
            return;
        }
        // The handlers may unsubscribe or destroy the client.
        const std::shared_ptr<PushChannel> channel = found->second.channel;
        tellDebug(QStringLiteral("event %1 on %2").arg(frame.event, frame.channel));
        PushChannelAccess::deliver(*channel, PushEvent { frame.channel, frame.event, eventData(frame.data) });
    }

    void setState(ConnectionState state)
    {
        const ConnectionState old = m_state;
        // A repeated state is not reported, so a disconnect() on an idle client stays silent.
        if (old == state) {
            return;
        }
        m_state = state;
        TESSRA_LOG_INFO(pushLogger(), "setState",
            QStringLiteral("%1 -> %2").arg(connectionStateName(old), connectionStateName(state)));
        // The delegate may call back into the client or destroy it, so a caller with work left
        // must check the state again, as openSocket() and established() do.
        if (PushClientDelegate* delegate = m_delegate) {
            delegate->changedConnectionState(old, state);
        }
    }

    void tellDebug(const QString& message)
    {
        if (PushClientDelegate* delegate = m_delegate) {
            delegate->receivedDebugMessage(message);
        }
    }

    QString m_key;
    // Order matters here: m_clock is initialised from the options and the timers from m_clock, and
    // members are initialised in the order they are declared. A clock given in the options is only
    // referred to, so it must outlive this object.
    PushOptions m_options;
    foundation::Clock& m_clock;
    PushClientDelegate* m_delegate = nullptr;
    ConnectionState m_state = ConnectionState::Disconnected;
    std::unique_ptr<QWebSocket> m_socket;
    QString m_socketId;
    // Adding an entry to a std::map leaves references to the others valid, but erasing one ends
    // those to it, which is why code that runs callbacks looks names up again.
    std::map<QString, Membership> m_memberships;
    foundation::DispatchTimer m_reconnectTimer;
    foundation::DispatchTimer m_activityTimer;
    // Runs while an answer is due: the first message of a connection, or a pong.
    foundation::DispatchTimer m_silenceTimer;
    foundation::Clock::Duration m_activityTimeout = std::chrono::seconds(120);
    std::optional<int> m_lastErrorCode;
    int m_failedAttempts = 0;
    int m_dispatchDepth = 0;
    // What the owner asked for, as opposed to m_state, which is what has been reached; a final
    // close by the server clears it too when it stops the retries.
    bool m_wantsConnection = false;
    bool m_closeHandled = false;
    bool m_shutDown = false;
};

// make_shared is needed for weak_from_this() to work in the socket handlers; nothing is opened
// here.
PushClient::PushClient(QString key, PushOptions options)
    : m_impl(std::make_shared<Impl>(std::move(key), std::move(options)))
{
}

PushClient::~PushClient()
{
    // Dropping the pointer alone would not be enough, as a running callback may hold another
    // reference to the same object.
    m_impl->shutDown();
}

void PushClient::setDelegate(PushClientDelegate* delegate)
{
    m_impl->setDelegate(delegate);
}

ConnectionState PushClient::state() const
{
    return m_impl->state();
}

QString PushClient::socketId() const
{
    return m_impl->socketId();
}

void PushClient::connect()
{
    m_impl->connect();
}

void PushClient::disconnect()
{
    m_impl->disconnect();
}

std::shared_ptr<PushChannel> PushClient::subscribe(const QString& channelName)
{
    return m_impl->subscribe(channelName);
}

void PushClient::unsubscribe(const QString& channelName)
{
    m_impl->unsubscribe(channelName);
}

std::shared_ptr<PushChannel> PushClient::channel(const QString& channelName) const
{
    return m_impl->channel(channelName);
}

} // namespace tessra::push
