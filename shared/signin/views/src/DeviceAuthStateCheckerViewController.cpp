#include "tessra/classic_auth_views/DeviceAuthStateCheckerViewController.h"

#include "AuthLog.h"
#include "tessra/classic_auth_views/AuthenticateLayout.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/classic_controls/AlertAdditions.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/foundation/DispatchQueue.h>

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessra::classic_auth_views {

using classic_auth::DeviceAuthorizationError;

std::unique_ptr<DeviceAuthStateCheckerViewController> DeviceAuthStateCheckerViewController::instantiate(
    const DeviceScreenServices& services, const classic_auth::AuthenticateContext& context)
{
    registerSignInScreens();
    auto view = appkit::LayoutRegistry::shared().instantiateViewController<DeviceAuthStateCheckerViewController>(
        authenticateLayoutName, layoutIdentifier);
    view->services_.emplace(services);
    view->context_ = context;
    return view;
}

DeviceAuthStateCheckerViewController::DeviceAuthStateCheckerViewController() = default;

DeviceAuthStateCheckerViewController::~DeviceAuthStateCheckerViewController()
{
    // The timer's handler captures a bare this, so it has to be cancelled before the members it
    // uses are destroyed, even if viewWillDisappear was never called.
    stopTimer();
}

std::unique_ptr<QWidget> DeviceAuthStateCheckerViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    // The labels, the indicator and the button are children of view, so the raw member pointers
    // are valid only as long as the returned widget lives.
    auto* layout = new QVBoxLayout(view.get());
    titleLabel_ = new QLabel(view.get());
    titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    messageLabel_ = new QLabel(view.get());
    messageLabel_->setObjectName(QStringLiteral("messageLabel"));
    messageLabel_->setWordWrap(true);
    progressIndicator_ = new ProgressIndicator(view.get());
    progressIndicator_->setObjectName(QStringLiteral("progressIndicator"));
    progressLabel_ = new QLabel(view.get());
    progressLabel_->setObjectName(QStringLiteral("progressLabel"));
    logoutButton_ = new QPushButton(view.get());
    logoutButton_->setObjectName(QStringLiteral("logoutButton"));

    layout->addWidget(titleLabel_);
    layout->addWidget(messageLabel_);
    auto* progress = new QHBoxLayout;
    progress->addWidget(progressIndicator_);
    progress->addWidget(progressLabel_);
    layout->addLayout(progress);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(logoutButton_);
    layout->addLayout(buttons);

    connect(logoutButton_, &QPushButton::clicked, this, &DeviceAuthStateCheckerViewController::logoutAction);
    return view;
}

void DeviceAuthStateCheckerViewController::viewDidLoad()
{
    setState(State::initial);
    titleLabel_->setText(services_->text("device_restriction.auth_state_checker.label.title"));
    messageLabel_->setText(services_->text("device_restriction.auth_state_checker.label.message"));
    progressLabel_->setText(services_->text("device_restriction.auth_state_checker.label.loading"));
    logoutButton_->setText(services_->text("device_restriction.button.logout"));
}

void DeviceAuthStateCheckerViewController::viewDidAppear()
{
    startTimer();
}

void DeviceAuthStateCheckerViewController::viewWillDisappear()
{
    stopTimer();
}

void DeviceAuthStateCheckerViewController::setState(State state)
{
    state_ = state;
    const bool running = state == State::running;
    progressLabel_->setHidden(!running);
    if (running) {
        progressIndicator_->startAnimation();
    } else {
        progressIndicator_->stopAnimation();
    }
    // Logging out is barred while a request is in flight and possible between polls, as an answer
    // of either kind returns the state to initial.
    logoutButton_->setEnabled(!running);
}

void DeviceAuthStateCheckerViewController::startTimer()
{
    TESSRA_LOG_INFO(signInLogger(), "startTimer()", QStringLiteral("[DeviceAuthStateCheckerVC] startTimer"));
    // Cancelling first means that a second viewDidAppear replaces the timer instead of leaving two
    // of them polling side by side.
    stopTimer();
    // The timer's firings are posted to the main queue and dropped once it is
    // cancelled, so a firing never reaches a screen that has gone.
    timer_ = std::make_unique<foundation::DispatchTimer>(
        foundation::mainQueue(), [this] { periodic(); }, services_->clock);
    // The first check comes one pollInterval after the screen appears, not at once.
    timer_->schedule(pollInterval, pollInterval);
}

void DeviceAuthStateCheckerViewController::stopTimer()
{
    TESSRA_LOG_INFO(signInLogger(), "stopTimer()", QStringLiteral("[DeviceAuthStateCheckerVC] stopTimer"));
    // There may be no timer, as on the first call from startTimer or in the destructor after the
    // screen has disappeared; the call then only logs.
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
}

void DeviceAuthStateCheckerViewController::periodic()
{
    // A tick during a request is skipped, not queued. If a request outlasts two ticks, tick 1
    // sends it, ticks 2 and 3 find the state running and do nothing, and the first tick after the
    // answer sends the next.
    if (state_ == State::initial) {
        fetch();
    }
}

void DeviceAuthStateCheckerViewController::fetch()
{
    TESSRA_LOG_INFO(signInLogger(), "fetch()", QStringLiteral("[DeviceAuthStateCheckerVC] fetch"));
    // This early return and the two below leave the state at initial, so nothing is reported and
    // the next tick tries again, for instance once a secret has been stored.
    if (!context_) {
        return;
    }
    const device::DeviceSecretPtr secret
        = services_->deviceSecrets.find(context_->credential.login, std::nullopt, context_->hostname);
    if (!secret) {
        return;
    }
    const std::optional<QString> serialNumber = services_->systemInfo.ioServiceSerialNumber();
    if (!serialNumber) {
        return;
    }
    // The client needs the secret before the request, whose outcome tells whether this device is
    // accepted. The state changes before the call too: set afterwards, running could overwrite the
    // initial of an answer that came at once, and no later tick would fetch.
    services_->client.setDeviceSecret(secret->digest(), *serialNumber);
    setState(State::running);

    const QPointer<DeviceAuthStateCheckerViewController> weakSelf(this);
    // Any request the restriction checks tells; the enterprise is the one
    // the sign-in check asks for too.
    services_->client.currentEnterprise(
        [weakSelf](const foundation::Value&) {
            DeviceAuthStateCheckerViewController* self = weakSelf.data();
            if (!self) {
                return;
            }
            // The state is reset before the delegate is called, so the delegate finds the screen
            // idle. The timer is left alone here and ends when the screen disappears.
            self->setState(State::initial);
            if (self->delegate_) {
                self->delegate_->didAuthorize(*self->context_);
            }
        },
        [weakSelf](const foundation::Error& error) {
            DeviceAuthStateCheckerViewController* self = weakSelf.data();
            if (!self) {
                return;
            }
            self->setState(State::initial);
            self->handleError(error);
        });
}

void DeviceAuthStateCheckerViewController::handleError(const foundation::Error& error)
{
    TESSRA_LOG_ERROR(signInLogger(), "handleError(_:)",
        QStringLiteral("[DeviceAuthStateCheckerVC] handleError: ") + error.description());
    const std::optional<DeviceAuthorizationError> reason
        = classic_auth::deviceAuthorizationError(services_->client.traits(error));
    // An error that is not a device refusal is only logged. The state is already back at initial,
    // so the next tick asks again.
    if (!reason) {
        TESSRA_LOG_ERROR(signInLogger(), "handleError(_:)", error.localizedDescription());
        return;
    }
    handleDeviceAuthorizationError(*reason);
}

void DeviceAuthStateCheckerViewController::handleDeviceAuthorizationError(DeviceAuthorizationError error)
{
    TESSRA_LOG_ERROR(signInLogger(), "handleDeviceAuthorizationError(_:)",
        QStringLiteral("[DeviceAuthStateCheckerVC] handleDeviceAuthorizationError: ")
            + classic_auth::description(error));
    // These two refusals keep the user on this screen with the timer running, so a later change of
    // mind by the service is picked up by a coming tick. Other reasons go on to the registration
    // screen.
    if (error == DeviceAuthorizationError::unknown
        || error == DeviceAuthorizationError::thisDeviceDoesNotPermittedByAdmin) {
        setState(State::initial);
        return;
    }
    // Without this, ticks would go on behind the alert and another refusal could raise a second
    // one. Only viewDidAppear starts the poll again.
    stopTimer();
    QWidget* const window = viewWindow();
    // With no window there is nothing to attach a sheet to, so the hand-over is made at once.
    // context_ is set on this path, since fetch gives up without it.
    if (!window) {
        if (delegate_) {
            delegate_->showDeviceRegisterVC(*context_, error);
        }
        return;
    }
    // The presenter's completion runs also when the sheet could not begin (its
    // window went away): the poll has stopped, so the hand-over must happen.
    const QPointer<DeviceAuthStateCheckerViewController> weakSelf(this);
    appkit::alertPresenter().beginSheet(
        classic_controls::standardAlertMessage(classic_auth::description(error), appkit::AlertStyle::Critical), window,
        [weakSelf, error](const appkit::AlertResult&) {
            DeviceAuthStateCheckerViewController* self = weakSelf.data();
            if (self && self->delegate_) {
                self->delegate_->showDeviceRegisterVC(*self->context_, error);
            }
        });
}

void DeviceAuthStateCheckerViewController::logoutAction()
{
    TESSRA_LOG_INFO(signInLogger(), "logoutAction(_:)", QStringLiteral("[DeviceAuthStateCheckerVC] logoutAction"));
    if (delegate_) {
        delegate_->logout();
    }
}

} // namespace tessra::classic_auth_views
