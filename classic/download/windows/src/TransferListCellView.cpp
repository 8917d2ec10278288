/*
 * Shows one upload job as a table row and keeps it in step with the job. configure() binds the
 * job, draws its initial look and observes its state, its busy flag and its progress. The
 * observers never touch widgets themselves: they queue closures on the main queue, and each
 * closure checks again that the row exists and still shows the same job, because rows are reused
 * while closures wait. Status and buttons are read from the job when the closure runs, so they
 * reflect its state at that moment. Button clicks only call the upload queue; the row changes when
 * the job reports back.
 */
#include "tessra/classic_download_windows/TransferListCellView.h"

#include "WindowsLog.h"

#include <tessra/appkit/Fonts.h>
#include <tessra/classic_controls/QRVImageProcessing.h>
#include <tessra/classic_records/ByteCountFormatter.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_upload/FileUploadJob.h>
#include <tessra/classic_upload/FolderUploadJob.h>
#include <tessra/classic_upload/UploadStates.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/Progress.h>

#include <QGridLayout>
#include <QHBoxLayout>

#include <cmath>
#include <limits>
#include <mutex>

namespace tessra::classic_download_windows {

namespace LocalizedStrings = classic_texts::LocalizedStrings;
using classic_upload::TransferState;
using classic_upload::UploadJob;

namespace {

const QString kSource = QStringLiteral("TESSRA/TransferListCellView");

QString formatted(qint64 bytes)
{
    // With nonnumeric formatting off, zero is written as a digit instead of a word.
    return classic_records::fileByteCountString(
        bytes, { .zeroPadsFractionDigits = true, .allowsNonnumericFormatting = false });
}

// Names and error texts are shown as they are, never as markup.
QLabel* plainLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// fraction × total, truncated; none when it is not finite or leaves 64 bits.
std::optional<qint64> doneBytes(double fraction, qint64 total)
{
    // Half of 1001 bytes is 500.5, which is cut to 500.
    const double done = std::trunc(fraction * static_cast<double>(total));
    // 2^63 itself is out of range; every double below it converts.
    constexpr double limit = 9223372036854775808.0;
    // Tested while still a double, because converting a value outside the range of qint64 is
    // undefined. The lower bound itself is allowed, since -2^63 fits.
    if (!std::isfinite(done) || done >= limit || done < -limit) {
        return std::nullopt;
    }
    return static_cast<qint64>(done);
}

} // namespace

// The row follows "job.progress.fractionCompleted": the fraction of the
// job's progress object, and the object itself when the job replaces it.
struct TransferListCellView::FractionWatch {
    // Guards the fraction token, which the progress callback may replace while unobserve() is
    // resetting it.
    std::mutex mutex;
    // Belongs to the job's present progress object and is renewed when the job takes another one.
    foundation::ObservationToken fraction;
    // Reports the replacement of the progress object, not its advance.
    foundation::ObservationToken progress;
};

TransferListCellView::TransferListCellView(classic_upload::UploadJobQueue& queue, QWidget* parent)
    : appkit::TableCellView(parent)
    , m_queue(queue)
    , m_cancelButton(new QPushButton(this))
    , m_switchButton(new QPushButton(this))
    , m_iconImageView(new QLabel(this))
    , m_itemNameLabel(plainLabel(this, "itemNameLabel"))
    , m_progress(new ProgressIndicator(this))
    , m_statusLabel(plainLabel(this, "statusLabel"))
{
    WINDOWS_LOG_INFO(kSource, "init(coder:)", QString());
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_switchButton->setObjectName(QStringLiteral("switchButton"));
    m_iconImageView->setObjectName(QStringLiteral("iconImageView"));
    m_iconImageView->setFixedSize(32, 32);
    m_progress->setObjectName(QStringLiteral("progress"));
    QObject::connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancelButtonClick(); });
    QObject::connect(m_switchButton, &QPushButton::clicked, this, [this] { switchButtonClick(); });

    // Created without a parent; addLayout() below makes the grid its owner.
    auto* buttons = new QHBoxLayout;
    // The stretch takes the spare width and pushes both buttons to the right.
    buttons->addStretch();
    buttons->addWidget(m_switchButton);
    buttons->addWidget(m_cancelButton);
    auto* layout = new QGridLayout(this);
    layout->addWidget(m_iconImageView, 0, 0, 3, 1, Qt::AlignTop);
    layout->addWidget(m_itemNameLabel, 0, 1);
    layout->addWidget(m_progress, 1, 1);
    layout->addWidget(m_statusLabel, 2, 1);
    layout->addLayout(buttons, 3, 1);
    layout->setColumnStretch(1, 1);
    // A row without a job shows neither buttons nor bar.
    m_cancelButton->hide();
    m_switchButton->hide();
    m_progress->hide();
}

// Closures already queued are not withdrawn; they find their Guard empty and do nothing.
TransferListCellView::~TransferListCellView()
{
    WINDOWS_LOG_INFO(kSource, "deinit", QString());
    unobserve();
}

// The old observers go first, so the previous job stops reporting into this row before another is
// bound. A null job ends here, leaving the row unobserved with its last look.
void TransferListCellView::configure(const std::shared_ptr<classic_upload::TransferJob>& job)
{
    WINDOWS_LOG_INFO(kSource, "configure(_:)", QString());
    unobserve();
    m_job = job;
    if (!m_job) {
        return;
    }
    displayInitial();
    const Guard row(this);
    // Queued once by hand, because a job that is already suspended or finished may report no
    // further change.
    queueButtonsAndStatus(row, m_job);
    observe();
}

// Stops following the job but keeps m_job, which displayInitial() reads.
void TransferListCellView::prepareForReuse()
{
    WINDOWS_LOG_INFO(kSource, "prepareForReuse()", QString());
    appkit::TableCellView::prepareForReuse();
    unobserve();
    if (m_job) {
        displayInitial();
    }
}

// Needs a job in m_job. The callbacks hold the job and a Guard by value rather than this, since
// one may arrive when the row is already gone.
void TransferListCellView::observe()
{
    WINDOWS_LOG_INFO(kSource, "observe()", QString());
    const JobPtr job = m_job;
    const Guard row(this);
    m_stateObserver = job->state().observe([row, job](const TransferState* const& from,
                                               const TransferState* const& to) { changeState(row, job, from, to); });
    // When the busy period ends, refreshing the status is not enough: displayStatus() has no text
    // for a plain upload, so the label would go on saying busy. Sending the current fraction
    // through writes the byte counts again.
    m_serviceBusyObserver = job->serviceBusy().observe([row, job](const bool&, const bool& busy) {
        queueButtonsAndStatus(row, job);
        if (!busy) {
            // Back to the byte counts it showed before.
            const auto progress = job->progress().get();
            changeFractionCompleted(row, job, progress ? std::optional(progress->fractionCompleted()) : std::nullopt);
        }
    });

    // Shared so that the progress callback can refer to it weakly. A strong reference would form a
    // cycle, with the watch owning the token and the token's callback owning the watch.
    auto watch = std::make_shared<FractionWatch>();
    // Gives an empty token when the job has no progress object.
    auto watchFraction = [row, job](const std::shared_ptr<foundation::Progress>& progress) {
        return progress ? progress->observeFractionCompleted(
                   [row, job](const double&, const double& fraction) { changeFractionCompleted(row, job, fraction); })
                        : foundation::ObservationToken();
    };
    {
        std::lock_guard lock(watch->mutex);
        watch->fraction = watchFraction(job->progress().get());
    }
    watch->progress = job->progress().observe(
        [weak = std::weak_ptr(watch), watchFraction, row, job](
            const std::shared_ptr<foundation::Progress>&, const std::shared_ptr<foundation::Progress>& next) {
            // Null once the watch has been released, so a late callback starts no new observation.
            const auto current = weak.lock();
            if (!current) {
                return;
            }
            {
                // The lock covers only the change of token and is released before the display is
                // queued.
                std::lock_guard lock(current->mutex);
                current->fraction = watchFraction(next);
            }
            // Shows the new object's fraction without waiting for its first change. With no object
            // the value is empty, which is logged and dropped.
            changeFractionCompleted(row, job, next ? std::optional(next->fractionCompleted()) : std::nullopt);
        });
    m_fractionCompletedObserver = std::move(watch);
}

// Can be called when nothing is observed, as configure() does on a new row.
void TransferListCellView::unobserve()
{
    if (m_stateObserver.isActive() || m_fractionCompletedObserver) {
        WINDOWS_LOG_INFO(kSource, "unobserve()", QString());
    }
    m_stateObserver.reset();
    m_serviceBusyObserver.reset();
    // The member is emptied first, and the local pointer keeps the watch, and with it the mutex,
    // alive until the lock is released.
    if (const auto watch = std::exchange(m_fractionCompletedObserver, nullptr)) {
        std::lock_guard lock(watch->mutex);
        watch->progress.reset();
        watch->fraction.reset();
    }
}

// Dereferences m_job, so callers make sure it is set. It draws the look before any state is known:
// no buttons, no bar, no status.
void TransferListCellView::displayInitial()
{
    WINDOWS_LOG_INFO(kSource, "displayInitial()", QString());
    m_cancelButton->hide();
    m_switchButton->hide();
    if (dynamic_cast<const classic_upload::FileUploadJob*>(m_job.get()) != nullptr) {
        m_iconName = QStringLiteral("file");
    } else if (dynamic_cast<const classic_upload::FolderUploadJob*>(m_job.get()) != nullptr) {
        m_iconName = QStringLiteral("folder");
    }
    if (!m_iconName.isEmpty()) {
        m_iconImageView->setPixmap(classic_controls::imageNamed(m_iconName).pixmap(32, 32));
    }
    m_itemNameLabel->setText(m_job->name());
    m_progress->hide();
    m_progress->setIndeterminate(false);
    m_progress->setDoubleValue(static_cast<double>(m_job->totalBytes().get()));
    m_progress->setMaxValue(static_cast<double>(m_job->totalBytesExpected().get()));
    // Digits of equal width keep the text from shifting as the byte counts change. If no such font
    // is found, the label keeps its own.
    if (const auto font = appkit::monospacedDigitFont(m_statusLabel->font())) {
        m_statusLabel->setFont(*font);
    }
    m_statusLabel->clear();
}

// The way from the observers to the widgets; callers can be on any thread as far as the row is
// concerned, since the row is only used inside the queued closure.
void TransferListCellView::queueDisplay(
    const Guard& row, const JobPtr& job, std::function<void(TransferListCellView&)> display)
{
    foundation::mainQueue().async([row, job, display = std::move(display)] {
        // Tested when the closure runs, not when it is queued, because the row can be deleted or
        // bound to another job in between. The type test is also what permits the static_cast in
        // displayProgressMode().
        if (!row || row->m_job != job || dynamic_cast<const UploadJob*>(job.get()) == nullptr) {
            return; // gone, showing another job since, or not an upload
        }
        display(*row);
    });
}

// The main queue runs these in the order given, each with its own check of the row.
void TransferListCellView::queueButtonsAndStatus(const Guard& row, const JobPtr& job)
{
    queueDisplay(row, job, [](TransferListCellView& cell) { cell.displayStatus(); });
    queueDisplay(row, job, [](TransferListCellView& cell) { cell.displayCancelButton(); });
    queueDisplay(row, job, [](TransferListCellView& cell) { cell.displaySwitchButton(); });
}

// The two states only tell whether anything changed; the look comes from the job as it is now. An
// uploading job gets a bar from 0 to 1, one that executes without uploading a busy bar, and any
// other none.
void TransferListCellView::displayProgressMode(const TransferState* from, const TransferState* to)
{
    if (from == to) {
        return; // also when both are absent
    }
    const auto& job = *m_job;
    if (job.isExecuting() && static_cast<const UploadJob&>(job).isUploading()) {
        m_progress->setIndeterminate(false);
        m_progress->setDoubleValue(0);
        m_progress->setMaxValue(1.0);
        m_progress->show();
    } else if (job.isExecuting()) {
        m_progress->setIndeterminate(true);
        m_progress->show();
    } else {
        m_progress->setIndeterminate(false);
        m_progress->hide();
    }
}

// The first match wins, so the order matters: a terminated job shows its error or the terminated
// text whatever else holds, and the busy text comes before the folder phases. If nothing matches,
// as in a plain upload, the text stays as it is and changeFractionCompleted() supplies the byte
// counts.
void TransferListCellView::displayStatus()
{
    const auto& job = *m_job;
    const TransferState* const state = job.state().get();
    m_statusLabel->show();
    if (job.isTerminated()) {
        const auto error = job.error();
        m_statusLabel->setText(error ? error->localizedDescription() : LocalizedStrings::transferStateTerminated());
    } else if (job.isSuspended()) {
        m_statusLabel->setText(LocalizedStrings::transferStateSuspended());
    } else if (!job.isReady()) {
        m_statusLabel->setText(LocalizedStrings::transferStateInitial());
    } else if (job.serviceBusy().get()) {
        m_statusLabel->setText(LocalizedStrings::transferStateServiceBusy());
    } else if (classic_upload::isState<classic_upload::FolderUploadScanningState>(state)
        || classic_upload::isState<classic_upload::FolderUploadPrecheckingState>(state)) {
        m_statusLabel->setText(LocalizedStrings::transferUploadFolderStateScanning());
    } else if (classic_upload::isState<classic_upload::FolderUploadCreatingState>(state)) {
        m_statusLabel->setText(LocalizedStrings::transferUploadFolderStateCreating());
    }
}

void TransferListCellView::displayCancelButton()
{
    const auto& job = *m_job;
    // Only a ready job that is neither executing nor suspended loses the button; one that is not
    // ready yet can still be cancelled.
    if (job.isReady() && !job.isExecuting() && !job.isSuspended()) {
        m_cancelButton->setText(QString());
        m_cancelButton->hide();
    } else {
        m_cancelButton->setText(LocalizedStrings::transferCancel());
        m_cancelButton->show();
    }
}

void TransferListCellView::displaySwitchButton()
{
    // A synchronous read on the queue's serial queue; nothing there waits for us.
    const std::shared_ptr<UploadJob> current = m_queue.current();
    QString title;
    // Only the queue's current job can be suspended or resumed from its row. For other jobs the
    // title stays empty, which hides the button below.
    if (current && current.get() == m_job.get()) {
        // Asked before isExecuting(), so a job for which both hold is offered resume.
        if (m_job->isSuspended()) {
            title = LocalizedStrings::transferResume();
        } else if (m_job->isExecuting()) {
            title = LocalizedStrings::transferSuspend();
        }
    }
    m_switchButton->setText(title);
    m_switchButton->setVisible(!title.isEmpty());
}

void TransferListCellView::changeState(
    const Guard& row, const JobPtr& job, const TransferState* from, const TransferState* to)
{
    // Read for the log only; the job may have moved on since the change from one state to the
    // other was reported.
    const TransferState* const now = job->state().get();
    WINDOWS_LOG_DEBUG(kSource, "changeState(cell:change:)",
        QStringLiteral("job: ") + job->name() + QStringLiteral(" state: ") + (now ? now->name() : QString()));
    if (from == nullptr || to == nullptr) {
        WINDOWS_LOG_ERROR(kSource, "changeState(cell:change:)", QStringLiteral("unexpected"));
        return;
    }
    // Queued before the status and before later fraction reports, because it sets an uploading
    // job's bar back to 0 and those reports fill it again. The captured state pointers are only
    // compared, never followed.
    queueDisplay(row, job, [from, to](TransferListCellView& cell) { cell.displayProgressMode(from, to); });
    queueButtonsAndStatus(row, job);
}

// Refreshes buttons and status for any valid fraction, but writes bar and byte counts only while
// the job executes, so a late report cannot cover the text of a finished one.
void TransferListCellView::changeFractionCompleted(const Guard& row, const JobPtr& job, std::optional<double> fraction)
{
    if (!fraction) {
        WINDOWS_LOG_ERROR(kSource, "changeFractionCompleted(cell:change:)", QStringLiteral("invalid value"));
        return;
    }
    queueButtonsAndStatus(row, job);
    if (!job->isExecuting()) {
        return;
    }
    const auto progress = job->progress().get();
    // Without a progress object the total is 0, and the text then reads as zero of zero.
    const qint64 total = progress ? progress->totalUnitCount() : 0;
    // A fraction of 0.25 with a total of 4000 gives 1000 bytes done.
    const std::optional<qint64> done = doneBytes(*fraction, total);
    if (!done) {
        WINDOWS_LOG_ERROR(kSource, "changeFractionCompleted(cell:change:)", QStringLiteral("invalid value"));
        return;
    }
    const QString text = QStringLiteral("%1 / %2").arg(formatted(*done), formatted(total));
    const double value = *fraction;
    // Queued after the status closures, so the byte counts replace what displayStatus() left. The
    // text is complete by now, so the closure does not read the progress object again.
    queueDisplay(row, job, [value, text](TransferListCellView& cell) {
        cell.m_progress->setMaxValue(1.0);
        cell.m_progress->setDoubleValue(value);
        cell.m_progress->show();
        // Read when the closure runs: while the service is busy the bar still moves, but the busy
        // text stays.
        if (!cell.m_job->serviceBusy().get()) {
            cell.m_statusLabel->setText(text);
        }
    });
}

void TransferListCellView::cancelButtonClick()
{
    WINDOWS_LOG_INFO(kSource, "cancelButtonClick(_:)", QString());
    // The cast gives null for an empty row or a job that is not an upload, and the click is
    // ignored.
    if (const auto job = std::dynamic_pointer_cast<UploadJob>(m_job)) {
        m_queue.cancel(job);
    }
}

void TransferListCellView::switchButtonClick()
{
    WINDOWS_LOG_INFO(kSource, "switchButtonClick(_:)", QString());
    if (const auto job = std::dynamic_pointer_cast<UploadJob>(m_job)) {
        // The same call serves both button titles, suspend and resume.
        m_queue.switching(job);
    }
}

} // namespace tessra::classic_download_windows
