/*
 * Shows the sign-in form, sends its contents to the backend and passes the outcome to a delegate.
 * The instance is given its services and context first; loadView then builds the widgets and
 * viewDidLoad fills them. A sign-in locks the form, and its answer either goes to the delegate or
 * unlocks the form and is sorted by error kind. A running attempt number ties each answer to its
 * request, so that cancelling makes a late answer harmless.
 */
#include "tessra/authenticator/LoginViewController.h"

#include "tessra/authenticator/Authenticator.h"
#include "tessra/authenticator/LocalizedStrings.h"
#include "tessra/authenticator/Logger.h"
#include "tessra/authenticator/StoryboardIdentifiers.h"

#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/classic_controls/AlertAdditions.h>
#include <tessra/system/URLOpener.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessra::authenticator {

namespace texts = LocalizedStrings;

std::unique_ptr<LoginViewController> LoginViewController::instantiate(
    AuthenticatorServices& services, const Context& context)
{
    // Registration comes first because the registry is asked for this layout in the next
    // statement.
    registerAuthenticatorLayout();
    auto view = appkit::LayoutRegistry::shared().instantiateViewController<LoginViewController>(
        StoryboardIdentifiers::authenticate(), layoutIdentifier);
    // Only the address is stored, so the services must outlive the controller.
    view->services_ = &services;
    // The context has to be in place before viewDidLoad, which copies the host name into the
    // domain field once.
    view->context_ = context;
    return view;
}

LoginViewController::LoginViewController() = default;
LoginViewController::~LoginViewController() = default;

// Builds the widget tree without texts. Each widget is a child of the view, so the returned
// pointer owns them all and the members merely refer to them.
std::unique_ptr<QWidget> LoginViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    // Names a field, adds it to the layout and returns it with its own type, so one helper serves
    // both the plain and the password field.
    const auto field = [&view, layout](auto* made, const char* name) {
        made->setObjectName(QLatin1String(name));
        layout->addWidget(made);
        return made;
    };
    domainTextField_ = field(new BasicTextField(view.get()), "domainTextField");
    usernameTextField_ = field(new BasicTextField(view.get()), "usernameTextField");
    passwordTextField_ = field(new SecureTextField(view.get()), "passwordTextField");
    teamAccountTextField_ = field(new BasicTextField(view.get()), "teamAccountTextField");
    teamAccountTextField_->setHidden(true);

    teamButton_ = new QPushButton(view.get());
    teamButton_->setObjectName(QStringLiteral("teamButton"));
    forgotPasswordButton_ = new QPushButton(view.get());
    forgotPasswordButton_->setObjectName(QStringLiteral("forgotPasswordButton"));
    auto* links = new QHBoxLayout;
    links->addWidget(teamButton_);
    links->addStretch();
    links->addWidget(forgotPasswordButton_);
    layout->addLayout(links);

    progressIndicator_ = new classic_auth_views::ProgressIndicator(view.get());
    progressIndicator_->setObjectName(QStringLiteral("progressIndicator"));
    progressIndicator_->setDisplayedWhenStopped(false);
    layout->addWidget(progressIndicator_);

    cancelButton_ = new QPushButton(view.get());
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    authenticateButton_ = new QPushButton(view.get());
    authenticateButton_->setObjectName(QStringLiteral("authenticateButton"));
    authenticateButton_->setDefault(true);
    // Starts disabled because the name and password are still empty; controlTextDidChange enables
    // it.
    authenticateButton_->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    buttons->addWidget(authenticateButton_);
    layout->addLayout(buttons);

    connect(authenticateButton_, &QPushButton::clicked, this, &LoginViewController::authenticateAction);
    connect(cancelButton_, &QPushButton::clicked, this, &LoginViewController::cancelAction);
    connect(teamButton_, &QPushButton::clicked, this, &LoginViewController::teamAction);
    connect(forgotPasswordButton_, &QPushButton::clicked, this, &LoginViewController::forgotPasswordAction);
    // The casts give the list a single element type. The signal textEdited fires for user input
    // only, so text set from code does not update the sign-in button.
    for (QLineEdit* edited : { static_cast<QLineEdit*>(domainTextField_), static_cast<QLineEdit*>(usernameTextField_),
             static_cast<QLineEdit*>(passwordTextField_), static_cast<QLineEdit*>(teamAccountTextField_) }) {
        connect(edited, &QLineEdit::textEdited, this, &LoginViewController::controlTextDidChange);
    }
    return view;
}

void LoginViewController::viewDidLoad()
{
    cancelButton_->setText(texts::cancel());
    authenticateButton_->setText(texts::loginButtonAuthenticate());
    teamButton_->setText(texts::loginButtonTeam());
    forgotPasswordButton_->setText(texts::loginButtonForgotPassword());
    usernameTextField_->setPlaceholderText(texts::loginTextfieldUsernamePlaceholder());
    passwordTextField_->setPlaceholderText(texts::loginTextfieldPasswordPlaceholder());
    teamAccountTextField_->setPlaceholderText(texts::loginTextfieldTeamAcccountPlaceholder());
    domainTextField_->setEnabled(false);
    // setAuthState works through this list, so before this point it would leave the fields as they
    // are.
    textFields_ = { domainTextField_.data(), usernameTextField_.data(), passwordTextField_.data(),
        teamAccountTextField_.data() };
    if (context_) {
        domainTextField_->setText(context_->hostname);
    }
    // Run last to bring the team button, the team field and the tab order into one consistent
    // state.
    setTeamAccountHidden(true);
}

// Locks the form and starts the indicator for begin, and does the reverse for any other state. The
// cancel button is left alone so that a running attempt can still be stopped.
void LoginViewController::setAuthState(AuthState state)
{
    authState_ = state;
    const bool begin = state == AuthState::begin;
    authenticateButton_->setEnabled(!begin);
    teamButton_->setEnabled(!begin);
    if (begin) {
        progressIndicator_->startAnimation();
    } else {
        progressIndicator_->stopAnimation();
    }
    for (const QPointer<QLineEdit>& field : textFields_) {
        // The entries are guarded pointers that turn null when the view and its fields are
        // destroyed.
        if (!field) {
            continue;
        }
        if (begin && field->hasFocus()) {
            field->clearFocus(); // commits the edit in progress
        }
        field->setEnabled(!begin);
    }
}

// Only the name and password count. A name with an empty password keeps the button disabled,
// whatever the team field holds.
void LoginViewController::controlTextDidChange()
{
    authenticateButton_->setEnabled(!usernameTextField_->text().isEmpty() && !passwordTextField_->text().isEmpty());
}

// The button and the field are alternatives: exactly one of them is unhidden at a time.
void LoginViewController::setTeamAccountHidden(bool hidden)
{
    teamButton_->setHidden(!hidden);
    teamAccountTextField_->setHidden(hidden);
    if (hidden) {
        QWidget::setTabOrder(passwordTextField_, domainTextField_);
    } else {
        // Each call places its second widget after its first, so the chain must be built front to
        // back: password, team account, domain.
        QWidget::setTabOrder(passwordTextField_, teamAccountTextField_);
        QWidget::setTabOrder(teamAccountTextField_, domainTextField_);
    }
}

void LoginViewController::teamAction()
{
    teamButton_->setHidden(true);
    setTeamAccountHidden(false);
}

// An empty team field leaves the team at its default, so no empty team name is set on the request.
classic_auth::AuthParameter LoginViewController::authParam() const
{
    classic_auth::AuthParameter parameter { usernameTextField_->text(), passwordTextField_->text(), {}, {} };
    if (!teamAccountTextField_->text().isEmpty()) {
        parameter.team = teamAccountTextField_->text();
    }
    return parameter;
}

void LoginViewController::authenticateAction()
{
    if (!services_) {
        return;
    }
    // Taken once before the request, so the delegate later receives the values that were sent and
    // not whatever the fields hold by then.
    const classic_auth::AuthParameter parameter = authParam();
    setAuthState(AuthState::begin);
    // The answer may arrive after the controller is gone; the guarded pointer is then null and the
    // handler stops.
    const QPointer<LoginViewController> weakSelf(this);
    // If this attempt is number 3, Cancel raises the counter to 4 and the answer still carrying 3
    // no longer matches.
    const int attempt = ++attempt_;
    Authenticator(services_->client)
        .authenticate(parameter, [weakSelf, parameter, attempt](const Result<classic_auth::OAuthCredential, AuthError>& result) {
            LoginViewController* self = weakSelf.data();
            // After Cancel the attempt's answer, a success too, is dropped.
            if (!self || attempt != self->attempt_) {
                return;
            }
            if (const auto* credential = std::get_if<classic_auth::OAuthCredential>(&result)) {
                if (self->delegate_) {
                    self->delegate_->loginViewControllerDidAuthenticate(*self, parameter, *credential);
                }
                // A success leaves the form locked with the indicator running; what follows is up
                // to the delegate.
                return;
            }
            // The form is unlocked before the error is handled, so it can be used again even if
            // the error shows no alert.
            self->setAuthState(AuthState::end);
            self->handleAuthError(std::get<AuthError>(result), parameter);
        });
}

// The payload depends on the kind: it goes to the delegate when a one-time token is required, and
// is the alert text when two-step verification must be set up. There is no default case, so a
// newly added kind would pass through without any reaction.
void LoginViewController::handleAuthError(const AuthError& error, const classic_auth::AuthParameter& authParam)
{
    switch (error.kind) {
    case AuthError::Kind::onetimeTokenRequired:
        if (delegate_) {
            delegate_->showTwoStepVerificationVC(authParam, error.payload);
        }
        return;
    case AuthError::Kind::setupTwoStepVerification:
        showTwoStepSetupAlert(error.payload);
        return;
    case AuthError::Kind::cancel:
        // The user ended the request, so there is nothing to show.
        return;
    case AuthError::Kind::overlappedEmail:
        showOverlappedEmailAlert(error.message());
        return;
    case AuthError::Kind::unkwown:
    case AuthError::Kind::invalidOnetimeToken:
    case AuthError::Kind::invalidResourceOwner:
        TESSRA_LOG_ERROR(componentLogger(QStringLiteral("LoginViewController")), "handleAuthError(_:authParam:)",
            error.message());
        showCriticalSheet(error.message());
        return;
    }
}

// Without a window the call ends at once and the follow-up does not run either, so it must not
// carry work that has to happen.
void LoginViewController::showCriticalSheet(const QString& message, std::function<void()> then)
{
    QWidget* const window = viewWindow();
    if (!window) {
        return;
    }
    classic_controls::beginSheetOnMainQueue(
        classic_controls::standardAlertMessage(message, appkit::AlertStyle::Critical), *window,
        [then = std::move(then)](int) {
            // Calling an empty std::function throws, and callers may leave the follow-up out.
            if (then) {
                then();
            }
        });
}

void LoginViewController::showTwoStepSetupAlert(const QString& message)
{
    showCriticalSheet(message);
}

// The address alone does not settle the account, so once the alert is closed the team field is
// revealed and focused for the user to fill in.
void LoginViewController::showOverlappedEmailAlert(const QString& message)
{
    if (!viewWindow()) {
        return;
    }
    TESSRA_LOG_ERROR(componentLogger(QStringLiteral("LoginViewController")), "showOverlappedEmailAlert(with:)", message);
    // The sheet is answered later, possibly after the controller has been destroyed.
    const QPointer<LoginViewController> weakSelf(this);
    showCriticalSheet(message, [weakSelf] {
        if (LoginViewController* self = weakSelf.data()) {
            self->setTeamAccountHidden(false);
            self->teamAccountTextField_->setFocus(Qt::OtherFocusReason);
        }
    });
}

void LoginViewController::cancelAction()
{
    // Raised before the tasks are cancelled, so an answer delivered from within cancelAuthTasks is
    // already outdated and shows no error.
    ++attempt_;
    setAuthState(AuthState::end);
    if (services_) {
        services_->client.cancelAuthTasks();
    }
    if (delegate_) {
        delegate_->close();
    }
}

// The domain field takes precedence and the default domain stands in when it is empty. If both are
// empty, or the text does not form a valid URL, nothing is opened.
void LoginViewController::forgotPasswordAction()
{
    QString host = domainTextField_->text();
    if (host.isEmpty() && services_) {
        host = services_->defaultDomain;
    }
    const QUrl url(QStringLiteral("https://") + host + QStringLiteral("/users/password/new"), QUrl::StrictMode);
    if (host.isEmpty() || !url.isValid() || url.host().isEmpty()) {
        return;
    }
    system::urlOpener().open(url);
}

} // namespace tessra::authenticator
