/*
 * Asks for a one-time password and finishes a sign-in that needs one. Both actions go through the
 * authenticator with the account, password and enterprise kept in its context: signing in passes
 * the typed code, asking for a new code passes none. Each request takes a number from attempt_,
 * and an answer whose number is no longer current is dropped, which is how cancelling or starting
 * another request silences the earlier one. A successful sign-in and a cancel are reported to the
 * delegate; failures appear as a sheet on the page's window.
 */
#include "tessra/sync_host_auth/TwoFactorAuthenticationViewController.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/classic_util/StringOperations.h>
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

const char attemptFunction[] = "attemptAuthentication(_:)";
const char issueFunction[] = "issueOnetimePassword(_:)";

QString line(const char* function, const QString& text)
{
    return QStringLiteral("TwoFactorAuthenticationViewController.%1 %2").arg(QLatin1String(function), text);
}

} // namespace

TwoFactorAuthenticationViewController::TwoFactorAuthenticationViewController(AuthenticationServices services)
    : services_(services)
    , logger_(common::commonLogger(QStringLiteral("TwoFactorAuthenticationViewController")))
{
}

TwoFactorAuthenticationViewController::~TwoFactorAuthenticationViewController()
{
    TESSRA_LOG_DEBUG(logger_, "deinit", QStringLiteral("👺 deinit"));
}

std::unique_ptr<QWidget> TwoFactorAuthenticationViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    view->setObjectName(QStringLiteral("TwoFactorAuthenticationViewController"));
    onetimePasswordField_ = new QLineEdit;
    loginButton_ = new QPushButton(hostText(QStringLiteral("Sign In")));
    loginButton_->setDefault(true);
    cancelButton_ = new QPushButton(hostText(QStringLiteral("Cancel")));
    issueOnetimePasswordButton_ = new QPushButton(hostText(QStringLiteral("Send a new code")));
    indicator_ = new classic_auth_views::ProgressIndicator;
    indicator_->setDisplayedWhenStopped(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(issueOnetimePasswordButton_);
    buttons->addStretch();
    buttons->addWidget(indicator_);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(loginButton_);
    auto* layout = new QVBoxLayout(view.get());
    layout->addWidget(new QLabel(hostText(QStringLiteral("Enter the one-time password."))));
    layout->addWidget(onetimePasswordField_);
    // The row's widgets have no parent until this call, which hands them to the page's widget
    // together with the row.
    layout->addLayout(buttons);
    connect(onetimePasswordField_, &QLineEdit::textChanged, this,
        &TwoFactorAuthenticationViewController::controlTextDidChange);
    connect(loginButton_, &QPushButton::clicked, this, &TwoFactorAuthenticationViewController::attemptAuthentication);
    connect(cancelButton_, &QPushButton::clicked, this, &TwoFactorAuthenticationViewController::cancel);
    connect(issueOnetimePasswordButton_, &QPushButton::clicked, this,
        &TwoFactorAuthenticationViewController::issueOnetimePassword);
    return view;
}

void TwoFactorAuthenticationViewController::viewDidLoad()
{
    if (QWidget* window = view()->window()) {
        window->raise();
        window->activateWindow();
    }
}

// Clears a busy state left from an earlier showing. Removing the completer keeps the field from
// suggesting text for a code.
void TwoFactorAuthenticationViewController::viewWillAppear()
{
    setAttempting(false);
    onetimePasswordField_->setCompleter(nullptr);
}

// Cuts the text to codeLength characters: with six, "1234567" becomes "123456". setText() emits
// textChanged and so enters this slot again, but the text then fits and the recursion ends.
void TwoFactorAuthenticationViewController::controlTextDidChange()
{
    const QStringList characters = classic_util::composedCharacterSequences(onetimePasswordField_->text());
    if (characters.size() > codeLength) {
        onetimePasswordField_->setText(characters.mid(0, codeLength).join(QString()));
    }
}

void TwoFactorAuthenticationViewController::setAttempting(bool attempting)
{
    isAttempting_ = attempting;
    foundation::mainQueue().post([weak = QPointer(this)] {
        if (!weak || !weak->isViewLoaded()) {
            return;
        }
        // The current flag decides, not the value passed when the block was posted, so the last
        // call wins. The cancel button is missing from this list because it must work while a
        // request is under way.
        const bool busy = weak->isAttempting_;
        weak->onetimePasswordField_->setEnabled(!busy);
        weak->loginButton_->setEnabled(!busy);
        weak->issueOnetimePasswordButton_->setEnabled(!busy);
        if (busy) {
            weak->indicator_->startAnimation();
        } else {
            weak->indicator_->stopAnimation();
        }
    });
}

void TwoFactorAuthenticationViewController::finish(const char* function)
{
    setAttempting(false);
    TESSRA_LOG_DEBUG(logger_, function, QStringLiteral("👺 %1 Finish attempting").arg(QLatin1String(function)));
}

void TwoFactorAuthenticationViewController::showAlert(const QString& message, const QString& informative)
{
    appkit::Alert alert;
    alert.style = appkit::AlertStyle::Critical;
    alert.messageText = message;
    alert.informativeText = informative;
    // The callback captures the field rather than the page and tests it first, since the sheet may
    // be closed after the field is gone.
    appkit::alertPresenter().beginSheet(alert, viewWindow(), [field = onetimePasswordField_](const appkit::AlertResult&) {
        if (field) {
            field->setFocus();
        }
    });
}

// Signs in with the typed code. An empty code or a missing context ends the attempt before a
// request is made.
void TwoFactorAuthenticationViewController::attemptAuthentication()
{
    const QString code = onetimePasswordField_->text();
    if (code.isEmpty()) {
        const foundation::Error empty = makeError(ValidationError::emptyOnetimePassword);
        TESSRA_LOG_ERROR(logger_, attemptFunction, line(attemptFunction, empty.localizedDescription()));
        showAlert(empty.localizedDescription());
        finish(attemptFunction);
        return;
    }
    const std::optional<sync_host::AuthenticationContext>& context = services_.authenticator.context();
    if (!context) {
        TESSRA_LOG_ERROR(logger_, attemptFunction,
            line(attemptFunction, sync_host::makeError(sync_host::AuthenticationContextError::empty).localizedDescription()));
        finish(attemptFunction);
        return;
    }
    setAttempting(true);
    // With 1 in flight, a cancel or a new request raises the counter to 2; the answer for 1 then
    // no longer matches and is ignored.
    const quint64 current = ++attempt_;
    services_.authenticator.authenticate(context->account, context->password, context->enterprise, code,
        [weak = QPointer(this), current](foundation::Result<void> result) {
            // A stale answer also skips finish(), because the busy state now belongs to the newer
            // attempt.
            if (!weak || weak->attempt_ != current) {
                return;
            }
            if (result) {
                if (AuthenticationDelegate* delegate = weak->delegate_) {
                    // Posted before finish() posts its widget update, so the delegate may already
                    // have dismissed the page when that update runs. This is why setAttempting()
                    // checks the page and its view.
                    foundation::mainQueue().post([weak, delegate] {
                        if (weak && weak->delegate_ == delegate) {
                            delegate->didSuccessTwoFactorAuthentication();
                        }
                    });
                }
            } else {
                const foundation::Error& error = result.error();
                const std::optional<common::TessraError> tessra = common::TessraError::from(error);
                // The authenticator's own errors are matched by domain before the service's kinds
                // are looked at. An error that fits neither group is logged in addition to its
                // alert.
                if (error.domain() == sync_host::authenticatorErrorDomain) {
                    weak->showAlert(error.localizedDescription(), hostText(QStringLiteral("Please confirm again.")));
                } else if (tessra && tessra->kind == common::TessraErrorCase::invalidOnetimeToken) {
                    weak->showAlert(
                        hostText(QStringLiteral("Invalid onetime token.")), hostText(QStringLiteral("Please confirm again.")));
                } else if (tessra) {
                    weak->showAlert(error.localizedDescription());
                } else {
                    TESSRA_LOG_ERROR(weak->logger_, attemptFunction, line(attemptFunction, error.localizedDescription()));
                    weak->showAlert(error.localizedDescription());
                }
            }
            weak->finish(attemptFunction);
        });
}

void TwoFactorAuthenticationViewController::issueOnetimePassword()
{
    // Copied, where attemptAuthentication() takes a reference, because the values are used in a
    // block that runs later.
    const std::optional<sync_host::AuthenticationContext> context = services_.authenticator.context();
    if (!context) {
        TESSRA_LOG_ERROR(logger_, issueFunction,
            line(issueFunction, sync_host::makeError(sync_host::AuthenticationContextError::empty).localizedDescription()));
        return;
    }
    foundation::mainQueue().post([weak = QPointer(this), context = *context] {
        if (!weak) {
            return;
        }
        weak->setAttempting(true);
        // Taking a number here also makes a sign-in that is still unanswered stale.
        const quint64 current = ++weak->attempt_;
        weak->services_.authenticator.authenticate(context.account, context.password, context.enterprise, std::nullopt,
            [weak, current](foundation::Result<void> result) {
                if (!weak || weak->attempt_ != current) {
                    return;
                }
                if (!result) {
                    const std::optional<common::TessraError> tessra = common::TessraError::from(result.error());
                    // Without a code, the service reports a mailed one as the error
                    // onetimePasswordIssued. That is the expected outcome, so it gets no alert and
                    // just ends the attempt.
                    if (!tessra || tessra->kind != common::TessraErrorCase::onetimePasswordIssued) {
                        TESSRA_LOG_ERROR(
                            weak->logger_, issueFunction, line(issueFunction, result.error().localizedDescription()));
                        weak->showAlert(result.error().localizedDescription());
                    }
                }
                weak->finish(issueFunction);
            });
    });
}

void TwoFactorAuthenticationViewController::cancel()
{
    // Raised before the delegate is told, so an answer still on its way is ignored even if the
    // page stays alive for a while.
    ++attempt_;
    if (delegate_) {
        delegate_->didCancelTwoFactorAuthentication();
    }
}

} // namespace tessra::sync_host_auth
