#pragma once

#include "tessra/classic_download_windows/ProgressIndicator.h"

#include <tessra/appkit/TableView.h>
#include <tessra/classic_upload/TransferJob.h>
#include <tessra/classic_upload/UploadJobQueue.h>
#include <tessra/foundation/Observable.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <memory>

namespace tessra::classic_download_windows {

// One row of the upload list: icon, name, progress, status and the Cancel
// and Suspend/Resume buttons of one job, which act on the upload queue. It
// observes the job's state and progress; the observers run on the job's
// threads, read only the job there and queue each display on the main
// queue, where it is dropped once the row is gone or shows another job.
class TransferListCellView final : public appkit::TableCellView {
public:
    static inline const QString identifier = QStringLiteral("TransferListCellView");

    explicit TransferListCellView(classic_upload::UploadJobQueue& queue, QWidget* parent = nullptr);
    ~TransferListCellView() override;

    void configure(const std::shared_ptr<classic_upload::TransferJob>& job);
    const std::shared_ptr<classic_upload::TransferJob>& job() const { return m_job; }
    void prepareForReuse() override;

    void cancelButtonClick();
    void switchButtonClick();

    QPushButton& cancelButton() const { return *m_cancelButton; }
    QPushButton& switchButton() const { return *m_switchButton; }
    QLabel& itemNameLabel() const { return *m_itemNameLabel; }
    ProgressIndicator& progress() const { return *m_progress; }
    QLabel& statusLabel() const { return *m_statusLabel; }
    // The image name the icon shows, empty when none.
    const QString& iconName() const { return m_iconName; }

private:
    using JobPtr = std::shared_ptr<classic_upload::TransferJob>;
    using Guard = QPointer<TransferListCellView>;
    struct FractionWatch;

    void observe();
    void unobserve();
    void displayInitial();
    // Each queues one block that reads the row's job when it runs.
    static void queueDisplay(const Guard& row, const JobPtr& job, std::function<void(TransferListCellView&)> display);
    static void queueButtonsAndStatus(const Guard& row, const JobPtr& job);
    void displayProgressMode(const classic_upload::TransferState* from, const classic_upload::TransferState* to);
    void displayStatus();
    void displayCancelButton();
    void displaySwitchButton();

    // On the thread that changed the job.
    static void changeState(const Guard& row, const JobPtr& job, const classic_upload::TransferState* from,
        const classic_upload::TransferState* to);
    static void changeFractionCompleted(const Guard& row, const JobPtr& job, std::optional<double> fraction);

    classic_upload::UploadJobQueue& m_queue;
    QPushButton* m_cancelButton;
    QPushButton* m_switchButton;
    QLabel* m_iconImageView;
    QLabel* m_itemNameLabel;
    ProgressIndicator* m_progress;
    QLabel* m_statusLabel;
    QString m_iconName;
    JobPtr m_job;
    std::shared_ptr<FractionWatch> m_fractionCompletedObserver;
    foundation::ObservationToken m_stateObserver;
    foundation::ObservationToken m_serviceBusyObserver;
};

} // namespace tessra::classic_download_windows
