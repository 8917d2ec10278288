#pragma once

#include <tessra/classic_download/DownloadJob.h>

#include <set>
#include <memory>
#include <vector>

namespace tessra::classic_download {

// The application-wide ordered list of download jobs, head first: the model
// of every download list. Main thread only; no lock.
class DownloadQueue {
public:
    using Jobs = std::vector<std::shared_ptr<DownloadJob>>;

    static DownloadQueue& shared();

    const Jobs& queue() const { return m_queue; }
    // Nothing for an index outside the list.
    std::shared_ptr<DownloadJob> jobAt(qsizetype index) const;
    // The head while it prepares or runs.
    std::shared_ptr<DownloadJob> currentJob() const;

    void append(std::shared_ptr<DownloadJob> job) { m_queue.push_back(std::move(job)); }
    // The head moves to the end; an empty queue stays as it is.
    void rotateFirstToEnd();
    // Removes every completed job, failed or not; the others keep their order.
    void clear();
    // Removes one job; the others keep their order.
    void remove(const std::shared_ptr<DownloadJob>& job);

    // True the first time a job's completion is handled: the rows of every
    // open list report each change, a small file's 2, 7, 5 up to three
    // times, and a completion is announced once.
    bool takeFirstCompletion(const DownloadJob& job);
    bool isCompletionHandled(const DownloadJob& job) const { return m_completed.contains(&job); }

private:
    Jobs m_queue;
    std::set<const DownloadJob*> m_completed;
};

// How the scheduler tells the user: a modal critical alert, and the
// completion notice ("Download.SuccessNotification_<uuid>").
class DownloadAnnouncer {
public:
    virtual ~DownloadAnnouncer() = default;
    virtual void runCriticalAlert(const QString& messageText, const QString& informativeText) = 0;
    virtual void postCompletionNotice() = 0;
};

// One job going at a time over the shared queue: the download list's
// scheduling, without its table. Main thread only.
class DownloadScheduler {
public:
    DownloadScheduler(DownloadQueue& queue, DownloadAnnouncer& announcer);

    // Adds the job and starts it when nothing is active or waiting. A job
    // whose ID is queued already is refused with the "Already downloaded"
    // alert: false, and the table is not to be reloaded. A queued job of the
    // same ID that failed or was cancelled gives way to the new one: only
    // what was downloaded counts as downloaded.
    bool registerJob(const std::shared_ptr<DownloadJob>& job);
    // A row's report of its job's change (none: "unexpected"). True when the
    // table is to be reloaded.
    bool jobStateChange(const std::shared_ptr<DownloadJob>& job);
    void clear();

private:
    bool hasOtherWaiting(const DownloadJob& job) const;

    DownloadQueue& m_queue;
    DownloadAnnouncer& m_announcer;
};

} // namespace tessra::classic_download
