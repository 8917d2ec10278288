#include "tessra/classic_auth_views/TwoStepVerificationViewController.h"

#include "tessra/classic_auth_views/AuthenticateLayout.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/classic_controls/AlertAdditions.h>
#include <tessra/classic_util/StringOperations.h>

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessra::classic_auth_views {

using classic_auth::AuthParameter;
using classic_auth::OAuthCredential;
using classic_auth::PublishOnetimeTokenError;

std::unique_ptr<TwoStepVerificationViewController> TwoStepVerificationViewController::instantiate(
    std::shared_ptr<const SignInScreenServices> services, const QString& hostname,
    const std::optional<AuthParameter>& authParam, const std::optional<QString>& tokenType)
{
    registerSignInScreens();
    auto view = appkit::LayoutRegistry::shared().instantiateViewController<TwoStepVerificationViewController>(
        authenticateLayoutName, layoutIdentifier);
    view->services_ = std::move(services);
    view->hostname_ = hostname;
    view->authParam_ = authParam;
    view->tokenType_ = tokenType;
    return view;
}

std::unique_ptr<TwoStepVerificationViewController> TwoStepVerificationViewController::instantiate(
    SignInServices& services, const QString& hostname, const std::optional<AuthParameter>& authParam,
    const std::optional<QString>& tokenType)
{
    return instantiate(
        std::make_shared<const SignInScreenServices>(services.signInScreens()), hostname, authParam, tokenType);
}

TwoStepVerificationViewController::TwoStepVerificationViewController() = default;
TwoStepVerificationViewController::~TwoStepVerificationViewController() = default;

std::unique_ptr<QWidget> TwoStepVerificationViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    headerLabel_ = new QLabel(view.get());
    headerLabel_->setObjectName(QStringLiteral("headerLabel"));
    onetimeTokenLabel_ = new QLabel(view.get());
    onetimeTokenLabel_->setObjectName(QStringLiteral("onetimeTokenLabel"));
    onetimeTokenLabel_->setWordWrap(true);
    onetimeTokenTextField_ = services_->textField(view.get(), false);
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
    const SignInTexts& texts = services_->texts;
    headerLabel_->setText(texts.twoFactorTitle);
    authenticateButton_->setText(texts.twoFactorAuthenticate);
    cancelButton_->setText(texts.twoFactorCancel);
    onetimeTokenLabel_->setText(texts.twoFactorDescription);
    onetimeTokenTextField_->setPlaceholderText(texts.twoFactorPlaceholder);
    publishOnetimeTokenButton_->setText(texts.twoFactorPublish);

    progressIndicator_->setDisplayedWhenStopped(false);
    authenticateButton_->setEnabled(false);
    publishOnetimeTokenButton_->setHidden(tokenType_ == totpTokenType);

    // User edits only, as with the platform's text-did-change notification:
    // emptying the field from code does not apply the rule.
    connect(
        onetimeTokenTextField_, &QLineEdit::textEdited, this, &TwoStepVerificationViewController::applyTokenFieldRule);
}

void TwoStepVerificationViewController::applyTokenFieldRule()
{
    // Characters as the user sees them: an emoji or a combined letter is one,
    // and cutting never splits one.
    const QStringList characters = classic_util::composedCharacterSequences(onetimeTokenTextField_->text());
    if (characters.size() > tokenLength) {
        onetimeTokenTextField_->setText(characters.mid(0, tokenLength).join(QString()));
    }
    authenticateButton_->setEnabled(characters.size() >= tokenLength);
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
        TESSRA_LOG_ERROR(services_->logger, "makeParameter()",
            QStringLiteral("[TwoStepVerificationVC] Failed to construct a auth parameter."));
        return std::nullopt;
    }
    // A fresh parameter: the password sign-in's own is never sent again as it
    // is. The team goes along: an e-mail address that several accounts share
    // signs in to none without it.
    return AuthParameter { authParam_->username, authParam_->password, authParam_->team, std::nullopt };
}

void TwoStepVerificationViewController::authenticateAction()
{
    TESSRA_LOG_INFO(
        services_->logger, "authenticateAction(_:)", QStringLiteral("[TwoStepVerificationVC] authenticateAction"));
    std::optional<AuthParameter> parameter = makeParameter();
    if (!parameter) {
        return;
    }
    parameter->onetimeToken = onetimeTokenTextField_->text();
    setAuthState(AuthState::begin);

    const QPointer<TwoStepVerificationViewController> weakSelf(this);
    const AuthParameter sent = *parameter;
    const quint64 attempt = ++attempt_;
    services_->calls.authenticate(sent, [weakSelf, sent, attempt](const SignInResult& result) {
        TwoStepVerificationViewController* self = weakSelf.data();
        if (!self) {
            return;
        }
        const auto* failure = std::get_if<SignInFailure>(&result);
        if (self->attempt_ != attempt) {
            // Cancelled by the user: a late success keeps nothing.
            if (failure) {
                TESSRA_LOG_ERROR(self->services_->logger, "handleAuthError(_:)",
                    QStringLiteral("[TwoStepVerificationVC] handleAuthError: ") + failure->text);
            }
            return;
        }
        self->setAuthState(AuthState::end);
        if (failure) {
            self->handleAuthError(*failure);
            return;
        }
        const OAuthCredential& credential = std::get<OAuthCredential>(result);
        if (self->services_->twoStep.keepSignIn) {
            self->services_->twoStep.keepSignIn(sent);
        }
        if (self->delegate_) {
            self->delegate_->twoStepVerificationViewControllerDidAuthenticate(
                *self, classic_auth::AuthenticateContext { self->hostname_, sent, credential });
        }
    });
}

void TwoStepVerificationViewController::publishOnetimeTokenAction()
{
    TESSRA_LOG_INFO(services_->logger, "publishOnetimeTokenAction(_:)",
        QStringLiteral("[TwoStepVerificationVC] publishOnetimeTokenAction"));
    const std::optional<AuthParameter> parameter = makeParameter();
    if (!parameter) {
        return;
    }
    setAuthState(AuthState::begin);
    onetimeTokenTextField_->clear();

    const QPointer<TwoStepVerificationViewController> weakSelf(this);
    const quint64 attempt = ++attempt_;
    services_->calls.publishOnetimeToken(
        *parameter, [weakSelf, attempt](const std::optional<PublishOnetimeTokenError>& error) {
            TwoStepVerificationViewController* self = weakSelf.data();
            if (!self || self->attempt_ != attempt) {
                return;
            }
            self->setAuthState(AuthState::end);
            if (error && error->kind == PublishOnetimeTokenError::Kind::alert) {
                TESSRA_LOG_ERROR(self->services_->logger, "publishOnetimeTokenAction(_:)",
                    QStringLiteral("[TwoStepVerificationVC] ") + error->message);
            }
        });
}

void TwoStepVerificationViewController::cancelAction()
{
    TESSRA_LOG_INFO(services_->logger, "cancelAction(_:)", QStringLiteral("[TwoStepVerificationVC] cancelAction"));
    ++attempt_;
    services_->calls.cancelAuthTasks();
    if (delegate_) {
        delegate_->twoStepVerificationViewControllerDidCancel(*this);
    }
}

void TwoStepVerificationViewController::handleAuthError(const SignInFailure& failure)
{
    TESSRA_LOG_ERROR(services_->logger, "handleAuthError(_:)",
        QStringLiteral("[TwoStepVerificationVC] handleAuthError: ") + failure.text);
    if (failure.kind == SignInFailure::Kind::cancel) {
        return;
    }
    if (QWidget* window = viewWindow()) {
        classic_controls::beginSheetOnMainQueue(
            classic_controls::standardAlertMessage(failure.text, appkit::AlertStyle::Critical), *window);
    }
}

} // namespace tessra::classic_auth_views
