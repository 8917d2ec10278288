#pragma once

#include "tessra/classic_auth_views/ProgressIndicator.h"
#include "tessra/classic_auth_views/SignInServices.h"

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_auth/Authenticator.h>
#include <tessra/classic_auth/DeviceAuthorizationError.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <optional>

namespace tessra::classic_auth_views {

class DeviceRegisterViewController;

class DeviceRegisterViewControllerDelegate {
public:
    virtual ~DeviceRegisterViewControllerDelegate() = default;
    // The machine was registered and its device secret stored.
    virtual void deviceRegisterViewControllerDidRegister(
        DeviceRegisterViewController& view, const classic_auth::AuthenticateContext& context)
        = 0;
    virtual void deviceRegisterViewControllerDidRequestLogout(DeviceRegisterViewController& view) = 0;
};

// Explains why the device restriction refused this machine and, when it was
// never registered, submits it to the enterprise's administrators.
class DeviceRegisterViewController : public appkit::ViewController {
    Q_OBJECT
public:
    struct Context {
        classic_auth::AuthenticateContext authContext;
        classic_auth::DeviceAuthorizationError error;
    };
    enum class State { initial, noDeviceHasBeenRegistered, waitingForApprove, sending };

    static inline const QString layoutIdentifier = QStringLiteral("DeviceRegisterViewController");
    static inline const QString sameUuidExistsErrorCode = QStringLiteral("same_uuid_exists_in_enterprise");

    static std::unique_ptr<DeviceRegisterViewController> instantiate(const DeviceScreenServices& services, const Context& context);

    DeviceRegisterViewController();
    ~DeviceRegisterViewController() override;

    void setDelegate(DeviceRegisterViewControllerDelegate* delegate) { delegate_ = delegate; }
    DeviceRegisterViewControllerDelegate* delegate() const { return delegate_; }
    const std::optional<Context>& context() const { return context_; }
    State state() const { return state_; }

    QPushButton* logoutButton() const { return logoutButton_; }
    QLabel* messageLabel() const { return messageLabel_; }
    ProgressIndicator* progressIndicator() const { return progressIndicator_; }
    QPushButton* submitButton() const { return submitButton_; }
    QLabel* titleLabel() const { return titleLabel_; }

    void handleDeviceRestrictionError();
    // Registers this machine; when the service already accepted it but its
    // device secret could not be stored, stores that secret again instead.
    void submitAction();
    void logoutAction();

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    void setState(State state);
    void updateControls();
    void postUserDevice(const QString& hostname, const classic_auth::OAuthCredential& credential);
    // Stores an accepted registration's secret and moves on to the wait; on a
    // failed write keeps it for the next submit and tells the user.
    void storeDeviceSecret(device::DeviceSecretPtr secret);
    void handleError(const foundation::Error& error);
    void showAlert(const QString& message, const QString& informativeText = {});

    std::optional<DeviceScreenServices> services_;
    std::optional<Context> context_;
    DeviceRegisterViewControllerDelegate* delegate_ = nullptr;
    State state_ = State::initial;
    device::DeviceSecretPtr unsavedSecret_;

    QPointer<QPushButton> logoutButton_;
    QPointer<QLabel> messageLabel_;
    QPointer<ProgressIndicator> progressIndicator_;
    QPointer<QPushButton> submitButton_;
    QPointer<QLabel> titleLabel_;
};

} // namespace tessra::classic_auth_views
