#pragma once

#include <QString>

namespace tessra::classic_auth_views {

// The layout of the sign-in window and its five screens, in the layout
// registry under "Authenticate" with each class's name as identifier.
inline const QString authenticateLayoutName = QStringLiteral("Authenticate");

// Registers the layout once per process; later calls do nothing.
void registerAuthenticateLayout();
// Registers only the device registration and approval screens (the part of
// the layout the authenticator program shares); once per process.
void registerDeviceScreens();

} // namespace tessra::classic_auth_views
