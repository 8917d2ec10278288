/*
 * Hosts a SearchViewController in a parentless tool window that closes itself once it is
 * deactivated; the dependencies are held from construction until windowDidLoad() hands them to the
 * view controller.
 */
#include "tessra/sync_windows/SearchWindowController.h"

#include <tessra/common/Log.h>

#include <QEvent>

namespace tessra::sync_windows {

SearchWindowController::SearchWindowController(SearchDependencies dependencies)
    : m_dependencies(dependencies)
    , m_logger(common::commonLogger(QStringLiteral("SearchWindowController")))
{
}

SearchViewController* SearchWindowController::searchViewController() const
{
    // Null until windowDidLoad() has installed the content controller, or if the content is of
    // another type.
    return qobject_cast<SearchViewController*>(contentViewController());
}

std::unique_ptr<QWidget> SearchWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>(nullptr, Qt::Tool);
    window->setWindowTitle(QStringLiteral("Tessra"));
    return window;
}

void SearchWindowController::windowDidLoad()
{
    setContentViewController(std::make_unique<SearchViewController>(m_dependencies));
}

bool SearchWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // isWindowLoaded() comes first so that window() is asked only for a loaded window; a window
    // already hidden is not closed again.
    if (isWindowLoaded() && watched == window() && event->type() == QEvent::WindowDeactivate && isWindowVisible()) {
        close();
    }
    return appkit::WindowController::eventFilter(watched, event);
}

} // namespace tessra::sync_windows
