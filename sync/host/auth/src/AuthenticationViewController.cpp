/*
 * Runs the sign-in form: checks the fields, starts an authentication and turns its result into a
 * delegate call or an alert. attemptAuthentication() validates at once and queues attempt(), which
 * saves domain and account, marks the form busy and later hands a failure to attemptFailed().
 * isAttempting_ is the state behind the controls; setAttempting() changes it immediately, while
 * updateControls() applies it from a queued block. attempt_ numbers the attempts, so an answer
 * counts only if neither cancel() nor a newer attempt followed. Queued blocks hold the controller
 * through a QPointer, because it may be destroyed before they run.
 */
#include "tessra/sync_host_auth/AuthenticationViewController.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/common/Log.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/common/TessraError.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/sync_host/HostTexts.h>
#include <tessra/system/URLOpener.h>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessra::sync_host_auth {

using sync_host::hostText;

namespace {

const char attemptFunction[] = "attemptAuthentication(_:)";

} // namespace

// The enumerator's number becomes the error code within validationErrorDomain. The English
// description goes through hostText(), so the user sees whatever that returns for it.
foundation::Error makeError(ValidationError error)
{
    // Stays empty only for a value that matches none of the cases; a new enumerator needs its own
    // case to get a text.
    const char* description = "";
    switch (error) {
    case ValidationError::accountIsEmpty:
        description = "Empty account.";
        break;
    case ValidationError::domainIsEmpty:
        description = "Empty domain.";
        break;
    case ValidationError::passwordIsEmpty:
        description = "Empty password.";
        break;
    case ValidationError::emptyOnetimePassword:
        description = "Empty onetime password.";
        break;
    }
    return foundation::Error::withDescription(
        validationErrorDomain, static_cast<qint64>(error), hostText(QString::fromUtf8(description)));
}

AuthenticationViewController::AuthenticationViewController(AuthenticationServices services)
    : services_(services)
    , logger_(common::commonLogger(QStringLiteral("AuthenticationViewController")))
{
}

AuthenticationViewController::~AuthenticationViewController() = default;

std::unique_ptr<QWidget> AuthenticationViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    view->setObjectName(QStringLiteral("AuthenticationViewController"));
    auto* form = new QFormLayout;
    domainField_ = new QLineEdit;
    accountField_ = new QLineEdit;
    passwordField_ = new QLineEdit;
    passwordField_->setEchoMode(QLineEdit::Password);
    enterpriseField_ = new QLineEdit;
    form->addRow(hostText(QStringLiteral("Domain")), domainField_);
    form->addRow(hostText(QStringLiteral("Account")), accountField_);
    form->addRow(hostText(QStringLiteral("Password")), passwordField_);
    form->addRow(hostText(QStringLiteral("Team name")), enterpriseField_);
    loginButton_ = new QPushButton(hostText(QStringLiteral("Sign In")));
    loginButton_->setDefault(true);
    cancelButton_ = new QPushButton(hostText(QStringLiteral("Cancel")));
    forgotPasswordButton_ = new QPushButton(hostText(QStringLiteral("Open the web page")));
    indicator_ = new classic_auth_views::ProgressIndicator;
    indicator_->setDisplayedWhenStopped(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(forgotPasswordButton_);
    buttons->addStretch();
    buttons->addWidget(indicator_);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(loginButton_);
    // The widgets were created without a parent. Attaching both layouts to the view's own layout
    // makes them children of the view, which deletes them with itself; the QPointer members then
    // turn null.
    auto* layout = new QVBoxLayout(view.get());
    layout->addLayout(form);
    layout->addLayout(buttons);
    connect(loginButton_, &QPushButton::clicked, this, &AuthenticationViewController::attemptAuthentication);
    // Return in any field signs in: a default button acts only inside a dialog.
    for (QLineEdit* field : { domainField_, accountField_, passwordField_, enterpriseField_ }) {
        connect(field, &QLineEdit::returnPressed, this, [this] {
            // Once updateControls() has disabled the button for a running attempt, Return can't
            // start a second one.
            if (loginButton_->isEnabled()) {
                loginButton_->click();
            }
        });
    }
    connect(cancelButton_, &QPushButton::clicked, this, &AuthenticationViewController::cancel);
    connect(forgotPasswordButton_, &QPushButton::clicked, this, &AuthenticationViewController::openForgotPasswordPage);
    return view;
}

void AuthenticationViewController::viewDidLoad()
{
    if (QWidget* window = view()->window()) {
        window->raise();
        window->activateWindow();
    }
}

// Resets the form for a new sign-in. The same form object is kept while other pages are shown, so
// without this the account and password typed earlier would still be there when it returns.
void AuthenticationViewController::viewWillAppear()
{
    setAttempting(false);
    // A saved initial domain wins; with none saved the field shows the production domain.
    domainField_->setText(services_.defaults.string(common::defaultsInitialDomainKey)
                              .value_or(common::domain(common::TessraBackend::production)));
    accountField_->clear();
    passwordField_->clear();
    enterpriseField_->clear();
    accountField_->setCompleter(nullptr);
}

// Ends the busy state, which a successful attempt leaves set. Unlike cancel() it does not raise
// attempt_, so an answer still on its way is handled as usual.
void AuthenticationViewController::viewWillDisappear()
{
    setAttempting(false);
}

void AuthenticationViewController::setAttempting(bool attempting)
{
    isAttempting_ = attempting;
    // The block reads isAttempting_ when it runs, not when it is queued: setting true and then
    // false before the queue gets its turn updates the controls twice, both times to idle.
    foundation::mainQueue().post([weak = QPointer(this)] {
        if (weak) {
            weak->updateControls();
        }
    });
}

void AuthenticationViewController::updateControls()
{
    // setAttempting() can be called before the view is built, when the widget pointers are still
    // null.
    if (!isViewLoaded()) {
        return;
    }
    const bool busy = isAttempting_;
    for (QWidget* control : { static_cast<QWidget*>(domainField_), static_cast<QWidget*>(accountField_),
             static_cast<QWidget*>(passwordField_), static_cast<QWidget*>(enterpriseField_),
             static_cast<QWidget*>(loginButton_), static_cast<QWidget*>(forgotPasswordButton_) }) {
        control->setEnabled(!busy);
    }
    // Cancel is the reverse of the other controls: it can be pressed only while an attempt runs.
    cancelButton_->setEnabled(busy);
    if (busy) {
        indicator_->startAnimation();
    } else {
        indicator_->stopAnimation();
    }
}

std::optional<foundation::Error> AuthenticationViewController::validate() const
{
    const QString domain = domainField_->text();
    if (domain.isEmpty()) {
        return makeError(ValidationError::domainIsEmpty);
    }
    if (accountField_->text().isEmpty()) {
        return makeError(ValidationError::accountIsEmpty);
    }
    if (passwordField_->text().isEmpty()) {
        return makeError(ValidationError::passwordIsEmpty);
    }
    // Checked last, so an empty field is reported before an unknown domain. A domain of spaces
    // passes the isEmpty() test above and is judged here, after trimming.
    if (!domainForInput(domain)) {
        return common::tessraBackendError();
    }
    return std::nullopt;
}

// Tries the trimmed text as a backend's exact name first, then as a bare host. If the only backend
// on localhost were "localhost:3000", typing "LOCALHOST" would return "localhost:3000"; with a
// second one at "localhost:4000" the result would be none, because the choice is ambiguous.
std::optional<QString> AuthenticationViewController::domainForInput(const QString& typed)
{
    const QString text = typed.trimmed();
    if (common::backendForRawValue(text)) {
        return text;
    }
    // A host name without its port, when one backend alone is on that host ("localhost").
    std::optional<QString> found;
    for (const common::TessraBackend backend : common::allBackends) {
        const QString raw = common::rawValue(backend);
        // Text with a colon already names a port and had to match exactly above. section() cuts
        // the backend's name at its first colon, so only the host is compared, without regard to
        // case.
        if (!text.isEmpty() && !text.contains(QLatin1Char(':')) && raw.section(QLatin1Char(':'), 0, 0).compare(text, Qt::CaseInsensitive) == 0) {
            if (found && *found != raw) {
                return std::nullopt;
            }
            found = raw;
        }
    }
    return found;
}

// Validation happens in this call, but both the alert and the attempt are queued, so the caller
// returns before either starts.
void AuthenticationViewController::attemptAuthentication()
{
    if (const std::optional<foundation::Error> invalid = validate()) {
        foundation::mainQueue().post([weak = QPointer(this), message = invalid->localizedDescription()] {
            if (weak) {
                weak->showFailureAlert(message, {}, weak->accountField_);
            }
        });
        return;
    }
    foundation::mainQueue().post([weak = QPointer(this)] {
        if (weak) {
            weak->attempt();
        }
    });
}

void AuthenticationViewController::attempt()
{
    // The fields are read again because this runs from the queue, after validate(). If the domain
    // no longer resolves, the text is used as typed.
    const QString domain = domainForInput(domainField_->text()).value_or(domainField_->text());
    const QString account = accountField_->text();
    const QString password = passwordField_->text();
    const QString enterprise = enterpriseField_->text();
    // authenticate() takes no domain argument, so the resolved one is stored before the call. The
    // window controller later reads the same stored domain to find the device secret.
    services_.sharedDefaults.setDomain(domain);
    services_.sharedDefaults.setAccount(account);
    setAttempting(true);
    // Each attempt keeps its own number. If this one is 1 and the user cancels, attempt_ becomes 2
    // and the late answer, still carrying 1, is dropped; the next attempt is 3.
    const quint64 current = ++attempt_;
    services_.authenticator.authenticate(account, password, enterprise, std::nullopt,
        [weak = QPointer(this), current](foundation::Result<void> result) {
            // A cancelled attempt's answer changes nothing, a success neither.
            if (!weak || weak->attempt_ != current) {
                return;
            }
            if (result) {
                if (AuthenticationDelegate* delegate = weak->delegate_) {
                    foundation::mainQueue().post([weak, delegate] {
                        // The delegate is a plain pointer and may be replaced or cleared while the
                        // block waits, so it is called only if it is still the current one. The
                        // form stays busy here: the device check follows, and the window
                        // controller ends the busy state if that check fails.
                        if (weak && weak->delegate_ == delegate) {
                            delegate->didSuccessTwoFactorAuthentication();
                        }
                    });
                }
            } else {
                weak->attemptFailed(result.error());
            }
            TESSRA_LOG_DEBUG(weak->logger_, attemptFunction, QStringLiteral("👺 %1 Finish").arg(QLatin1String(attemptFunction)));
        });
}

// Sorts the failure by origin: the authenticator's own errors show their text, service errors are
// handled by kind, and the rest is logged as an error and shown. Branches with an alert leave the
// form busy until the alert closes; the two that hand over to the delegate show none here, so they
// clear the busy state themselves.
void AuthenticationViewController::attemptFailed(const foundation::Error& error)
{
    if (error.domain() == sync_host::authenticatorErrorDomain) {
        TESSRA_LOG_DEBUG(logger_, attemptFunction, QStringLiteral("👺 %1 %2").arg(QLatin1String(attemptFunction), error.localizedDescription()));
        showFailureAlert(error.localizedDescription(), {}, accountField_);
        return;
    }
    if (const std::optional<common::TessraError> tessra = common::TessraError::from(error)) {
        TESSRA_LOG_INFO(logger_, attemptFunction,
            QStringLiteral("AuthenticationViewController.%1 TessraError: %2").arg(QLatin1String(attemptFunction), error.description()));
        switch (tessra->kind) {
        case common::TessraErrorCase::twoStepVerificationNotSet:
            setAttempting(false);
            if (delegate_) {
                delegate_->requestTwoFactorAuthenticationSettings();
            }
            return;
        case common::TessraErrorCase::twoFactorRequired:
        // A code that was just issued and a code that is required lead to the same page, since in
        // both cases the user has to type one.
        case common::TessraErrorCase::onetimePasswordIssued:
            setAttempting(false);
            if (delegate_) {
                delegate_->requestTwoFactorAuthentication();
            }
            return;
        case common::TessraErrorCase::teamAccountRequired:
            // The focus goes to the team name, the field the user has to fill in for this failure.
            showFailureAlert(hostText(QStringLiteral("Authentication failed.")), hostText(QStringLiteral("Requires team account.")),
                enterpriseField_);
            return;
        case common::TessraErrorCase::credentialsRejected:
            showFailureAlert(hostText(QStringLiteral("Authentication failed.")),
                hostText(QStringLiteral("Incorrect combination of information entered.")), accountField_);
            return;
        default:
            showFailureAlert(error.localizedDescription(), {}, accountField_);
            return;
        }
    }
    TESSRA_LOG_ERROR(logger_, attemptFunction,
        QStringLiteral("AuthenticationViewController.%1 %2").arg(QLatin1String(attemptFunction), error.localizedDescription()));
    showFailureAlert(error.localizedDescription(), {}, accountField_);
}

// Returns as soon as the sheet has begun; the form is released in the callback. The focus field is
// held by its own QPointer, as it may be deleted while the alert is open.
void AuthenticationViewController::showFailureAlert(const QString& message, const QString& informative, QLineEdit* focus)
{
    appkit::Alert alert;
    alert.style = appkit::AlertStyle::Critical;
    alert.messageText = message;
    alert.informativeText = informative;
    appkit::alertPresenter().beginSheet(alert, viewWindow(),
        [weak = QPointer(this), focus = QPointer(focus)](const appkit::AlertResult&) {
            if (!weak) {
                return;
            }
            weak->setAttempting(false);
            // A disabled field takes no focus: the controls are enabled first.
            weak->updateControls();
            if (focus) {
                focus->setFocus();
            }
        });
}

// Does not stop the request itself: raising attempt_ makes its answer stale, and the form can be
// used again without waiting for it.
void AuthenticationViewController::cancel()
{
    ++attempt_;
    setAttempting(false);
}

void AuthenticationViewController::openForgotPasswordPage()
{
    const QString typed = domainField_->text();
    // The text is used as typed, not resolved through domainForInput(), so a page opens for a host
    // that is no known backend too. An empty field stands for production.
    const QString domain = typed.isEmpty() ? common::domain(common::TessraBackend::production) : typed;
    const QUrl url(QStringLiteral("https://") + domain + QStringLiteral("/users/sign_up"), QUrl::StrictMode);
    // Strict parsing rejects malformed text instead of correcting it; then nothing is opened and
    // no message appears.
    if (url.isValid() && !url.host().isEmpty()) {
        system::urlOpener().open(url);
    }
}

} // namespace tessra::sync_host_auth
