/*
 * Registers this machine with the service, then waits for the administrator's decision on it. The
 * request page checks the signed-in context, asks for permission, saves the returned digest as a
 * device secret and has its delegate load the wait page. The wait page looks that secret up on a
 * timer and asks for the device's status: a pending answer starts the timer again, while an
 * approval or another error goes to the delegate. Callbacks of both pages hold a QPointer, since
 * an answer may arrive after its page is gone.
 */
#include "tessra/sync_host_auth/DeviceRestrictionViewControllers.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/common/Log.h>
#include <tessra/common/TessraError.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/sync_host/HostTexts.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tessra::sync_host_auth {

using sync_host::hostText;

namespace {

// Shared by request(), store(), failed() and finish(), so the log records of one attempt carry one
// function name although several methods write them.
const char requestFunction[] = "attemptRequest(_:)";
const char periodicFunction[] = "periodic()";

QString contextError(sync_host::AuthenticationContextError error)
{
    return sync_host::makeError(error).localizedDescription();
}

// The layout must already be installed on the page's widget: addWidget() then makes that widget
// the button's parent, and the returned pointer is a borrowed one.
QPushButton* logoutButtonIn(QVBoxLayout* layout)
{
    auto* button = new QPushButton(hostText(QStringLiteral("Sign Out")));
    layout->addWidget(button);
    return button;
}

} // namespace

// The request page.

DeviceRestrictionRequestViewController::DeviceRestrictionRequestViewController(AuthenticationServices services)
    : services_(services)
    , logger_(common::commonLogger(QStringLiteral("DeviceRestrictionRequestViewController")))
{
}

DeviceRestrictionRequestViewController::~DeviceRestrictionRequestViewController()
{
    TESSRA_LOG_DEBUG(logger_, "deinit", QStringLiteral("👺 deinit"));
}

// The returned widget owns the label, the buttons and the indicator through Qt parenting. The
// members just refer to them, so code that runs later has to check that the view is loaded.
std::unique_ptr<QWidget> DeviceRestrictionRequestViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    view->setObjectName(QStringLiteral("DeviceRestrictionRequestViewController"));
    auto* layout = new QVBoxLayout(view.get());
    auto* text = new QLabel(hostText(QStringLiteral("This device must be approved by the administrator.")));
    text->setWordWrap(true);
    layout->addWidget(text);
    requestButton_ = new QPushButton(hostText(QStringLiteral("Request approval")));
    requestButton_->setDefault(true);
    indicator_ = new classic_auth_views::ProgressIndicator;
    indicator_->setDisplayedWhenStopped(false);
    layout->addWidget(indicator_);
    layout->addWidget(requestButton_);
    logoutButton_ = logoutButtonIn(layout);
    connect(requestButton_, &QPushButton::clicked, this, &DeviceRestrictionRequestViewController::attemptRequest);
    connect(logoutButton_, &QPushButton::clicked, this, &DeviceRestrictionRequestViewController::logout);
    return view;
}

// Sets the flag at once but updates the widgets in a block on the main queue, so it can be called
// before the view exists.
void DeviceRestrictionRequestViewController::setAttempting(bool attempting)
{
    isAttempting_ = attempting;
    foundation::mainQueue().post([weak = QPointer(this)] {
        if (!weak || !weak->isViewLoaded()) {
            return;
        }
        // The flag is read when the block runs, not captured when it was posted. If true and then
        // false are set before the queue gets its turn, both blocks see false and the buttons end
        // up enabled.
        const bool busy = weak->isAttempting_;
        weak->requestButton_->setEnabled(!busy);
        weak->logoutButton_->setEnabled(!busy);
        if (busy) {
            weak->indicator_->startAnimation();
        } else {
            weak->indicator_->stopAnimation();
        }
    });
}

void DeviceRestrictionRequestViewController::attemptRequest()
{
    foundation::mainQueue().post([weak = QPointer(this)] {
        if (weak) {
            weak->request();
        }
    });
}

// Runs one attempt. While the page exists, each way out passes through finish(), which undoes the
// setAttempting(true) below; a new branch has to do the same or the buttons stay disabled.
void DeviceRestrictionRequestViewController::request()
{
    setAttempting(true);
    // The context comes first: a registration is issued once, and one made
    // without an account to keep it for would be lost.
    const std::optional<sync_host::AuthenticationContext>& context = services_.authenticator.context();
    // A missing context and a context without a credential are logged as different errors. Neither
    // shows an alert, and no request is sent.
    if (!context || !context->credential) {
        const auto kind = context ? sync_host::AuthenticationContextError::credentialEmpty
                                  : sync_host::AuthenticationContextError::empty;
        TESSRA_LOG_ERROR(logger_, requestFunction,
            QStringLiteral("DeviceRestrictionRequestViewController.%1 %2")
                .arg(QLatin1String(requestFunction), contextError(kind)));
        finish();
        return;
    }
    // A secret whose keychain write failed is written again, not registered
    // again: the service would refuse a second registration of this machine.
    if (services_.deviceSecrets.needsSaving()
        && services_.deviceSecrets.find(context->domain, context->credential->login())) {
        // Success goes straight to the wait page, because the service already knows this machine.
        // A failure is reported through failed(), just like a refused registration.
        if (foundation::Result<void> saved = services_.deviceSecrets.saveAgain(); !saved) {
            failed(saved.error());
        } else if (delegate_) {
            delegate_->loadDeviceRestrictionAwaitViewController();
        }
        finish();
        return;
    }
    services_.deviceRestriction.requestPermission(
        [weak = QPointer(this)](foundation::Result<common::ZVWUserDevice> device) {
            if (!weak) {
                return;
            }
            if (!device) {
                weak->failed(device.error());
                weak->finish();
                return;
            }
            // store() handles its own failures and loads the next page itself, so finish() follows
            // whether or not the secret was saved.
            weak->store(device.value().digest);
            weak->finish();
        });
}

// Turns the digest into a saved secret and moves on to the wait page. The context is read again
// here because it may have changed while the request was under way.
void DeviceRestrictionRequestViewController::store(const QString& digest)
{
    const std::optional<sync_host::AuthenticationContext>& context = services_.authenticator.context();
    if (!context || !context->credential) {
        const auto kind = context ? sync_host::AuthenticationContextError::credentialEmpty
                                  : sync_host::AuthenticationContextError::empty;
        TESSRA_LOG_ERROR(logger_, requestFunction,
            QStringLiteral("DeviceRestrictionRequestViewController.%1 %2")
                .arg(QLatin1String(requestFunction), contextError(kind)));
        return;
    }
    const common::Credential& credential = *context->credential;
    // Domain and login are the key under which the secret is looked up later, both by request()
    // before it registers again and by the wait page's periodic().
    const auto secret = std::make_shared<const common::DeviceSecret>(digest, context->domain, credential.login(), credential.email());
    // On failure the manager keeps the secret in memory for the next attempt.
    if (foundation::Result<void> saved = services_.deviceSecrets.save(secret); !saved) {
        failed(saved.error());
        return;
    }
    // The wait page comes after a successful save, since its ticks do nothing until they can find
    // the secret.
    if (delegate_) {
        delegate_->loadDeviceRestrictionAwaitViewController();
    }
}

// Sorts a failure three ways: an error that is not a TessraError goes to the delegate, an
// invalidated request or a restricted device gets an alert, and the remaining service errors are
// logged.
void DeviceRestrictionRequestViewController::failed(const foundation::Error& error)
{
    const std::optional<common::TessraError> tessra = common::TessraError::from(error);
    if (!tessra) {
        if (AuthenticationDelegate* delegate = delegate_) {
            foundation::mainQueue().post([weak = QPointer(this), delegate, error] {
                // The captured delegate is a plain pointer. It is used only if the page still
                // exists and still has that same delegate; a delegate replaced in the meantime is
                // not called.
                if (weak && weak->delegate_ == delegate) {
                    delegate->didFailDeviceRequest(error);
                }
            });
        }
        return;
    }
    appkit::Alert alert;
    alert.style = appkit::AlertStyle::Critical;
    if (tessra->kind == common::TessraErrorCase::deviceRequestInvalidated) {
        alert.messageText = hostText(QStringLiteral("This device is not approved by the administrator."));
        alert.informativeText = hostText(QStringLiteral(
            "A request has already been submitted at this device, but the request has been invalidated. Please ask the "
            "administrator to ' reject' the previous request and then submit it again."));
    } else if (tessra->isDeviceRestricted()) {
        alert.messageText = hostText(QStringLiteral("Authentication failed."));
        alert.informativeText = hostText(QStringLiteral("Please check your account and password again."));
    } else {
        TESSRA_LOG_ERROR(logger_, requestFunction,
            QStringLiteral("DeviceRestrictionRequestViewController.%1 %2")
                .arg(QLatin1String(requestFunction), error.localizedDescription()));
        // Leaves before runModal(), which would otherwise show an alert without any text.
        return;
    }
    appkit::alertPresenter().runModal(alert);
}

void DeviceRestrictionRequestViewController::finish()
{
    setAttempting(false);
    TESSRA_LOG_DEBUG(logger_, requestFunction, QStringLiteral("👺 %1 Finish attempting").arg(QLatin1String(requestFunction)));
}

void DeviceRestrictionRequestViewController::logout()
{
    if (delegate_) {
        delegate_->didRequestLogout();
    }
}

// The wait page.

DeviceRestrictionAwaitViewController::DeviceRestrictionAwaitViewController(AuthenticationServices services)
    : services_(services)
    , logger_(common::commonLogger(QStringLiteral("DeviceRestrictionAwaitViewController")))
{
}

DeviceRestrictionAwaitViewController::~DeviceRestrictionAwaitViewController()
{
    TESSRA_LOG_DEBUG(logger_, "deinit", QStringLiteral("👺 deinit"));
}

std::unique_ptr<QWidget> DeviceRestrictionAwaitViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    view->setObjectName(QStringLiteral("DeviceRestrictionAwaitViewController"));
    auto* layout = new QVBoxLayout(view.get());
    auto* text = new QLabel(hostText(QStringLiteral("Waiting for the administrator's approval.")));
    text->setWordWrap(true);
    layout->addWidget(text);
    indicator_ = new classic_auth_views::ProgressIndicator;
    indicator_->setDisplayedWhenStopped(false);
    layout->addWidget(indicator_);
    logoutButton_ = logoutButtonIn(layout);
    connect(logoutButton_, &QPushButton::clicked, this, &DeviceRestrictionAwaitViewController::logout);
    return view;
}

// Polling is tied to the page being shown: it starts here and viewWillDisappear() stops it.
void DeviceRestrictionAwaitViewController::viewWillAppear()
{
    resumeTimer();
}

void DeviceRestrictionAwaitViewController::viewWillDisappear()
{
    cancelTimer();
}

void DeviceRestrictionAwaitViewController::resumeTimer()
{
    TESSRA_LOG_DEBUG(logger_, "resumeTimer()", QStringLiteral("👺 resumeTimer()"));
    // Drops a timer that may still be running, so that two never tick side by side.
    cancelTimer();
    // The tick reads the context and the secrets, which the main thread
    // writes: it runs there too.
    timer_ = std::make_unique<foundation::DispatchTimer>(
        foundation::mainQueue(),
        [weak = QPointer(this)] {
            if (weak) {
                weak->periodic();
            }
        },
        services_.clock);
    // The first tick comes one interval after this call, not at once. Since periodic() cancels the
    // timer before it asks the service, the repetition serves the ticks that return early for want
    // of a context, a secret or a serial number.
    timer_->schedule(interval, interval, 2 * interval);
}

// Does nothing without a timer, so it may be called repeatedly. periodic() calls it from inside
// the timer's own handler, which means the timer is destroyed while that handler is still running.
void DeviceRestrictionAwaitViewController::cancelTimer()
{
    if (timer_) {
        timer_->cancel();
        TESSRA_LOG_DEBUG(logger_, "cancelTimer()", QStringLiteral("👺 cancelTimer()"));
    }
    timer_.reset();
}

// Makes one status check. The early returns leave the timer running, so the next tick tries again;
// once a check is sent, the timer is off and only a pending answer restarts it.
void DeviceRestrictionAwaitViewController::periodic()
{
    TESSRA_LOG_DEBUG(logger_, periodicFunction, QStringLiteral("👺 periodic()"));
    const std::optional<sync_host::AuthenticationContext>& context = services_.authenticator.context();
    if (!context || !context->credential) {
        TESSRA_LOG_ERROR(logger_, periodicFunction,
            QStringLiteral("DeviceRestrictionAwaitViewController.%1 %2")
                .arg(QLatin1String(periodicFunction), contextError(sync_host::AuthenticationContextError::empty)));
        return;
    }
    // The domain comes from the shared defaults here, while store() files the secret under the
    // context's domain. The two must agree for the secret to be found.
    const common::DeviceSecretPtr secret
        = services_.deviceSecrets.find(services_.sharedDefaults.domain(), context->credential->login());
    if (!secret) {
        return;
    }
    const std::optional<QString> serial = services_.systemInfo.ioServiceSerialNumber();
    if (!serial) {
        return;
    }
    indicator_->startAnimation();
    // Stopped before the request goes out, so a slow answer cannot overlap with a check from the
    // next tick.
    cancelTimer();
    const QPointer<DeviceRestrictionAwaitViewController> weak(this);
    // The launch mode picks the question. The authenticator mode gets a URL and reports
    // didAcceptDevice(); otherwise an enterprise record comes back and goes to didApproveDevice().
    if (delegate_ && delegate_->launchMode() == sync_host::LaunchMode::authenticator) {
        services_.deviceRestriction.checkDeviceAuthenticationStatusForWeb(
            secret->digest(), serial, [weak](foundation::Result<QString> url) {
                if (!weak) {
                    return;
                }
                if (!url) {
                    weak->checkFailed(url.error());
                } else if (AuthenticationDelegate* delegate = weak->delegate_) {
                    foundation::mainQueue().post([weak, delegate, url = url.value()] {
                        if (weak && weak->delegate_ == delegate) {
                            delegate->didAcceptDevice(url);
                        }
                    });
                }
                // Reached after success and failure alike, so the indicator stops even when
                // checkFailed() has just resumed polling.
                weak->checkEnded();
            });
        return;
    }
    services_.deviceRestriction.checkDeviceAuthenticationStatus(
        secret->digest(), serial, [weak](foundation::Result<common::ZVWEnterprise> enterprise) {
            if (!weak) {
                return;
            }
            if (!enterprise) {
                weak->checkFailed(enterprise.error());
            } else if (AuthenticationDelegate* delegate = weak->delegate_) {
                // The record is copied into the block because the result it comes from ends with
                // this callback.
                foundation::mainQueue().post([weak, delegate, record = enterprise.value()] {
                    if (weak && weak->delegate_ == delegate) {
                        delegate->didApproveDevice(record);
                    }
                });
            }
            weak->checkEnded();
        });
}

// A pending approval counts as "ask again later". Other errors, including those that are not a
// TessraError, end the polling and go to the delegate.
void DeviceRestrictionAwaitViewController::checkFailed(const foundation::Error& error)
{
    const std::optional<common::TessraError> tessra = common::TessraError::from(error);
    if (tessra) {
        TESSRA_LOG_DEBUG(
            logger_, periodicFunction, QStringLiteral("👺 periodic() TessraError: %1").arg(error.description()));
        if (tessra->kind == common::TessraErrorCase::deviceApprovalPending) {
            // The interval is counted from the answer, not from the previous tick: with ten
            // seconds, an answer arriving at second 13 puts the next check at second 23.
            resumeTimer();
            return;
        }
    }
    if (AuthenticationDelegate* delegate = delegate_) {
        foundation::mainQueue().post([weak = QPointer(this), delegate, error] {
            if (weak && weak->delegate_ == delegate) {
                delegate->didFailDeviceApproval(error);
            }
        });
    }
}

void DeviceRestrictionAwaitViewController::checkEnded()
{
    foundation::mainQueue().post([weak = QPointer(this)] {
        // The indicator is tested as well as the page, because the block may run when there is no
        // view.
        if (weak && weak->indicator_) {
            weak->indicator_->stopAnimation();
        }
    });
}

void DeviceRestrictionAwaitViewController::logout()
{
    if (delegate_) {
        delegate_->didRequestLogout();
    }
}

} // namespace tessra::sync_host_auth
