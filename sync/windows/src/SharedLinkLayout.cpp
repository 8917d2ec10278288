/*
 * Defines the creation window and the password popover, and registers them with the services help
 * and the result window under one layout name. Callers run registerSharedLinkLayout() first and
 * then ask the LayoutRegistry for a controller by layout name and identifier. The creation window
 * gets its content only in windowDidLoad(), so its view controller cannot be reached before that.
 */
#include "tessra/sync_windows/SharedLinkLayout.h"

#include "tessra/sync_windows/CreateSharedLinkWindowController.h"
#include "tessra/sync_windows/ServicesDescrptionViewController.h"
#include "tessra/sync_windows/SharedLinkResultViewController.h"

#include <tessra/appkit/LayoutRegistry.h>

#include <QHBoxLayout>
#include <QLineEdit>

namespace tessra::sync_windows {

CreateSharedLinkWindowController::CreateSharedLinkWindowController(CreateSharedLinkDependencies dependencies)
    : m_dependencies(dependencies)
{
}

CreateSharedLinkViewController* CreateSharedLinkWindowController::createSharedLinkViewController() const
{
    // Gives null before the window has loaded.
    return qobject_cast<CreateSharedLinkViewController*>(contentViewController());
}

std::unique_ptr<QWidget> CreateSharedLinkWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QString::fromLatin1(createSharedLinkWindowIdentifier));
    window->setWindowTitle(QObject::tr("Create shared link"));
    return window;
}

// The stored dependencies are passed on here, at load time, not at construction.
void CreateSharedLinkWindowController::windowDidLoad()
{
    setContentViewController(std::make_unique<CreateSharedLinkViewController>(m_dependencies));
}

std::unique_ptr<QWidget> PasswordPopoverViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(view.get());
    // The field is a child of the view and is deleted with it.
    auto* field = new QLineEdit(view.get());
    field->setReadOnly(true);
    field->setProperty("tag", 1);
    field->setMinimumWidth(200);
    layout->addWidget(field);
    return view;
}

void registerSharedLinkLayout()
{
    // A static local is initialised once, even with concurrent callers, so repeated calls register
    // nothing twice. The lambda returns a value only to have something to initialise.
    static const bool registered = [] {
        appkit::LayoutRegistry& registry = appkit::LayoutRegistry::shared();
        const QString layout = QString::fromLatin1(sharedLinkLayoutName);
        // The factories take no arguments, so a creation window made through the registry starts
        // with its default dependencies. A new controller is built per factory call, and the
        // caller owns it.
        registry.registerWindowController(layout,
            QString::fromLatin1(CreateSharedLinkWindowController::layoutIdentifier),
            [] { return std::make_unique<CreateSharedLinkWindowController>(); });
        registry.registerViewController(layout, QString::fromLatin1(PasswordPopoverViewController::layoutIdentifier),
            [] { return std::make_unique<PasswordPopoverViewController>(); });
        registry.registerViewController(layout,
            QString::fromLatin1(ServicesDescrptionViewController::layoutIdentifier),
            [] { return std::make_unique<ServicesDescrptionViewController>(); });
        registry.registerWindowController(layout,
            QString::fromLatin1(SharedLinkResultWindowController::layoutIdentifier),
            [] { return std::make_unique<SharedLinkResultWindowController>(); });
        return true;
    }();
    (void)registered;
}

} // namespace tessra::sync_windows
