#include "tessra/classic_browser/ChooseItemTransferLists.h"

#include "BrowserLog.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/classic_download/DownloadQueue.h>
#include <tessra/classic_upload/UploadJobQueue.h>
#include <tessra/foundation/DispatchQueue.h>

#include <QPointer>

#include <mutex>
#include <vector>

namespace tessra::classic_browser {

namespace {

std::mutex& factoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

ChooseItemTransferListsFactory& factorySlot()
{
    static ChooseItemTransferListsFactory factory;
    return factory;
}

class AlertAnnouncer final : public classic_download::DownloadAnnouncer {
public:
    void runCriticalAlert(const QString& messageText, const QString& informativeText) override
    {
        appkit::Alert alert = appkit::Alert::standard(messageText, appkit::AlertStyle::Critical);
        alert.informativeText = informativeText;
        appkit::alertPresenter().runModal(alert);
    }
    void postCompletionNotice() override
    {
        TESSRA_LOG_INFO(browserLogger(), "postCompletionNotice", QStringLiteral("download completed"));
    }
};

// The shared queues without windows: downloads scheduled one at a time, each
// job's state changes fed back to the scheduler on the main queue.
class QueueTransferLists final : public ChooseItemTransferLists {
public:
    void registerDownload(const std::shared_ptr<classic_download::DownloadJob>& job) override
    {
        if (!job || !m_scheduler.registerJob(job)) {
            return;
        }
        std::weak_ptr<classic_download::DownloadJob> weakJob = job;
        auto alive = m_alive;
        m_observations.push_back(job->state().observe([weakJob, alive](const qint64&, const qint64&) {
            foundation::mainQueue().post([weakJob, alive] {
                auto job = weakJob.lock();
                if (job && *alive) {
                    (*alive)->m_scheduler.jobStateChange(job);
                }
            });
        }));
    }

    void showUploadList(const std::shared_ptr<classic_upload::UploadJob>& job) override
    {
        if (job) {
            classic_upload::UploadJobQueue::shared().append(job);
        }
    }

    ~QueueTransferLists() override { *m_alive = nullptr; }

private:
    AlertAnnouncer m_announcer;
    classic_download::DownloadScheduler m_scheduler { classic_download::DownloadQueue::shared(), m_announcer };
    std::shared_ptr<QueueTransferLists*> m_alive = std::make_shared<QueueTransferLists*>(this);
    std::vector<foundation::ObservationToken> m_observations;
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
