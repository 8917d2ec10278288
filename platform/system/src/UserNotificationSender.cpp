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
    const QString body = subtitle ? *subtitle + QLatin1Char('\n') + informativeText : informativeText;
    post(title, body, PostDone([](std::optional<QString> error) {
        if (error) {
            TESSRA_LOG_ERROR(
                notificationLogger(), "post", QStringLiteral("[UserNotificationSender] the notification was not shown: ") + *error);
        }
    }));
}

void UserNotificationSender::post(const QString& title, const QString& informativeText, PostDone done)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        serviceName, objectPath, QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints { { QStringLiteral("sound-name"), QStringLiteral("message-new-instant") } };
    call << applicationName_ << quint32(0) << QString() << title << informativeText << QStringList() << hints
         << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [done = std::move(done)](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<quint32> reply = *finished;
        if (done) {
            done(reply.isError() ? std::optional<QString>(reply.error().name()) : std::nullopt);
        }
        finished->deleteLater();
    });
}

void UserNotificationSender::requestAuthorization(std::function<void(bool granted)> granted)
{
    const QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath,
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetServerInformation"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
        [granted = std::move(granted)](QDBusPendingCallWatcher* finished) {
            const QDBusPendingReply<QString, QString, QString, QString> reply = *finished;
            if (granted) {
                granted(!reply.isError());
            }
            finished->deleteLater();
        });
}

} // namespace tessra::system
