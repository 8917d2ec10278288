/*
 * Builds the callback that announces a credential update on a distributed notification center. The
 * callback may outlive the center: it holds a QPointer, which turns null when the center is
 * destroyed, and then does nothing. A failed post is logged, not returned.
 */
#include "tessra/classic_auth/CredentialNotifications.h"

#include "AuthLog.h"
#include "tessra/classic_auth/CredentialTimer.h"

#include <QPointer>

namespace tessra::classic_auth {

std::function<void()> didUpdateCredentialPoster(ipc::DistributedNotificationCenter& center)
{
    return [center = QPointer<ipc::DistributedNotificationCenter>(&center)] {
        if (!center) {
            return;
        }
        const ipc::IpcStatus posted = center->post(CredentialTimer::didUpdateCredentialNotification);
        if (!posted) {
            TESSRA_LOG_ERROR(authLogger(QStringLiteral("CredentialTimer")), "update()",
                QStringLiteral("[CredentialTimer] ❌️ Could not post ")
                    + CredentialTimer::didUpdateCredentialNotification + QStringLiteral(": ")
                    + posted.error().description());
        }
    };
}

} // namespace tessra::classic_auth
