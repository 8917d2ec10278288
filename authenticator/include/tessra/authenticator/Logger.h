#pragma once

#include <tessra/foundation/BundleInfo.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/logging/Logger.h>

#include <QString>

namespace tessra::authenticator {

// The program's name in paths and the log.
inline const QString programName = QStringLiteral("TessraAuthenticator");

// The log folder: $XDG_STATE_HOME/TessraAuthenticator/logs (XDG_STATE_HOME
// defaulting to ~/.local/state).
QString logDirectory();

// The logger of one component; messages carry their own "[Component]" tag.
logging::Logger componentLogger(const QString& component);

struct LoggerOptions {
    logging::LogSystem* system = nullptr; // null: the shared system
    QString directory; // empty: logDirectory()
    QString osVersion; // empty: this system's description
};

// The program's logging: standard error and daily files (7 kept), both at
// info, in the framework's default line form, then the start-up banner.
struct Logger {
    // Called once, before anything else logs. A bundle without its version
    // keys writes "-" in their place.
    static void startUp(
        const foundation::BundleInfo& bundle = foundation::BundleInfo::main(), LoggerOptions options = {});
};

} // namespace tessra::authenticator
