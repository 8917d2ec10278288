/*
 * Asks for the one-time token that completes a sign-in and can request a new token. It keeps the
 * login data from the first step and repeats the backend call, with the token to sign in or
 * without it to have one issued. While a request runs the inputs are locked; afterwards the token
 * text decides which button is available. Sign-in, token request and cancel share one attempt
 * number, so only the latest of them can still affect the form.
 */
#include "tessra/authenticator/TwoStepVerificationViewController.h"

#include "tessra/authenticator/Authenticator.h"
#include "tessra/authenticator/LocalizedStrings.h"
#include "tessra/authenticator/Logger.h"
#include "tessra/authenticator/StoryboardIdentifiers.h"

#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/classic_controls/AlertAdditions.h>
#include <tessra/classic_util/StringOperations.h>

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessra::authenticator {

namespace texts = LocalizedStrings;

namespace {

logging::Logger twoStepLogger()
{
    return componentLogger(QStringLiteral("TwoStepVerificationVC"));
}

} // namespace

std::unique_ptr<TwoStepVerificationViewController> TwoStepVerificationViewController::instantiate(
    AuthenticatorServices& services, const QString& hostname, const classic_auth::AuthParameter& authParam,
    const QString& tokenType)
{
    // The layout must be registered before the registry is asked for it.
    registerAuthenticatorLayout();
    auto view = appkit::LayoutRegistry::shared().instantiateViewController<TwoStepVerificationViewController>(
        StoryboardIdentifiers::authenticate(), layoutIdentifier);
    // The services are held by address and must outlive the controller, whereas the login data and
    // token type are stored in members.
    view->services_ = &services;
    view->hostname_ = hostname;
    view->authParam_ = authParam;
    // Must be set before viewDidLoad, which uses it to decide whether the publish button appears.
    view->tokenType_ = tokenType;
    return view;
}

TwoStepVerificationViewController::TwoStepVerificationViewController() = default;
TwoStepVerificationViewController::~TwoStepVerificationViewController() = default;

// Creates the widgets as children of the returned view, which owns them. Texts and starting states
// follow in viewDidLoad.
std::unique_ptr<QWidget> TwoStepVerificationViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    headerLabel_ = new QLabel(view.get());
    headerLabel_->setObjectName(QStringLiteral("headerLabel"));
    onetimeTokenLabel_ = new QLabel(view.get());
    onetimeTokenLabel_->setObjectName(QStringLiteral("onetimeTokenLabel"));
    onetimeTokenLabel_->setWordWrap(true);
    onetimeTokenTextField_ = new BasicTextField(view.get());
    onetimeTokenTextField_->setObjectName(QStringLiteral("onetimeTokenTextField"));
    progressIndicator_ = new classic_auth_views::ProgressIndicator(view.get());
    progressIndicator_->setObjectName(QStringLiteral("progressIndicator"));
    publishOnetimeTokenButton_ = new QPushButton(view.get());
    publishOnetimeTokenButton_->setObjectName(QStringLiteral("publishOnetimeTokenButton"));
    cancelButton_ = new QPushButton(view.get());
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    authenticateButton_ = new QPushButton(view.get());
    authenticateButton_->setObjectName(QStringLiteral("authenticateButton"));
    authenticateButton_->setDefault(true);

    layout->addWidget(headerLabel_);
    layout->addWidget(onetimeTokenLabel_);
    layout->addWidget(onetimeTokenTextField_);
    layout->addWidget(progressIndicator_);
    layout->addWidget(publishOnetimeTokenButton_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    buttons->addWidget(authenticateButton_);
    layout->addLayout(buttons);

    connect(authenticateButton_, &QPushButton::clicked, this, &TwoStepVerificationViewController::authenticateAction);
    connect(publishOnetimeTokenButton_, &QPushButton::clicked, this,
        &TwoStepVerificationViewController::publishOnetimeTokenAction);
    connect(cancelButton_, &QPushButton::clicked, this, &TwoStepVerificationViewController::cancelAction);
    // The signal is not emitted for setText or clear, so controlTextDidChange can shorten the text
    // without calling itself again.
    connect(onetimeTokenTextField_, &QLineEdit::textEdited, this,
        &TwoStepVerificationViewController::controlTextDidChange);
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
    progressIndicator_->setDisplayedWhenStopped(false);
    // No token has been entered yet, so there is nothing to send.
    authenticateButton_->setEnabled(false);
    // With a token of the type totpTokenType the user is offered no button to request one.
    publishOnetimeTokenButton_->setHidden(tokenType_ == totpTokenType);
}

// Begin leaves only the cancel button usable. Any other state restores the form from the text in
// the token field, so clearing the field beforehand changes the outcome.
void TwoStepVerificationViewController::setAuthState(AuthState state)
{
    authState_ = state;
    if (state == AuthState::begin) {
        progressIndicator_->startAnimation();
        authenticateButton_->setEnabled(false);
        cancelButton_->setEnabled(true);
        onetimeTokenTextField_->setEnabled(false);
        publishOnetimeTokenButton_->setEnabled(false);
        return;
    }
    progressIndicator_->stopAnimation();
    onetimeTokenTextField_->setEnabled(true);
    authenticateButton_->setEnabled(!onetimeTokenTextField_->text().isEmpty());
    // Exactly one of the two buttons is enabled here: after a refused token the text is still
    // there and it can be sent again, while after a token request the field is empty and another
    // one can be requested.
    publishOnetimeTokenButton_->setEnabled(!authenticateButton_->isEnabled());
    cancelButton_->setEnabled(true);
}

// Enables sign-in at exactly tokenLength characters and cuts longer input, such as pasted text,
// down to that length. With only part of a token entered, both sign-in and publish are disabled.
void TwoStepVerificationViewController::controlTextDidChange()
{
    // Characters as the user sees them: an emoji or a combined letter is one.
    const QStringList characters = classic_util::composedCharacterSequences(onetimeTokenTextField_->text());
    if (characters.size() == tokenLength) {
        authenticateButton_->setEnabled(true);
    } else {
        authenticateButton_->setEnabled(false);
        if (characters.size() > tokenLength) {
            // Joining whole composed characters keeps the cut from splitting an emoji or a
            // combined letter, which counting QChar units could do.
            onetimeTokenTextField_->setText(characters.mid(0, tokenLength).join(QString()));
            authenticateButton_->setEnabled(true);
        }
    }
    // Reads the field again because the text may just have been shortened.
    publishOnetimeTokenButton_->setEnabled(onetimeTokenTextField_->text().isEmpty());
}

// Dereferences authParam_ without a check, so callers must first make sure it is set. The token is
// left empty for authenticateAction to fill in.
classic_auth::AuthParameter TwoStepVerificationViewController::callParameter() const
{
    // The team given at login goes along: an e-mail address shared by several
    // accounts signs in to none without it.
    return { authParam_->username, authParam_->password, authParam_->team, {} };
}

void TwoStepVerificationViewController::authenticateAction()
{
    TESSRA_LOG_INFO(twoStepLogger(), "authenticateAction(_:)", QStringLiteral("[TwoStepVerificationVC] authenticateAction"));
    if (!services_ || !authParam_) {
        return;
    }
    classic_auth::AuthParameter parameter = callParameter();
    parameter.onetimeToken = onetimeTokenTextField_->text();
    setAuthState(AuthState::begin);
    const QPointer<TwoStepVerificationViewController> weakSelf(this);
    // The number is shared with the token request and cancel. If this attempt is 5 and Cancel
    // makes it 6, the answer carrying 5 is dropped.
    const int attempt = ++attempt_;
    Authenticator(services_->client)
        .authenticate(parameter, [weakSelf, parameter, attempt](const Result<classic_auth::OAuthCredential, AuthError>& result) {
            TwoStepVerificationViewController* self = weakSelf.data();
            if (!self || attempt != self->attempt_) {
                return;
            }
            // Runs for success and failure alike, and before the delegate is called, so the
            // controller is not touched after the delegate has taken over.
            self->setAuthState(AuthState::end);
            if (const auto* credential = std::get_if<classic_auth::OAuthCredential>(&result)) {
                if (self->delegate_) {
                    // The delegate receives the parameter with the token included, exactly as it
                    // was sent.
                    self->delegate_->twoStepVerificationViewControllerDidAuthenticate(*self, parameter, *credential);
                }
                return;
            }
            self->handleAuthError(std::get<AuthError>(result));
        });
}

// A cancellation is logged but shows no alert. Every other kind gets the same critical sheet, or
// just the log entry when the view has no window.
void TwoStepVerificationViewController::handleAuthError(const AuthError& error)
{
    TESSRA_LOG_ERROR(twoStepLogger(), "handleAuthError(_:)",
        QStringLiteral("[TwoStepVerificationVC] handleAuthError: ") + error.message());
    if (error.kind == AuthError::Kind::cancel) {
        return;
    }
    if (QWidget* window = viewWindow()) {
        classic_controls::beginSheetOnMainQueue(
            classic_controls::standardAlertMessage(error.message(), appkit::AlertStyle::Critical), *window);
    }
}

// Sends name, password and team without a token. The backend's demand for a token is the expected
// reply, which publishOnetimeToken turns into a success.
void TwoStepVerificationViewController::publishOnetimeTokenAction()
{
    TESSRA_LOG_INFO(twoStepLogger(), "publishOnetimeTokenAction(_:)",
        QStringLiteral("[TwoStepVerificationVC] publishOnetimeTokenAction"));
    if (!services_ || !authParam_) {
        return;
    }
    const classic_auth::AuthParameter parameter = callParameter();
    setAuthState(AuthState::begin);
    // The old token is removed before the answer arrives, so setAuthState then finds an empty
    // field, disables sign-in and enables publishing again.
    onetimeTokenTextField_->clear();
    const QPointer<TwoStepVerificationViewController> weakSelf(this);
    const int attempt = ++attempt_;
    Authenticator(services_->client)
        .publishOnetimeToken(parameter, [weakSelf, attempt](const Result<std::monostate, PublishOnetimeTokenError>& result) {
            TwoStepVerificationViewController* self = weakSelf.data();
            if (!self || attempt != self->attempt_) {
                return;
            }
            self->setAuthState(AuthState::end);
            // Success and cancellation need nothing beyond the restored form. A real failure is
            // only logged, and its message is empty when the backend returned a credential.
            if (const auto* error = std::get_if<PublishOnetimeTokenError>(&result);
                error && error->kind == PublishOnetimeTokenError::Kind::alert) {
                TESSRA_LOG_ERROR(twoStepLogger(), "publishOnetimeTokenAction(_:)",
                    QStringLiteral("[TwoStepVerificationVC] ") + error->message);
            }
        });
}

void TwoStepVerificationViewController::cancelAction()
{
    TESSRA_LOG_INFO(twoStepLogger(), "cancelAction(_:)", QStringLiteral("[TwoStepVerificationVC] cancelAction"));
    // Comes before cancelAuthTasks so that the answer of the cancelled request is ignored, even if
    // it is delivered during that call.
    ++attempt_;
    if (services_) {
        services_->client.cancelAuthTasks();
    }
    if (delegate_) {
        // Called last, so no member is used after the delegate has closed the view.
        delegate_->close();
    }
}

} // namespace tessra::authenticator
