/*
 * Passes notices on to the system's notification sender, with the text ahead of the subtitle. The
 * identifier goes to the debug line and is not sent. The default poster is built on first use and
 * shared afterwards.
 */
#include "tessra/classic_download_windows/UserNoticePoster.h"

#include "WindowsLog.h"

#include <tessra/system/UserNotificationSender.h>

namespace tessra::classic_download_windows {

SenderNoticePoster::SenderNoticePoster(system::UserNotificationSender& sender)
    : m_sender(sender)
{
}

void SenderNoticePoster::post(const UserNotice& notice)
{
    WINDOWS_LOG_DEBUG(QStringLiteral("TESSRA/UserNoticePoster"), "post(_:)", notice.identifier);
    m_sender.post(notice.title, notice.informativeText, notice.subtitle);
}

UserNoticePoster& defaultNoticePoster()
{
    static SenderNoticePoster poster(system::UserNotificationSender::shared());
    return poster;
}

} // namespace tessra::classic_download_windows
