#pragma once

#include <tessra/zvwsdk/ZVWErrors.h>

#include <QString>

// The notification names of the classic client and what each carries.
//
// In-process ones go through foundation::NotificationCenter::defaultCenter()
// and reach their observers synchronously on the posting thread.
// Distributed ones go through ipc::DistributedNotificationCenter on the
// session-bus connection that owns `classicBusName` (the single-instance
// name): the companion programs accept the classic client's notifications
// only from that name's owner.
namespace tessra::classic_app {

namespace NotificationName {
// sender none; user info "item_id", "cache_key".
inline const QString downloadThumbnailOperationDidSuccess
    = QStringLiteral("com.harrowfield.Tessra.DownloadThumbnailOperationDidSuccess");
// sender none; user info "hostname" (the watched host, "unknown" without one).
inline const QString reachabilityChangedReachable = QStringLiteral("com.harrowfield.Tessra.ReachabilityChangedReachable");
inline const QString reachabilityChangedUnreachable
    = QStringLiteral("com.harrowfield.Tessra.ReachabilityChangedUnreachable");
// Posted by the backend library; the unauthorized one may carry "error_code".
inline const QString& sdkReceivedForbiddenError = zvwsdk::kReceivedForbiddenErrorNotification;
inline const QString& sdkReceivedUnauthorizedError = zvwsdk::kReceivedUnauthorizedErrorNotification;
// sender none; no user info.
inline const QString checkForUpdate = QStringLiteral("com.harrowfield.Tessra.CheckForUpdate");
// sender the job; no user info.
inline const QString appendUploadJob = QStringLiteral("com.harrowfield.Tessra.appendUploadJob");
inline const QString finishUploadJob = QStringLiteral("com.harrowfield.Tessra.finishUploadJob");
// One job removed: sender the job, user info "index" (its former position);
// all terminated jobs cleared: neither.
inline const QString removeUploadJob = QStringLiteral("com.harrowfield.Tessra.removeUploadJob");
// sender none; no user info.
inline const QString rotateJobQueue = QStringLiteral("com.harrowfield.Tessra.rotateJobQueue");
inline const QString openDownloadListWindow = QStringLiteral("com.harrowfield.Tessra.openDownloadListWindow");
// sender the application delegate; no user info.
inline const QString openUploadListWindow = QStringLiteral("com.harrowfield.Tessra.openUploadListWindow");
} // namespace NotificationName

namespace NotificationKey {
inline const QString itemId = QStringLiteral("item_id");
inline const QString cacheKey = QStringLiteral("cache_key");
inline const QString hostname = QStringLiteral("hostname");
inline const QString index = QStringLiteral("index");
inline const QString& errorCode = zvwsdk::kUnauthorizedErrorCodeKey;
} // namespace NotificationKey

// The classic client's single-instance bus name, owner of its distributed notifications.
inline const QString classicBusName = QStringLiteral("com.harrowfield.TessraOSX");
// The File Provider client's bus name, owner of its will-terminate notification.
inline const QString syncAppBusName = QStringLiteral("com.harrowfield.tessra.macos");

// Distributed notifications; the classic client's carry no user info.
namespace DistributedName {
inline const QString classicDidLogin = QStringLiteral("com.harrowfield.tessra.macos.classic.did.login");
inline const QString classicDidLogout = QStringLiteral("com.harrowfield.tessra.macos.classic.did.logout");
inline const QString classicWillTerminate = QStringLiteral("com.harrowfield.tessra.macos.classic.will.terminate");
inline const QString classicWillUpdateSoftware
    = QStringLiteral("com.harrowfield.tessra.macos.classic.will.update.software");
inline const QString classicDidUpdateCredential
    = QStringLiteral("com.harrowfield.tessra.macos.classic.did.update.credential");
// Posted by the File Provider client; the classic client terminates on it.
inline const QString syncAppWillTerminate = QStringLiteral("com.harrowfield.tessra.macos.will.terminate");
} // namespace DistributedName

} // namespace tessra::classic_app
