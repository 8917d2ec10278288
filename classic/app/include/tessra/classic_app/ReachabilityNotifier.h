#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace tessra::classic_app {

// Watches whether one host can be reached with the current network
// configuration. Once started it posts `changedNotification` on the default
// notification center, on the main thread, with itself as the sender, each
// time its answer changes (the first answer included). Main thread only.
class ReachabilityNotifier {
public:
    static inline const QString changedNotification = QStringLiteral("com.harrowfield.Tessra.ReachabilityNotifierChanged");
    // A notifier for the host name, or none when none can be made for it.
    using Factory = std::function<std::unique_ptr<ReachabilityNotifier>(const QString& hostname)>;

    // GIO's network monitor: routes and links from netlink, no probe traffic.
    static Factory gioFactory();
    // The live notifier that posted as `sender`; none for anything else.
    static ReachabilityNotifier* fromSender(const void* sender);

    virtual ~ReachabilityNotifier();
    ReachabilityNotifier(const ReachabilityNotifier&) = delete;
    ReachabilityNotifier& operator=(const ReachabilityNotifier&) = delete;

    virtual void startNotifier() = 0;
    virtual void stopNotifier() = 0;
    // The last answer; false before the first one. Never blocks.
    virtual bool isReachable() const = 0;

protected:
    ReachabilityNotifier();
    void postChanged() const;
};

} // namespace tessra::classic_app
