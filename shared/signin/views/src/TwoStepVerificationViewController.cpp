/*
 * Runs the second step of a sign-in, where the user types a one-time token or asks for one to be
 * sent. The username, password and team of the first step arrive through instantiate and are
 * combined with the token for a new authentication. Both requests switch the controls with
 * setAuthState, to begin before sending and to end when the answer is handled. A successful
 * sign-in stores the credentials and then tells the delegate. Answers may come after the screen is
 * gone or after a cancel, so the callbacks hold a weak pointer, and sign-in attempts are numbered
 * in attempt_.
 */
#include "tessra/classic_auth_views/TwoStepVerificationViewController.h"

#include "AuthLog.h"
#include "tessra/classic_auth_views/AuthenticateLayout.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/classic_controls/AlertAdditions.h>
#include <tessra/classic_texts/LocalizedStrings.h>

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessra::classic_auth_views {

using classic_auth::AuthError;
using classic_auth::AuthParameter;
using classic_auth::AuthResult;
using classic_auth::OAuthCredential;
using classic_auth::PublishOnetimeTokenError;
namespace texts = classic_texts::LocalizedStrings;

std::unique_ptr<TwoStepVerificationViewController> TwoStepVerificationViewController::instantiate(
    SignInServices& services, const QString& hostname, const std::optional<AuthParameter>& authParam,
    const std::optional<QString>& tokenType)
{
    // The layout has to be registered before the registry is asked for a controller by that
    // layout's name.
    registerAuthenticateLayout();
    auto view = appkit::LayoutRegistry::shared().instantiateViewController<TwoStepVerificationViewController>(
        authenticateLayoutName, layoutIdentifier);
    // Only the address of the services is kept, so they must outlive the controller. These fields
    // are needed before use: viewDidLoad reads tokenType_, and the actions read services_ and
    // authParam_.
    view->services_ = &services;
    view->hostname_ = hostname;
    view->authParam_ = authParam;
    view->tokenType_ = tokenType;
    return view;
}

TwoStepVerificationViewController::TwoStepVerificationViewController() = default;
TwoStepVerificationViewController::~TwoStepVerificationViewController() = default;

// Each widget is created with the view as its parent, so the returned pointer owns them all. The
// member pointers are plain observers and are valid only as long as that view lives.
std::unique_ptr<QWidget> TwoStepVerificationViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    headerLabel_ = new QLabel(view.get());
    headerLabel_->setObjectName(QStringLiteral("headerLabel"));
    onetimeTokenLabel_ = new QLabel(view.get());
    onetimeTokenLabel_->setObjectName(QStringLiteral("onetimeTokenLabel"));
    onetimeTokenTextField_ = new QLineEdit(view.get());
    onetimeTokenTextField_->setObjectName(QStringLiteral("onetimeTokenTextField"));
    publishOnetimeTokenButton_ = new QPushButton(view.get());
    publishOnetimeTokenButton_->setObjectName(QStringLiteral("publishOnetimeTokenButton"));
    publishOnetimeTokenButton_->setFlat(true);
    progressIndicator_ = new ProgressIndicator(view.get());
    progressIndicator_->setObjectName(QStringLiteral("progressIndicator"));
    cancelButton_ = new QPushButton(view.get());
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    authenticateButton_ = new QPushButton(view.get());
    authenticateButton_->setObjectName(QStringLiteral("authenticateButton"));
    authenticateButton_->setDefault(true);

    layout->addWidget(headerLabel_);
    layout->addWidget(onetimeTokenLabel_);
    layout->addWidget(onetimeTokenTextField_);
    layout->addWidget(publishOnetimeTokenButton_);
    layout->addWidget(progressIndicator_);
    // Created without a parent; addLayout below hands it over to the outer layout.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    buttons->addWidget(authenticateButton_);
    layout->addLayout(buttons);

    connect(cancelButton_, &QPushButton::clicked, this, &TwoStepVerificationViewController::cancelAction);
    connect(authenticateButton_, &QPushButton::clicked, this, &TwoStepVerificationViewController::authenticateAction);
    connect(publishOnetimeTokenButton_, &QPushButton::clicked, this,
        &TwoStepVerificationViewController::publishOnetimeTokenAction);
    return view;
}

void TwoStepVerificationViewController::viewDidLoad()
{
    headerLabel_->setText(texts::twoFactorAuthTitle());
    authenticateButton_->setText(texts::twoFactorAuthButtonAuthenticate());
    cancelButton_->setText(texts::twoFactorAuthButtonCancel());
    onetimeTokenLabel_->setText(texts::twoFactorAuthLabelDescrption());
    onetimeTokenTextField_->setPlaceholderText(texts::twoFactorAuthTextfieldPlaceholder());
    publishOnetimeTokenButton_->setText(texts::twoFactorAuthButtonPublish());

    // Also hides the bar at once, since nothing is running yet.
    progressIndicator_->setDisplayedWhenStopped(false);
    authenticateButton_->setEnabled(false);
    // Hidden only for the one type that equals totpTokenType. Without a token type the comparison
    // is false and the button stays visible.
    publishOnetimeTokenButton_->setHidden(tokenType_ == totpTokenType);

    // User edits only, as with the platform's text-did-change notification:
    // emptying the field from code does not apply the rule.
    connect(
        onetimeTokenTextField_, &QLineEdit::textEdited, this, &TwoStepVerificationViewController::applyTokenFieldRule);
}

// Keeps at most tokenLength characters and sets both buttons from what is left. After a paste two
// characters too long, the field is cut to its first tokenLength characters, authenticating is
// allowed and publishing is not. With one character too few, both buttons are off; with an empty
// field only publishing is on.
void TwoStepVerificationViewController::applyTokenFieldRule()
{
    const QString text = onetimeTokenTextField_->text();
    if (text.size() > tokenLength) {
        // setText does not emit textEdited, so this does not call the rule again.
        onetimeTokenTextField_->setText(text.left(tokenLength));
    }
    // Uses the text from before the cut, which gives the same answer: a longer text is cut to
    // exactly tokenLength.
    authenticateButton_->setEnabled(text.size() >= tokenLength);
    publishOnetimeTokenButton_->setEnabled(onetimeTokenTextField_->text().isEmpty());
}

void TwoStepVerificationViewController::setAuthState(AuthState state)
{
    authState_ = state;
    if (state == AuthState::begin) {
        progressIndicator_->startAnimation();
        // With the field and both request buttons off, no second request can be started from the
        // screen while one is pending.
        authenticateButton_->setEnabled(false);
        onetimeTokenTextField_->setEnabled(false);
    } else {
        progressIndicator_->stopAnimation();
        authenticateButton_->setEnabled(!onetimeTokenTextField_->text().isEmpty());
        onetimeTokenTextField_->setEnabled(true);
    }
    // Stays on in both states, so that a pending request can be given up.
    cancelButton_->setEnabled(true);
    // Reads the state just given to authenticateButton_, so it has to come after the branches
    // above. At the end exactly one of the two is on: publishing for an empty field,
    // authenticating for a filled one. At the beginning both are off.
    publishOnetimeTokenButton_->setEnabled(!authenticateButton_->isEnabled() && state == AuthState::end);
}

std::optional<AuthParameter> TwoStepVerificationViewController::makeParameter() const
{
    if (!authParam_) {
        TESSRA_LOG_ERROR(signInLogger(), "makeParameter()",
            QStringLiteral("[TwoStepVerificationVC] Failed to construct a auth parameter."));
        return std::nullopt;
    }
    // A fresh parameter: the password sign-in's own is never sent again as it is.
    AuthParameter parameter { authParam_->username, authParam_->password, std::nullopt, std::nullopt };
    parameter.team = authParam_->team;
    return parameter;
}

void TwoStepVerificationViewController::authenticateAction()
{
    TESSRA_LOG_INFO(
        signInLogger(), "authenticateAction(_:)", QStringLiteral("[TwoStepVerificationVC] authenticateAction"));
    std::optional<AuthParameter> parameter = makeParameter();
    // Leaves before setAuthState(begin), because no answer would come to switch the controls back.
    if (!parameter) {
        return;
    }
    parameter->onetimeToken = onetimeTokenTextField_->text();
    setAuthState(AuthState::begin);

    // Becomes null when the controller is destroyed, so a late answer finds nothing to act on
    // instead of a dangling pointer.
    const QPointer<TwoStepVerificationViewController> weakSelf(this);
    const AuthParameter sent = *parameter;
    // The callback keeps its own number by value. If this attempt is 1 and the user cancels,
    // attempt_ becomes 2, and the answer to 1 no longer matches and is dropped.
    const quint64 attempt = ++attempt_;
    services_->authenticator.authenticate(sent, [weakSelf, sent, attempt](const AuthResult& result) {
        TwoStepVerificationViewController* self = weakSelf.data();
        if (!self) {
            return;
        }
        if (self->attempt_ != attempt) {
            // Cancelled by the user: a late success stores nothing.
            if (const auto* error = std::get_if<AuthError>(&result)) {
                TESSRA_LOG_ERROR(signInLogger(), "handleAuthError(_:)",
                    QStringLiteral("[TwoStepVerificationVC] handleAuthError: ") + error->description());
            }
            return;
        }
        // Comes before the error is handled, so the field is usable again by the time an alert is
        // dismissed.
        self->setAuthState(AuthState::end);
        if (const auto* error = std::get_if<AuthError>(&result)) {
            self->handleAuthError(*error);
            return;
        }
        const OAuthCredential& credential = std::get<OAuthCredential>(result);
        // Reached only on success, so a refused password is never stored here. It saves the values
        // that were sent, not the present state of the screen.
        self->services_->userSecrets.save(sent.username, sent.password);
        self->services_->shell.saveMigrationFile();
        // Told last, when the secrets and the migration file have been dealt with. Nothing after
        // this touches self, so the delegate may let go of the controller.
        if (self->delegate_) {
            self->delegate_->twoStepVerificationViewControllerDidAuthenticate(
                *self, classic_auth::AuthenticateContext { self->hostname_, sent, credential });
        }
    });
}

void TwoStepVerificationViewController::publishOnetimeTokenAction()
{
    TESSRA_LOG_INFO(signInLogger(), "publishOnetimeTokenAction(_:)",
        QStringLiteral("[TwoStepVerificationVC] publishOnetimeTokenAction"));
    const std::optional<AuthParameter> parameter = makeParameter();
    if (!parameter) {
        return;
    }
    setAuthState(AuthState::begin);
    // An old token is of no use once a new one is asked for. The empty field also makes
    // setAuthState(end) turn publishing on again and leave authenticating off until the user
    // types.
    onetimeTokenTextField_->clear();

    const QPointer<TwoStepVerificationViewController> weakSelf(this);
    services_->authenticator.publishOnetimeToken(
        *parameter, [weakSelf](const std::optional<PublishOnetimeTokenError>& error) {
            TwoStepVerificationViewController* self = weakSelf.data();
            if (!self) {
                return;
            }
            // Done for success and failure alike, or the field would stay locked after a failed
            // request.
            self->setAuthState(AuthState::end);
            if (error && error->kind == PublishOnetimeTokenError::Kind::alert) {
                TESSRA_LOG_ERROR(signInLogger(), "publishOnetimeTokenAction(_:)",
                    QStringLiteral("[TwoStepVerificationVC] ") + error->message);
            }
        });
}

void TwoStepVerificationViewController::cancelAction()
{
    TESSRA_LOG_INFO(signInLogger(), "cancelAction(_:)", QStringLiteral("[TwoStepVerificationVC] cancelAction"));
    // Raised before the tasks are cancelled, so that even a callback run from inside
    // cancelAuthTasks already counts as outdated and neither shows an alert nor stores anything.
    ++attempt_;
    services_->client.cancelAuthTasks();
    if (delegate_) {
        delegate_->twoStepVerificationViewControllerDidCancel(*this);
    }
}

void TwoStepVerificationViewController::handleAuthError(const AuthError& error)
{
    TESSRA_LOG_ERROR(signInLogger(), "handleAuthError(_:)",
        QStringLiteral("[TwoStepVerificationVC] handleAuthError: ") + error.description());
    // The user's own cancel is logged but needs no alert.
    if (error.kind() == AuthError::Kind::cancel) {
        return;
    }
    // A sheet needs a window to hang on; when the view is in none, the log entry above is the only
    // trace.
    if (QWidget* window = viewWindow()) {
        classic_controls::beginSheetOnMainQueue(
            classic_controls::standardAlertMessage(error.description(), appkit::AlertStyle::Critical), *window);
    }
}

} // namespace tessra::classic_auth_views
