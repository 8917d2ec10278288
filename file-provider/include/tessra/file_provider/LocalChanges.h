#pragma once

#include <tessra/foundation/Clock.h>

#include <QHash>
#include <QString>

#include <chrono>
#include <mutex>

namespace tessra::file_provider {

// The nodes this computer changed on the service lately, so that the change
// enumeration can tell its own changes (which the replica already has) from
// the same user's changes made on another computer. The write entry points
// record each node they changed; a record is kept for `retention`.
class LocalChanges {
public:
    static constexpr std::chrono::hours defaultRetention { 1 };

    explicit LocalChanges(foundation::Clock& clock = foundation::defaultClock(),
        std::chrono::milliseconds retention = defaultRetention);

    void record(const QString& nodeIdentifier);
    // Whether this computer changed the node within the retention.
    bool madeHere(const QString& nodeIdentifier) const;

private:
    void prune(foundation::Clock::TimePoint now) const;

    foundation::Clock& m_clock;
    std::chrono::milliseconds m_retention;
    mutable std::mutex m_mutex;
    mutable QHash<QString, foundation::Clock::TimePoint> m_changed;
};

} // namespace tessra::file_provider
