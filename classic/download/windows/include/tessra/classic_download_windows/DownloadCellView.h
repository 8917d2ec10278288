#pragma once

#include "tessra/classic_download_windows/ProgressIndicator.h"

#include <tessra/appkit/TableView.h>
#include <tessra/classic_download/DownloadJob.h>
#include <tessra/classic_download/DownloadQueue.h>
#include <tessra/foundation/Observable.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace tessra::classic_download_windows {

class DownloadCellView;

// How a row tells its list about its job: every state change but the
// unstable canceling and resuming, and each button press after the row acted.
class DownloadCellViewDelegate {
public:
    virtual ~DownloadCellViewDelegate() = default;
    virtual void jobStateChange(DownloadCellView& cell) = 0;
    virtual void cancelButtonClick(DownloadCellView& cell) = 0;
    virtual void suspendButtonClick(DownloadCellView& cell) = 0;
};

// One row of the download list: icon, name, progress, status line and the
// suspend/resume and cancel buttons of one job. It observes the job's state
// and totals; the observers run on the job's threads and only hand work to
// the main queue, where it is dropped once the row is gone or shows another
// job. Main thread only otherwise.
class DownloadCellView final : public appkit::TableCellView {
public:
    static inline const QString identifier = QStringLiteral("DownloadCellView");
    static inline const QString fileImageName = QStringLiteral("file");
    static inline const QString folderImageName = QStringLiteral("folder");

    // `queue` tells the head (only the head shows suspend/resume).
    explicit DownloadCellView(const classic_download::DownloadQueue& queue, QWidget* parent = nullptr);
    ~DownloadCellView() override;

    void configure(const std::shared_ptr<classic_download::DownloadJob>& job);
    const std::shared_ptr<classic_download::DownloadJob>& job() const { return m_job; }
    void setDelegate(DownloadCellViewDelegate* delegate) { m_delegate = delegate; }
    void prepareForReuse() override;
    bool isObserving() const { return m_observeState.isActive(); }

    void cancelButtonClick();
    void suspendButtonClick();

    QLabel& fileNameLabel() const { return *m_fileNameLabel; }
    QLabel& iconImageView() const { return *m_iconImageView; }
    ProgressIndicator& progress() const { return *m_progress; }
    QLabel& statusLabel() const { return *m_statusLabel; }
    QPushButton& suspendButton() const { return *m_suspendButton; }
    QPushButton& cancelButton() const { return *m_cancelButton; }
    // The image name the icon shows, empty when none.
    const QString& iconName() const { return m_iconName; }

private:
    using JobPtr = std::shared_ptr<classic_download::DownloadJob>;
    using Guard = QPointer<DownloadCellView>;

    void resetViews();
    void startObserving();
    void stopObserving();
    // Runs `step` on the main queue while this row still shows `job`.
    static void onMain(const Guard& row, const JobPtr& job, std::function<void(DownloadCellView&)> step);

    // On the thread that changed the job.
    static void changeTotalBytesWritten(const Guard& row, const JobPtr& job, qint64 written);
    static void changeTotalBytesExpectedToWrite(const Guard& row, const JobPtr& job, qint64 expected);
    static void changeTotalCount(const Guard& row, const JobPtr& job, qint64 count);
    static void changeState(const Guard& row, const JobPtr& job);

    void displayAll(const classic_download::DownloadJob& job);
    void displayFileName(const classic_download::DownloadJob& job);
    void displayProgress(const classic_download::DownloadJob& job);
    void displayStatus(const classic_download::DownloadJob& job);
    void displayWaitForService(const classic_download::DownloadJob& job);
    void displayCancelButton(const classic_download::DownloadJob& job);
    void displaySuspendButton(const classic_download::DownloadJob& job);

    const classic_download::DownloadQueue& m_queue;
    QLabel* m_fileNameLabel;
    QLabel* m_iconImageView;
    ProgressIndicator* m_progress;
    QLabel* m_statusLabel;
    QPushButton* m_suspendButton;
    QPushButton* m_cancelButton;
    QString m_iconName;
    DownloadCellViewDelegate* m_delegate = nullptr;
    JobPtr m_job;
    foundation::ObservationToken m_observeTotalBytesWritten;
    foundation::ObservationToken m_observeTotalBytesExpectedToWrite;
    foundation::ObservationToken m_observeTotalCount;
    foundation::ObservationToken m_observeState;
    foundation::ObservationToken m_observeServiceBusy;
};

} // namespace tessra::classic_download_windows
