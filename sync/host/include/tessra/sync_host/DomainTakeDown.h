#pragma once

#include <tessra/fileprovider/Manager.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/Error.h>

#include <chrono>
#include <functional>
#include <memory>

namespace tessra::sync_host {

// Optionally signals the working set, disconnects a domain with a reason,
// then removes it with a mode, unless the domain is to be kept (its replica
// and unsent changes stay; the next registration reconnects it). Each wait for the system is bounded, so a
// take-down always ends (a stop timeout of the session must never cut it
// short). `done` runs once on the main queue with the first failure, or the
// removal's answer: where unsent changes were kept, if anywhere.
class DomainTakeDown {
public:
    using Done = std::function<void(foundation::Result<std::optional<QString>>)>;

    static inline const QString terminateReason = QStringLiteral("Terminate");
    static inline const QString terminatingReason = QStringLiteral("Terminating");
    // Well inside the 90 s that a session manager waits for a program to stop.
    static constexpr std::chrono::seconds defaultPatience { 20 };

    struct Steps {
        QString reason = terminateReason;
        bool signalWorkingSet = false;
        bool removeDomain = true;
    };

    static void run(const fileprovider::Domain& domain, const fileprovider::Manager& manager,
        fileprovider::DomainRemovalMode mode, Done done, foundation::Clock& clock, std::chrono::milliseconds patience,
        Steps steps);
    // Disconnects with "Terminate", no working-set signal.
    static void run(const fileprovider::Domain& domain, const fileprovider::Manager& manager,
        fileprovider::DomainRemovalMode mode, Done done, foundation::Clock& clock = foundation::defaultClock(),
        std::chrono::milliseconds patience = defaultPatience);

    // The error of a step the system did not answer in time.
    static foundation::Error timedOut(const QString& step);
};

} // namespace tessra::sync_host
