#pragma once

#include <tessra/foundation/Error.h>

#include <QString>

#include <optional>

namespace tessra::classic_volumes {

// Whether the user wants a file-manager extension: kept per extension
// identifier by `tessra-pluginkit` (the client's switch) and read by the
// extension itself, which shows no menus while it is "ignore".
enum class PluginElection { use, ignore };

// Exactly "use" or "ignore"; none for any other text.
std::optional<PluginElection> pluginElectionFromRawValue(const QString& rawValue);
QString rawValue(PluginElection election);

// The defaults domain of the elections ("$XDG_CONFIG_HOME/harrowfield/<domain>.ini").
inline const QString kPluginElectionsDomain = QStringLiteral("com.harrowfield.pluginkit");

// None: never elected.
std::optional<PluginElection> storedPluginElection(const QString& extensionIdentifier);
foundation::Result<void> storePluginElection(const QString& extensionIdentifier, PluginElection election);

// A running extension owns its identifier as a bus name and ends when this
// method is called on this object (by a caller of its own user).
inline const QString kExtensionObjectPath = QStringLiteral("/com/harrowfield/TessraOSX/FinderSync");
inline const QString kExtensionInterface = QStringLiteral("com.harrowfield.TessraOSX.FinderSync");
inline const QString kExtensionQuitMethod = QStringLiteral("Quit");

} // namespace tessra::classic_volumes
