/*
 * Adapts the application delegate to the interface that the client's windows read. Each override
 * forwards to the delegate at the moment of the call and keeps no copy, so a window sees the
 * current domain, manager and unarchiving state rather than those from when it opened.
 */
#pragma once

#include "tessra/sync_host/AppDelegate.h"

#include <tessra/sync_windows/HostDelegate.h>

namespace tessra::sync_host {

// What the client's windows read of the application delegate.
class WindowsHost final : public sync_windows::HostDelegate {
public:
    // The delegate must outlive this.
    explicit WindowsHost(AppDelegate& delegate)
        : delegate_(delegate)
    {
    }

    std::optional<fileprovider::Domain> domain() const override { return delegate_.domain(); }
    std::shared_ptr<fileprovider::Manager> manager() const override { return delegate_.manager(); }
    std::optional<common::ZVWEnterprise> enterprise() const override { return delegate_.enterprise(); }
    bool isUnarchiving() const override { return delegate_.isUnarchiving(); }
    void setUnarchiving(bool unarchiving) override { delegate_.setIsUnarchiving(unarchiving); }
    sync_windows::LaunchMode launchMode() const override { return windowsLaunchMode(delegate_.launchMode()); }
    // Leaves through exitWithStatus() with the caller's status, not through the delegate's
    // terminate(), which signals and the session's end use.
    void terminate(int status) override { delegate_.exitWithStatus(status); }

    static sync_windows::LaunchMode windowsLaunchMode(LaunchMode mode);

private:
    AppDelegate& delegate_;
};

} // namespace tessra::sync_host
