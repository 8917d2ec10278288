#pragma once

#include <QString>

namespace tessra::classic_auth_views {

// The layout of the sign-in window and its screens, in the layout registry
// under "Authenticate" with each class's name as identifier.
inline const QString authenticateLayoutName = QStringLiteral("Authenticate");

// Registers the classic client's window and all its screens once per
// process; later calls do nothing.
void registerAuthenticateLayout();
// Registers only the screens both programs show (login, two-step, device
// registration and approval); once per process.
void registerSignInScreens();

} // namespace tessra::classic_auth_views
