#include "tessra/classic_auth_views/LoginViewController.h"

#include "tessra/classic_auth_views/AuthenticateLayout.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/classic_controls/AlertAdditions.h>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

namespace tessra::classic_auth_views {

using classic_auth::AuthParameter;
using classic_auth::OAuthCredential;

std::unique_ptr<LoginViewController> LoginViewController::instantiate(
    std::shared_ptr<const SignInScreenServices> services, const QString& hostname)
{
    registerSignInScreens();
    auto view = appkit::LayoutRegistry::shared().instantiateViewController<LoginViewController>(
        authenticateLayoutName, layoutIdentifier);
    view->services_ = std::move(services);
    view->context_ = Context { hostname };
    return view;
}

std::unique_ptr<LoginViewController> LoginViewController::instantiate(SignInServices& services, const QString& hostname)
{
    return instantiate(std::make_shared<const SignInScreenServices>(services.signInScreens()), hostname);
}

LoginViewController::LoginViewController() = default;
LoginViewController::~LoginViewController() = default;

std::unique_ptr<QWidget> LoginViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());

    domainTextField_ = services_->textField(view.get(), false);
    domainTextField_->setObjectName(QStringLiteral("domainTextField"));
    usernameTextField_ = services_->textField(view.get(), false);
    usernameTextField_->setObjectName(QStringLiteral("usernameTextField"));
    passwordTextField_ = services_->textField(view.get(), true);
    passwordTextField_->setObjectName(QStringLiteral("passwordTextField"));
    teamAccountTextField_ = services_->textField(view.get(), false);
    teamAccountTextField_->setObjectName(QStringLiteral("teamAccountTextField"));
    teamAccountTextField_->setHidden(true);
    layout->addWidget(domainTextField_);
    layout->addWidget(usernameTextField_);
    layout->addWidget(passwordTextField_);
    layout->addWidget(teamAccountTextField_);

    teamButton_ = new QPushButton(view.get());
    teamButton_->setObjectName(QStringLiteral("teamButton"));
    teamButton_->setFlat(true);
    forgotPasswordButton_ = new QPushButton(view.get());
    forgotPasswordButton_->setObjectName(QStringLiteral("forgotPasswordButton"));
    forgotPasswordButton_->setFlat(true);
    auto* links = new QHBoxLayout;
    links->addWidget(teamButton_);
    links->addStretch();
    links->addWidget(forgotPasswordButton_);
    layout->addLayout(links);

    progressIndicator_ = new ProgressIndicator(view.get());
    progressIndicator_->setObjectName(QStringLiteral("progressIndicator"));
    progressIndicator_->setDisplayedWhenStopped(false);
    layout->addWidget(progressIndicator_);

    cancelButton_ = new QPushButton(view.get());
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    authenticateButton_ = new QPushButton(view.get());
    authenticateButton_->setObjectName(QStringLiteral("authenticateButton"));
    authenticateButton_->setDefault(true);
    authenticateButton_->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    buttons->addWidget(authenticateButton_);
    layout->addLayout(buttons);

    signupStackView_ = new QWidget(view.get());
    signupStackView_->setObjectName(QStringLiteral("signupStackView"));
    auto* signup = new QHBoxLayout(signupStackView_);
    signup->setContentsMargins(0, 0, 0, 0);
    // The table of texts has no entry for the sign-up control; its label is the layout's own.
    signupButton_ = new QPushButton(QStringLiteral("Sign up"), signupStackView_);
    signupButton_->setObjectName(QStringLiteral("signupButton"));
    signupButton_->setFlat(true);
    signup->addStretch();
    signup->addWidget(signupButton_);
    layout->addWidget(signupStackView_);

    // The password field leads back to the server field.
    QWidget::setTabOrder(domainTextField_, usernameTextField_);
    QWidget::setTabOrder(usernameTextField_, passwordTextField_);

    connect(cancelButton_, &QPushButton::clicked, this, &LoginViewController::cancelAction);
    connect(authenticateButton_, &QPushButton::clicked, this, &LoginViewController::authenticateAction);
    connect(teamButton_, &QPushButton::clicked, this, &LoginViewController::teamAction);
    connect(forgotPasswordButton_, &QPushButton::clicked, this, &LoginViewController::forgotPasswordAction);
    connect(signupButton_, &QPushButton::clicked, this, &LoginViewController::signupAction);
    // Return in the password field signs in, as the Log-In button does while it may.
    connect(passwordTextField_, &QLineEdit::returnPressed, this, [this] {
        if (authenticateButton_->isEnabled() && authenticateButton_->isVisible()) {
            authenticateButton_->click();
        }
    });
    return view;
}

void LoginViewController::viewDidLoad()
{
    const SignInTexts& texts = services_->texts;
    cancelButton_->setText(texts.cancel);
    authenticateButton_->setText(texts.loginButtonAuthenticate);
    teamButton_->setText(texts.loginButtonTeam);
    forgotPasswordButton_->setText(texts.loginButtonForgotPassword);
    usernameTextField_->setPlaceholderText(texts.usernamePlaceholder);
    passwordTextField_->setPlaceholderText(texts.passwordPlaceholder);
    teamAccountTextField_->setPlaceholderText(texts.teamAccountPlaceholder);

    textFields_ = { domainTextField_, usernameTextField_, passwordTextField_, teamAccountTextField_ };

    signupStackView_->setHidden(!services_->login.showsSignUp);

    const bool editable = services_->login.hostEditable;
    domainTextField_->setEnabled(editable);
    domainTextField_->setReadOnly(!editable);
    domainTextField_->setText(context_.hostname);
    fillStoredLogin();

    // User edits of any field re-evaluate the sign-in button; programmatic
    // changes do not, as with the platform's text-did-change notification.
    for (const QPointer<QLineEdit>& field : textFields_) {
        connect(field, &QLineEdit::textEdited, this, &LoginViewController::validateInput);
    }
}

void LoginViewController::fillStoredLogin()
{
    const classic_auth::UserSecretStore* const store = services_->login.storedLogin;
    if (!store) {
        return;
    }
    if (const std::optional<classic_auth::UserSecretInfo> stored = store->get()) {
        if (!stored->login.isEmpty()) {
            usernameTextField_->setText(stored->login);
        }
        if (!stored->password.isEmpty()) {
            passwordTextField_->setText(stored->password);
        }
        authenticateButton_->setEnabled(true);
    } else if (const std::optional<QString> login = store->storedLogin(); login && !login->isEmpty()) {
        usernameTextField_->setText(*login);
    }
}

void LoginViewController::validateInput()
{
    // The texts are tested untrimmed, so a single space counts as input. With a user name and no
    // password the button is off; the first character of the password turns it on, and deleting
    // that character turns it off again.
    authenticateButton_->setEnabled(!usernameTextField_->text().isEmpty() && !passwordTextField_->text().isEmpty());
}

void LoginViewController::setAuthState(AuthState state)
{
    authState_ = state;
    updateControls();
}

void LoginViewController::updateControls()
{
    // The cancel button is touched in neither branch, so a running attempt can be cancelled at any
    // time.
    if (authState_ == AuthState::begin) {
        authenticateButton_->setEnabled(false);
        teamButton_->setEnabled(false);
        progressIndicator_->startAnimation();
        for (const QPointer<QLineEdit>& field : textFields_) {
            // Qt hands the focus to another widget when the focused one is disabled. Clearing it
            // first keeps it from wandering through fields that are about to be locked in turn.
            if (field->hasFocus()) {
                field->clearFocus();
            }
            field->setEnabled(false);
        }
    } else {
        authenticateButton_->setEnabled(true);
        teamButton_->setEnabled(true);
        progressIndicator_->stopAnimation();
        for (const QPointer<QLineEdit>& field : textFields_) {
            field->setEnabled(true);
        }
    }
}

void LoginViewController::authenticateAction()
{
    TESSRA_LOG_INFO(
        services_->logger, "authenticateAction(_:)", QStringLiteral("[LoginViewController] authenticateAction"));
    authenticate();
}

void LoginViewController::showInvalidHostAlert()
{
    if (QWidget* window = viewWindow()) {
        classic_controls::beginSheetOnMainQueue(
            classic_controls::standardAlertMessage(
                services_->texts.invalidHostDomainName, appkit::AlertStyle::Critical),
            *window);
    }
}

void LoginViewController::authenticate()
{
    TESSRA_LOG_INFO(services_->logger, "authenticate()", QStringLiteral("[LoginViewController] authenticate"));
    const auto& resolveHostname = services_->login.resolveHostname;
    std::optional<QString> hostname;
    if (resolveHostname) {
        const QString serverText = domainTextField_->text();
        hostname = resolveHostname(serverText);
        if (!hostname) {
            TESSRA_LOG_ERROR(services_->logger, "authenticate()",
                QStringLiteral("[LoginViewController] invalid host name: ") + serverText);
            showInvalidHostAlert();
            return;
        }
    }
    setAuthState(AuthState::begin);

    if (hostname && delegate_ && !delegate_->loginViewControllerWillAuthenticate(*this, *hostname)) {
        // The application stayed on its previous host: the password must not go there.
        setAuthState(AuthState::end);
        showInvalidHostAlert();
        return;
    }

    const AuthParameter parameter = makeAuthParameter();
    const QPointer<LoginViewController> weakSelf(this);
    const quint64 attempt = ++attempt_;
    services_->calls.authenticate(parameter, [weakSelf, parameter, attempt](const SignInResult& result) {
        LoginViewController* self = weakSelf.data();
        if (!self) {
            return;
        }
        const auto* error = std::get_if<SignInFailure>(&result);
        if (self->attempt_ != attempt) {
            // Cancelled by the user: a late answer, even a success, changes nothing.
            if (error) {
                self->logAuthError(*error);
            }
            return;
        }
        if (error) {
            self->setAuthState(AuthState::end);
            self->handleAuthError(*error, parameter);
            return;
        }
        // Stays busy: the window controller replaces the view.
        if (self->delegate_) {
            self->delegate_->loginViewControllerDidAuthenticate(*self, parameter, std::get<OAuthCredential>(result));
        }
    });
}

AuthParameter LoginViewController::makeAuthParameter() const
{
    AuthParameter parameter { usernameTextField_->text(), passwordTextField_->text(), std::nullopt, std::nullopt };
    // An empty field is passed on as no team at all, not as an empty name.
    if (!teamAccountTextField_->text().isEmpty()) {
        parameter.team = teamAccountTextField_->text();
    }
    return parameter;
}

void LoginViewController::logAuthError(const SignInFailure& failure)
{
    TESSRA_LOG_ERROR(services_->logger, "handleAuthError(_:authParam:)",
        QStringLiteral("[LoginViewController] handleAuthError: ") + failure.text);
}

void LoginViewController::handleAuthError(const SignInFailure& failure, const AuthParameter& parameter)
{
    logAuthError(failure);
    QWidget* const window = viewWindow();
    switch (failure.kind) {
    case SignInFailure::Kind::onetimeTokenRequired:
        if (delegate_) {
            delegate_->loginViewControllerRequireOnetimeToken(*this, parameter, failure.payload);
        }
        return;
    case SignInFailure::Kind::setupTwoStepVerification:
        showTwoStepSetUpAlert(failure.payload);
        return;
    case SignInFailure::Kind::cancel:
        return;
    case SignInFailure::Kind::overlappedEmail:
        if (window) {
            const QPointer<LoginViewController> weakSelf(this);
            classic_controls::beginSheetOnMainQueue(
                classic_controls::standardAlertMessage(failure.text, appkit::AlertStyle::Critical), *window,
                [weakSelf](int) {
                    if (LoginViewController* self = weakSelf.data()) {
                        self->showTeamAccountField();
                        self->teamAccountTextField_->setFocus(Qt::OtherFocusReason);
                    }
                });
        }
        return;
    case SignInFailure::Kind::other:
        TESSRA_LOG_ERROR(services_->logger, "handleAuthError(_:authParam:)", failure.text);
        if (window) {
            classic_controls::beginSheetOnMainQueue(
                classic_controls::standardAlertMessage(failure.text, appkit::AlertStyle::Critical), *window);
        }
        return;
    }
}

void LoginViewController::showTwoStepSetUpAlert(const QString& message)
{
    QWidget* const window = viewWindow();
    if (!window) {
        return;
    }
    const std::function<void()>& openSetUp = services_->login.openTwoStepSetUp;
    if (!openSetUp) {
        classic_controls::beginSheetOnMainQueue(
            classic_controls::standardAlertMessage(message, appkit::AlertStyle::Critical), *window);
        return;
    }
    appkit::Alert alert;
    alert.messageText = message;
    alert.style = appkit::AlertStyle::Critical;
    alert.buttonTitles = { services_->texts.twoStepVerificationSetup, services_->texts.cancel };
    const QPointer<LoginViewController> weakSelf(this);
    classic_controls::beginSheetOnMainQueue(alert, *window, [weakSelf](int response) {
        if (response == appkit::ModalResponse::FirstButton && weakSelf) {
            weakSelf->services_->login.openTwoStepSetUp();
        }
    });
}

void LoginViewController::cancelAction()
{
    TESSRA_LOG_INFO(services_->logger, "cancelAction(_:)", QStringLiteral("[LoginViewController] cancelAction"));
    cancelAuthenticate();
}

void LoginViewController::cancelAuthenticate()
{
    TESSRA_LOG_INFO(
        services_->logger, "cancelAuthenticate()", QStringLiteral("[LoginViewController] cancelAuthenticate"));
    ++attempt_;
    setAuthState(AuthState::end);
    services_->calls.cancelAuthTasks();
    if (delegate_) {
        delegate_->loginViewControllerDidCancel(*this);
    }
}

void LoginViewController::teamAction()
{
    TESSRA_LOG_INFO(services_->logger, "teamAction(_:)", QStringLiteral("[LoginViewController] teamAction"));
    teamButton_->setHidden(true);
    showTeamAccountField();
}

void LoginViewController::showTeamAccountField()
{
    // Hidden here as well as in teamAction, because the overlappedEmail path gets here without a
    // click on the button.
    teamButton_->setHidden(true);
    teamAccountTextField_->setHidden(false);
    // Puts the new field between password and server. The order is now server, user name,
    // password, team and back to server.
    QWidget::setTabOrder(passwordTextField_, teamAccountTextField_);
    QWidget::setTabOrder(teamAccountTextField_, domainTextField_);
}

void LoginViewController::forgotPasswordAction()
{
    TESSRA_LOG_INFO(
        services_->logger, "forgotPasswordAction(_:)", QStringLiteral("[LoginViewController] forgotPasswordAction"));
    openServicePage(QStringLiteral("/users/password/new"));
}

void LoginViewController::signupAction()
{
    TESSRA_LOG_INFO(services_->logger, "signupAction(_:)", QStringLiteral("[LoginViewController] signupAction"));
    openServicePage(QStringLiteral("/users/sign_up"));
}

void LoginViewController::openServicePage(const QString& path)
{
    QString domain = domainTextField_->text();
    if (domain.isEmpty()) {
        domain = services_->defaultDomain;
    }
    const QUrl url(QStringLiteral("https://") + domain + path, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return;
    }
    services_->openURL(url);
}

} // namespace tessra::classic_auth_views
