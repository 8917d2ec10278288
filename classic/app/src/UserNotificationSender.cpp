/*
 * Turns the outcome of item mails and share links into desktop notifications with localized texts.
 * Each public post method picks a title and a message and hands them to post, which passes them to
 * the desktop sender on the main queue. Clicks on a notification come back as a signal and are
 * only logged.
 */
#include "tessra/classic_app/UserNotificationSender.h"

#include "ClassicLog.h"

#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/foundation/DispatchQueue.h>

#include <QFileInfo>

namespace tessra::classic_app {
namespace texts = classic_texts::LocalizedStrings;
namespace {

// A list of names only when every item has one, as a key path over the items gives.
QStringList postedItemNames(const classic_actions::QRVItemMail& itemMail)
{
    QStringList names;
    for (const classic_actions::QRVPostedItem& item : itemMail.postedItems) {
        // One item without a name empties the whole list, so the notification then mentions no
        // file instead of a count that is too low.
        if (!item.name) {
            return {};
        }
        names.append(*item.name);
    }
    return names;
}

} // namespace

UserNotificationSender::UserNotificationSender(system::UserNotificationSender& desktop)
    : desktop_(desktop)
{
    // The desktop sender is both source and context, and the lambda captures nothing of this
    // object, so the connection stays valid however long this object lives.
    QObject::connect(&desktop_, &system::UserNotificationSender::actionInvoked, &desktop_,
        [](quint32 identifier, const QString& actionKey) {
            TESSRA_LOG_INFO(classicLogger(QStringLiteral("UserNotificationSender")),
                "userNotificationCenter(_:didActivate:)",
                QStringLiteral("userNotificationCenter(_:didActivate:) | notification: <notification %1 action %2>")
                    .arg(QString::number(identifier), actionKey));
        });
}

UserNotificationSender& UserNotificationSender::shared()
{
    static UserNotificationSender sender;
    return sender;
}

void UserNotificationSender::post(const QString& title, const QString& informativeText)
{
    // The texts are copied because the caller may return before the block runs. The block holds
    // the desktop sender by pointer, so that sender must outlive the queue's pending work.
    foundation::mainQueue().async([desktop = &desktop_, title, informativeText] {
        // "default" is the action key that desktop notifications use for a click on the
        // notification itself, so it needs no label.
        desktop->post(title, informativeText, std::nullopt, { QStringLiteral("default"), QString() });
    });
}

// Three names and an error give the error's description, the comma mark, the first name and a
// count of 2 others. Without names and error the text is empty.
QString UserNotificationSender::notificationText(const QStringList& fileNames, const std::optional<foundation::Error>& error)
{
    QString text;
    if (error) {
        text += error->localizedDescription() + texts::markComma();
    }
    if (!fileNames.isEmpty()) {
        text += QLatin1Char(' ') + texts::itemMailNotifFile() + fileNames.first();
        if (fileNames.size() > 1) {
            text += QStringLiteral(", ") + texts::itemMailNotifOthersCount(static_cast<int>(fileNames.size() - 1));
        }
    }
    return text;
}

void UserNotificationSender::postItemMailNotification(
    const classic_actions::QRVItemMail& itemMail, const std::optional<foundation::Error>& error)
{
    // Without an error this announces the start of sending, not its end, so no file names are
    // given.
    if (!error) {
        post(texts::itemMailNotifStartSending(), texts::itemMailNotifNotifyAfterSending());
        return;
    }
    post(texts::itemMailNotifSendFailed(), notificationText(postedItemNames(itemMail), error));
}

void UserNotificationSender::postDirectItemMailNotification(
    const QList<QUrl>& urls, const std::optional<foundation::Error>& error)
{
    QStringList names;
    for (const QUrl& url : urls) {
        names.append(QFileInfo(url.path()).fileName());
    }
    post(error ? texts::itemMailNotifSendFailed() : texts::itemMailNotifSuccessfullyCompleted(),
        notificationText(names, error));
}

void UserNotificationSender::postShareLinkSuccessToCreateNotification()
{
    post(texts::shareLinkNotifGenerationCompletion(), texts::shareLinkNotifNotifyAfterPreparing());
}

void UserNotificationSender::postShareLinkURLCopiedNotification(const QString& name)
{
    post(texts::shareLinkNotifCopySucceededTitle(), texts::shareLinkNotifCopySucceededMessage(name));
}

void UserNotificationSender::postShareLinkURLFailedToCopyNotification(const QString& name)
{
    post(texts::shareLinkNotifCopyFailedTitle(), texts::shareLinkNotifCopyFailedMessage(name));
}

} // namespace tessra::classic_app
