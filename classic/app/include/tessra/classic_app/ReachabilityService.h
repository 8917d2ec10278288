#pragma once

#include "tessra/classic_app/ReachabilityNotifier.h"

#include <tessra/foundation/NotificationCenter.h>

#include <QString>

#include <memory>
#include <optional>

namespace tessra::classic_app {

// Tells the client, through the reachable and unreachable notifications on
// the default center ({"hostname": host}), when the service's web host
// becomes reachable or not. Main thread only.
class ReachabilityService {
public:
    // The process's instance, on GIO's network monitor.
    static ReachabilityService& shared();

    explicit ReachabilityService(ReachabilityNotifier::Factory factory);
    ~ReachabilityService();
    ReachabilityService(const ReachabilityService&) = delete;
    ReachabilityService& operator=(const ReachabilityService&) = delete;

    // Starts over for the host, whatever was watched before.
    void start(const QString& hostname);
    void stop();

    const std::optional<QString>& hostname() const { return hostname_; }
    ReachabilityNotifier* reachability() const { return reachability_.get(); }
    // The notifier's last answer; no notifier counts as not reachable.
    bool isReachable() const { return reachability_ && reachability_->isReachable(); }

private:
    void reachabilityChanged(const foundation::Notification& notification);

    ReachabilityNotifier::Factory factory_;
    std::unique_ptr<ReachabilityNotifier> reachability_;
    std::optional<QString> hostname_;
    foundation::ObserverToken observer_;
};

} // namespace tessra::classic_app
