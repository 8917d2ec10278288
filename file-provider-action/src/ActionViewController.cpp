#include "tessra/file_provider_action/ActionViewController.h"

#include "tessra/file_provider_action/AuthenticationViewController.h"

#include <tessra/foundation/BundleInfo.h>

#include <QVBoxLayout>

namespace tessra::file_provider_action {

QString bundleIdentifier()
{
    return foundation::BundleInfo::main().identifier().value_or(QStringLiteral("com.harrowfield.tessra.macos.fileprovideraction"));
}

ActionViewController::ActionViewController(SignIn signIn, QObject* parent)
    : fileprovider::ActionExtensionViewController(parent)
    , signIn_(std::move(signIn))
    , logger_(bundleIdentifier(), QStringLiteral("Action"))
{
}

fileprovider::Domain ActionViewController::domain() const
{
    const auto* context = extensionContext();
    return fileprovider::Domain(context ? context->domainIdentifier() : QString(), QString());
}

std::unique_ptr<QWidget> ActionViewController::loadView()
{
    // An empty view; the layout only makes each child fill it.
    auto view = std::make_unique<QWidget>();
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
    view()->layout()->addWidget(authentication->view());
    if (auto* field = authentication->domainField())
        field->setText(domain().identifier());
    // Shown by itself on this desktop, the view's window says what it asks.
    if (QWidget* window = view()->window(); window != view())
        window->setWindowTitle(tr("Sign in to %1").arg(domain().identifier()));
}

} // namespace tessra::file_provider_action
