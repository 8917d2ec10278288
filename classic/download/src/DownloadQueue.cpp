/*
 * Keeps the list of downloads and decides which one runs next, so that normally one job works at
 * the front while the others wait. registerJob() adds a job and starts it when nothing else runs
 * or waits; jobStateChange(), told of a job's suspension or completion, reports the outcome and
 * starts the next waiting one. Turns are taken by rotating the list until the job to start is at
 * the front, because the front job is the one taken as current. The functions here take no lock,
 * so calls must not overlap.
 */
#include <tessra/classic_download/DownloadQueue.h>

#include "DownloadJournal.h"
#include "DownloadLog.h"

#include <tessra/classic_download/DownloadError.h>

#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_util/TransferJournal.h>
#include <tessra/network/URLError.h>

#include <algorithm>

namespace tessra::classic_download {

namespace {

const QString kSource = QStringLiteral("TESSRA/DownloadListViewController");

// A suspended job counts as waiting too, so it gets another turn after the others.
bool isWaiting(const DownloadJob& job)
{
    const qint64 state = job.state().get();
    return state == DownloadJobState::initial || state == DownloadJobState::suspended;
}

} // namespace

// The queue is never deleted, so it can still be reached while the program's static objects are
// destroyed.
DownloadQueue& DownloadQueue::shared()
{
    static DownloadQueue* instance = new DownloadQueue;
    return *instance;
}

std::shared_ptr<DownloadJob> DownloadQueue::jobAt(qsizetype index) const
{
    if (index < 0 || index >= static_cast<qsizetype>(m_queue.size())) {
        return nullptr;
    }
    return m_queue[static_cast<std::size_t>(index)];
}

std::shared_ptr<DownloadJob> DownloadQueue::currentJob() const
{
    auto head = jobAt(0);
    if (!head) {
        return nullptr;
    }
    const qint64 state = head->state().get();
    return state == DownloadJobState::preparing || state == DownloadJobState::running ? head : nullptr;
}

void DownloadQueue::rotateFirstToEnd()
{
    if (!m_queue.empty()) {
        std::rotate(m_queue.begin(), m_queue.begin() + 1, m_queue.end());
    }
}

void DownloadQueue::clear()
{
    // stable_partition keeps the order of the jobs that stay and leaves the completed ones intact
    // behind them, so the loop can still read their addresses before they are erased.
    const auto removed = std::stable_partition(m_queue.begin(), m_queue.end(),
        [](const auto& job) { return job->state().get() != DownloadJobState::completed; });
    for (auto it = removed; it != m_queue.end(); ++it) {
        m_completed.erase(it->get());
    }
    m_queue.erase(removed, m_queue.end());
}

void DownloadQueue::remove(const std::shared_ptr<DownloadJob>& job)
{
    const auto found = std::find(m_queue.begin(), m_queue.end(), job);
    if (found != m_queue.end()) {
        // m_completed holds plain addresses: forgetting this one with its job keeps a new job at
        // the same address from passing as already handled.
        m_completed.erase(found->get());
        m_queue.erase(found);
    }
}

bool DownloadQueue::takeFirstCompletion(const DownloadJob& job)
{
    return m_completed.insert(&job).second;
}

DownloadScheduler::DownloadScheduler(DownloadQueue& queue, DownloadAnnouncer& announcer)
    : m_queue(queue)
    , m_announcer(announcer)
{
}

bool DownloadScheduler::hasOtherWaiting(const DownloadJob& job) const
{
    return std::any_of(m_queue.queue().begin(), m_queue.queue().end(),
        [&](const auto& queued) { return queued->ID() != job.ID() && isWaiting(*queued); });
}

bool DownloadScheduler::registerJob(const std::shared_ptr<DownloadJob>& job)
{
    DOWNLOAD_LOG_DEBUG(kSource, "register(job:)", QString());
    // A copy, because remove() changes the queue while this loop runs.
    const DownloadQueue::Jobs jobs = m_queue.queue();
    for (const auto& queued : jobs) {
        // A failed download may be registered again; one that waits, runs or ended well stays and
        // makes the new job a duplicate.
        if (queued->ID() == job->ID() && queued->state().get() == DownloadJobState::completed && queued->error()) {
            DOWNLOAD_LOG_INFO(kSource, "register(job:)", QStringLiteral("replaces the failed job: ") + queued->name());
            m_queue.remove(queued);
        }
    }
    if (std::any_of(m_queue.queue().begin(), m_queue.queue().end(),
            [&](const auto& queued) { return queued->ID() == job->ID(); })) {
        DOWNLOAD_LOG_INFO(kSource, "register(job:)", QStringLiteral("already exists job: ") + job->name());
        m_announcer.runCriticalAlert(classic_texts::LocalizedStrings::downloadJobDuplicateMessageText(),
            classic_texts::LocalizedStrings::downloadJobDuplicateInformativeText());
        return false;
    }
    m_queue.append(job);
    classic_util::TransferJournal::shared().began(
        downloadJournalKey(*job), classic_texts::LocalizedStrings::transferUnfinishedDownload(job->name()));
    if (m_queue.currentJob() || hasOtherWaiting(*job)) {
        return true; // it waits its turn
    }
    // Brings the new job from the end to the front, [done1, done2, new] becoming [new, done1,
    // done2]; jobStateChange() starts a successor only when the job that changed is at the front.
    for (std::size_t turns = 0; turns < m_queue.queue().size() && m_queue.queue().front()->ID() != job->ID(); ++turns) {
        m_queue.rotateFirstToEnd();
    }
    job->resume();
    return true;
}

bool DownloadScheduler::jobStateChange(const std::shared_ptr<DownloadJob>& job)
{
    DOWNLOAD_LOG_DEBUG(kSource, "jobStateChange(for:)", QString());
    if (!job) {
        DOWNLOAD_LOG_ERROR(kSource, "jobStateChange(for:)", QStringLiteral("unexpected"));
        return false;
    }
    const qint64 state = job->state().get();
    DOWNLOAD_LOG_DEBUG(kSource, "jobStateChange(for:)",
        QStringLiteral("⚡️ notify state <") + downloadJobStateName(state) + QStringLiteral("> from <") + job->name()
            + QLatin1Char('>'));
    if (state != DownloadJobState::suspended && state != DownloadJobState::completed) {
        DOWNLOAD_LOG_DEBUG(kSource, "jobStateChange(for:)", QStringLiteral("ignore notified state ") + downloadJobStateName(state));
        return false;
    }
    if (state == DownloadJobState::completed) {
        classic_util::TransferJournal::shared().ended(downloadJournalKey(*job));
    }
    // Several rows (one per open list) report each change, and a row reports
    // every change it saw: a completion is handled once.
    if (state == DownloadJobState::completed && !m_queue.takeFirstCompletion(*job)) {
        DOWNLOAD_LOG_DEBUG(kSource, "jobStateChange(for:)", QStringLiteral("completion already handled: ") + job->name());
        return false;
    }
    if (state == DownloadJobState::completed) {
        const auto error = job->error();
        // A download that ends with URLErrorCancelled gets neither the notice nor an alert.
        if (!error) {
            m_announcer.postCompletionNotice();
        } else if (error->code() != network::URLErrorCancelled) {
            m_announcer.runCriticalAlert(error->localizedDescription(), failureAdvice(*error));
        }
    }
    // Only a change of the front job hands on the turn; another job's end must not start a second
    // download beside it.
    if (const auto head = m_queue.jobAt(0); head && head->ID() != job->ID()) {
        DOWNLOAD_LOG_INFO(kSource, "jobStateChange(for:)",
            QStringLiteral("different jobs (currentJob[") + head->name() + QStringLiteral("] != changedJob[") + job->name()
                + QStringLiteral("])"));
        return false;
    }
    if (hasOtherWaiting(*job)) {
        // The changed job goes to the back first, so a suspended one is not resumed at once. With
        // [A suspended, B completed, C initial] the turns give [B, C, A], then [C, A, B], and C
        // starts.
        m_queue.rotateFirstToEnd();
        for (std::size_t turns = 0; turns < m_queue.queue().size(); ++turns) {
            const auto head = m_queue.jobAt(0);
            if (isWaiting(*head)) {
                DOWNLOAD_LOG_DEBUG(kSource, "jobStateChange(for:)", QStringLiteral("start job: ") + head->name());
                head->resume();
                break;
            }
            m_queue.rotateFirstToEnd();
        }
    }
    return true;
}

void DownloadScheduler::clear()
{
    DOWNLOAD_LOG_DEBUG(kSource, "clear()", QString());
    m_queue.clear();
}

} // namespace tessra::classic_download
