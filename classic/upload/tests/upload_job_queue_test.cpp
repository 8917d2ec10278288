/*
 * Drives an UploadJobQueue with scripted jobs and compares the exact order of what it does. Jobs
 * record the resume and cancel calls they get, and a notification observer writes the queue's
 * announcements into the same Events list, so one list shows how both interleave. Jobs never
 * change state by themselves: a test sets a state, calls the queue, then takes the events. Each
 * take empties the list, so a check sees just what happened since the one before, and setup noise
 * is dropped by an unused take.
 */
#include <tessra/classic_upload/UploadJobQueue.h>
#include <tessra/classic_upload/UploadStates.h>

#include <tessra/testing/LogCapture.h>

#include <tessra/classic_app_shared/AppNotifications.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace tessra::classic_upload;
using tessra::testing::LogCapture;
using tessra::foundation::Notification;
using tessra::foundation::NotificationCenter;
using tessra::foundation::Observable;
using tessra::foundation::ObserverToken;
using tessra::foundation::Progress;
using tessra::logging::Level;
namespace names = tessra::classic_app::NotificationName;

namespace {

// What happened, in order: job calls and notifications.
class Events {
public:
    void add(QString event)
    {
        std::lock_guard lock(mutex_);
        events_.append(std::move(event));
    }
    QStringList take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }

private:
    // Needed because one test changes a job's state on a worker thread, and the resulting
    // notification is recorded from there.
    std::mutex mutex_;
    QStringList events_;
};

// A job that records the queue's calls and whose state the test sets.
class ScriptedJob final : public UploadJob {
public:
    ScriptedJob(QString name, Events& events, const TransferState* state = &FileUploadInitialState::shared())
        : name_(std::move(name))
        , events_(events)
        , state_(state)
    {
    }

    // Stores the address, so the state has to outlive the job; the tests pass the shared state
    // objects. Observers of state() learn of the change through this call.
    void setState(const TransferState& state) { state_.set(&state); }

    std::optional<tessra::foundation::Error> error() const override { return std::nullopt; }
    bool isCancelled() const override { return false; }
    // Initial, suspending, suspended, resuming, terminating and terminated do not count as
    // executing.
    bool isExecuting() const override
    {
        const TransferState* state = state_.get();
        return isState<FileUploadPrecheckingState>(state) || isState<FileUploadPartitioningState>(state)
            || isState<FileUploadStartingState>(state) || isState<FileUploadRunningState>(state)
            || isState<FileUploadStoppingState>(state);
    }
    // Suspended counts as finished too, which is why pausing the observed job is announced as
    // finishUploadJob just like its end.
    bool isFinished() const override { return isSuspended() || isTerminated(); }
    bool isReady() const override { return !isState<FileUploadInitialState>(state_.get()); }
    bool isSuspended() const override { return isState<FileUploadSuspendedState>(state_.get()); }
    bool isTerminated() const override { return isState<FileUploadTerminatedState>(state_.get()); }
    bool isUploading() const override { return isState<FileUploadRunningState>(state_.get()); }
    QString name() const override { return name_; }
    const Observable<std::shared_ptr<Progress>>& progress() const override { return progress_; }
    const Observable<const TransferState*>& state() const override { return state_; }
    const Observable<std::uint64_t>& totalBytes() const override { return totals_[0]; }
    const Observable<std::uint64_t>& totalBytesExpected() const override { return totals_[1]; }
    const Observable<std::uint64_t>& totalCounts() const override { return totals_[2]; }
    const Observable<std::uint64_t>& totalCountsExpected() const override { return totals_[3]; }

    // Only recorded: the state stays as it is, so a test that wants the job suspended or
    // terminated afterwards sets that itself.
    void cancel(bool needsResume) override
    {
        events_.add(QStringLiteral("%1.cancel(%2)").arg(name_, needsResume ? "true" : "false"));
    }
    void resume() override { events_.add(name_ + ".resume"); }

private:
    const QString name_;
    Events& events_;
    Observable<const TransferState*> state_;
    Observable<std::shared_ptr<Progress>> progress_ { Progress::create() };
    Observable<std::uint64_t> totals_[4];
};

class UploadJobQueueTest : public ::testing::Test {
protected:
    // The empty name subscribes to notifications of different names. Each becomes the last part of
    // its name, then ":" and the job's name if the sender is a known job, then "@" and the index
    // if there is one. Removing c from position 2 gives "removeUploadJob:c@2"; a rotation gives
    // plain "rotateJobQueue".
    UploadJobQueueTest()
    {
        token = center.addObserver(QString(), [this](const Notification& notification) {
            QString text = notification.name.section(u'.', -1);
            for (const auto& job : jobs) {
                if (notification.sender == job.get()) {
                    text += ":" + job->name();
                }
            }
            if (const auto* index = notification.userInfo.find("index")) {
                text += "@" + QString::number(index->asNumber()->toInt64());
            }
            events.add(text);
        });
    }

    // The job is also kept in jobs, because the observer finds a sender's name by comparing
    // addresses there.
    std::shared_ptr<ScriptedJob> make(const QString& name, const TransferState& state = FileUploadInitialState::shared())
    {
        jobs.push_back(std::make_shared<ScriptedJob>(name, events, &state));
        return jobs.back();
    }

    QStringList order() const
    {
        QStringList names;
        for (qsizetype i = 0; i < queue.count(); ++i) {
            names.append(queue.job(i)->name());
        }
        return names;
    }

    // Fills the list without starting anything.
    void fill(std::initializer_list<std::shared_ptr<ScriptedJob>> list)
    {
        for (const auto& job : list) {
            queue.append(job);
        }
        events.take();
    }

    LogCapture log;
    // Declared before jobs, which hold a reference to it, and center before queue, which is built
    // from it. Members are destroyed in reverse, so both outlive their users.
    Events events;
    NotificationCenter center;
    std::vector<std::shared_ptr<ScriptedJob>> jobs;
    UploadJobQueue queue { center };
    ObserverToken token;
};

TEST_F(UploadJobQueueTest, AppendStartsALoneJobOrRotatesToTheNewOne)
{
    const auto a = make("a");
    // A lone job in the initial state is resumed before its append is announced.
    queue.append(a);
    EXPECT_EQ(events.take(), QStringList({ "a.resume", "appendUploadJob:a" }));

    a->setState(FileUploadRunningState::shared());
    const auto b = make("b");
    queue.append(b);
    EXPECT_EQ(events.take(), QStringList { "appendUploadJob:b" });
    EXPECT_EQ(log.count(Level::Info, "current is executing"), 1);

    // a ends: the next append starts through one rotation.
    a->setState(FileUploadTerminatedState::shared());
    // Drops the finish notification that ending a has caused.
    events.take();
    const auto c = make("c");
    queue.append(c);
    // c is put in the list before the rotation but announced after it: a, b, c turns into b, c, a,
    // whereas a later insertion would have given b, a, c.
    EXPECT_EQ(events.take(), QStringList({ "rotateJobQueue", "b.resume", "appendUploadJob:c" }));
    EXPECT_EQ(order(), QStringList({ "b", "c", "a" }));
}

TEST_F(UploadJobQueueTest, RotationCases)
{
    struct Case {
        const char* title;
        std::vector<const TransferState*> states;
        QStringList events;
        QStringList order;
    };
    const auto& initial = FileUploadInitialState::shared();
    const auto& suspended = FileUploadSuspendedState::shared();
    const auto& terminated = FileUploadTerminatedState::shared();
    const auto& running = FileUploadRunningState::shared();
    // Suspended and initial jobs can be started; running and terminated ones cannot. A rotation
    // moves the front job to the back until a startable one is in front, but at most count minus
    // one times. With three jobs of which only the front is startable, two rotations give j1 j2 j0
    // and then j2 j0 j1, and nothing is resumed. If no job is startable, the order stays
    // untouched.
    const Case cases[] = {
        { "one startable job is not started again", { &suspended }, {}, { "j0" } },
        { "one finished job", { &terminated }, {}, { "j0" } },
        { "only the front is startable", { &suspended, &terminated, &terminated },
            { "rotateJobQueue", "rotateJobQueue" }, { "j2", "j0", "j1" } },
        { "the third never started", { &terminated, &terminated, &initial },
            { "rotateJobQueue", "rotateJobQueue", "j2.resume" }, { "j2", "j0", "j1" } },
        { "a suspended second", { &running, &suspended, &initial }, { "rotateJobQueue", "j1.resume" },
            { "j1", "j2", "j0" } },
        { "nothing startable", { &terminated, &running, &terminated }, {}, { "j0", "j1", "j2" } },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.title);
        UploadJobQueue local { center };
        jobs.clear();
        // Jobs go in as running, and the row's states are set only once all are listed. An append
        // behind a finished front job would already rotate and spoil the starting order.
        for (std::size_t i = 0; i < row.states.size(); ++i) {
            make(QStringLiteral("j%1").arg(i), running);
            local.append(jobs.back());
        }
        for (std::size_t i = 0; i < row.states.size(); ++i) {
            jobs[i]->setState(*row.states[i]);
        }
        events.take();
        local.rotate();
        EXPECT_EQ(events.take(), row.events);
        QStringList names;
        for (qsizetype i = 0; i < local.count(); ++i) {
            names.append(local.job(i)->name());
        }
        EXPECT_EQ(names, row.order);
    }
    // Two rows hold neither a suspended nor an initial job: the single terminated one and the
    // last.
    EXPECT_EQ(log.count(Level::Info, "there are no jobs that can be started"), 2);
}

TEST_F(UploadJobQueueTest, FinishIsPostedForTheObservedJobOnItsThread)
{
    const auto a = make("a");
    queue.append(a);
    events.take();
    a->setState(FileUploadRunningState::shared());
    EXPECT_TRUE(events.take().isEmpty());

    // No event loop runs here, so the notification can be in the list right after the join only if
    // it was posted on the worker thread itself.
    std::thread worker([&] { a->setState(FileUploadSuspendedState::shared()); });
    worker.join();
    EXPECT_EQ(events.take(), QStringList { "finishUploadJob:a" });

    // A rotation ends the observation.
    queue.rotate();
    a->setState(FileUploadTerminatedState::shared());
    EXPECT_TRUE(events.take().isEmpty());
}

TEST_F(UploadJobQueueTest, CancelEndsTheCurrentInPlaceAndRemovesOthers)
{
    const auto a = make("a", FileUploadRunningState::shared());
    const auto b = make("b");
    const auto c = make("c");
    fill({ a, b, c });

    // The current job is asked to cancel without resuming later but stays listed; it is not
    // removed by this call.
    queue.cancel(a);
    EXPECT_EQ(events.take(), QStringList { "a.cancel(false)" });
    EXPECT_EQ(queue.count(), 3);

    queue.cancel(c);
    // The index is the position c had before its removal.
    EXPECT_EQ(events.take(), QStringList({ "c.cancel(false)", "removeUploadJob:c@2" }));
    EXPECT_EQ(order(), QStringList({ "a", "b" }));

    queue.cancel(c); // no longer listed
    EXPECT_TRUE(events.take().isEmpty());

    UploadJobQueue empty { center };
    empty.cancel(a);
    // The log covers the whole test, so cancelling the unlisted c and cancelling on an empty queue
    // may produce just one error between them.
    EXPECT_EQ(log.count(Level::Error, "unexpected"), 1);
}

TEST_F(UploadJobQueueTest, SwitchingPausesAndContinuesOnlyTheCurrent)
{
    const auto a = make("a", FileUploadRunningState::shared());
    const auto b = make("b");
    fill({ a, b });

    // A running current job is paused by a cancel with needsResume true; once suspended, the same
    // call resumes it.
    queue.switching(a);
    EXPECT_EQ(events.take(), QStringList { "a.cancel(true)" });

    a->setState(FileUploadSuspendedState::shared());
    events.take();
    queue.switching(a);
    EXPECT_EQ(events.take(), QStringList { "a.resume" });
    // Continuing observes the job again.
    a->setState(FileUploadTerminatedState::shared());
    EXPECT_EQ(events.take(), QStringList { "finishUploadJob:a" });

    // b is listed but not in front, so nothing is called or posted and an error is logged.
    queue.switching(b);
    EXPECT_TRUE(events.take().isEmpty());
    EXPECT_EQ(log.count(Level::Error, "unexpected"), 1);
}

TEST_F(UploadJobQueueTest, RemoveAllKeepsTheRestInOrder)
{
    const auto& terminated = FileUploadTerminatedState::shared();
    const auto& running = FileUploadRunningState::shared();
    const auto a = make("a", running);
    const auto b = make("b", running);
    const auto c = make("c", running);
    const auto d = make("d", running);
    fill({ a, b, c, d });
    a->setState(terminated);
    b->setState(FileUploadSuspendedState::shared());
    c->setState(terminated);
    d->setState(FileUploadInitialState::shared());
    events.take();

    // Only terminated jobs go: a and c are dropped, while the suspended b and the untouched d
    // stay. A single notification without job or index stands for the whole removal.
    queue.removeAll();
    EXPECT_EQ(events.take(), QStringList { "removeUploadJob" });
    EXPECT_EQ(order(), QStringList({ "b", "d" }));
    // The observation stays while jobs remain.
    a->setState(FileUploadSuspendedState::shared());
    // a is no longer listed, yet its state is still the observed one. The notification names the
    // job in front at the time of the change, now b.
    EXPECT_EQ(events.take(), QStringList { "finishUploadJob:b" });

    // The notification is posted even though no job is terminated and nothing is removed.
    queue.removeAll();
    EXPECT_EQ(events.take(), QStringList { "removeUploadJob" });

    b->setState(terminated);
    d->setState(terminated);
    // Moves the observation to b, the front job. The removal that follows empties the list, so the
    // state changes after it show that neither the old nor the new observation is left.
    queue.observeCurrent();
    queue.removeAll();
    EXPECT_EQ(queue.count(), 0);
    events.take();
    a->setState(terminated);
    b->setState(FileUploadSuspendedState::shared());
    EXPECT_TRUE(events.take().isEmpty());
}

TEST_F(UploadJobQueueTest, IndexesOutsideTheListYieldNothing)
{
    fill({ make("a", FileUploadRunningState::shared()) });
    EXPECT_EQ(queue.job(-1), nullptr);
    EXPECT_EQ(queue.job(1), nullptr);
    EXPECT_NE(queue.job(0), nullptr);
    // Position 1 is one past the end of a single-job list. Such a removal is ignored without a
    // notification, and the count stays 1.
    queue.remove(1);
    queue.remove(-1);
    EXPECT_TRUE(events.take().isEmpty());
    EXPECT_EQ(queue.count(), 1);
}

} // namespace
