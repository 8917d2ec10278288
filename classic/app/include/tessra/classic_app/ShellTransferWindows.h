#pragma once

#include <memory>

namespace tessra::classic_actions_views {
class DirectItemMailProgressWindowController;
}
namespace tessra::classic_download_windows {
class DownloadListWindowController;
class TransferListWindowController;
}

namespace tessra::classic_app {

// The shell's direct-delivery progress window and its download list: each is
// made on first request and kept for the life of the process, so that a
// later request shows the same window with what it has been showing. The
// application delegate checks sign-in and storage type before it asks.
// Main thread.
class ShellTransferWindows final {
public:
    ShellTransferWindows();
    ~ShellTransferWindows();
    ShellTransferWindows(const ShellTransferWindows&) = delete;
    ShellTransferWindows& operator=(const ShellTransferWindows&) = delete;

    void showDeliveringDirectFileWindow();
    void showDownloadListWindow();
    // An upload list of the shell's own, loaded and in the upload behaviour,
    // unless a choose-item window's list already answers the upload list
    // notification; the caller posts it.
    void prepareUploadListWindow();

    classic_actions_views::DirectItemMailProgressWindowController* directItemMailProgressWindowController() const
    {
        return m_directItemMailProgress.get();
    }
    classic_download_windows::DownloadListWindowController* downloadListWindowController() const
    {
        return m_downloadList.get();
    }
    classic_download_windows::TransferListWindowController* uploadListWindowController() const
    {
        return m_uploadList.get();
    }

private:
    std::unique_ptr<classic_actions_views::DirectItemMailProgressWindowController> m_directItemMailProgress;
    std::unique_ptr<classic_download_windows::DownloadListWindowController> m_downloadList;
    std::unique_ptr<classic_download_windows::TransferListWindowController> m_uploadList;
};

} // namespace tessra::classic_app
