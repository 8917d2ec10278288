#include "tessra/classic_auth_views/DeviceRegisterViewController.h"

#include "AuthLog.h"
#include "tessra/classic_auth_views/AuthenticateLayout.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/classic_controls/AlertAdditions.h>
#include <tessra/classic_texts/LocalizedStrings.h>

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessra::classic_auth_views {

using classic_auth::DeviceAuthorizationError;

std::unique_ptr<DeviceRegisterViewController> DeviceRegisterViewController::instantiate(
    const DeviceScreenServices& services, const Context& context)
{
    registerSignInScreens();
    auto view = appkit::LayoutRegistry::shared().instantiateViewController<DeviceRegisterViewController>(
        authenticateLayoutName, layoutIdentifier);
    view->services_.emplace(services);
    view->context_ = context;
    return view;
}

DeviceRegisterViewController::DeviceRegisterViewController() = default;
DeviceRegisterViewController::~DeviceRegisterViewController() = default;

std::unique_ptr<QWidget> DeviceRegisterViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    titleLabel_ = new QLabel(view.get());
    titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    messageLabel_ = new QLabel(view.get());
    messageLabel_->setObjectName(QStringLiteral("messageLabel"));
    messageLabel_->setWordWrap(true);
    progressIndicator_ = new ProgressIndicator(view.get());
    progressIndicator_->setObjectName(QStringLiteral("progressIndicator"));
    progressIndicator_->setDisplayedWhenStopped(false);
    logoutButton_ = new QPushButton(view.get());
    logoutButton_->setObjectName(QStringLiteral("logoutButton"));
    submitButton_ = new QPushButton(view.get());
    submitButton_->setObjectName(QStringLiteral("submitButton"));
    // Offered only once the refusal says this machine was never registered.
    submitButton_->setHidden(true);

    layout->addWidget(titleLabel_);
    layout->addWidget(messageLabel_);
    layout->addWidget(progressIndicator_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(logoutButton_);
    buttons->addStretch();
    buttons->addWidget(submitButton_);
    layout->addLayout(buttons);

    connect(submitButton_, &QPushButton::clicked, this, &DeviceRegisterViewController::submitAction);
    connect(logoutButton_, &QPushButton::clicked, this, &DeviceRegisterViewController::logoutAction);
    return view;
}

void DeviceRegisterViewController::viewDidLoad()
{
    titleLabel_->setText(services_->text("device_restriction.device_register.label.title"));
    messageLabel_->setText(services_->text("device_restriction.device_register.label.message"));
    submitButton_->setText(services_->text("device_restriction.device_register.button.submit"));
    logoutButton_->setText(services_->text("device_restriction.button.logout"));
}

void DeviceRegisterViewController::viewWillAppear()
{
    handleDeviceRestrictionError();
}

void DeviceRegisterViewController::handleDeviceRestrictionError()
{
    TESSRA_LOG_INFO(signInLogger(), "handleDeviceRestrictionError()",
        QStringLiteral("[DeviceRegisterVC] handleDeviceRestrictionError"));
    if (!context_) {
        return;
    }
    messageLabel_->setText(classic_auth::description(context_->error));
    // Other reasons leave the state alone, so on the first showing the user can read the
    // explanation and log out, while the submit button stays hidden as loadView left it.
    if (context_->error == DeviceAuthorizationError::noDeviceHasBeenRegistered) {
        setState(State::noDeviceHasBeenRegistered);
    }
}

void DeviceRegisterViewController::setState(State state)
{
    state_ = state;
    updateControls();
}

void DeviceRegisterViewController::updateControls()
{
    switch (state_) {
    case State::initial:
        // Nothing to do: the screen keeps the look loadView gave it, with submit hidden and logout
        // usable.
        return;
    case State::noDeviceHasBeenRegistered:
        // This is also the state after a failed attempt, so it has to undo what sending did: both
        // buttons are enabled again and the indicator is put away.
        submitButton_->setHidden(false);
        submitButton_->setEnabled(true);
        logoutButton_->setEnabled(true);
        progressIndicator_->stopAnimation();
        progressIndicator_->setHidden(true);
        return;
    case State::waitingForApprove:
        // Once the device is registered a second registration must not be offered, so submit goes
        // away and logging out is the one button left.
        submitButton_->setHidden(true);
        logoutButton_->setEnabled(true);
        progressIndicator_->stopAnimation();
        progressIndicator_->setHidden(true);
        return;
    case State::sending:
        // Submit stays in view but cannot be clicked twice for one registration. Logging out is
        // barred as well until the answer or an error arrives.
        submitButton_->setEnabled(false);
        logoutButton_->setEnabled(false);
        progressIndicator_->startAnimation();
        progressIndicator_->setHidden(false);
        return;
    }
}

void DeviceRegisterViewController::submitAction()
{
    TESSRA_LOG_INFO(signInLogger(), "submitAction(_:)", QStringLiteral("[DeviceRegisterVC] submitAction"));
    if (!context_) {
        return;
    }
    // A secret is held here only after a failed save. It is passed by value, so the argument keeps
    // the object alive when storeDeviceSecret resets the member.
    if (unsavedSecret_) {
        // The service has this machine already: registering again would be refused.
        storeDeviceSecret(unsavedSecret_);
        return;
    }
    postUserDevice(context_->authContext.hostname, context_->authContext.credential);
}

void DeviceRegisterViewController::postUserDevice(
    const QString& hostname, const classic_auth::OAuthCredential& credential)
{
    TESSRA_LOG_INFO(signInLogger(), "postUserDevice(hostname:credential:)",
        QStringLiteral("[DeviceRegisterVC] postUserDevice. hostname: ") + hostname);
    const std::optional<QString> serialNumber = services_->systemInfo.ioServiceSerialNumber();
    if (!serialNumber) {
        // Without the device identifier there is nothing to register.
        const QString message = QStringLiteral("Could not get serical number.");
        TESSRA_LOG_ERROR(signInLogger(), "postUserDevice(hostname:credential:)", message);
        showAlert(message);
        return;
    }
    const device::DeviceInfo device = device::DeviceInfo::make(*serialNumber, services_->systemInfo);
    const UserDeviceRequestParameter parameter { device.detail, device.uuid, device.os, device.version,
        device.description };
    // Set only after the serial number was found. Any earlier, the return above would leave both
    // buttons disabled with no answer on its way to enable them.
    setState(State::sending);

    // The request may outlive the screen. The guarded pointer turns null when the controller is
    // destroyed, and both handlers check it before touching a member. Host and credential are
    // copied into the first handler, as the references may be gone by then.
    const QPointer<DeviceRegisterViewController> weakSelf(this);
    services_->client.postUserDevice(
        parameter,
        [weakSelf, hostname, credential](const foundation::Dictionary& answer) {
            DeviceRegisterViewController* self = weakSelf.data();
            if (!self) {
                return;
            }
            const auto parseError = [self](const QString& description) {
                TESSRA_LOG_ERROR(signInLogger(), "postUserDevice(hostname:credential:)",
                    QStringLiteral("[postUserDevice] response parse error: ") + description);
                // Without a digest there is nothing to save, so the screen returns to the state
                // that offers submit.
                self->setState(State::noDeviceHasBeenRegistered);
            };
            const foundation::Result<device::ZVWUserDevice> device
                = device::ZVWUserDevice::decode(foundation::Value(answer));
            if (!device) {
                parseError(device.error().localizedDescription());
                return;
            }
            TESSRA_LOG_DEBUG(signInLogger(), "postUserDevice(hostname:credential:)",
                QStringLiteral("[postUserDevice] success. item: ") + device->description());
            // The digest comes from the service's answer. Login and hostname are what the state
            // checker's fetch looks a secret up by, so the values stored here must match the ones
            // that screen is given.
            self->storeDeviceSecret(std::make_shared<const device::DeviceSecret>(
                device->digest, hostname, credential.login, credential.email));
        },
        [weakSelf](const foundation::Error& error) {
            TESSRA_LOG_ERROR(signInLogger(), "postUserDevice(hostname:credential:)", error.description());
            if (DeviceRegisterViewController* self = weakSelf.data()) {
                // The buttons are released before the error is shown, so they work again even when
                // handleError finds no window and shows nothing.
                self->setState(State::noDeviceHasBeenRegistered);
                self->handleError(error);
            }
        });
}

void DeviceRegisterViewController::storeDeviceSecret(device::DeviceSecretPtr secret)
{
    const foundation::Result<void> stored = services_->deviceSecrets.update(secret);
    if (!stored) {
        TESSRA_LOG_ERROR(signInLogger(), "storeDeviceSecret(_:)",
            QStringLiteral("[DeviceRegisterVC] failed to store the device secret: ")
                + stored.error().localizedDescription());
        unsavedSecret_ = std::move(secret);
        setState(State::noDeviceHasBeenRegistered);
        showAlert(
            services_->text("device_restriction.error.device_secret_not_saved"), stored.error().localizedDescription());
        return;
    }
    unsavedSecret_.reset();
    setState(State::waitingForApprove);
    if (delegate_) {
        delegate_->deviceRegisterViewControllerDidRegister(*this, context_->authContext);
    }
}

void DeviceRegisterViewController::handleError(const foundation::Error& error)
{
    TESSRA_LOG_ERROR(signInLogger(), "handleError(_:)", QStringLiteral("[DeviceRegisterVC] handleError"));
    TESSRA_LOG_ERROR(signInLogger(), "handleError(_:)", QStringLiteral("[DeviceRegisterVC] ") + error.description());
    if (!viewWindow()) {
        return;
    }
    const std::optional<QString> code = services_->client.traits(error).tessraErrorCode;
    showAlert(code == sameUuidExistsErrorCode
            ? services_->text("device_restriction.error.same_uuid_exists_in_enterprise")
            : error.localizedDescription());
}

void DeviceRegisterViewController::showAlert(const QString& message, const QString& informativeText)
{
    // With no window the message is dropped, which is why the callers write to the log before they
    // come here.
    if (QWidget* window = viewWindow()) {
        appkit::Alert alert = classic_controls::standardAlertMessage(message, appkit::AlertStyle::Critical);
        alert.informativeText = informativeText;
        classic_controls::beginSheetOnMainQueue(alert, *window);
    }
}

void DeviceRegisterViewController::logoutAction()
{
    TESSRA_LOG_INFO(signInLogger(), "logoutAction(_:)", QStringLiteral("[DeviceRegisterVC] logoutAction"));
    // The wish is only passed on; the screen changes neither its state nor the stored secret.
    if (delegate_) {
        delegate_->deviceRegisterViewControllerDidRequestLogout(*this);
    }
}

} // namespace tessra::classic_auth_views
