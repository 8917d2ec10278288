#pragma once

#include <tessra/device/DeviceSecret.h>
#include <tessra/security/Keychain.h>

#include <QString>

namespace tessra::classic_auth {

// The classic client's default keychain access group; the authenticator
// program's only group is the same, so both reach the same items. Its prefix
// is the build's, which the programs' bundles carry as "AppIdentifierPrefix".
inline const QString classicAccessGroup = QStringLiteral(TESSRA_APP_IDENTIFIER_PREFIX "com.harrowfield.TessraOSX");

// The process's keychain on the Secret Service, in the default group above.
// Created on first use.
security::Keychain& classicKeychain();

// The process's device secrets over classicKeychain(), created on first use.
device::DeviceSecretRepogitory& classicDeviceSecrets();

} // namespace tessra::classic_auth
