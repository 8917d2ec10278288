/*
 * Polls the account's event list on a timer and, when the newest event has changed, signals the
 * working set so that the system asks for changes. start() sets up the connection, the manager and
 * the timer; each tick runs survey(), which compares the newest event with anchor_, the last one
 * dealt with. The anchor is only touched on the main queue. Callbacks hold a weak reference to
 * self_, so replies that arrive after the monitor is gone do nothing.
 */
#include "tessra/sync_host/ActivityLogMonitor.h"

#include <tessra/common/ListingParameters.h>
#include <tessra/common/Log.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/common/Utilities.h>
#include <tessra/foundation/DispatchQueue.h>

namespace tessra::sync_host {

ActivityLogMonitor::ActivityLogMonitor(common::OAuthManager& oauth, foundation::Clock& clock)
    : oauth_(oauth)
    , clock_(clock)
    , logger_(common::commonLogger(QStringLiteral("ActivityLogMonitor")))
{
}

ActivityLogMonitor::~ActivityLogMonitor()
{
    *self_ = nullptr;
}

void ActivityLogMonitor::info(const char* operation, const QString& text) const
{
    QString line = QStringLiteral("ActivityLogMonitor.") + QLatin1String(operation);
    if (!text.isEmpty()) {
        line += QLatin1Char(' ') + text;
    }
    TESSRA_LOG_INFO(logger_, operation, line);
}

void ActivityLogMonitor::error(const char* operation, const QString& text) const
{
    TESSRA_LOG_ERROR(logger_, operation, QStringLiteral("ActivityLogMonitor.%1 %2").arg(QLatin1String(operation), text));
}

// Events are matched by time and action alone, so two events of the same action at the same
// instant count as one.
bool ActivityLogMonitor::isSameEvent(const common::ZVWEvent& one, const common::ZVWEvent& other)
{
    return one.performedAt == other.performedAt && one.actionID == other.actionID;
}

void ActivityLogMonitor::start(const fileprovider::Domain& domain)
{
    // Drops an earlier run first, so that starting twice leaves one timer and not two.
    reset();
    const std::optional<common::TessraBackend> backend = common::backendForRawValue(domain.identifier());
    if (!backend) {
        error("start(_:)", QStringLiteral("Unknown backend"));
        return;
    }
    connection_.emplace(common::baseURL(*backend), &oauth_);
    manager_ = fileprovider::Manager::forDomain(domain);
    if (!manager_) {
        error("start(_:)", QStringLiteral("Could not create NSFileProviderManager"));
        return;
    }
    // The timer exists only once both the backend and the manager are known; after either failure
    // above, no polling begins.
    timer_ = std::make_unique<foundation::DispatchTimer>(
        foundation::mainQueue(),
        [weak = std::weak_ptr<ActivityLogMonitor*>(self_)] {
            if (auto self = weak.lock(); self && *self && (*self)->connection_ && (*self)->manager_) {
                (*self)->survey();
            }
        },
        clock_);
    timer_->schedule(interval, interval, 2 * interval);
    info("start(_:)");
}

void ActivityLogMonitor::stop()
{
    info("stop()");
    reset();
}

// Leaves anchor_ as it is: after a restart, the first survey compares with the last event seen
// before it.
void ActivityLogMonitor::reset()
{
    if (!timer_) {
        return;
    }
    timer_->cancel();
    timer_.reset();
    connection_.reset();
    manager_.reset();
}

void ActivityLogMonitor::survey()
{
    if (!connection_ || !manager_) {
        return;
    }
    info("survey()", QStringLiteral("Collect"));
    const std::weak_ptr<ActivityLogMonitor*> weak = self_;
    // The reply holds its own reference, so the manager stays alive for the signal even if reset()
    // has released manager_ in the meantime.
    const std::shared_ptr<fileprovider::Manager> manager = manager_;
    connection_->makeAPICall(common::WebService::ZVWEventsParameter {}, std::nullopt, true, foundation::mainQueue(),
        [weak, manager](foundation::Result<common::WebService::EventsPage> page) {
            auto self = weak.lock();
            if (!self || !*self) {
                return;
            }
            ActivityLogMonitor& monitor = **self;
            if (!page) {
                monitor.error("survey()", page.error().localizedDescription());
                return;
            }
            if (page.value().events.empty()) {
                monitor.info("survey()", QStringLiteral("Nothing"));
                return;
            }
            // Relies on the service listing events newest first; the rest of the page is not
            // looked at.
            const common::ZVWEvent newest = page.value().events.front();
            // The first survey only records where the history stands. For example, it finds A and
            // stores it without a signal; a later one finds B, signals the working set, and B
            // becomes the anchor once the signal has succeeded.
            if (!monitor.anchor_) {
                monitor.info("survey()",
                    QStringLiteral("Update last check time ") + common::ISO8601String(newest.performedAt));
                monitor.anchor_ = newest;
                return;
            }
            if (isSameEvent(newest, *monitor.anchor_)) {
                monitor.info(
                    "survey()", QStringLiteral("No changes yet ") + common::ISO8601String(monitor.anchor_->performedAt));
                return;
            }
            manager->signalEnumerator(fileprovider::ItemIdentifier::workingSet(), [weak, newest](foundation::Result<void> signalled) {
                // Goes back to the main queue before touching the monitor, as the signal's
                // completion may arrive elsewhere.
                foundation::mainQueue().post([weak, newest, signalled] {
                    auto self = weak.lock();
                    if (!self || !*self) {
                        return;
                    }
                    ActivityLogMonitor& monitor = **self;
                    // A failed signal keeps the anchor: the next poll signals again.
                    if (!signalled) {
                        monitor.error("survey()", signalled.error().localizedDescription());
                        return;
                    }
                    monitor.info("survey()",
                        QStringLiteral("Update last check time ") + common::ISO8601String(newest.performedAt));
                    monitor.anchor_ = newest;
                });
            });
        });
}

} // namespace tessra::sync_host
