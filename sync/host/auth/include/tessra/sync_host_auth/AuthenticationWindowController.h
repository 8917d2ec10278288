#pragma once

#include "tessra/sync_host_auth/AuthenticationServices.h"
#include "tessra/sync_host_auth/AuthenticationViewController.h"
#include "tessra/sync_host_auth/TwoFactorAuthenticationViewController.h"

#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/logging/Logger.h>
#include <tessra/sync_host/HostWindows.h>

#include <QDialog>
#include <QPointer>

#include <memory>

namespace tessra::sync_host_auth {

// The authentication window: one window whose page changes between the
// sign-in form (kept for the window's life), the device request and wait
// pages and the access page; the two-factor page is a window-modal dialog
// over it. It decides which page follows and runs the device status check
// after every sign-in. Main thread only.
class AuthenticationWindowController final : public sync_host::AuthenticationWindowController,
                                             public AuthenticationDelegate {
    Q_OBJECT
public:
    explicit AuthenticationWindowController(AuthenticationServices services);
    ~AuthenticationWindowController() override;

    AuthenticationViewController* authenticationViewController() const { return form_; }
    TwoFactorAuthenticationViewController* twoFactorAuthenticationViewController() const { return twoFactor_.get(); }
    QDialog* twoFactorSheet() const { return sheet_.get(); }

    void loadAuthenticationViewController() override;
    void loadDeviceRestrictionRequestViewController() override;
    void loadDeviceRestrictionAwaitViewController() override;

    // AuthenticationDelegate
    void requestTwoFactorAuthentication() override;
    void requestTwoFactorAuthenticationSettings() override;
    void didSuccessTwoFactorAuthentication() override;
    void didApproveDevice(common::ZVWEnterprise enterprise) override;
    void didAcceptDevice(QString deviceAuth) override;
    void didFailDeviceApproval(foundation::Error error) override;
    void didFailDeviceRequest(foundation::Error error) override;
    void didCancelTwoFactorAuthentication() override;
    void didRequestLogout() override;
    sync_host::LaunchMode launchMode() const override;

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;

private:
    // Queued on the main queue, as every page switch is.
    void show(std::unique_ptr<appkit::ViewController> page);
    void dismissTwoFactor();
    void showError(const foundation::Error& error, std::function<void()> ended = {});

    AuthenticationServices services_;
    logging::Logger logger_;
    // Owned here while another page fills the window, by the window otherwise.
    std::unique_ptr<appkit::ViewController> keptForm_;
    QPointer<AuthenticationViewController> form_;
    std::unique_ptr<TwoFactorAuthenticationViewController> twoFactor_;
    std::unique_ptr<QDialog> sheet_;
};

// Registers the window in `registry` under "Main" / "AuthenticationWindowController".
bool registerAuthenticationLayout(appkit::LayoutRegistry& registry, AuthenticationServices services);

} // namespace tessra::sync_host_auth
