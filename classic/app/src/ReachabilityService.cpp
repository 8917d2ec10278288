/*
 * Watches whether one host can be reached and turns the notifier's low-level change notification
 * into separate reachable and unreachable notifications for the app. start() sets up the observer
 * and a notifier for the host, and stop() takes both down. Each change passes through
 * reachabilityChanged(), which adds the current host name to what it posts.
 */
#include "tessra/classic_app/ReachabilityService.h"

#include "ClassicLog.h"

#include <tessra/classic_app_shared/AppNotifications.h>

namespace tessra::classic_app {
namespace {

logging::Logger serviceLogger()
{
    return classicLogger(QStringLiteral("ReachabilityService"));
}

QString describe(const foundation::Notification& notification)
{
    return QStringLiteral("name = %1, object = 0x%2, userInfo = %3")
        .arg(notification.name, QString::number(reinterpret_cast<quintptr>(notification.sender), 16),
            foundation::Value(notification.userInfo).description());
}

} // namespace

ReachabilityService& ReachabilityService::shared()
{
    // Kept for the life of the process.
    static auto* const instance = new ReachabilityService(ReachabilityNotifier::gioFactory());
    return *instance;
}

ReachabilityService::ReachabilityService(ReachabilityNotifier::Factory factory)
    : factory_(std::move(factory))
{
}

// The observer's callback captures this object, so it must be removed before the object goes away.
ReachabilityService::~ReachabilityService()
{
    stop();
}

// Calling it again replaces the previous host. The observer and host name are in place before the
// notifier starts, so a change reported during startNotifier() is handled with the right name.
void ReachabilityService::start(const QString& hostname)
{
    stop();
    observer_ = foundation::NotificationCenter::defaultCenter().addObserver(ReachabilityNotifier::changedNotification,
        [this](const foundation::Notification& notification) { reachabilityChanged(notification); });
    hostname_ = hostname;
    reachability_ = factory_(hostname);
    // The factory may return null; the service then stays without a notifier of its own.
    if (reachability_) {
        reachability_->startNotifier();
    }
}

// The observer goes first, so anything posted while the notifier stops no longer arrives here. It
// may be called when nothing is running, as start() does.
void ReachabilityService::stop()
{
    observer_.remove();
    hostname_.reset();
    if (reachability_) {
        reachability_->stopNotifier();
    }
    reachability_.reset();
}

void ReachabilityService::reachabilityChanged(const foundation::Notification& notification)
{
    TESSRA_LOG_DEBUG(serviceLogger(), "reachabilityChanged(_:)",
        QStringLiteral("[ReachabilityService][reachabilityChanged] ") + describe(notification));
    const ReachabilityNotifier* notifier = ReachabilityNotifier::fromSender(notification.sender);
    // A notification whose sender is not a known notifier carries no state to read, so it is
    // dropped.
    if (!notifier) {
        return;
    }
    // The name is that of the host watched now, with "unknown" as the fallback when none is set.
    const QString host = hostname_.value_or(QStringLiteral("unknown"));
    const foundation::Dictionary userInfo { { QStringLiteral("hostname"), foundation::Value(host) } };
    // The poster's answer, which may be an earlier notifier's.
    if (notifier->isReachable()) {
        TESSRA_LOG_INFO(serviceLogger(), "reachabilityChanged(_:)", QStringLiteral("[Rechability] reachable: ") + host);
        foundation::NotificationCenter::defaultCenter().post(
            NotificationName::reachabilityChangedReachable, nullptr, userInfo);
    } else {
        TESSRA_LOG_INFO(serviceLogger(), "reachabilityChanged(_:)", QStringLiteral("[Rechability] unreachable: ") + host);
        foundation::NotificationCenter::defaultCenter().post(
            NotificationName::reachabilityChangedUnreachable, nullptr, userInfo);
    }
}

} // namespace tessra::classic_app
