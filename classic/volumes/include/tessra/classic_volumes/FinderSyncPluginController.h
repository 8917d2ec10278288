#pragma once

#include <tessra/classic_volumes/PluginElection.h>

#include <QString>

#include <optional>

namespace tessra::classic_volumes {

// Switches the file-manager extension on or off for the current user by
// running the plug-in tool with "-e <election> -i <bundle id>".
class FinderSyncPluginController {
public:
    using Election = PluginElection;
    // Exactly "use" or "ignore"; none for any other text.
    static std::optional<Election> electionFromRawValue(const QString& rawValue);
    static QString rawValue(Election election);

    // Our own tool (records the election, ends a running extension on
    // "ignore"), looked up on PATH.
    static inline const QString defaultToolPath = QStringLiteral("tessra-pluginkit");

    explicit FinderSyncPluginController(QString toolPath = defaultToolPath);

    const QString bundleID = QStringLiteral("com.harrowfield.TessraOSX.FinderSync");

    // Runs the tool and waits for it; true when it exited with status 0.
    bool runPluginkitCommand(Election election) const;
    // Switches the extension off before an update.
    bool disble() const { return runPluginkitCommand(Election::ignore); }

private:
    QString toolPath_;
};

} // namespace tessra::classic_volumes
