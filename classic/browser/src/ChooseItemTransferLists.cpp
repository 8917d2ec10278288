/*
 * Decides which transfer lists a chooser gets. A factory set by the program is asked first;
 * without one, or when it returns null, the chooser gets lists that open their own download and
 * upload windows. Those windows are made at the first job and kept for later ones.
 */
#include "tessra/classic_browser/ChooseItemTransferLists.h"

#include "BrowserLog.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/classic_download/DownloadQueue.h>
#include <tessra/classic_download_windows/DownloadListWindowController.h>
#include <tessra/classic_download_windows/TransferListWindowController.h>
#include <tessra/classic_upload/UploadJobQueue.h>
#include <tessra/foundation/DispatchQueue.h>

#include <QPointer>

#include <mutex>
#include <vector>

namespace tessra::classic_browser {

namespace {

// A function's static is built at its first use, so the factory can be set even while other
// statics are still being initialized.
std::mutex& factoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Gives out a bare reference, so callers hold factoryMutex() while they read or replace the
// factory.
ChooseItemTransferListsFactory& factorySlot()
{
    static ChooseItemTransferListsFactory factory;
    return factory;
}

// The chooser's own download list window over the shared download queue,
// and its own upload list window over the shared upload job queue.
class QueueTransferLists final : public ChooseItemTransferLists {
public:
    void registerDownload(const std::shared_ptr<classic_download::DownloadJob>& job) override
    {
        if (!job) {
            return;
        }
        if (!m_downloadList) {
            m_downloadList = classic_download_windows::DownloadListWindowController::instantiate();
        }
        if (!m_downloadList) {
            TESSRA_LOG_ERROR(browserLogger(), "registerDownload", QStringLiteral("no download list window"));
            return;
        }
        // Called for its effect alone, before the list is asked for; the result is dropped.
        m_downloadList->window();
        if (auto* list = m_downloadList->listViewController()) {
            list->registerJob(job);
        }
        m_downloadList->showWindow();
    }

    void showUploadList(const std::shared_ptr<classic_upload::UploadJob>& job) override
    {
        if (!job) {
            return;
        }
        if (!m_uploadList) {
            m_uploadList = classic_download_windows::TransferListWindowController::instantiate();
        }
        if (!m_uploadList) {
            TESSRA_LOG_ERROR(browserLogger(), "showUploadList", QStringLiteral("no upload list window"));
            // Without a window the job still goes into the shared queue, whereas registerDownload
            // drops a download in that case.
            classic_upload::UploadJobQueue::shared().append(job);
            return;
        }
        m_uploadList->showWindow(job);
    }

private:
    std::unique_ptr<classic_download_windows::DownloadListWindowController> m_downloadList;
    std::unique_ptr<classic_download_windows::TransferListWindowController> m_uploadList;
};

} // namespace

void setChooseItemTransferListsFactory(ChooseItemTransferListsFactory factory)
{
    std::lock_guard lock(factoryMutex());
    factorySlot() = std::move(factory);
}

std::unique_ptr<ChooseItemTransferLists> makeChooseItemTransferLists()
{
    ChooseItemTransferListsFactory factory;
    {
        // Only the copy is made under the lock. The factory runs after it is released, so it may
        // itself set another factory without a deadlock.
        std::lock_guard lock(factoryMutex());
        factory = factorySlot();
    }
    if (factory) {
        if (auto lists = factory()) {
            return lists;
        }
    }
    return makeQueueTransferLists();
}

std::unique_ptr<ChooseItemTransferLists> makeQueueTransferLists()
{
    return std::make_unique<QueueTransferLists>();
}

} // namespace tessra::classic_browser
