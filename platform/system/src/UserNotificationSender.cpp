#include "tessra/system/UserNotificationSender.h"

#include <tessra/foundation/BundleInfo.h>
#include <tessra/logging/Logger.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace tessra::system {
namespace {

logging::Logger notificationLogger()
{
    return logging::Logger(QStringLiteral("platform"), QStringLiteral("UserNotificationSender"));
}

} // namespace

UserNotificationSender::UserNotificationSender(QString applicationName, QDBusConnection bus)
    : applicationName_(std::move(applicationName))
    , bus_(std::move(bus))
{
}

UserNotificationSender& UserNotificationSender::shared()
{
    static UserNotificationSender sender(foundation::BundleInfo::main().name().value_or(QString()));
    return sender;
}

void UserNotificationSender::post(
    const QString& title, const QString& informativeText, const std::optional<QString>& subtitle)
{
    // The body is ours to show as text: a server that reads markup in it gets
    // it escaped, so a file name or an error text cannot style or link.
    const QString body = subtitle ? *subtitle + QLatin1Char('\n') + informativeText : informativeText;
    const QDBusMessage capabilities = QDBusMessage::createMethodCall(
        serviceName, objectPath, QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"));
    auto* asked = new QDBusPendingCallWatcher(bus_.asyncCall(capabilities));
    QObject::connect(asked, &QDBusPendingCallWatcher::finished,
        [bus = bus_, applicationName = applicationName_, title, body](QDBusPendingCallWatcher* answered) {
            const QDBusPendingReply<QStringList> reply = *answered;
            const bool readsMarkup = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
            notify(bus, applicationName, title, readsMarkup ? body.toHtmlEscaped() : body);
            answered->deleteLater();
        });
}

void UserNotificationSender::notify(
    QDBusConnection bus, const QString& applicationName, const QString& title, const QString& body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        serviceName, objectPath, QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints { { QStringLiteral("sound-name"), QStringLiteral("message-new-instant") } };
    call << applicationName << quint32(0) << QString() << title << body << QStringList() << hints << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<quint32> reply = *finished;
        if (reply.isError()) {
            TESSRA_LOG_ERROR(notificationLogger(), "post",
                QStringLiteral("[UserNotificationSender] the notification was not shown: ") + reply.error().name());
        }
        finished->deleteLater();
    });
}

} // namespace tessra::system
