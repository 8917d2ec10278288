/*
 * Keeps the upload jobs in order and works on the one at the front. append() starts a lone job or
 * calls rotate(), which turns the list until a startable job is in front; that job is observed and
 * resumed. A finished front job is only announced by changeState(), and moving on takes another
 * call such as rotate(). The list is touched only inside serialQueue_.sync(), while jobs are
 * called and notifications posted outside it. The observation of the front job has its own mutex.
 */
#include <tessra/classic_upload/UploadJobQueue.h>

#include "UploadLog.h"

#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_util/TransferJournal.h>

#include <algorithm>

namespace tessra::classic_upload {
namespace texts = classic_texts::LocalizedStrings;

namespace {

// One job of this run; the journal tells the next start about it.
QString journalKey(const UploadJob& job)
{
    // The key is the job's address, so began() and ended() match only when both are given the same
    // object, and it identifies nothing in another run.
    return QStringLiteral("upload:%1").arg(reinterpret_cast<quintptr>(&job));
}

const logging::Logger& logger()
{
    static const logging::Logger instance = uploadLogger(QStringLiteral("UploadJobQueue"));
    return instance;
}

const QString unexpected = QStringLiteral("unexpected");

} // namespace

UploadJobQueue& UploadJobQueue::shared()
{
    static UploadJobQueue instance;
    return instance;
}

UploadJobQueue::UploadJobQueue(foundation::NotificationCenter& center)
    : center_(center)
    , serialQueue_(QStringLiteral("UploadJobQueue.serialQueue"))
{
}

UploadJobQueue::~UploadJobQueue()
{
    // The observer's callback captures this, so the observation has to end before the members are
    // destroyed.
    setStateObserver({});
}

bool UploadJobQueue::isStartable(const UploadJob& job)
{
    return !job.isReady() || job.isSuspended();
}

qsizetype UploadJobQueue::count() const
{
    return serialQueue_.sync([this] { return static_cast<qsizetype>(queue_.size()); });
}

std::shared_ptr<UploadJob> UploadJobQueue::current() const
{
    return job(0);
}

std::shared_ptr<UploadJob> UploadJobQueue::job(qsizetype index) const
{
    // Bounds test and copy happen in one block, so the list cannot shrink between them. An index
    // outside the list gives null, which is how current() reports an empty queue.
    return serialQueue_.sync([this, index] {
        return index >= 0 && static_cast<std::size_t>(index) < queue_.size() ? queue_[static_cast<std::size_t>(index)]
                                                                             : std::shared_ptr<UploadJob>();
    });
}

// The front job decides what follows. With a finished A in the list and B appended, the count is 2
// and A is not executing, so rotate() brings B forward and resumes it if it is startable. Had A
// been executing, B would simply wait.
void UploadJobQueue::append(const std::shared_ptr<UploadJob>& job)
{
    TESSRA_LOG_INFO(logger(), "append(job:)", QString());
    serialQueue_.sync([this, &job] { queue_.push_back(job); });
    // Recorded before the job can be resumed, so a run that breaks off during the upload has
    // already left its entry.
    classic_util::TransferJournal::shared().began(journalKey(*job), texts::transferUnfinishedUpload(job->name()));
    if (const std::shared_ptr<UploadJob> front = current(); !front) {
        UPLOAD_LOG_ERROR(logger(), "append(job:)", unexpected);
    } else if (count() == 1) {
        // Observed before resume(), or the first state changes would be missed.
        observeCurrent();
        front->resume();
    } else if (front->isExecuting()) {
        TESSRA_LOG_INFO(logger(), "append(job:)", QStringLiteral("current is executing"));
    } else {
        rotate();
    }
    center_.post(classic_app::NotificationName::appendUploadJob, job.get());
}

// A front job is cancelled but stays in the list; a job further back is cancelled and removed at
// once. A job that is not in the list is left alone.
void UploadJobQueue::cancel(const std::shared_ptr<UploadJob>& job)
{
    TESSRA_LOG_INFO(logger(), "cancel(_:)", QString());
    const std::shared_ptr<UploadJob> front = current();
    if (!front) {
        UPLOAD_LOG_ERROR(logger(), "cancel(_:)", unexpected);
        return;
    }
    if (front == job) {
        front->cancel(false);
        return;
    }
    const qsizetype index = serialQueue_.sync([this, &job] {
        const auto found = std::find(queue_.begin(), queue_.end(), job);
        return found == queue_.end() ? qsizetype(-1) : static_cast<qsizetype>(found - queue_.begin());
    });
    if (index < 0) {
        return;
    }
    // Ended for good: a paused job removed from the list would leave its
    // multipart upload open on the service.
    job->cancel(false);
    remove(index);
}

// Acts on the front job only: a suspended one is resumed, any other gets cancel(true), in contrast
// to the cancel(false) that ends a job for good. For another job just an error line is written.
void UploadJobQueue::switching(const std::shared_ptr<UploadJob>& job)
{
    TESSRA_LOG_INFO(logger(), "switching(_:)", QString());
    const std::shared_ptr<UploadJob> front = current();
    if (front && front == job) {
        if (front->isSuspended()) {
            // The front may have no observer at this point: rotate() drops it first and returns
            // without a new one when the list holds a single job.
            observeCurrent();
            front->resume();
        } else {
            front->cancel(true);
        }
        return;
    }
    UPLOAD_LOG_ERROR(logger(), "switching(_:)", unexpected);
}

// An index outside the list changes nothing and posts nothing.
void UploadJobQueue::remove(qsizetype index)
{
    TESSRA_LOG_INFO(logger(), "remove(at:)", QString());
    const std::shared_ptr<UploadJob> removed = serialQueue_.sync([this, index] {
        std::shared_ptr<UploadJob> taken;
        if (index >= 0 && static_cast<std::size_t>(index) < queue_.size()) {
            // This reference keeps the job alive after the erase, so its address still serves for
            // the journal key and the notification.
            taken = queue_[static_cast<std::size_t>(index)];
            queue_.erase(queue_.begin() + index);
        }
        return taken;
    });
    if (!removed) {
        return;
    }
    classic_util::TransferJournal::shared().ended(journalKey(*removed));
    // The index is the position the job had before it was erased.
    center_.post(classic_app::NotificationName::removeUploadJob, removed.get(),
        foundation::Dictionary { { classic_app::NotificationKey::index, foundation::Value::integer(index) } });
}

// Removes only the jobs that are terminated; running, waiting and paused ones stay. The
// notification carries neither job nor index, so a receiver cannot tell from it which entries
// went.
void UploadJobQueue::removeAll()
{
    TESSRA_LOG_INFO(logger(), "removeAll()", QString());
    // Jobs are asked outside the serial queue; the list is then filtered by
    // identity, so a job appended meanwhile stays.
    const std::vector<std::shared_ptr<UploadJob>> snapshot = serialQueue_.sync([this] { return queue_; });
    std::vector<std::shared_ptr<UploadJob>> terminated;
    std::copy_if(snapshot.begin(), snapshot.end(), std::back_inserter(terminated),
        [](const std::shared_ptr<UploadJob>& job) { return job->isTerminated(); });
    for (const std::shared_ptr<UploadJob>& job : terminated) {
        classic_util::TransferJournal::shared().ended(journalKey(*job));
    }
    serialQueue_.sync([this, &terminated] {
        std::erase_if(queue_, [&terminated](const std::shared_ptr<UploadJob>& job) {
            return std::find(terminated.begin(), terminated.end(), job) != terminated.end();
        });
    });
    center_.post(classic_app::NotificationName::removeUploadJob);
    // While jobs are left, the present observation is kept.
    if (serialQueue_.sync([this] { return queue_.empty(); })) {
        setStateObserver({});
    }
}

void UploadJobQueue::rotate()
{
    TESSRA_LOG_INFO(logger(), "rotate()", QString());
    // The old front is no longer followed from here on, even if no other job gets started below.
    setStateObserver({});
    const std::vector<std::shared_ptr<UploadJob>> snapshot = serialQueue_.sync([this] { return queue_; });
    // Tested before the first turn, so a list with nothing to start keeps its order and no
    // notification goes out.
    if (std::none_of(snapshot.begin(), snapshot.end(), [](const auto& job) { return isStartable(*job); })) {
        TESSRA_LOG_INFO(logger(), "rotate()", QStringLiteral("there are no jobs that can be started"));
        return;
    }
    const qsizetype n = count();
    if (n <= 1) {
        return;
    }
    // Makes at most n - 1 turns. For A, B, C step 0 brings B to the front and step 1 brings C; if
    // C is started, the order is then C, A, B.
    for (qsizetype step = 0; step <= n - 2; ++step) {
        TESSRA_LOG_INFO(logger(), "rotate()", QString::number(step));
        serialQueue_.sync([this] {
            if (!queue_.empty()) {
                std::rotate(queue_.begin(), queue_.begin() + 1, queue_.end());
            }
        });
        // Posted for each single turn, so a receiver can repeat the moves one by one.
        center_.post(classic_app::NotificationName::rotateJobQueue);
        const std::shared_ptr<UploadJob> front = current();
        if (!front) {
            UPLOAD_LOG_ERROR(logger(), "rotate()", unexpected);
            return;
        }
        if (isStartable(*front)) {
            observeCurrent();
            front->resume();
            return;
        }
    }
}

void UploadJobQueue::observeCurrent()
{
    TESSRA_LOG_INFO(logger(), "observeCurrent()", QString());
    const std::shared_ptr<UploadJob> front = current();
    if (!front) {
        setStateObserver({});
        return;
    }
    // The token keeps the job's state registry, not the job: a job removed
    // from the list is released.
    setStateObserver(front->state().observe([this](const TransferState*, const TransferState*) { changeState(); }));
}

// The states passed to the observer are ignored; the front job is asked afresh, and changes other
// than finishing have no effect here.
void UploadJobQueue::changeState()
{
    const std::shared_ptr<UploadJob> front = current();
    if (!front) {
        UPLOAD_LOG_ERROR(logger(), "changeState(queue:change:)", unexpected);
        return;
    }
    if (front->isFinished()) {
        TESSRA_LOG_INFO(logger(), "changeState(queue:change:)", QString());
        // The job itself stays in the list until remove() or removeAll() takes it out.
        classic_util::TransferJournal::shared().ended(journalKey(*front));
        center_.post(classic_app::NotificationName::finishUploadJob, front.get());
    }
}

void UploadJobQueue::setStateObserver(foundation::ObservationToken token)
{
    {
        std::lock_guard lock(observerMutex_);
        // After the swap token holds the former observation, so passing an empty token simply ends
        // the current one.
        std::swap(stateObserver_, token);
    }
    // The old observation ends here, outside the lock.
    token.reset();
}

} // namespace tessra::classic_upload
