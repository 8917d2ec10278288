/*
 * Holds the controllers of the delivery progress, download list and upload list windows, building
 * them when first asked for and reusing them later. Nothing here empties a slot again, so a closed
 * window's controller is still there for the next request. The upload list is special: it is built
 * here just when no other one answers such requests.
 */
#include "tessra/classic_app/ShellTransferWindows.h"

#include <tessra/classic_actions/QRVDirectItemMail.h>
#include <tessra/classic_actions_views/DirectItemMailProgress.h>
#include <tessra/classic_download_windows/DownloadListWindowController.h>
#include <tessra/classic_download_windows/TransferListWindowController.h>

namespace tessra::classic_app {
namespace {

// The list says it is empty only while no delivery runs or waits.
void showEmptyStateOf(classic_actions_views::DirectItemMailProgressWindowController& controller)
{
    // The window may have no list controller, in which case the empty state is left alone.
    if (classic_actions_views::DirectItemMailProgressViewController* const list = controller.progressViewController()) {
        list->showEmptyView(classic_actions::QRVDirectItemMailManager::sharedManager().operationCount().get() == 0);
    }
}

} // namespace

ShellTransferWindows::ShellTransferWindows() = default;
ShellTransferWindows::~ShellTransferWindows() = default;

void ShellTransferWindows::showDeliveringDirectFileWindow()
{
    // A reused window can hold old rows, so its empty state and its data are brought up to date
    // before it comes to the front.
    if (m_directItemMailProgress) {
        showEmptyStateOf(*m_directItemMailProgress);
        if (classic_actions_views::DirectItemMailProgressViewController* const list
            = m_directItemMailProgress->progressViewController()) {
            list->reloadData();
        }
        m_directItemMailProgress->showWindow();
        return;
    }
    m_directItemMailProgress = classic_actions_views::DirectItemMailProgressWindowController::instantiate();
    m_directItemMailProgress->showWindow();
    showEmptyStateOf(*m_directItemMailProgress);
}

void ShellTransferWindows::showDownloadListWindow()
{
    if (!m_downloadList) {
        m_downloadList = classic_download_windows::DownloadListWindowController::instantiate();
        // The slot stays empty after a failure, so the next request tries to build the window
        // again.
        if (!m_downloadList) {
            return; // the layout's failure is logged where it happened
        }
    }
    m_downloadList->showWindow();
}

void ShellTransferWindows::prepareUploadListWindow()
{
    using classic_download_windows::TransferListWindowController;
    // Asked just while there is no list here. Once this object has its own, that one is prepared
    // without regard to the check.
    if (!m_uploadList && TransferListWindowController::answersUploadListRequests()) {
        return;
    }
    if (!m_uploadList) {
        m_uploadList = TransferListWindowController::instantiate();
        if (!m_uploadList) {
            return; // logged where the layout failed
        }
    }
    // Runs for a list that was just built as well as for a reused one.
    m_uploadList->prepareUploadList();
}

} // namespace tessra::classic_app
