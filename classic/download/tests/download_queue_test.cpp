// The shared download queue and its scheduling, with scripted jobs: the
// worked examples of the rotation, refusals, announcements and clearing.
#include <tessra/classic_download/DownloadQueue.h>

#include <tessra/classic_util/TransferJournal.h>
#include <tessra/network/URLError.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessra::classic_download {
namespace {

// A job whose state the test sets; resume() starts it (running).
class ScriptedJob final : public DownloadJob {
public:
    ScriptedJob(QString id, qint64 state)
        : DownloadJob(id, id, 1)
    {
        mutableState().set(state);
    }
    void resume() override
    {
        ++resumes;
        mutableState().set(DownloadJobState::running);
    }
    void cancel(bool) override { }
    void become(qint64 state, std::optional<foundation::Error> error = std::nullopt)
    {
        // The error goes in before the state, so that code looking at a job it finds completed can
        // already tell a failure or a cancellation from a success. The tests then pass the job to
        // jobStateChange() themselves.
        setError(std::move(error));
        mutableState().set(state);
    }
    int resumes = 0;
};

class RecordingAnnouncer final : public DownloadAnnouncer {
public:
    void runCriticalAlert(const QString& message, const QString& informative) override
    {
        alerts.push_back(message + " | " + informative);
    }
    void postCompletionNotice() override { ++notices; }
    QStringList alerts;
    int notices = 0;
};

struct Fixture {
    DownloadQueue queue;
    RecordingAnnouncer announcer;
    DownloadScheduler scheduler { queue, announcer };
    // The same objects as in the queue, kept under their ids as ScriptedJob, because become() and
    // the resume count are not part of the base class.
    std::map<QString, std::shared_ptr<ScriptedJob>> jobs;

    // Jobs already queued in this order and state.
    void seed(const std::vector<std::pair<QString, qint64>>& entries)
    {
        // Appends straight to the queue, past the scheduler, so nothing is started or reordered
        // while the starting position is set up.
        for (const auto& [id, state] : entries) {
            jobs[id] = std::make_shared<ScriptedJob>(id, state);
            queue.append(jobs[id]);
        }
    }
    QString order() const
    {
        QStringList ids;
        for (const auto& job : queue.queue()) {
            ids << job->ID();
        }
        return ids.join(",");
    }
    // Walks the map, so the ids come sorted and not in the order of their starts. A job seeded as
    // running is not listed, because its count is still 0.
    QString started() const
    {
        QStringList ids;
        for (const auto& [id, job] : jobs) {
            if (job->resumes > 0) {
                ids << id;
            }
        }
        return ids.join(",");
    }
};

constexpr qint64 I = DownloadJobState::initial;
constexpr qint64 R = DownloadJobState::running;
constexpr qint64 S = DownloadJobState::suspended;
constexpr qint64 C = DownloadJobState::completed;

TEST(DownloadScheduler, WorkedExamplesOfTheRotation)
{
    // `before` runs from head to tail. headBecomes is read only if `registered` is empty, so its 0
    // in the registering rows has no effect.
    struct Case {
        const char* name;
        std::vector<std::pair<QString, qint64>> before;
        QString registered; // or empty: the head changes to `headBecomes`
        qint64 headBecomes;
        QString after;
        QString started;
    };
    // The order turns like a ring until a job that can run stands at the head. In A,B,C with A
    // just completed and B completed earlier, two steps give C,A,B and C starts; with B waiting,
    // one step gives B,C,A. A suspended job reached this way is started too, as in the seventh
    // row, but a suspended head still holds back a newly registered job, as in the fourth. A job
    // alone in the queue stays where it is.
    const std::vector<Case> cases {
        { "register into an empty queue", {}, "A", 0, "A", "A" },
        { "register behind a running head", { { "A", R } }, "B", 0, "A,B", "" },
        { "register behind completed jobs", { { "A", C }, { "B", C } }, "C", 0, "C,A,B", "C" },
        { "register behind a suspended head", { { "A", S } }, "B", 0, "A,B", "" },
        { "the head completes, two wait", { { "A", R }, { "B", I }, { "C", I } }, "", C, "B,C,A", "B" },
        { "the head completes, a completed one between", { { "A", R }, { "B", C }, { "C", I } }, "", C, "C,A,B", "C" },
        { "the head is suspended, another is suspended", { { "A", R }, { "B", S } }, "", S, "B,A", "B" },
        { "the only job completes", { { "A", R } }, "", C, "A", "" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Fixture fixture;
        fixture.seed(test.before);
        if (!test.registered.isEmpty()) {
            auto job = std::make_shared<ScriptedJob>(test.registered, I);
            fixture.jobs[test.registered] = job;
            EXPECT_TRUE(fixture.scheduler.registerJob(job));
        } else {
            // Fetched through the map because become() belongs to ScriptedJob. It has to be the
            // front job, since the end of a job beside the head schedules nothing.
            auto head = fixture.jobs.at(fixture.queue.queue().front()->ID());
            head->become(test.headBecomes);
            EXPECT_TRUE(fixture.scheduler.jobStateChange(head));
        }
        EXPECT_EQ(fixture.order(), test.after);
        EXPECT_EQ(fixture.started(), test.started);
    }
}

TEST(DownloadScheduler, RefusesASecondJobOfOneItem)
{
    Fixture fixture;
    fixture.seed({ { "A", C } });
    auto again = std::make_shared<ScriptedJob>("A", I);
    EXPECT_FALSE(fixture.scheduler.registerJob(again));
    EXPECT_EQ(fixture.order(), "A");
    EXPECT_EQ(again->resumes, 0);
    EXPECT_EQ(fixture.announcer.alerts,
        QStringList { "Already downloaded | Please delete it from your download list and try again." });
    // The old job completed without an error, so clear() drops its row, and with it the reason for
    // the refusal.
    fixture.scheduler.clear();
    EXPECT_TRUE(fixture.scheduler.registerJob(again)) << "accepted once the list was cleared";
    EXPECT_EQ(again->resumes, 1);
}

TEST(DownloadScheduler, AFailedOrCancelledJobGivesWayToANewOneOfItsItem)
{
    // Both errors leave the job in the completed state; it is the error beside that state that
    // lets a new job of the item in.
    for (const foundation::Error& error : { foundation::Error::withDescription("Test", 2, "The folder cannot be created"),
             network::makeURLError(network::URLErrorCancelled) }) {
        SCOPED_TRACE(error.localizedDescription().toStdString());
        Fixture fixture;
        // With B first, the result takes two steps: the new A replaces the old one behind B, then
        // the turn past the completed B brings it to the head, which gives A,B.
        fixture.seed({ { "B", C }, { "A", C } });
        fixture.jobs["A"]->become(C, error);
        fixture.scheduler.jobStateChange(fixture.jobs["A"]);
        auto again = std::make_shared<ScriptedJob>("A", I);
        EXPECT_TRUE(fixture.scheduler.registerJob(again));
        EXPECT_EQ(fixture.order(), "A,B") << "one row for the item, the new job";
        EXPECT_EQ(fixture.queue.jobAt(0), again);
        EXPECT_EQ(again->resumes, 1);
        // Looks for this one text because the failing case has an alert of its own, raised by
        // jobStateChange() above.
        EXPECT_FALSE(fixture.announcer.alerts.contains(
            "Already downloaded | Please delete it from your download list and try again."));
    }
}

TEST(DownloadScheduler, ATransferIsInTheJournalFromItsRegistrationToItsEnd)
{
    QTemporaryDir cache;
    const QString path = cache.filePath("transfers.json");
    // The journal is one object shared by the whole process, so it is pointed at this test's file
    // before the job is registered.
    classic_util::TransferJournal::shared().open(path);
    // Reads the file anew at each call, so the checks see what is on disk and not what the journal
    // holds in memory. A file that cannot be opened counts as an empty list.
    const auto journal = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).array() : QJsonArray();
    };
    Fixture fixture;
    auto job = std::make_shared<ScriptedJob>("report.pdf", I);
    fixture.jobs["report.pdf"] = job;
    ASSERT_TRUE(fixture.scheduler.registerJob(job));
    ASSERT_EQ(journal().size(), 1);
    EXPECT_EQ(journal()[0].toObject().value("text").toString(), "Download of \"report.pdf\"");
    job->become(S);
    fixture.scheduler.jobStateChange(job);
    EXPECT_EQ(journal().size(), 1) << "a suspended job has not finished";
    job->become(C, network::makeURLError(network::URLErrorCancelled));
    fixture.scheduler.jobStateChange(job);
    EXPECT_TRUE(journal().isEmpty()) << "a cancelled one has";
}

// Each completion is announced once, however many rows report it.
TEST(DownloadScheduler, AnnouncesEachOutcomeOnce)
{
    Fixture fixture;
    fixture.seed({ { "ok", R }, { "failed", I }, { "cancelled", I } });
    // The first report announces the end and starts "failed". By the next two, "ok" is no longer
    // the head and has been announced, so they add neither a notice nor a start.
    for (int report = 0; report < 3; ++report) {
        fixture.jobs["ok"]->become(C);
        fixture.scheduler.jobStateChange(fixture.jobs["ok"]);
    }
    EXPECT_EQ(fixture.announcer.notices, 1);
    EXPECT_EQ(fixture.started(), "failed") << "the next one started once";

    fixture.jobs["failed"]->become(C, foundation::Error::withDescription("Test", 7, "The disk is full."));
    fixture.scheduler.jobStateChange(fixture.jobs["failed"]);
    fixture.scheduler.jobStateChange(fixture.jobs["failed"]);
    EXPECT_EQ(fixture.announcer.alerts, QStringList { "The disk is full. | Please try again after a while." });
    EXPECT_EQ(fixture.jobs["cancelled"]->resumes, 1);

    fixture.jobs["cancelled"]->become(C, network::makeURLError(network::URLErrorCancelled));
    fixture.scheduler.jobStateChange(fixture.jobs["cancelled"]);
    EXPECT_EQ(fixture.announcer.notices, 1);
    EXPECT_EQ(fixture.announcer.alerts.size(), 1) << "a cancellation is not announced";
}

TEST(DownloadScheduler, IgnoresOtherStatesStrangersAndNothing)
{
    Fixture fixture;
    fixture.seed({ { "A", R }, { "B", I }, { "X", I } });
    for (qint64 state : { DownloadJobState::running, DownloadJobState::verifying, DownloadJobState::preparing }) {
        fixture.jobs["A"]->become(state);
        EXPECT_FALSE(fixture.scheduler.jobStateChange(fixture.jobs["A"]));
    }
    // A job resumed from its row beside the head ends: announced, nothing scheduled.
    fixture.jobs["X"]->become(C);
    EXPECT_FALSE(fixture.scheduler.jobStateChange(fixture.jobs["X"]));
    EXPECT_EQ(fixture.announcer.notices, 1);
    EXPECT_FALSE(fixture.scheduler.jobStateChange(nullptr));
    EXPECT_EQ(fixture.order(), "A,B,X");
    EXPECT_EQ(fixture.started(), "");
}

TEST(DownloadQueue, ClearKeepsWhatIsNotCompletedAndCurrentJobIsTheActiveHead)
{
    Fixture fixture;
    EXPECT_EQ(fixture.queue.currentJob(), nullptr);
    EXPECT_EQ(fixture.queue.jobAt(0), nullptr);
    fixture.seed({ { "C", R }, { "A", C }, { "B", C }, { "D", I } });
    // An error does not keep a completed job in the list: B goes together with A, while the
    // running and the waiting job stay.
    fixture.jobs["B"]->become(C, foundation::Error::withDescription("Test", 1, "failed"));
    EXPECT_EQ(fixture.queue.currentJob(), fixture.jobs["C"]);
    fixture.queue.clear();
    EXPECT_EQ(fixture.order(), "C,D");
    for (qint64 state : { S, C, I }) {
        fixture.jobs["C"]->become(state);
        EXPECT_EQ(fixture.queue.currentJob(), nullptr) << state;
    }
    EXPECT_EQ(fixture.queue.jobAt(5), nullptr);
}

} // namespace
} // namespace tessra::classic_download
