#include "tessra/system/UserNotificationSender.h"

#include <tessra/foundation/BundleInfo.h>
#include <tessra/logging/Logger.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

namespace tessra::system {
namespace {

logging::Logger notificationLogger()
{
    return logging::Logger(QStringLiteral("platform"), QStringLiteral("UserNotificationSender"));
}

const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");

void logNotShown(const QString& reason)
{
    TESSRA_LOG_ERROR(notificationLogger(), "post",
        QStringLiteral("[UserNotificationSender] the notification was not shown: ") + reason);
}

// To the caller who asked, else to the log.
void report(const UserNotificationSender::PostDone& done, const QString& reason)
{
    if (done) {
        done(reason);
    } else {
        logNotShown(reason);
    }
}

} // namespace

UserNotificationSender::UserNotificationSender(QString applicationName, QDBusConnection bus)
    : applicationName_(std::move(applicationName))
    , bus_(std::move(bus))
{
    // The slot is found by its signature text, so the types here must stay in step with
    // onActionInvoked().
    bus_.connect(serviceName, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
        SLOT(onActionInvoked(quint32, QString)));
}

UserNotificationSender& UserNotificationSender::shared()
{
    static UserNotificationSender sender(foundation::BundleInfo::main().name().value_or(QString()));
    return sender;
}

void UserNotificationSender::post(
    const QString& title, const QString& informativeText, const std::optional<QString>& subtitle, const QStringList& actions)
{
    // The Notify call has no field for a subtitle, so it becomes the first line of the body.
    const QString body = subtitle ? *subtitle + QLatin1Char('\n') + informativeText : informativeText;
    send(title, body, actions, {});
}

void UserNotificationSender::postReporting(const QString& title, const QString& informativeText, PostDone done)
{
    send(title, informativeText, {}, std::move(done));
}

void UserNotificationSender::send(const QString& title, const QString& body, const QStringList& actions, PostDone done)
{
    if (bodyMarkup_) {
        notify(title, body, actions, *bodyMarkup_, std::move(done));
        return;
    }
    // Whether the server reads markup decides how the text is sent; it is
    // asked once for all that is posted meanwhile, which keeps their order.
    waitingForCapabilities_.push_back({ title, body, actions, std::move(done) });
    if (waitingForCapabilities_.size() > 1) {
        return;
    }
    const QDBusMessage call
        = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<QStringList> reply = *finished;
        finished->deleteLater();
        std::vector<Waiting> waiting;
        waiting.swap(waitingForCapabilities_);
        if (!reply.isError()) {
            bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
        }
        for (Waiting& post : waiting) {
            if (reply.isError()) {
                report(post.done, reply.error().name());
            } else {
                notify(post.title, post.body, post.actions, *bodyMarkup_, std::move(post.done));
            }
        }
    });
}

void UserNotificationSender::notify(
    const QString& title, const QString& body, const QStringList& actions, bool markup, PostDone done)
{
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("Notify"));
    const QVariantMap hints { { QStringLiteral("sound-name"), QStringLiteral("message-new-instant") } };
    // D-Bus derives the signature from these C++ types, hence the explicit integer types: 0
    // replaces no earlier notification, -1 leaves the expiry to the server. Where the server reads
    // markup, the body is escaped so that an ampersand or angle bracket shows as typed.
    call << applicationName_ << quint32(0) << QString() << title << (markup ? body.toHtmlEscaped() : body) << actions
         << hints << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, done = std::move(done)](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<quint32> reply = *finished;
        finished->deleteLater();
        if (reply.isError()) {
            report(done, reply.error().name());
            return;
        }
        posted_.append(reply.value());
        // Only the newest 256 ids are kept: the 257th pushes out the oldest, whose later actions
        // are then ignored.
        if (posted_.size() > 256) {
            posted_.removeFirst();
        }
        // No value means success; report() passes the error name instead.
        if (done) {
            done(std::nullopt);
        }
    });
}

// There is no permission to ask for on this interface. A server that answers at all counts as
// granted, an error as refused.
void UserNotificationSender::requestAuthorization(std::function<void(bool granted)> granted)
{
    const QDBusMessage call
        = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("GetServerInformation"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [granted = std::move(granted)](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<QString, QString, QString, QString> reply = *finished;
        finished->deleteLater();
        if (granted) {
            granted(!reply.isError());
        }
    });
}

void UserNotificationSender::onActionInvoked(quint32 notificationId, const QString& actionKey)
{
    // The signal goes to every client of the server; only ours count.
    if (posted_.contains(notificationId)) {
        Q_EMIT actionInvoked(notificationId, actionKey);
    }
}

} // namespace tessra::system
