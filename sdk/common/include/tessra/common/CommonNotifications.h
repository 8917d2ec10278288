#pragma once

#include <tessra/suite/SuiteNotifications.h>

#include <QString>

// The names the File Provider client's processes share with each other and
// with the classic client.
namespace tessra::common {

// The classic client's distributed notifications.
inline const QString& TessraClassicDidLogin = suite::DistributedName::classicDidLogin;
inline const QString& TessraClassicDidLogout = suite::DistributedName::classicDidLogout;
inline const QString& TessraClassicWillTerminate = suite::DistributedName::classicWillTerminate;
inline const QString& TessraClassicWillUpdateSoftware = suite::DistributedName::classicWillUpdateSoftware;
inline const QString& TessraClassicDidUpdateCredential = suite::DistributedName::classicDidUpdateCredential;
// Posted by the extension when its requests failed too often in a row.
inline const QString TessraExceededErrorLimit = QStringLiteral("com.harrowfield.tessra.macos.exceeded.error.limit");
// Posted by the extension to have the host open the create-shared-link window for local files.
inline const QString RequestDirectSharedLink = QStringLiteral("com.harrowfield.tessra.macos.request.direct.shared.link");

// Bus names: the host (its XPC-style service) and the extension's service.
inline const QString& hostAppServiceName = suite::syncAppBusName;
// The extension process's bus name (its bundle identifier), owner of its
// error-limit notification.
inline const QString extensionBusName = QStringLiteral("com.harrowfield.tessra.macos.FileProvider");
inline const QString extensionServiceName = QStringLiteral("com.harrowfield.tessra.macos.FileProvider.ExtensionService");

} // namespace tessra::common
