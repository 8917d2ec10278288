/*
 * Frames the unarchive view in a plain window and tells the host when that window closes. The
 * dependencies are copied into the view controller at loading, while the host is looked up only on
 * closing and may be absent.
 */
#include "tessra/sync_windows/UnarchiveWindowController.h"

#include "tessra/sync_windows/HostDelegate.h"

#include <tessra/common/Log.h>

namespace tessra::sync_windows {

UnarchiveWindowController::UnarchiveWindowController(UnarchiveDependencies dependencies)
    : m_dependencies(std::move(dependencies))
    , m_logger(common::commonLogger(QStringLiteral("UnarchiveWindowController")))
{
}

UnarchiveViewController* UnarchiveWindowController::unarchiveViewController() const
{
    return qobject_cast<UnarchiveViewController*>(contentViewController());
}

std::unique_ptr<QWidget> UnarchiveWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Tessra"));
    return window;
}

void UnarchiveWindowController::windowDidLoad()
{
    setContentViewController(std::make_unique<UnarchiveViewController>(m_dependencies));
}

void UnarchiveWindowController::windowWillClose()
{
    TESSRA_LOG_DEBUG(m_logger, "windowWillClose(_:)", QStringLiteral("👺 windowWillClose(_:)"));
    HostDelegate* host = hostDelegate();
    if (host == nullptr) {
        return;
    }
    // Cleared first, so the flag is already false when terminate() runs. Only a host launched for
    // unarchiving ends with its window, with status 0.
    host->setUnarchiving(false);
    if (host->launchMode() == LaunchMode::unarchiving) {
        host->terminate(0);
    }
}

} // namespace tessra::sync_windows
