/*
 * Runs the check between a sign-in and the application: it refreshes the cached user and
 * enterprise, then asks whether this machine may be used. The steps are chained through callbacks,
 * with currentUser() first, then currentEnterprise(), then fetchAuthState(). A failure in either
 * of the first two is logged and leads straight to the device check, so the cache is a side
 * benefit and not a condition. The final result reaches the delegate as an authorization or as a
 * reason for refusal. Each callback holds the screen weakly.
 */
#include "tessra/classic_auth_views/AuthInitialViewController.h"

#include "AuthLog.h"
#include "tessra/classic_auth_views/AuthenticateLayout.h"

#include <tessra/appkit/LayoutRegistry.h>

#include <QVBoxLayout>

namespace tessra::classic_auth_views {

std::unique_ptr<AuthInitialViewController> AuthInitialViewController::instantiate(
    SignInServices& services, const classic_auth::AuthenticateContext& context)
{
    // The registry can create the screen only after its factory is registered; repeated calls cost
    // nothing, as the registration runs once.
    registerAuthenticateLayout();
    auto view = appkit::LayoutRegistry::shared().instantiateViewController<AuthInitialViewController>(
        authenticateLayoutName, layoutIdentifier);
    // Set after construction because the factory takes no arguments. It has to happen before the
    // screen is shown, since viewDidAppear() uses services_ without a check.
    view->services_ = &services;
    view->context_ = context;
    return view;
}

AuthInitialViewController::AuthInitialViewController() = default;
AuthInitialViewController::~AuthInitialViewController() = default;

std::unique_ptr<QWidget> AuthInitialViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    progressIndicator_ = new ProgressIndicator(view.get());
    progressIndicator_->setObjectName(QStringLiteral("progressIndicator"));
    // Hides the bar whenever no check is running, which leaves the screen blank instead of showing
    // a halted bar.
    progressIndicator_->setDisplayedWhenStopped(false);
    layout->addStretch();
    layout->addWidget(progressIndicator_);
    layout->addStretch();
    view->setMinimumSize(320, 120);
    return view;
}

void AuthInitialViewController::setState(State state)
{
    state_ = state;
    if (state == State::loading) {
        progressIndicator_->startAnimation();
    } else {
        progressIndicator_->stopAnimation();
    }
}

void AuthInitialViewController::viewDidAppear()
{
    // The answers are dropped once the screen is gone: the window controller
    // owns it, and a released screen has nothing more to do.
    const QPointer<AuthInitialViewController> weakSelf(this);
    // Shared by both requests. If currentUser() fails, the enterprise is not asked for at all; if
    // currentEnterprise() fails, the user cached before it stays. Both ways end in a single
    // fetchAuthState().
    const auto checkAfterFailure = [weakSelf](const foundation::Error& error) {
        TESSRA_LOG_ERROR(signInLogger(), "viewDidAppear()",
            QStringLiteral("AuthInitialViewController.viewDidAppear() ") + error.description());
        if (weakSelf) {
            weakSelf->fetchAuthState();
        }
    };
    services_->client.currentUser(
        [weakSelf, checkAfterFailure](const foundation::Value& user) {
            AuthInitialViewController* self = weakSelf.data();
            if (!self) {
                return;
            }
            // An answer that is not a dictionary leaves the cached user as it was, and the chain
            // goes on.
            if (const foundation::Dictionary* dictionary = user.asDictionary()) {
                self->services_->accountCache.setMe(classic_records::QRVUser::fromDictionary(*dictionary));
            }
            // Sent from inside the first answer, so the device check cannot start until both
            // requests are done or one has failed.
            self->services_->client.currentEnterprise(
                [weakSelf](const foundation::Value& enterprise) {
                    AuthInitialViewController* self = weakSelf.data();
                    if (!self) {
                        return;
                    }
                    if (const foundation::Dictionary* dictionary = enterprise.asDictionary()) {
                        self->services_->accountCache.setCurrentEnterprise(
                            classic_records::QRVEnterprise::fromDictionary(*dictionary));
                    }
                    self->fetchAuthState();
                },
                checkAfterFailure);
        },
        checkAfterFailure);
}

void AuthInitialViewController::fetchAuthState()
{
    TESSRA_LOG_INFO(signInLogger(), "fetchAuthState()", QStringLiteral("[AuthInitialViewController] fetchAuthState"));
    if (!context_) {
        return;
    }
    // Comes before the check, so that the secret kept for this login and host is back in place
    // when the device state is asked for. The login is the one in the credential, not the text the
    // user typed.
    services_->authenticator.restoreDeviceSecret(context_->credential.login, context_->hostname);
    setState(State::loading);

    const QPointer<AuthInitialViewController> weakSelf(this);
    // Captured as a pointer to the client itself, which outlives the screen, because the services
    // hold it by reference.
    SignInBackend* const client = &services_->client;
    services_->authenticator.checkDeviceAuthState([weakSelf, client](const foundation::Result<void>& result) {
        AuthInitialViewController* self = weakSelf.data();
        if (!self) {
            return;
        }
        // The bar is stopped before the delegate is told: the delegate may replace this screen, so
        // nothing touches the screen after those calls.
        self->setState(State::initial);
        if (result.ok()) {
            if (self->delegate_) {
                self->delegate_->authInitialViewControllerDidAuthorize(*self, *self->context_);
            }
            return;
        }
        TESSRA_LOG_ERROR(signInLogger(), "fetchAuthState()",
            QStringLiteral("[AuthInitialViewController] checkDeviceAuthState failure: ")
                + result.error().description());
        // Separates a refusal by the device restriction from other failures, such as a broken
        // connection. Just the former yields a reason, and the window controller picks the next
        // screen from it.
        const std::optional<classic_auth::DeviceAuthorizationError> reason
            = classic_auth::deviceAuthorizationError(client->traits(result.error()));
        if (!reason) {
            TESSRA_LOG_ERROR(signInLogger(), "fetchAuthState()",
                QStringLiteral("[AuthInitialViewController] error is not DeviceAuthorizationError."));
            return;
        }
        // Null once the window controller has detached this screen, in which case the refusal is
        // dropped.
        if (self->delegate_) {
            self->delegate_->authInitialViewControllerDidFail(*self, *reason, *self->context_);
        }
    });
}

} // namespace tessra::classic_auth_views
