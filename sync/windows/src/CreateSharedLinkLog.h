#pragma once

// The error lines of the create-shared-link window, whose code is spread over
// several files: "CreateSharedLinkViewController.<function> <description>".
#include <QString>

namespace tessra::sync_windows::create_shared_link {

inline const QString typeName = QStringLiteral("CreateSharedLinkViewController");

inline QString errorLine(const QString& function, const QString& description)
{
    return typeName + QLatin1Char('.') + function + QLatin1Char(' ') + description;
}

} // namespace tessra::sync_windows::create_shared_link
