#pragma once

#include <tessra/zvwsdk/ZVWErrors.h>

#include <QString>

// The notification names of the classic client and what each carries.
//
// In-process ones go through foundation::NotificationCenter::defaultCenter()
// and reach their observers synchronously on the posting thread.
// The distributed ones, which the other programs hear too, are in
// tessra/suite/SuiteNotifications.h.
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

} // namespace tessra::classic_app
