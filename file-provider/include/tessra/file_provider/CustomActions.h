#pragma once

#include <tessra/fileprovider/Identifiers.h>

#include <QString>
#include <QUrl>

#include <optional>

namespace tessra::file_provider {

namespace actions {
inline const QString copyURL = QStringLiteral("com.harrowfield.tessra.macos.fileprovider.action.copy.url");
inline const QString copyAndOpenURL = QStringLiteral("com.harrowfield.tessra.macos.fileprovider.action.copyandopen.url");
inline const QString createLink = QStringLiteral("com.harrowfield.tessra.macos.fileprovider.action.create.link");
} // namespace actions

// https://<domain>/f/<identifier>, My Folder ("01") written "0"; none when
// the parts make no valid address.
std::optional<QUrl> itemWebURL(const QString& domainIdentifier, const fileprovider::ItemIdentifier& identifier);

} // namespace tessra::file_provider
