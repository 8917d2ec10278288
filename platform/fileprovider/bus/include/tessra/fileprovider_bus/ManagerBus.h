#pragma once

#include <tessra/foundation/Error.h>

#include <QString>

namespace tessra::fileprovider {

// How the file-provider program's manager appears on the session bus: under
// the extension's bundle identifier, at one object.
namespace manager_bus {

inline const QString objectPath = QStringLiteral("/com/harrowfield/tessra/FileProvider/Manager");
inline const QString interfaceName = QStringLiteral("com.harrowfield.tessra.FileProvider.Manager");
// Every failure of a manager call: the message carries the error itself.
inline const QString errorName = QStringLiteral("com.harrowfield.tessra.FileProvider.Error");

// The error as a bus error's message, and back (a message that is not one
// of ours becomes an error of `fallbackDomain` with the text).
QString encodeError(const foundation::Error& error);
foundation::Error decodeError(const QString& errorName, const QString& message);

} // namespace manager_bus
} // namespace tessra::fileprovider
