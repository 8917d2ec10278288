#pragma once

#include <functional>
#include <memory>

namespace tessra::classic_download {
class DownloadJob;
}
namespace tessra::classic_upload {
class UploadJob;
}

namespace tessra::classic_browser {

// The download list and the upload list of one choose-item window: where the
// window hands the jobs it makes. Each window makes its own. Main thread.
class ChooseItemTransferLists {
public:
    virtual ~ChooseItemTransferLists() = default;
    // Registers the job with the download list (which refuses a duplicate
    // with its own alert and starts the job when nothing runs) and brings the
    // list to the front.
    virtual void registerDownload(const std::shared_ptr<classic_download::DownloadJob>& job) = 0;
    // Shows the upload list ("Upload List") and appends the job to the
    // upload job queue, which starts it when no job runs.
    virtual void showUploadList(const std::shared_ptr<classic_upload::UploadJob>& job) = 0;
};

using ChooseItemTransferListsFactory = std::function<std::unique_ptr<ChooseItemTransferLists>()>;

// What each new choose-item window gets its lists from. By default each
// window has its own download list window (over the shared download queue)
// and its own upload list window (over the shared upload job queue).
void setChooseItemTransferListsFactory(ChooseItemTransferListsFactory factory);
std::unique_ptr<ChooseItemTransferLists> makeChooseItemTransferLists();

// The default described above.
std::unique_ptr<ChooseItemTransferLists> makeQueueTransferLists();

} // namespace tessra::classic_browser
