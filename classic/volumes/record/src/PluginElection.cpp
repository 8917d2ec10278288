/*
 * Stores an extension's choice as a string in one settings domain common to all identifiers, with
 * the identifier as the key. The two raw-value functions mirror each other, so whatever
 * storePluginElection() writes, storedPluginElection() can turn back into a choice.
 */
#include "tessra/classic_volumes/PluginElection.h"

#include <tessra/foundation/UserDefaults.h>

namespace tessra::classic_volumes {

std::optional<PluginElection> pluginElectionFromRawValue(const QString& rawValue)
{
    if (rawValue == QLatin1String("use")) {
        return PluginElection::use;
    }
    if (rawValue == QLatin1String("ignore")) {
        return PluginElection::ignore;
    }
    return std::nullopt;
}

QString rawValue(PluginElection election)
{
    return election == PluginElection::use ? QStringLiteral("use") : QStringLiteral("ignore");
}

std::optional<PluginElection> storedPluginElection(const QString& extensionIdentifier)
{
    const std::unique_ptr<foundation::UserDefaults> elections
        = foundation::UserDefaults::forDomain(kPluginElectionsDomain);
    const std::optional<QString> stored = elections->string(extensionIdentifier);
    // A stored text that is neither word reads as none, just like a missing key.
    return stored ? pluginElectionFromRawValue(*stored) : std::nullopt;
}

foundation::Result<void> storePluginElection(const QString& extensionIdentifier, PluginElection election)
{
    const std::unique_ptr<foundation::UserDefaults> elections
        = foundation::UserDefaults::forDomain(kPluginElectionsDomain);
    elections->setString(extensionIdentifier, rawValue(election));
    // The caller learns the outcome from synchronize() alone; tessra-pluginkit turns an error here
    // into exit status 1.
    return elections->synchronize();
}

} // namespace tessra::classic_volumes
