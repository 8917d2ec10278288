#pragma once

#include <QString>

// The bus names and distributed notification names the programs of the suite
// exchange. Distributed notifications go through
// ipc::DistributedNotificationCenter on the session-bus connection that owns
// the sender's bus name (its single-instance name): the companion programs
// accept the classic client's notifications only from `classicBusName`'s owner.
namespace tessra::suite {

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

} // namespace tessra::suite
