#pragma once

#include <tessra/foundation/Clock.h>

#include <QString>

#include <functional>
#include <optional>

namespace tessra::classic_app {

// Finds processes by a fragment of their command line and waits for them to
// end, as the update relaunch does for the file-manager extension.
class ProcessUtility {
public:
    enum class TerminationError { stillRunning };

    static constexpr int maxChecks = 30;
    static constexpr double secondsBetweenChecks = 2.0;

    // The clock times the waits; it must outlive them.
    explicit ProcessUtility(
        foundation::Clock& clock = foundation::defaultClock(), QString procRoot = QStringLiteral("/proc"));

    // The ids of the processes whose command line holds `path` (a plain
    // substring), each followed by a line feed; none when no process does.
    std::optional<QString> findProcessID(const QString& path) const;

    // Checks at once and then every 2 s, 30 checks at most, and calls
    // `completion` once on the main queue: true at the first check that finds
    // no process, false when the 30th still finds one. Returns at once: the
    // checks run off the calling thread, so a wait begun on the main thread
    // does not freeze it.
    void waitUntilExit(const QString& path, std::function<void(bool)> completion) const;

private:
    foundation::Clock& clock_;
    QString procRoot_;
};

} // namespace tessra::classic_app
