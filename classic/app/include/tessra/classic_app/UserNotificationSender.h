#pragma once

#include <tessra/classic_actions/ItemMailRecords.h>
#include <tessra/foundation/Error.h>
#include <tessra/system/UserNotificationSender.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tessra::classic_app {

// The classic client's banners about deliveries and share links. Posting is
// allowed from any thread; the banner goes out from the main queue.
class UserNotificationSender {
public:
    // `desktop` must outlive the sender (the program's own by default).
    explicit UserNotificationSender(system::UserNotificationSender& desktop = system::UserNotificationSender::shared());
    // The program's sender, made on first use on the main thread.
    static UserNotificationSender& shared();

    void post(const QString& title, const QString& informativeText);
    void postItemMailNotification(
        const classic_actions::QRVItemMail& itemMail, const std::optional<foundation::Error>& error);
    // The files of a direct delivery, by their local addresses.
    void postDirectItemMailNotification(const QList<QUrl>& urls, const std::optional<foundation::Error>& error);
    void postShareLinkSuccessToCreateNotification();
    void postShareLinkURLCopiedNotification(const QString& name);
    void postShareLinkURLFailedToCopyNotification(const QString& name);

    static QString notificationText(const QStringList& fileNames, const std::optional<foundation::Error>& error);

private:
    system::UserNotificationSender& desktop_;
};

} // namespace tessra::classic_app
