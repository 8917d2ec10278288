/*
 * Walks a snapshot of the application's windows and asks the controller behind each one to dismiss
 * itself, logging as it goes. Windows without a controller, and the one run by
 * AuthenticateWindowController, are left alone.
 */
#include "tessra/classic_app/AppDelegate.h"

#include "ClassicLog.h"

#include <tessra/appkit/WindowController.h>

namespace tessra::classic_app {
namespace {

// Gives the class name and the address in hex, so an object of class Foo at address 4096 reads
// <Foo: 0x1000>.
QString describe(const QObject& controller)
{
    return QStringLiteral("<%1: 0x%2>")
        .arg(QLatin1String(controller.metaObject()->className()),
            QString::number(reinterpret_cast<quintptr>(&controller), 16));
}

} // namespace

void AppDelegate::dismissAllWindows()
{
    const logging::Logger logger = classicLogger(QStringLiteral("AppDelegate"));
    TESSRA_LOG_INFO(logger, "dismissAllWindows()", QStringLiteral("[AppDelegate] dismissAllWindows()"));
    // One snapshot: dismissing closes windows while the walk goes on.
    const QWidgetList windows = appkit::applicationWindows();
    TESSRA_LOG_INFO(logger, "dismissAllWindows()",
        QStringLiteral("[AppDelegate] NSApp.windows.count: ") + QString::number(windows.size()));
    // QPointer turns null once its widget is destroyed, which a raw pointer would not show.
    for (const QPointer<QWidget> window : windows) {
        if (!window) {
            continue; // gone with an earlier window's controller
        }
        TESSRA_LOG_INFO(logger, "dismissAllWindows()", QStringLiteral("[AppDelegate] window.title: ") + window->windowTitle());
        appkit::WindowController* controller = appkit::WindowController::controllerOf(window);
        if (!controller || qobject_cast<classic_auth_views::AuthenticateWindowController*>(controller)) {
            continue;
        }
        TESSRA_LOG_INFO(logger, "dismissAllWindows()", QStringLiteral("[AppDelegate] windowController: ") + describe(*controller));
        // A controller that does not implement Dismissible is logged but stays open.
        if (auto* dismissible = dynamic_cast<appkit::Dismissible*>(controller)) {
            dismissible->dismiss();
        }
    }
}

} // namespace tessra::classic_app
