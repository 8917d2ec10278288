/*
 * Turns a download job's state and counts into what one row displays, and turns button presses
 * into calls on the job. Control enters through configure, which draws the job and, unless it has
 * completed, subscribes to it. Each change then goes through onMain, which redraws the row on the
 * main queue before it runs the step for that change. The state step ends by reporting to the
 * delegate, and the buttons act on the job first and tell the delegate afterwards. m_job ties this
 * together: queued work applies while the row still holds the same job pointer, so stopObserving
 * must come before the row is given away.
 */
#include "tessra/classic_download_windows/DownloadCellView.h"

#include "WindowsLog.h"

#include <tessra/appkit/Fonts.h>
#include <tessra/classic_controls/QRVImageProcessing.h>
#include <tessra/classic_download/FileDownloadJob.h>
#include <tessra/classic_records/ByteCountFormatter.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/network/URLError.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>

namespace tessra::classic_download_windows {

using classic_download::DownloadJob;
namespace LocalizedStrings = classic_texts::LocalizedStrings;
namespace State = classic_download::DownloadJobState;

namespace {

const QString kSource = QStringLiteral("TESSRA/DownloadCellView");

// Takes a double because the progress indicator stores its numbers that way. The cast drops any
// fraction, and whole byte counts survive it exactly up to 2^53.
QString formatted(double bytes)
{
    return classic_records::fileByteCountString(
        static_cast<qint64>(bytes), { .zeroPadsFractionDigits = true, .allowsNonnumericFormatting = false });
}

// Remote names and error texts are shown as they are, never as markup.
QLabel* plainLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // QLabel starts out in Qt::AutoText, which would guess, so a file named "<b>a</b>" could
    // appear as a bold "a".
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// The child widgets are parented to the row, so Qt deletes them with it and the raw pointers stay
// valid for the row's life. The closing resetViews touches the labels, bar and buttons, so it has
// to follow their creation.
DownloadCellView::DownloadCellView(const classic_download::DownloadQueue& queue, QWidget* parent)
    : appkit::TableCellView(parent)
    , m_queue(queue)
    , m_fileNameLabel(plainLabel(this, "fileNameLabel"))
    , m_iconImageView(new QLabel(this))
    , m_progress(new ProgressIndicator(this))
    , m_statusLabel(plainLabel(this, "statusLabel"))
    , m_suspendButton(new QPushButton(this))
    , m_cancelButton(new QPushButton(this))
{
    WINDOWS_LOG_DEBUG(kSource, "init(coder:)", QString());
    m_iconImageView->setObjectName(QStringLiteral("iconImageView"));
    m_iconImageView->setFixedSize(32, 32);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_suspendButton->setObjectName(QStringLiteral("suspendButton"));
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setText(LocalizedStrings::transferCancel());
    QObject::connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancelButtonClick(); });
    QObject::connect(m_suspendButton, &QPushButton::clicked, this, [this] { suspendButtonClick(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_suspendButton);
    buttons->addWidget(m_cancelButton);
    auto* layout = new QGridLayout(this);
    // The icon spans grid rows 0 to 2 beside the name, bar and status; the buttons sit below in
    // row 3, and column 1 takes the spare width.
    layout->addWidget(m_iconImageView, 0, 0, 3, 1, Qt::AlignTop);
    layout->addWidget(m_fileNameLabel, 0, 1);
    layout->addWidget(m_progress, 1, 1);
    layout->addWidget(m_statusLabel, 2, 1);
    layout->addLayout(buttons, 3, 1);
    layout->setColumnStretch(1, 1);
    resetViews();
}

DownloadCellView::~DownloadCellView()
{
    WINDOWS_LOG_DEBUG(kSource, "deinit", QString());
    stopObserving();
}

// The views are cleared before the null check, so a null job leaves a blank row that observes
// nothing. m_job must be set before startObserving, which copies it, and before onMain, whose
// block compares against it.
void DownloadCellView::configure(const std::shared_ptr<DownloadJob>& job)
{
    WINDOWS_LOG_DEBUG(kSource, "configure(_:)", QString());
    resetViews();
    m_job = job;
    if (!m_job) {
        return;
    }
    // Any job that is not a FileDownloadJob gets the folder icon.
    const bool isFile = dynamic_cast<const classic_download::FileDownloadJob*>(m_job.get()) != nullptr;
    m_iconName = isFile ? fileImageName : folderImageName;
    m_iconImageView->setPixmap(classic_controls::imageNamed(m_iconName).pixmap(32, 32));
    // Digits of equal width keep the byte counts from shifting as they change. Without such a font
    // the label keeps the one it has.
    if (const auto font = appkit::monospacedDigitFont(m_statusLabel->font())) {
        m_statusLabel->setFont(*font);
    }
    displayAll(*m_job);
    if (m_job->state().get() != State::completed) {
        startObserving();
    } else if (!m_queue.isCompletionHandled(*m_job)) {
        // It ended before any row observed it (a small download can end
        // before its first row is made): its end is still reported, once.
        onMain(Guard(this), m_job, [](DownloadCellView& cell) {
            // The delegate is looked up when the step runs, not when it is queued, so one set
            // right after configure still gets the report.
            if (cell.m_delegate != nullptr) {
                cell.m_delegate->jobStateChange(cell);
            }
        });
    }
}

void DownloadCellView::prepareForReuse()
{
    WINDOWS_LOG_DEBUG(kSource, "prepareForReuse()", QString());
    appkit::TableCellView::prepareForReuse();
    stopObserving();
    resetViews();
}

// Clears the views alone; m_job and the observers stay as they are, so a caller that wants the job
// gone must call stopObserving too.
void DownloadCellView::resetViews()
{
    m_fileNameLabel->clear();
    m_iconImageView->clear();
    m_iconName.clear();
    m_progress->setIndeterminate(false);
    m_progress->setDoubleValue(0);
    m_progress->setMaxValue(100);
    m_progress->hide();
    m_statusLabel->clear();
    m_suspendButton->hide();
    m_cancelButton->hide();
}

// Needs a non-null m_job. The observers ignore the old value, and those for the state and the busy
// flag ignore the new one too, because their steps read the job again when they run.
void DownloadCellView::startObserving()
{
    // Each observer holds the job itself (the row may drop or replace it
    // meanwhile) and a guard of the row that is only copied on the job's
    // thread, never dereferenced there.
    const JobPtr job = m_job;
    const QPointer<DownloadCellView> row(this);
    m_observeTotalBytesWritten = job->totalBytesWritten().observe(
        [row, job](const qint64&, const qint64& value) { changeTotalBytesWritten(row, job, value); });
    m_observeTotalBytesExpectedToWrite = job->totalBytesExpectedToWrite().observe(
        [row, job](const qint64&, const qint64& value) { changeTotalBytesExpectedToWrite(row, job, value); });
    m_observeTotalCount = job->totalCount().observe(
        [row, job](const qint64&, const qint64& value) { changeTotalCount(row, job, value); });
    m_observeState = job->state().observe([row, job](const qint64&, const qint64&) { changeState(row, job); });
    m_observeServiceBusy = job->serviceBusy().observe([row, job](const bool&, const bool&) {
        onMain(row, job, [](DownloadCellView& cell) { cell.displayWaitForService(*cell.m_job); });
    });
}

// Also lets go of the job, so job() is null afterwards and steps still waiting in the queue fail
// the comparison in onMain.
void DownloadCellView::stopObserving()
{
    m_observeTotalBytesWritten.reset();
    m_observeTotalBytesExpectedToWrite.reset();
    m_observeTotalCount.reset();
    m_observeState.reset();
    m_observeServiceBusy.reset();
    m_job.reset();
}

// The handlers read only the job until they are on the main queue. A step
// queued by a change made on the main thread also waits its turn, so that it
// never runs inside the job's own locks.
void DownloadCellView::onMain(const Guard& row, const JobPtr& job, std::function<void(DownloadCellView&)> step)
{
    foundation::mainQueue().async([row, job, step = std::move(step)] {
        // Compares the job pointers, not the IDs. A row that was reused and then given the same
        // job again accepts the step, which is harmless since it is drawn from that job.
        if (!row || row->m_job != job) {
            return; // the row is gone, or shows another job since
        }
        // The redraw comes first because a step may write a more specific status text, and because
        // a delegate called by the step may give the row another job, which a later redraw of this
        // one would paint over.
        row->displayAll(*job);
        step(*row);
    });
}

void DownloadCellView::changeTotalBytesWritten(const Guard& row, const JobPtr& job, qint64 written)
{
    onMain(row, job, [written](DownloadCellView& cell) {
        const double value = static_cast<double>(written);
        // A count above the maximum is dropped, not clamped. With the maximum still at the 100 set
        // by resetViews, a report of 65536 bytes is skipped; once the expected total has raised it
        // to 200000, a report of 131072 is drawn. A count equal to the maximum passes, so the last
        // bytes fill the bar.
        if (cell.m_progress->maxValue() < value) {
            WINDOWS_LOG_DEBUG(kSource, "changeTotalBytesWritten(cell:change:)", QStringLiteral("prevent flicker"));
            return;
        }
        // The state is read now, while the count dates from the change, so a late count cannot
        // replace the status text of a job that has since been suspended or completed.
        if (cell.m_job->state().get() == State::running) {
            cell.m_progress->setDoubleValue(value);
            cell.m_statusLabel->setText(QStringLiteral("%1 / %2").arg(
                formatted(cell.m_progress->doubleValue()), formatted(cell.m_progress->maxValue())));
        }
    });
}

// Moves just the bar's maximum; the "written / expected" text picks it up with the next change of
// the written bytes.
void DownloadCellView::changeTotalBytesExpectedToWrite(const Guard& row, const JobPtr& job, qint64 expected)
{
    onMain(
        row, job, [expected](DownloadCellView& cell) { cell.m_progress->setMaxValue(static_cast<double>(expected)); });
}

void DownloadCellView::changeTotalCount(const Guard& row, const JobPtr& job, qint64 count)
{
    // Tested on the changing thread, at the moment of the change, before anything is queued. A
    // count of 12 then reads as "12 " followed by the preparing text.
    if (job->state().get() != State::preparing) {
        WINDOWS_LOG_ERROR(kSource, "changeTotalCount(cell:change:)", QStringLiteral("expect \"preparing\" state"));
        return;
    }
    onMain(row, job, [count](DownloadCellView& cell) {
        cell.m_statusLabel->setText(
            QString::number(count) + QLatin1Char(' ') + LocalizedStrings::downloadCellStatePreparing());
    });
}

void DownloadCellView::changeState(const Guard& row, const JobPtr& job)
{
    WINDOWS_LOG_DEBUG(kSource, "changeState(cell:change:)",
        QStringLiteral("job: ") + job->name() + QStringLiteral(", state: ")
            + classic_download::downloadJobStateName(job->state().get()));
    onMain(row, job, [](DownloadCellView& cell) {
        // Reads the state as it is now, not as it was at the change. If a job goes from running
        // through canceling to suspended before the main queue gets here, both steps find
        // suspended and the delegate hears of it twice, so it must bear repeated reports.
        const qint64 state = cell.m_job->state().get();
        if (state == State::canceling || state == State::resuming) {
            WINDOWS_LOG_DEBUG(kSource, "changeState(cell:change:)",
                QStringLiteral("canceling & resuming is an unstable state, do not notify"));
            return;
        }
        if (cell.m_delegate != nullptr) {
            cell.m_delegate->jobStateChange(cell);
        }
    });
}

// Can run before each step without wiping a count, because displayStatus leaves the text alone
// while the job is preparing or running, and displayProgress never touches the bar's value or
// maximum.
void DownloadCellView::displayAll(const DownloadJob& job)
{
    displayFileName(job);
    displayProgress(job);
    displayStatus(job);
    displayCancelButton(job);
    displaySuspendButton(job);
}

void DownloadCellView::displayFileName(const DownloadJob& job)
{
    m_fileNameLabel->setText(job.name());
    m_fileNameLabel->show();
}

// Preparing shows a busy bar, as there is no fraction to draw yet. Canceling keeps the bar in view
// at its last value, and the remaining states hide it.
void DownloadCellView::displayProgress(const DownloadJob& job)
{
    const qint64 state = job.state().get();
    if (state == State::preparing) {
        m_progress->setIndeterminate(true);
        m_progress->show();
    } else if (state == State::running || state == State::canceling) {
        m_progress->setIndeterminate(false);
        m_progress->show();
    } else {
        m_progress->setIndeterminate(false);
        m_progress->hide();
    }
}

void DownloadCellView::displayStatus(const DownloadJob& job)
{
    switch (job.state().get()) {
    // A job that has not started reads the same as a suspended one.
    case State::initial:
    case State::suspended:
        m_statusLabel->setText(LocalizedStrings::downloadCellStateSuspended());
        break;
    case State::canceling:
    case State::resuming:
        m_statusLabel->clear();
        break;
    case State::completed:
        // Completed covers success, failure and cancellation alike, so the error decides the text.
        // The cancelled code must be tested before the general error branch, which would show its
        // description as a failure.
        if (const auto error = job.error(); error && error->code() == network::URLErrorCancelled) {
            // The user's cancellation reads as it does in the upload list.
            m_statusLabel->setText(LocalizedStrings::transferCancel());
        } else if (error) {
            m_statusLabel->setText(error->localizedDescription());
        } else {
            m_statusLabel->setText(LocalizedStrings::downloadCellStateCompleted());
        }
        break;
    case State::verifying:
        m_statusLabel->setText(LocalizedStrings::downloadCellStateVerifying());
        break;
    default:
        break; // preparing and running keep their counts; unknown codes too
    }
}

// Does nothing once the job has left preparing, so a late change of the busy flag cannot overwrite
// another state's text.
void DownloadCellView::displayWaitForService(const DownloadJob& job)
{
    if (job.state().get() != State::preparing) {
        return;
    }
    // Busy: said instead of the count; afterwards the count is back.
    m_statusLabel->setText(job.serviceBusy().get() ? LocalizedStrings::transferStateServiceBusy()
                                                   : QString::number(job.totalCount().get()) + QLatin1Char(' ')
                               + LocalizedStrings::downloadCellStatePreparing());
}

// Lists the states that hide the button, so a waiting, suspended or verifying job can be
// cancelled, and so can one with a state code not named here.
void DownloadCellView::displayCancelButton(const DownloadJob& job)
{
    const qint64 state = job.state().get();
    m_cancelButton->setVisible(state != State::canceling && state != State::completed && state != State::resuming);
}

void DownloadCellView::displaySuspendButton(const DownloadJob& job)
{
    // An empty queue gives no head and hides the button. Nothing in the row observes the queue, so
    // a job that moves up to the head gets its button at the next redraw.
    const auto head = m_queue.jobAt(0);
    const bool isHead = head && head->ID() == job.ID();
    const qint64 state = job.state().get();
    QString title;
    if (isHead && (state == State::preparing || state == State::running)) {
        title = LocalizedStrings::downloadCellButtonSuspend();
    } else if (isHead && state == State::suspended) {
        title = LocalizedStrings::downloadCellButtonResume();
    }
    // An empty title doubles as the sign that there is nothing to offer.
    m_suspendButton->setText(title);
    m_suspendButton->setVisible(!title.isEmpty());
}

void DownloadCellView::cancelButtonClick()
{
    WINDOWS_LOG_DEBUG(kSource, "cancelButtonClick(_:)", QString());
    if (!m_job) {
        WINDOWS_LOG_ERROR(kSource, "cancelButtonClick(_:)", QStringLiteral("job is nil"));
        return;
    }
    // The state change this causes reaches the row through the main queue, so no state report runs
    // inside this call and m_job stays put until the delegate has been told.
    m_job->cancel(false);
    if (m_delegate != nullptr) {
        m_delegate->cancelButtonClick(*this);
    }
}

void DownloadCellView::suspendButtonClick()
{
    WINDOWS_LOG_DEBUG(kSource, "suspendButtonClick(_:)", QString());
    if (!m_job) {
        WINDOWS_LOG_ERROR(kSource, "suspendButtonClick(_:)", QStringLiteral("job is nil"));
        return;
    }
    // Suspending is a cancel with true, where the cancel button passes false. The state may have
    // moved on since the title was drawn; in a state not handled here the job is left alone, yet
    // the delegate is still told of the press.
    const qint64 state = m_job->state().get();
    if (state == State::preparing || state == State::running) {
        m_job->cancel(true);
    } else if (state == State::suspended) {
        m_job->resume();
    }
    if (m_delegate != nullptr) {
        m_delegate->suspendButtonClick(*this);
    }
}

} // namespace tessra::classic_download_windows
