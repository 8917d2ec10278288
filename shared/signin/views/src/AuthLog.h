#pragma once

#include <tessra/logging/Logger.h>

#include <QString>

namespace tessra::classic_auth_views {

// The sign-in window's logger; the tag of each line names the screen.
inline logging::Logger signInLogger()
{
    return logging::Logger(QStringLiteral("com.harrowfield.TessraOSX"), QStringLiteral("sign-in"));
}

} // namespace tessra::classic_auth_views
