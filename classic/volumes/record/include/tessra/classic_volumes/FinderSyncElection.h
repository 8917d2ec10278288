#pragma once

#include <QString>

#include <optional>

namespace tessra::classic_volumes {

// Whether the user's file-manager integration of a plug-in is switched on:
// "use" or "ignore", kept per plug-in identifier under
// "$XDG_CONFIG_HOME/tessra/pluginkit/<identifier>". No election means on.
class FinderSyncElection {
public:
    enum class Choice { use, ignore };
    static inline const QString extensionIdentifier = QStringLiteral("com.harrowfield.TessraOSX.FinderSync");

    static QString filePath(const QString& identifier);
    static std::optional<Choice> choiceFromText(const QString& text);
    static QString text(Choice choice);

    static Choice current(const QString& identifier = extensionIdentifier);
    // False when the identifier is no plain name or the file cannot be written.
    static bool record(Choice choice, const QString& identifier = extensionIdentifier);
};

} // namespace tessra::classic_volumes
