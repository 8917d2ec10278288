/*
 * Builds the view shown when a file-provider request fails: an empty container that gets a new
 * sign-in form for each reported error. The form's server comes from the request's context or,
 * failing that, from the account source, which also supplies the user name. The form is handed the
 * sign-in callable and ends the request through this controller's extension context.
 */
#include "tessra/file_provider_action/ActionViewController.h"

#include "tessra/file_provider_action/AuthenticationViewController.h"

#include <tessra/common/SharedContainer.h>
#include <tessra/foundation/BundleInfo.h>

#include <QVBoxLayout>

namespace tessra::file_provider_action {

QString bundleIdentifier()
{
    return foundation::BundleInfo::main().identifier().value_or(QStringLiteral("com.harrowfield.tessra.macos.fileprovideraction"));
}

ActionViewController::StoredAccount ActionViewController::sharedAccount()
{
    common::SharedContainerDefaults& defaults = common::sharedContainerDefaults();
    return { defaults.domain(), defaults.account().value_or(QString()) };
}

ActionViewController::ActionViewController(SignIn signIn, QObject* parent, AccountSource account)
    : fileprovider::ActionExtensionViewController(parent)
    , signIn_(std::move(signIn))
    , account_(std::move(account))
    , logger_(bundleIdentifier(), QStringLiteral("Action"))
{
}

fileprovider::Domain ActionViewController::domain() const
{
    const auto* context = extensionContext();
    QString identifier = context ? context->domainIdentifier() : QString();
    // The context's domain wins. The account source is asked only when there is no context or its
    // identifier is empty; without a source the identifier stays empty.
    if (identifier.isEmpty() && account_) {
        identifier = account_().domain;
    }
    return fileprovider::Domain(identifier, QString());
}

std::unique_ptr<QWidget> ActionViewController::loadView()
{
    // An empty view; the layout only makes each child fill it.
    auto view = std::make_unique<QWidget>();
    // The layout belongs to the view and must exist before prepareForError, which adds the form
    // through view()->layout().
    auto* layout = new QVBoxLayout(view.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return view;
}

void ActionViewController::prepareForError(const foundation::Error&)
{
    auto child = std::make_unique<AuthenticationViewController>(signIn_);
    auto* authentication = child.get();
    addChildViewController(std::move(child));
    // The form creates its fields in loadView, so its view is asked for before they are filled.
    view()->layout()->addWidget(authentication->view());
    const QString server = domain().identifier();
    if (auto* field = authentication->domainField())
        field->setText(server);
    // The signed-in account's user: only its password is asked again.
    const QString user = account_ ? account_().user : QString();
    // A name already in the field is kept, and an unknown user leaves it empty.
    if (auto* field = authentication->usernameField(); field && field->text().isEmpty() && !user.isEmpty())
        field->setText(user);
    // Why the window is there, before what it asks.
    authentication->setExplanation(server.isEmpty()
            ? tr("Tessra needs you to sign in again to reach your files.")
            : tr("Your sign-in to %1 has ended. Sign in again to go on using your files in ~/Tessra.").arg(server));
    // Shown by itself on this desktop, the view's window says what it asks.
    if (QWidget* window = view()->window(); window != view())
        window->setWindowTitle(server.isEmpty() ? tr("Sign in to Tessra") : tr("Sign in to %1").arg(server));
}

} // namespace tessra::file_provider_action
