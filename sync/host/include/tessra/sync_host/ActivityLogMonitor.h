#pragma once

#include <tessra/common/ItemRecords.h>
#include <tessra/common/OAuthManager.h>
#include <tessra/common/WebConnection.h>
#include <tessra/fileprovider/Manager.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/DispatchTimer.h>
#include <tessra/logging/Logger.h>

#include <chrono>
#include <memory>
#include <optional>

namespace tessra::sync_host {

// While the domain is registered: every twenty seconds the enterprise's
// newest activity event is compared with the last one seen, and a new one
// makes the system ask the extension for the working set's changes. The
// anchor event outlives stop and start. Main thread only: the polls' answers
// come back there, so one thread owns every field.
class ActivityLogMonitor {
public:
    static constexpr std::chrono::seconds interval { 20 };

    explicit ActivityLogMonitor(common::OAuthManager& oauth, foundation::Clock& clock = foundation::defaultClock());
    ~ActivityLogMonitor();

    void start(const fileprovider::Domain& domain);
    void stop();
    void reset();
    // One poll now.
    void survey();

    bool isPolling() const { return timer_ && timer_->isScheduled(); }
    bool hasConnection() const { return connection_.has_value(); }
    const std::optional<common::ZVWEvent>& anchorEvent() const { return anchor_; }

    // Same date, and the same action identifier (or none on both).
    static bool isSameEvent(const common::ZVWEvent& one, const common::ZVWEvent& other);

private:
    void info(const char* operation, const QString& text = {}) const;
    void error(const char* operation, const QString& text) const;

    common::OAuthManager& oauth_;
    foundation::Clock& clock_;
    logging::Logger logger_;
    std::optional<common::WebConnection> connection_;
    std::shared_ptr<fileprovider::Manager> manager_;
    std::optional<common::ZVWEvent> anchor_;
    std::unique_ptr<foundation::DispatchTimer> timer_;
    std::shared_ptr<ActivityLogMonitor*> self_ = std::make_shared<ActivityLogMonitor*>(this);
};

} // namespace tessra::sync_host
