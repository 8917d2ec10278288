/*
 * Takes a sign-in through the device check: one page sends this machine's registration, the other
 * keeps asking for its status until an answer ends the wait. AuthenticationWindowController makes
 * a new page for each visit, sets itself as delegate and then queues the page for display. The
 * pages share no state with each other; each has its own copy of the services and reports through
 * its delegate pointer.
 */
#pragma once

#include "tessra/sync_host_auth/AuthenticationServices.h"

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_auth_views/ProgressIndicator.h>
#include <tessra/foundation/DispatchTimer.h>
#include <tessra/logging/Logger.h>

#include <QPointer>
#include <QPushButton>

#include <chrono>
#include <memory>

namespace tessra::sync_host_auth {

// Sends this machine's registration for the account being signed in and
// keeps the device secret the service issues. Main thread only.
class DeviceRestrictionRequestViewController : public appkit::ViewController {
    Q_OBJECT
public:
    explicit DeviceRestrictionRequestViewController(AuthenticationServices services);
    ~DeviceRestrictionRequestViewController() override;

    void setDelegate(AuthenticationDelegate* delegate) { delegate_ = delegate; }
    bool isAttempting() const { return isAttempting_; }
    QPushButton* requestButton() const { return requestButton_; }
    QPushButton* logoutButton() const { return logoutButton_; }
    classic_auth_views::ProgressIndicator* indicator() const { return indicator_; }

    void attemptRequest();
    void logout();

protected:
    std::unique_ptr<QWidget> loadView() override;

private:
    void setAttempting(bool attempting);
    void request();
    void store(const QString& digest);
    void failed(const foundation::Error& error);
    void finish();

    AuthenticationServices services_;
    // Not owned and null until setDelegate() is called; the window controller sets itself here
    // before it shows the page.
    AuthenticationDelegate* delegate_ = nullptr;
    logging::Logger logger_;
    bool isAttempting_ = false;
    // The widget pointers are null before the view is built and turn null again when Qt deletes
    // the widgets, so the accessors above can return null.
    QPointer<QPushButton> requestButton_;
    QPointer<QPushButton> logoutButton_;
    QPointer<classic_auth_views::ProgressIndicator> indicator_;
};

// Waits for an administrator's approval: checks the device status every ten
// seconds while it is shown, one check at a time. Main thread only.
class DeviceRestrictionAwaitViewController : public appkit::ViewController {
    Q_OBJECT
public:
    // Kept as a typed duration, so the unit travels with the number: 10 here means seconds.
    static constexpr std::chrono::seconds interval { 10 };

    explicit DeviceRestrictionAwaitViewController(AuthenticationServices services);
    ~DeviceRestrictionAwaitViewController() override;

    void setDelegate(AuthenticationDelegate* delegate) { delegate_ = delegate; }
    // False both before a timer exists and while an existing one is not scheduled.
    bool isPolling() const { return timer_ && timer_->isScheduled(); }
    QPushButton* logoutButton() const { return logoutButton_; }
    classic_auth_views::ProgressIndicator* indicator() const { return indicator_; }

    void resumeTimer();
    void cancelTimer();
    void periodic();
    void logout();

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewWillAppear() override;
    void viewWillDisappear() override;

private:
    void checkFailed(const foundation::Error& error);
    void checkEnded();

    AuthenticationServices services_;
    AuthenticationDelegate* delegate_ = nullptr;
    logging::Logger logger_;
    std::unique_ptr<foundation::DispatchTimer> timer_;
    QPointer<QPushButton> logoutButton_;
    QPointer<classic_auth_views::ProgressIndicator> indicator_;
};

} // namespace tessra::sync_host_auth
