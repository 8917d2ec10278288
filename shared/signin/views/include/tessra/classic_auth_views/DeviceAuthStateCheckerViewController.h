/*
 * Declares the screen that waits for this machine's approval, and the interface through which it
 * hands the result on. The layout registry builds the screen without arguments, so the services
 * and the sign-in context are optionals that stay empty until they are supplied. The timer object
 * doubles as the polling flag: while it exists the poll counts as armed. The delegate is a plain
 * pointer that its owner has to clear before it goes away.
 */
#pragma once

#include "tessra/classic_auth_views/ProgressIndicator.h"
#include "tessra/classic_auth_views/SignInServices.h"

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_auth/Authenticator.h>
#include <tessra/classic_auth/DeviceAuthorizationError.h>
#include <tessra/foundation/DispatchTimer.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <chrono>
#include <memory>
#include <optional>

namespace tessra::classic_auth_views {

class DeviceAuthStateCheckerViewControllerDelegate {
public:
    virtual ~DeviceAuthStateCheckerViewControllerDelegate() = default;
    virtual void didAuthorize(const classic_auth::AuthenticateContext& context) = 0;
    // The window controller answers by putting the registration screen in the caller's place and
    // clearing the caller's delegate, so code after this call must not expect the delegate to be
    // set still.
    virtual void showDeviceRegisterVC(
        const classic_auth::AuthenticateContext& context, classic_auth::DeviceAuthorizationError error)
        = 0;
    virtual void logout() = 0;
};

// Waits for an administrator's approval of this machine, asking the service
// every 10 seconds while the screen is shown.
class DeviceAuthStateCheckerViewController : public appkit::ViewController {
    Q_OBJECT
public:
    enum class State { initial, running };

    // Serves as the registry key too: registerScreen() files the class under this string, so a
    // lookup has to use the same one.
    static inline const QString layoutIdentifier = QStringLiteral("DeviceAuthStateCheckerViewController");
    static constexpr std::chrono::seconds pollInterval { 10 };

    static std::unique_ptr<DeviceAuthStateCheckerViewController> instantiate(
        const DeviceScreenServices& services, const classic_auth::AuthenticateContext& context);

    DeviceAuthStateCheckerViewController();
    ~DeviceAuthStateCheckerViewController() override;

    void setDelegate(DeviceAuthStateCheckerViewControllerDelegate* delegate) { delegate_ = delegate; }
    DeviceAuthStateCheckerViewControllerDelegate* delegate() const { return delegate_; }
    const std::optional<classic_auth::AuthenticateContext>& context() const { return context_; }
    State state() const { return state_; }
    // Whether the poll is armed.
    bool isPolling() const { return timer_ != nullptr; }

    QPushButton* logoutButton() const { return logoutButton_; }
    QLabel* messageLabel() const { return messageLabel_; }
    ProgressIndicator* progressIndicator() const { return progressIndicator_; }
    QLabel* progressLabel() const { return progressLabel_; }
    QLabel* titleLabel() const { return titleLabel_; }

    void logoutAction();

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;
    void viewDidAppear() override;
    void viewWillDisappear() override;

private:
    void setState(State state);
    void startTimer();
    void stopTimer();
    void periodic();
    void fetch();
    void handleError(const foundation::Error& error);
    void handleDeviceAuthorizationError(classic_auth::DeviceAuthorizationError error);

    // The struct consists of references, so it has no default value and cannot be assigned. The
    // optional allows construction without arguments; it has to be filled with emplace(), not with
    // =.
    std::optional<DeviceScreenServices> services_;
    std::optional<classic_auth::AuthenticateContext> context_;
    std::unique_ptr<foundation::DispatchTimer> timer_;
    DeviceAuthStateCheckerViewControllerDelegate* delegate_ = nullptr;
    State state_ = State::initial;

    // The QPointers do not own the widgets. Each turns null when its widget is deleted, and the
    // accessors above then return null.
    QPointer<QPushButton> logoutButton_;
    QPointer<QLabel> messageLabel_;
    QPointer<ProgressIndicator> progressIndicator_;
    QPointer<QLabel> progressLabel_;
    QPointer<QLabel> titleLabel_;
};

} // namespace tessra::classic_auth_views
