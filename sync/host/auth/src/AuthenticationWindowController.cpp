/*
 * Steers the authentication window from sign-in to an approved device. The form and the two-factor
 * page report back as delegate calls; a successful sign-in leads to
 * didSuccessTwoFactorAuthentication(), which checks the device and continues to the application,
 * the browser access page, the registration page or an alert. Page changes go through show(),
 * which queues the switch and keeps the form in keptForm_ while another page is visible. The form
 * therefore belongs either to the window or to keptForm_, and form_ only observes it. The
 * two-factor dialog is separate from these pages and is removed by dismissTwoFactor().
 */
#include "tessra/sync_host_auth/AuthenticationWindowController.h"

#include "tessra/sync_host_auth/AllowAccessViewController.h"
#include "tessra/sync_host_auth/DeviceRestrictionViewControllers.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/common/Log.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/common/TessraError.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/sync_host/HostTexts.h>
#include <tessra/system/URLOpener.h>

#include <QVBoxLayout>

namespace tessra::sync_host_auth {

using sync_host::hostText;

namespace {

QString line(const char* function, const QString& text)
{
    return QStringLiteral("AuthenticationWindowController.%1 %2").arg(QLatin1String(function), text);
}

QString contextError(sync_host::AuthenticationContextError error)
{
    return sync_host::makeError(error).localizedDescription();
}

} // namespace

AuthenticationWindowController::AuthenticationWindowController(AuthenticationServices services)
    : services_(services)
    , logger_(common::commonLogger(QStringLiteral("AuthenticationWindowController")))
{
}

AuthenticationWindowController::~AuthenticationWindowController()
{
    // The dialog's content belongs to the page; the dialog goes first.
    sheet_.reset();
}

std::unique_ptr<QWidget> AuthenticationWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("AuthenticationWindow"));
    window->setWindowTitle(QStringLiteral("Tessra"));
    // Given the window as parent, the layout installs itself on it and is deleted with it, so no
    // pointer is kept.
    new QVBoxLayout(window.get());
    return window;
}

void AuthenticationWindowController::windowDidLoad()
{
    auto form = std::make_unique<AuthenticationViewController>(services_);
    form->setDelegate(this);
    // Taken before the move below gives the form away. As a QPointer it turns null if the form is
    // destroyed.
    form_ = form.get();
    setContentViewController(std::move(form));
}

void AuthenticationWindowController::show(std::unique_ptr<appkit::ViewController> page)
{
    // None stands for the form, whichever page shows when the block runs.
    auto pending = std::make_shared<std::unique_ptr<appkit::ViewController>>(std::move(page));
    // The shared holder lets the block be copied while the page inside keeps a single owner; if
    // the block ends early, the page is deleted with the holder.
    foundation::mainQueue().post([weak = QPointer(this), pending] {
        if (!weak) {
            return;
        }
        // With no page given, the form comes out of keptForm_. That is empty while the form is on
        // screen, so a repeated request for the form ends at the check below.
        std::unique_ptr<appkit::ViewController> incoming = *pending ? std::move(*pending) : std::move(weak->keptForm_);
        if (!incoming) {
            return; // the form is showing already
        }
        std::unique_ptr<appkit::ViewController> previous = weak->replaceContentViewController(std::move(incoming));
        // Example: showing the request page returns the form, which is kept; going back moves the
        // form out of keptForm_ and returns the request page, which is deleted. Deleting the form
        // here instead would leave nothing to go back to.
        if (previous && previous.get() == weak->form_.data()) {
            weak->keptForm_ = std::move(previous);
        } else if (previous) {
            // Deletion waits for the event loop, so the old page is not destroyed in the middle of
            // the switch.
            previous.release()->deleteLater();
        }
    });
}

void AuthenticationWindowController::loadAuthenticationViewController()
{
    window(); // the form is made with the window
    if (form_) {
        form_->setDelegate(this);
    }
    show(nullptr);
}

void AuthenticationWindowController::loadDeviceRestrictionRequestViewController()
{
    // Makes the window, and the form with it, if this is the first use; the form is then the page
    // that show() replaces and keeps.
    window();
    auto page = std::make_unique<DeviceRestrictionRequestViewController>(services_);
    page->setDelegate(this);
    show(std::move(page));
}

void AuthenticationWindowController::loadDeviceRestrictionAwaitViewController()
{
    window();
    auto page = std::make_unique<DeviceRestrictionAwaitViewController>(services_);
    page->setDelegate(this);
    show(std::move(page));
}

// Starts with a new page and an empty code field each time; a dialog left from an earlier request
// is removed first.
void AuthenticationWindowController::requestTwoFactorAuthentication()
{
    sheet_.reset();
    twoFactor_ = std::make_unique<TwoFactorAuthenticationViewController>(services_);
    twoFactor_->setDelegate(this);
    // Qt has no sheets here: a window-modal dialog over the window stands in.
    sheet_ = std::make_unique<QDialog>(window());
    sheet_->setObjectName(QStringLiteral("TwoFactorAuthenticationSheet"));
    sheet_->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(sheet_.get());
    // Adding the view makes it a child of the dialog, which is why dismissTwoFactor() has to take
    // it out again.
    layout->addWidget(twoFactor_->view());
    sheet_->show();
}

// Does nothing when no dialog is open, so a sign-in that needed no code can come through here as
// well. Both members are empty afterwards.
void AuthenticationWindowController::dismissTwoFactor()
{
    if (sheet_) {
        sheet_->hide();
        // The page's view leaves the dialog before the dialog goes.
        if (twoFactor_ && twoFactor_->isViewLoaded()) {
            twoFactor_->view()->setParent(nullptr);
        }
        sheet_.release()->deleteLater();
    }
    if (twoFactor_) {
        // The call that led here may come from this page, so it is deleted from the event loop and
        // not while its own method may still be running.
        twoFactor_.release()->deleteLater();
    }
}

void AuthenticationWindowController::requestTwoFactorAuthenticationSettings()
{
    const char function[] = "requestTwoFactorAuthenticationSettings()";
    const std::optional<sync_host::AuthenticationContext>& context = services_.authenticator.context();
    if (!context) {
        TESSRA_LOG_ERROR(logger_, function, line(function, contextError(sync_host::AuthenticationContextError::empty)));
        return;
    }
    // The domain is copied now, because the authenticator's context may have changed or gone by
    // the time the block runs or the user answers.
    foundation::mainQueue().post([weak = QPointer(this), domain = context->domain] {
        if (!weak) {
            return;
        }
        appkit::Alert alert;
        alert.style = appkit::AlertStyle::Critical;
        alert.messageText = hostText(QStringLiteral("The two-step verification setting has not been completed."));
        alert.informativeText = hostText(QStringLiteral("Please setup two-step verification setting."));
        alert.buttonTitles = { hostText(QStringLiteral("Setting")), hostText(QStringLiteral("Cancel")) };
        appkit::alertPresenter().beginSheet(alert, weak->window(), [weak, domain](const appkit::AlertResult& result) {
            // Button 0 is "Setting", the first title above. Cancel, or an alert that was not
            // shown, opens nothing.
            if (!weak || !result.shown || result.response != appkit::Alert::responseForButton(0)) {
                return;
            }
            // The page's address is built from a known backend, not from the raw domain text; a
            // domain that matches none is logged.
            if (const std::optional<common::TessraBackend> backend = common::backendForRawValue(domain)) {
                system::urlOpener().open(common::pageURL(*backend, QStringLiteral("/users/sign_in")));
            } else {
                TESSRA_LOG_ERROR(weak->logger_, "requestTwoFactorAuthenticationSettings()",
                    line("requestTwoFactorAuthenticationSettings()", QStringLiteral("Could not create sign in url")));
            }
        });
    });
}

// Handles every successful sign-in, with or without a code, since the form calls it too. It needs
// the authenticator's context with a credential: the login and the stored domain find this
// machine's secret, and its digest goes to the device check with the serial number.
void AuthenticationWindowController::didSuccessTwoFactorAuthentication()
{
    const char function[] = "didSuccessTwoFactorAuthentication()";
    dismissTwoFactor();
    const std::optional<sync_host::AuthenticationContext>& context = services_.authenticator.context();
    if (!context || !context->credential) {
        const auto kind = context ? sync_host::AuthenticationContextError::credentialEmpty
                                  : sync_host::AuthenticationContextError::empty;
        TESSRA_LOG_ERROR(logger_, function, line(function, contextError(kind)));
        return;
    }
    const common::DeviceSecretPtr secret
        = services_.deviceSecrets.find(services_.sharedDefaults.domain(), context->credential->login());
    // A machine without a stored secret sends no digest, and the check still runs; the answer
    // decides what follows.
    const std::optional<QString> digest = secret ? std::optional<QString>(secret->digest()) : std::nullopt;
    const std::optional<QString> serial = services_.systemInfo.ioServiceSerialNumber();
    const QPointer<AuthenticationWindowController> weak(this);
    // Shared by both checks below. A device restriction is an expected answer and leads to the
    // registration page; other errors end in an alert.
    auto failed = [weak](const foundation::Error& error) {
        if (!weak) {
            return;
        }
        const std::optional<common::TessraError> tessra = common::TessraError::from(error);
        if (tessra && tessra->isDeviceRestricted()) {
            weak->loadDeviceRestrictionRequestViewController();
            return;
        }
        foundation::mainQueue().post([weak, error] {
            if (weak) {
                weak->didFailDeviceRequest(error);
            }
        });
    };
    // In authenticator mode the check yields a URL to open in the browser; in the other modes it
    // yields the enterprise record for the application.
    if (launchMode() == sync_host::LaunchMode::authenticator) {
        services_.deviceRestriction.checkDeviceAuthenticationStatusForWeb(
            digest, serial, [weak, failed](foundation::Result<QString> url) {
                if (!url) {
                    failed(url.error());
                    return;
                }
                foundation::mainQueue().post([weak, url = url.value()] {
                    if (weak) {
                        weak->didAcceptDevice(url);
                    }
                });
            });
        return;
    }
    services_.deviceRestriction.checkDeviceAuthenticationStatus(
        digest, serial, [weak, failed](foundation::Result<common::ZVWEnterprise> enterprise) {
            if (!enterprise) {
                failed(enterprise.error());
                return;
            }
            foundation::mainQueue().post([weak, record = enterprise.value()] {
                if (weak) {
                    weak->didApproveDevice(record);
                }
            });
        });
}

void AuthenticationWindowController::didApproveDevice(common::ZVWEnterprise enterprise)
{
    // The comparison is exact, case included. Any other storage type ends the sign-in with an
    // alert, before the application hears of it.
    if (enterprise.storageType != QLatin1String("OBJECT STORAGE")) {
        const foundation::Error unsupported = sync_host::makeError(sync_host::AuthenticatorError::storageTypeUnsupported);
        foundation::mainQueue().post([weak = QPointer(this), unsupported] {
            if (weak) {
                weak->didFailDeviceRequest(unsupported);
            }
        });
        return;
    }
    if (sync_host::AuthenticationWindowControllerDelegate* application = delegate()) {
        foundation::mainQueue().post([weak = QPointer(this), application, enterprise] {
            // The application pointer is only compared until it is known to be the current
            // delegate, as it may have been replaced while the block waited.
            if (weak && weak->delegate() == application) {
                application->didFinishAuthentication(enterprise);
            }
        });
    }
}

void AuthenticationWindowController::didAcceptDevice(QString deviceAuth)
{
    window();
    auto page = std::make_unique<AllowAccessViewController>(services_, delegate());
    const QUrl url(deviceAuth, QUrl::StrictMode);
    // A text such as "example.org/allow" parses but has no scheme, so the page gets no URL; its
    // buttons then log an error instead of opening or copying it.
    page->setURL(url.isValid() && !url.scheme().isEmpty() ? std::optional<QUrl>(url) : std::nullopt);
    show(std::move(page));
}

// The callers' `ended` functions capture a bare `this`. The weak check comes first, so they do not
// run once the controller is gone.
void AuthenticationWindowController::showError(const foundation::Error& error, std::function<void()> ended)
{
    appkit::Alert alert;
    alert.style = appkit::AlertStyle::Critical;
    alert.messageText = error.localizedDescription();
    appkit::alertPresenter().beginSheet(alert, window(), [weak = QPointer(this), ended](const appkit::AlertResult&) {
        if (weak && ended) {
            ended();
        }
    });
}

void AuthenticationWindowController::didFailDeviceApproval(foundation::Error error)
{
    // When the alert closes, the user is back at a new registration page and can send the request
    // again.
    showError(error, [this] { loadDeviceRestrictionRequestViewController(); });
}

void AuthenticationWindowController::didFailDeviceRequest(foundation::Error error)
{
    // The alert ends the attempt: the form is ready for the next one.
    showError(error, [this] {
        if (form_) {
            form_->cancel();
        }
    });
}

void AuthenticationWindowController::didCancelTwoFactorAuthentication()
{
    dismissTwoFactor();
}

void AuthenticationWindowController::didRequestLogout()
{
    if (sync_host::AuthenticationWindowControllerDelegate* application = delegate()) {
        application->logout(true);
    }
}

sync_host::LaunchMode AuthenticationWindowController::launchMode() const
{
    const sync_host::AuthenticationWindowControllerDelegate* application = delegate();
    // Without a delegate the mode is undefined, which didSuccessTwoFactorAuthentication() treats
    // like any mode other than authenticator.
    return application ? application->launchMode() : sync_host::LaunchMode::undefined;
}

// Registers a factory, not a window: each call of it makes a new controller from the captured copy
// of the services. The result is the registry's own answer.
bool registerAuthenticationLayout(appkit::LayoutRegistry& registry, AuthenticationServices services)
{
    return registry.registerWindowController(QStringLiteral("Main"), QStringLiteral("AuthenticationWindowController"),
        [services] { return std::make_unique<AuthenticationWindowController>(services); });
}

} // namespace tessra::sync_host_auth
