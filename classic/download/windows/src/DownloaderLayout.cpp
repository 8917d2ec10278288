/*
 * Registers factories for the list window and the folder detail window in the shared layout
 * registry; this has to happen before either is instantiated by name.
 */
#include "tessra/classic_download_windows/DownloaderLayout.h"

#include "tessra/classic_download_windows/DownloadListWindowController.h"
#include "tessra/classic_download_windows/FolderDownloadDetail.h"

#include <tessra/appkit/LayoutRegistry.h>

namespace tessra::classic_download_windows {

void registerDownloaderLayout()
{
    // The initialiser of a local static runs once, even with concurrent first calls, so later
    // calls register nothing again.
    static const bool registered = [] {
        appkit::LayoutRegistry& registry = appkit::LayoutRegistry::shared();
        registry.registerWindowController(downloaderLayoutName, DownloadListWindowController::layoutIdentifier,
            [] { return std::make_unique<DownloadListWindowController>(); });
        registry.registerWindowController(downloaderLayoutName, FolderDownloadDetailWindowController::layoutIdentifier,
            [] { return std::make_unique<FolderDownloadDetailWindowController>(); });
        return true;
    }();
    (void)registered;
}

} // namespace tessra::classic_download_windows
