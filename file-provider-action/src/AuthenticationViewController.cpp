/*
 * Shows the sign-in form and turns its two buttons into the end of a file-provider request.
 * Authenticate passes the field texts to the sign-in callable and completes the parent's request
 * on success, or shows the failure and lets the user try again. Cancel ends the request with a
 * user-cancelled error. Both do nothing unless the parent is an ActionViewController that has an
 * extension context.
 */
#include "tessra/file_provider_action/AuthenticationViewController.h"

#include "tessra/file_provider_action/ActionViewController.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tessra::file_provider_action {

AuthenticationViewController::AuthenticationViewController(SignIn signIn)
    : signIn_(std::move(signIn))
    , logger_(bundleIdentifier(), QStringLiteral("Action"))
{
}

std::unique_ptr<QWidget> AuthenticationViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    view->setObjectName(nibName());
    auto* layout = new QVBoxLayout(view.get());
    // The view owns the widgets made here as their Qt parent; the members only point at them and
    // are valid as long as the view lives.
    explanation_ = new QLabel(view.get());
    explanation_->setObjectName(QStringLiteral("explanation"));
    explanation_->setWordWrap(true);
    explanation_->hide();
    layout->addWidget(explanation_);
    auto* form = new QFormLayout();
    domain_ = new QLineEdit(view.get());
    domain_->setObjectName(QStringLiteral("domain"));
    // The server belongs to the request, so the user can see it but not edit it.
    domain_->setReadOnly(true);
    username_ = new QLineEdit(view.get());
    username_->setObjectName(QStringLiteral("username"));
    password_ = new QLineEdit(view.get());
    password_->setObjectName(QStringLiteral("password"));
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(tr("Server:"), domain_);
    form->addRow(tr("User name:"), username_);
    form->addRow(tr("Password:"), password_);
    layout->addLayout(form);
    message_ = new QLabel(view.get());
    message_->setObjectName(QStringLiteral("message"));
    message_->setWordWrap(true);
    message_->hide();
    layout->addWidget(message_);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    cancelButton_ = new QPushButton(tr("Cancel"), view.get());
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    authenticateButton_ = new QPushButton(tr("Authenticate"), view.get());
    authenticateButton_->setObjectName(QStringLiteral("authenticateButton"));
    authenticateButton_->setDefault(true);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(authenticateButton_);
    layout->addLayout(buttons);
    connect(authenticateButton_, &QPushButton::clicked, this, &AuthenticationViewController::authenticate);
    connect(cancelButton_, &QPushButton::clicked, this, &AuthenticationViewController::cancel);
    return view;
}

void AuthenticationViewController::setExplanation(const QString& text)
{
    // Asking for the view makes sure loadView has created the label before it is used.
    view();
    explanation_->setText(text);
    explanation_->setVisible(!text.isEmpty());
}

void AuthenticationViewController::authenticate()
{
    auto* parent = qobject_cast<ActionViewController*>(parentViewController());
    if (!parent || !parent->extensionContext() || !signIn_)
        return;
    // Disabled before the call, because the sign-in may answer before it returns; set afterwards,
    // this would undo the re-enabling after a failure. It also keeps a second click from starting
    // another sign-in.
    authenticateButton_->setEnabled(false);
    message_->hide();
    // The guarded pointer lets a late answer find the form gone. The callback touches widgets, so
    // it has to run on the GUI thread.
    signIn_(domain_->text(), username_->text(), password_->text(),
        [self = QPointer<AuthenticationViewController>(this)](std::optional<QString> failure) {
            if (!self)
                return;
            // The parent is looked up again, since it or its context may have changed while the
            // sign-in ran.
            auto* owner = qobject_cast<ActionViewController*>(self->parentViewController());
            if (!failure) {
                // The system side tries again what failed.
                if (owner && owner->extensionContext())
                    owner->extensionContext()->completeRequest();
                return;
            }
            // Fields keep their text, so the user can correct them and retry.
            self->authenticateButton_->setEnabled(true);
            self->message_->setText(*failure);
            self->message_->show();
        });
}

void AuthenticationViewController::cancel()
{
    auto* parent = qobject_cast<ActionViewController*>(parentViewController());
    if (!parent || !parent->extensionContext())
        return;
    parent->extensionContext()->cancelRequest(fileprovider::errors::cocoaError(fileprovider::errors::CocoaCode::UserCancelled));
}

} // namespace tessra::file_provider_action
