/*
 * Holds the shared data of a folder download and drives its state machine. resume() posts
 * driverLoop() to a global queue, where it claims the job and then calls run() on whichever state
 * object is current until that is a suspended or completed one. cancel() is posted separately and
 * goes to the current state, so it can act while the loop is blocked in a run(). The steps, the
 * state object and the current child job are read and written under one mutex, and changeStateIf()
 * settles races between the two paths.
 */
#include <tessra/classic_download/FolderDownloadJob.h>

#include "DownloadLog.h"

#include <tessra/foundation/DispatchQueue.h>

namespace tessra::classic_download {

namespace {
const QString kSource = QStringLiteral("TESSRA/FolderDownloadJob");
}

QString executionName(FolderDownloadStep::Execution exec)
{
    return exec == FolderDownloadStep::Execution::downloadFile ? QStringLiteral("downloadFile")
                                                               : QStringLiteral("makeDirectory");
}

// Reverse of executionName(); an unknown name gives nullopt, so the caller has to handle it.
std::optional<FolderDownloadStep::Execution> executionFromName(const QString& name)
{
    if (name == QLatin1String("downloadFile")) {
        return FolderDownloadStep::Execution::downloadFile;
    }
    if (name == QLatin1String("makeDirectory")) {
        return FolderDownloadStep::Execution::makeDirectory;
    }
    return std::nullopt;
}

// The job must be owned by a shared pointer, because resume() and cancel() call
// shared_from_this().
std::shared_ptr<FolderDownloadJob> FolderDownloadJob::create(
    QString ID, QString name, QString destFolder, DownloadEnvironment environment)
{
    return std::make_shared<FolderDownloadJob>(
        Private {}, std::move(ID), std::move(name), std::move(destFolder), std::move(environment));
}

FolderDownloadJob::FolderDownloadJob(
    Private, QString ID, QString name, QString destFolder, DownloadEnvironment environment)
    : DownloadJob(std::move(ID), std::move(name), 0)
    , m_destFolder(std::move(destFolder))
    , m_environment(std::move(environment))
    , m_stateObject(std::make_shared<FolderDownloadInitialState>())
{
    DOWNLOAD_LOG_DEBUG(kSource, "init(ID:name:destFolderURL:)", QString());
}

FolderDownloadJob::~FolderDownloadJob()
{
    DOWNLOAD_LOG_DEBUG(kSource, "deinit", QString());
}

foundation::Clock& FolderDownloadJob::clock() const
{
    return m_environment.clock != nullptr ? *m_environment.clock : foundation::defaultClock();
}

// Returns a copy, so the caller can go through it without the lock while the steps change.
std::vector<FolderDownloadStep> FolderDownloadJob::steps() const
{
    std::lock_guard lock(m_mutex);
    return m_steps;
}

std::shared_ptr<DownloadState> FolderDownloadJob::stateObject() const
{
    std::lock_guard lock(m_mutex);
    return m_stateObject;
}

std::shared_ptr<DownloadJob> FolderDownloadJob::currentJob() const
{
    std::lock_guard lock(m_mutex);
    return m_currentJob;
}

void FolderDownloadJob::changeState(std::shared_ptr<DownloadState> state)
{
    std::lock_guard lock(m_mutex);
    DOWNLOAD_LOG_DEBUG(kSource, "changeState(state:)",
        QString::fromLatin1(m_stateObject->className()) + QStringLiteral(" -> ") + QString::fromLatin1(state->className()));
    // Read before the move, which leaves `state` empty.
    const qint64 code = state->jobState();
    m_stateObject = std::move(state);
    // Observers are told under the lock: the state they read is the new one.
    mutableState().set(code);
}

// Replaces the state only if the current object is still `expected`, compared by address, and
// returns false otherwise without touching anything. Of two callers that saw the same state, one
// wins. The outer optional of `error` says whether to touch the job's error at all; the inner one
// is the new value, where empty clears it.
bool FolderDownloadJob::changeStateIf(
    const DownloadState* expected, std::shared_ptr<DownloadState> state, std::optional<std::optional<foundation::Error>> error)
{
    std::lock_guard lock(m_mutex);
    if (m_stateObject.get() != expected) {
        return false;
    }
    DOWNLOAD_LOG_DEBUG(kSource, "changeState(state:)",
        QString::fromLatin1(m_stateObject->className()) + QStringLiteral(" -> ") + QString::fromLatin1(state->className()));
    // Set before the state, so an observer told of the new state already finds the matching error.
    if (error) {
        setError(std::move(*error));
    }
    const qint64 code = state->jobState();
    m_stateObject = std::move(state);
    mutableState().set(code);
    return true;
}

void FolderDownloadJob::setSteps(std::vector<FolderDownloadStep> steps)
{
    std::lock_guard lock(m_mutex);
    m_steps = std::move(steps);
}

void FolderDownloadJob::appendStep(FolderDownloadStep step)
{
    std::lock_guard lock(m_mutex);
    m_steps.push_back(std::move(step));
}

qsizetype FolderDownloadJob::stepCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<qsizetype>(m_steps.size());
}

// Gives a copy, or nullopt for an index outside the list; changes to it reach the job only through
// updateStep().
std::optional<FolderDownloadStep> FolderDownloadJob::step(qsizetype index) const
{
    std::lock_guard lock(m_mutex);
    if (index < 0 || index >= static_cast<qsizetype>(m_steps.size())) {
        return std::nullopt;
    }
    return m_steps[static_cast<std::size_t>(index)];
}

// `change` runs while the lock is held, so it should stay short. An index outside the list is
// ignored.
void FolderDownloadJob::updateStep(qsizetype index, const std::function<void(FolderDownloadStep&)>& change)
{
    std::lock_guard lock(m_mutex);
    if (index >= 0 && index < static_cast<qsizetype>(m_steps.size())) {
        change(m_steps[static_cast<std::size_t>(index)]);
    }
}

void FolderDownloadJob::setCurrentJob(std::shared_ptr<DownloadJob> job)
{
    std::lock_guard lock(m_mutex);
    m_currentJob = std::move(job);
}

void FolderDownloadJob::resume()
{
    DOWNLOAD_LOG_DEBUG(kSource, "resume()", QString());
    // Cleared before the loop is posted: a value left from an earlier cancel would let the
    // canceling state finish before the work has stopped.
    isReadyToCancel = false;
    foundation::globalQueue(foundation::QualityOfService::Utility).post([self = shared_from_this()] { self->driverLoop(); });
}

void FolderDownloadJob::driverLoop()
{
    const auto first = stateObject();
    // Claimed by one change that applies only to the object found: two quick
    // resume() calls start one loop.
    if (dynamic_cast<FolderDownloadInitialState*>(first.get()) != nullptr) {
        DOWNLOAD_LOG_DEBUG(kSource, "run(context:)", QString());
        if (!changeStateIf(first.get(), std::make_shared<FolderDownloadPreparingState>())) {
            return;
        }
    } else if (auto* suspended = dynamic_cast<FolderDownloadSuspendedState*>(first.get())) {
        if (!suspended->resume(*this)) {
            return;
        }
    } else {
        // A job that is already under way or completed is left alone, so resume() has no effect on
        // it.
        return;
    }
    for (;;) {
        // This shared pointer keeps the state object alive while its own run() replaces it in the
        // job.
        const auto current = stateObject();
        if (dynamic_cast<FolderDownloadCompletedState*>(current.get()) != nullptr
            || dynamic_cast<FolderDownloadSuspendedState*>(current.get()) != nullptr) {
            return;
        }
        current->run(*this);
    }
}

void FolderDownloadJob::cancel(bool needsResumeArgument)
{
    DOWNLOAD_LOG_DEBUG(kSource, "cancel(needsResume:)", QString());
    // Set before the post, since the states read it to choose between suspended and completed.
    needsResume = needsResumeArgument;
    foundation::globalQueue(foundation::QualityOfService::Utility).post([self = shared_from_this()] {
        self->stateObject()->cancel(*self);
    });
}

} // namespace tessra::classic_download
