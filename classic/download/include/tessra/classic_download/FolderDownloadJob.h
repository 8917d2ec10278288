#pragma once

#include <tessra/classic_download/DownloadJob.h>
#include <tessra/classic_download/FileDownloadJob.h>

#include <tessra/classic_records/QRVItem.h>

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace tessra::classic_download {

class FolderDownloadJob;

// One entry of a folder download's plan.
struct FolderDownloadStep {
    enum class Execution { downloadFile, makeDirectory };

    QString ID;
    std::optional<foundation::Error> error;
    Execution exec = Execution::downloadFile;
    bool isDone = false;
    QString name;
    // Below the job's destination folder: the local top folder's name, the
    // folders below it and the item's name, joined by "/".
    QString path;
    quint64 size = 0;
};

// "downloadFile" or "makeDirectory"; none for any other text.
QString executionName(FolderDownloadStep::Execution exec);
std::optional<FolderDownloadStep::Execution> executionFromName(const QString& name);

// One state of a folder download; a new object at every change.
class DownloadState {
public:
    virtual ~DownloadState() = default;
    virtual qint64 jobState() const = 0;
    virtual const char* className() const = 0;
    virtual void cancel(FolderDownloadJob& job) = 0;
    virtual void run(FolderDownloadJob& job) = 0;
};

// Downloads a remote folder with everything below it: a plan of steps made
// by walking the tree, then carried out one step at a time, through state
// objects that a driver loop runs on the utility pool. resume() and cancel()
// return at once. Observers of `state` are told under the job's lock (not
// recursive): they must not call back into the job, only hand work on.
class FolderDownloadJob final : public DownloadJob, public std::enable_shared_from_this<FolderDownloadJob> {
    struct Private { };

public:
    static std::shared_ptr<FolderDownloadJob> create(
        QString ID, QString name, QString destFolder, DownloadEnvironment environment = {});
    FolderDownloadJob(Private, QString ID, QString name, QString destFolder, DownloadEnvironment environment);
    ~FolderDownloadJob() override;

    void resume() override;
    void cancel(bool needsResume) override;

    const QString& destFolder() const { return m_destFolder; }
    const DownloadEnvironment& environment() const { return m_environment; }
    foundation::Clock& clock() const;

    std::vector<FolderDownloadStep> steps() const;
    std::shared_ptr<DownloadState> stateObject() const;
    // The child job of the step that runs (or ran last).
    std::shared_ptr<DownloadJob> currentJob() const;

    // For the state objects.
    void changeState(std::shared_ptr<DownloadState> state);
    // Changes only while `expected` is current (then with `error` when one
    // is given); whether it did.
    bool changeStateIf(const DownloadState* expected, std::shared_ptr<DownloadState> state,
        std::optional<std::optional<foundation::Error>> error = std::nullopt);
    template <class State> bool isIn() const { return dynamic_cast<const State*>(stateObject().get()) != nullptr; }
    void setSteps(std::vector<FolderDownloadStep> steps);
    void appendStep(FolderDownloadStep step);
    qsizetype stepCount() const;
    std::optional<FolderDownloadStep> step(qsizetype index) const;
    void updateStep(qsizetype index, const std::function<void(FolderDownloadStep&)>& change);
    void setCurrentJob(std::shared_ptr<DownloadJob> job);
    void setJobName(QString name) { setName(std::move(name)); }
    void setJobError(std::optional<foundation::Error> error) { setError(std::move(error)); }
    foundation::Observable<qint64>& writableTotalBytesWritten() { return mutableTotalBytesWritten(); }
    foundation::Observable<qint64>& writableTotalBytesExpectedToWrite() { return mutableTotalBytesExpectedToWrite(); }
    foundation::Observable<qint64>& writableTotalCount() { return mutableTotalCount(); }
    foundation::Observable<bool>& writableServiceBusy() { return mutableServiceBusy(); }
    std::atomic<bool> isReadyToCancel { false };
    std::atomic<bool> needsResume { true };

private:
    void driverLoop();

    const QString m_destFolder;
    const DownloadEnvironment m_environment;
    mutable std::mutex m_mutex; // the state object with its code, steps, currentJob
    std::shared_ptr<DownloadState> m_stateObject;
    std::vector<FolderDownloadStep> m_steps;
    std::shared_ptr<DownloadJob> m_currentJob;
};

class FolderDownloadInitialState final : public DownloadState {
public:
    qint64 jobState() const override { return DownloadJobState::initial; }
    const char* className() const override { return "FolderDownloadInitialState"; }
    void cancel(FolderDownloadJob& job) override;
    void run(FolderDownloadJob& job) override;
};

class FolderDownloadPreparingState final : public DownloadState {
public:
    static constexpr int maxRetry = 100;

    qint64 jobState() const override { return DownloadJobState::preparing; }
    const char* className() const override { return "FolderDownloadPreparingState"; }
    void cancel(FolderDownloadJob& job) override;
    void run(FolderDownloadJob& job) override;
    int retryCount() const { return m_retryCount; }
    // Seconds before the next fetch: 2^n plus up to one, at most 300.
    static double delaySecond(int n);

private:
    void createSteps(FolderDownloadJob& job);
    void digDirectory(FolderDownloadJob& job, const QString& parent, qsizetype parentStep,
        const std::vector<classic_records::QRVItem>& entries, int depth);
    std::optional<classic_records::QRVItem> item(FolderDownloadJob& job, const QString& ID);
    bool stillCurrent(FolderDownloadJob& job) const;

    int m_retryCount = -1;
    // The folders walked so far: a listing that names one of them again (the
    // folder itself, an ancestor) would otherwise be walked for ever.
    std::set<QString> m_walked;
    // Why a listing can never be taken, once the service has answered so.
    std::optional<foundation::Error> m_permanentFailure;
};

class FolderDownloadRunningState final : public DownloadState {
public:
    qint64 jobState() const override { return DownloadJobState::running; }
    const char* className() const override { return "FolderDownloadRunningState"; }
    void cancel(FolderDownloadJob& job) override;
    void run(FolderDownloadJob& job) override;

private:
    // False when the loop stopped for a state change.
    bool executeSteps(FolderDownloadJob& job);
    void executeFileDownloadJob(FolderDownloadJob& job, qsizetype index, const FolderDownloadStep& step);
    bool stillCurrent(FolderDownloadJob& job) const;
};

class FolderDownloadCancelingState final : public DownloadState {
public:
    qint64 jobState() const override { return DownloadJobState::canceling; }
    const char* className() const override { return "FolderDownloadCancelingState"; }
    void cancel(FolderDownloadJob& job) override;
    void run(FolderDownloadJob& job) override;
};

class FolderDownloadSuspendedState final : public DownloadState {
public:
    qint64 jobState() const override { return DownloadJobState::suspended; }
    const char* className() const override { return "FolderDownloadSuspendedState"; }
    void cancel(FolderDownloadJob& job) override;
    void run(FolderDownloadJob& job) override;
    // Whether it moved the job on to Resuming (not when a cancel came first).
    bool resume(FolderDownloadJob& job);
};

class FolderDownloadCompletedState final : public DownloadState {
public:
    qint64 jobState() const override { return DownloadJobState::completed; }
    const char* className() const override { return "FolderDownloadCompletedState"; }
    void cancel(FolderDownloadJob& job) override;
    void run(FolderDownloadJob& job) override;
};

class FolderDownloadResumingState final : public DownloadState {
public:
    qint64 jobState() const override { return DownloadJobState::resuming; }
    const char* className() const override { return "FolderDownloadResumingState"; }
    void cancel(FolderDownloadJob& job) override;
    void run(FolderDownloadJob& job) override;
};

} // namespace tessra::classic_download
