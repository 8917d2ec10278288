#pragma once

#include "tessra/sync_host/StatusMenu.h"

#include <tessra/common/ExtensionService.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/DispatchTimer.h>
#include <tessra/foundation/Error.h>
#include <tessra/logging/Logger.h>

#include <functional>
#include <optional>
#include <memory>

namespace tessra::sync_host {

// Finds the extension's service for the registered domain; a new connection each call.
using ExtensionServiceFinder
    = std::function<void(std::function<void(foundation::Result<std::shared_ptr<common::ExtensionService>>)>)>;

// While signed in: every five seconds the extension is asked for its
// uploads of new files, and the status menu's "Transferring" item and its
// submenu show them. Main thread only.
class TransferStatusTracking {
public:
    static constexpr std::chrono::seconds interval { 5 };

    // `menu` and `clock` must outlive the tracking.
    TransferStatusTracking(ExtensionServiceFinder finder, StatusMenu& menu, foundation::Clock& clock = foundation::defaultClock());
    ~TransferStatusTracking();

    // Starts (again) with the first poll five seconds from now.
    void resume();
    void stop();
    bool isTracking() const { return timer_ && timer_->isScheduled(); }
    // Told on the main thread when the extension's service stops answering
    // the poll (false) and when it answers again (true); once per change.
    void setReachabilityHandler(std::function<void(bool reachable)> handler) { reachability_ = std::move(handler); }
    // The extension's program left the bus (it ended or was killed): while
    // tracking, told at once and asked again now, which lets the bus start
    // the program again where it can, rather than at the next poll.
    void serviceGone();

    // The submenu's header for `count` transfers.
    static QString headerText(qsizetype count);

private:
    void reached(bool reachable);
    std::function<void(bool)> reachability_;
    std::optional<bool> reachable_;

    void poll();
    void show(const std::vector<common::Transfer>& transfers);

    ExtensionServiceFinder finder_;
    StatusMenu& menu_;
    foundation::Clock& clock_;
    logging::Logger logger_;
    std::unique_ptr<foundation::DispatchTimer> timer_;
    // Cleared when the tracking goes: late replies then do nothing.
    std::shared_ptr<TransferStatusTracking*> self_ = std::make_shared<TransferStatusTracking*>(this);
};

} // namespace tessra::sync_host
