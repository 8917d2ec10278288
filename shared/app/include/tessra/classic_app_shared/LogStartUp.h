#pragma once

#include <tessra/foundation/BundleInfo.h>
#include <tessra/logging/LogSystem.h>

#include <QString>

namespace tessra::classic_app {

// The classic client's logging: the system log and daily log files (seven
// kept), both at info with their own LogFormatter, then the start-up banner.
class Logger {
public:
    struct Options {
        logging::LogSystem* system = &logging::LogSystem::shared();
        // Default: the program's log folder ("$XDG_STATE_HOME/TessraOSX/logs").
        QString logDirectory = {};
        // Empty: no system log (tests).
        QString systemLogIdentifier = QStringLiteral("TessraOSX");
        foundation::BundleInfo bundle = foundation::BundleInfo::main();
    };

    // Once per process, before the launch; lines logged earlier reach no sink.
    static void startUp() { startUp(Options {}); }
    static void startUp(const Options& options);
};

} // namespace tessra::classic_app
