// Folder download jobs against the fake service's item tree over real HTTP,
// into real folders: the plan, its execution, the state sequences of
// cancellations and resumptions, failing files, paging and the paths.
#include <tessra/classic_download/DownloadError.h>
#include <tessra/classic_download/FilePlacement.h>
#include <tessra/classic_download/FolderDownloadJob.h>
#include <tessra/classic_download/MakeLocalDirectoryJob.h>

#include "tessra/testing/EventLoop.h"
#include "tessra/testing/FakeService.h"

#include <tessra/network/URLError.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/system/CrashReporter.h>
#include <tessra/zvwsdk/ZVWErrors.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace tessra::classic_download {
namespace {

using namespace std::chrono_literals;
using tessra::testing::ContentFault;
using tessra::testing::FakeService;
using tessra::testing::Fault;
using tessra::testing::FileContent;
using tessra::testing::processEventsUntil;
using tessra::testing::processQueuedCalls;
using tessra::testing::processRequestsOf;
using Exec = FolderDownloadStep::Execution;

QByteArray bytes(qsizetype size, char fill)
{
    return QByteArray(size, fill);
}

// A file that can't be opened reads as empty, the same as an empty file. The tests compare with
// non-empty bytes, so a missing file still fails the comparison.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Collects the states a job passes through, in order. Polling the current state can miss a short
// one, so the tests that check a sequence use this as well as waitForState. The mutex lets the
// observer append on one thread while the test reads on another.
class StateRecorder {
public:
    // Create it before the first resume() or cancel(), or the early states are lost. The callback
    // captures this, so the recorder has to stay where it was built.
    explicit StateRecorder(const DownloadJob& job)
        : m_token(job.state().observe([this](const qint64&, const qint64& state) {
            std::lock_guard lock(m_mutex);
            m_states.push_back(state);
        }))
    {
    }
    std::vector<qint64> states() const
    {
        std::lock_guard lock(m_mutex);
        return m_states;
    }
    // Waits for as many states as expected, not for equal ones, and gives up after 5 s. It then
    // returns whatever has been recorded: a wrong, missing or surplus state shows up in the
    // caller's comparison. A job's state can already read as final before its last notification is
    // recorded, hence the wait.
    std::vector<qint64> settled(const std::vector<qint64>& expected) const
    {
        processEventsUntil([&] { return states().size() >= expected.size(); }, 5s);
        return states();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<qint64> m_states;
    // Declared last on purpose: the mutex and the vector exist before the observation starts, and
    // the token is destroyed before them.
    foundation::ObservationToken m_token;
};

// Gives each test its own service, signed-in client, destination and cache folders, and a small
// item tree. Jobs get raw pointers to the client, the transport and the reporter, so they have to
// be gone before these members are; TearDown sees to that.
class FolderDownloadJobTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes the framework skip the test body but still run TearDown, which
    // copes with an empty job list and a null client.
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(service.start(FakeService::Options {}, &error)) << error.toStdString();
        auto& directory = service.directory();
        const qint64 acme = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
        const qint64 alice = directory.addUser({ .enterpriseId = acme, .login = "alice", .password = "pw" }).id;
        root = directory.addProject(alice, { .name = QStringLiteral("Project") }).itemId;
        client = std::make_unique<zvwsdk::ZVWRestClient>(std::make_shared<security::MemoryKeychain>());
        const QUrl base = service.webBase();
        // The host carries the port explicitly because the service listens on a port that is known
        // only after start().
        client->setSettings(zvwsdk::ZVWRestClientSettings(base.scheme(),
            base.host() + QLatin1Char(':') + QString::number(base.port()), service.clientId(), service.clientSecret()));
        client->setRequestTimeout(10s);
        // The token comes straight from the service and is dated an hour ahead, far beyond the
        // longest wait in these tests.
        client->setCredential(zvwsdk::ZVWOAuthCredential(
            service.issueAccessToken(alice), "unused", QDateTime::currentDateTimeUtc().addSecs(3600), "alice"));
        ASSERT_TRUE(dest.isValid() && cache.isValid());
        // A holds f (10 bytes), B with g (5 bytes), and h (1 byte).
        folderA = directory.addChild(root, QStringLiteral("A"), true);
        // f is added before B although B comes first by name. The plan test can therefore tell the
        // listing's order from the order of insertion.
        fileF = service.addDownloadableChild(folderA, QStringLiteral("f"), FileContent { .bytes = bytes(10, 'f') });
        folderB = directory.addChild(folderA, QStringLiteral("B"), true);
        fileG = service.addDownloadableChild(folderB, QStringLiteral("g"), FileContent { .bytes = bytes(5, 'g') });
        fileH = service.addDownloadableChild(folderA, QStringLiteral("h"), FileContent { .bytes = bytes(1, 'h') });
    }

    // Runs after the test body, when its own job pointers are gone, so a job still alive here is
    // held by its own work. Such a job is cancelled unless it is completed or suspended, and then
    // all of them must expire.
    void TearDown() override
    {
        for (const auto& weak : made) {
            if (auto job = weak.lock(); job && job->state().get() != DownloadJobState::completed
                && job->state().get() != DownloadJobState::suspended) {
                job->cancel(false);
            }
        }
        EXPECT_TRUE(processEventsUntil(
            [&] { return std::all_of(made.begin(), made.end(), [](const auto& job) { return job.expired(); }); }, 30s));
        // Has to come after the wait above: a job that is still winding down may use the raw
        // client pointer it was given.
        client.reset();
    }

    // Builds a job that downloads into dest and notes it for TearDown. Tests that pass no clock
    // wait in real time; with a ManualClock, the job's pauses end when the test advances it.
    std::shared_ptr<FolderDownloadJob> makeJob(const QString& id, const QString& name, foundation::Clock* clock = nullptr)
    {
        auto job = FolderDownloadJob::create(id, name, dest.path(),
            DownloadEnvironment { .client = client.get(),
                .transport = &transport,
                .cacheFolder = cache.path(),
                .clock = clock,
                .crashReporter = &reporter,
                .digestWaitMargin = 2s });
        made.push_back(job);
        return job;
    }

    // Pumps the event loop until the current state equals the wanted one. It suits states in which
    // the job rests or is held by a manual clock; one that passes between two checks goes
    // unnoticed.
    static bool waitForState(const DownloadJob& job, qint64 state, std::chrono::milliseconds timeout = 30s)
    {
        return processEventsUntil([&] { return job.state().get() == state; }, timeout);
    }
    // The log adds up over a whole test. Where the same path was requested earlier, take the count
    // first and compare with it, or clear the log.
    qsizetype requests(const QByteArray& method, const QString& path)
    {
        return service.requestLog().matching(method, path).size();
    }

    FakeService service;
    std::unique_ptr<zvwsdk::ZVWRestClient> client;
    QTemporaryDir dest;
    QTemporaryDir cache;
    network::TransferSession transport;
    system::RecordingCrashReporter reporter;
    QString root, folderA, folderB, fileF, fileG, fileH;
    // Weak on purpose: a strong reference here would keep finished jobs alive, and the checks for
    // use_count() == 1 could not succeed.
    std::vector<std::weak_ptr<FolderDownloadJob>> made;
};

// The part of a step that is fixed by the walk. Whether the step is done and its error change
// during execution and are checked separately.
struct PlannedStep {
    Exec exec;
    QString path;
    QString ID;
};

std::vector<PlannedStep> planOf(const FolderDownloadJob& job)
{
    std::vector<PlannedStep> plan;
    for (const FolderDownloadStep& step : job.steps()) {
        plan.push_back({ step.exec, step.path, step.ID });
    }
    return plan;
}

// Compares field by field, since PlannedStep has no equality operator. The size check comes first
// so that expected[i] stays in range. On a mismatch the message names the first differing step by
// its actual path.
MATCHER_P(IsPlan, expected, "")
{
    if (arg.size() != expected.size()) {
        return false;
    }
    for (std::size_t i = 0; i < arg.size(); ++i) {
        if (arg[i].exec != expected[i].exec || arg[i].path != expected[i].path || arg[i].ID != expected[i].ID) {
            *result_listener << "step " << i << " is " << arg[i].path.toStdString();
            return false;
        }
    }
    return true;
}

TEST_F(FolderDownloadJobTest, WalksTheTreeIntoAPlanAndCarriesItOut)
{
    auto job = makeJob(folderA, QStringLiteral("A"));
    EXPECT_EQ(job->state().get(), DownloadJobState::initial);
    // The total is unknown until the walk has built the plan.
    EXPECT_EQ(job->totalCount().get(), 0);
    StateRecorder recorder(*job);
    job->resume();
    ASSERT_TRUE(waitForState(*job, DownloadJobState::completed));
    // The codes are 1 preparing, 2 running, 3 canceling, 4 suspended, 5 completed and 6 resuming.
    // An undisturbed job goes 1, 2, 5.
    EXPECT_EQ(recorder.settled({ 1, 2, 5 }), (std::vector<qint64> { 1, 2, 5 }));
    EXPECT_FALSE(job->error().has_value()) << job->error()->description().toStdString();
    // Depth first, a folder before its content, siblings in the answer's (name) order.
    const std::vector<PlannedStep> expected { { Exec::makeDirectory, "A", folderA },
        { Exec::makeDirectory, "A/B", folderB }, { Exec::downloadFile, "A/B/g", fileG },
        { Exec::downloadFile, "A/f", fileF }, { Exec::downloadFile, "A/h", fileH } };
    EXPECT_THAT(planOf(*job), IsPlan(expected));
    EXPECT_EQ(job->steps().front().name, QStringLiteral("A"));
    // Folders count as steps too: A and B plus the files f, g and h make 5. The byte total below
    // comes from the files alone, 10 + 5 + 1 = 16.
    EXPECT_EQ(job->totalCount().get(), 5);
    EXPECT_EQ(job->totalBytesExpectedToWrite().get(), 16);
    EXPECT_EQ(job->totalBytesWritten().get(), 16);
    for (const FolderDownloadStep& step : job->steps()) {
        EXPECT_TRUE(step.isDone) << step.path.toStdString();
        EXPECT_FALSE(step.error.has_value()) << step.path.toStdString();
    }
    EXPECT_EQ(readAll(dest.filePath("A/f")), bytes(10, 'f'));
    EXPECT_EQ(readAll(dest.filePath("A/B/g")), bytes(5, 'g'));
    EXPECT_EQ(readAll(dest.filePath("A/h")), bytes(1, 'h'));
    EXPECT_EQ(job->currentJob(), nullptr);
    ASSERT_EQ(reporter.events.size(), 1u) << "the children tell nothing themselves";
    EXPECT_EQ(reporter.events.front().message, QStringLiteral("Folder download completed"));
    EXPECT_EQ(reporter.events.front().tags.at("action"), QStringLiteral("download_folder"));
    // The event gives the size as a range, not as the exact number: 16 bytes fall under 100 MB.
    EXPECT_EQ(reporter.events.front().extra.at("size"), QStringLiteral("< 100 MB"));

    // Again while A is there: a timestamped top folder, every path under it.
    auto again = makeJob(folderA, QStringLiteral("A"));
    again->resume();
    ASSERT_TRUE(waitForState(*again, DownloadJobState::completed));
    const QString local = again->name();
    ASSERT_TRUE(local.startsWith(QStringLiteral("A "))) << local.toStdString();
    // Two characters for "A " and 14 for the timestamp.
    EXPECT_EQ(local.size(), 2 + 14);
    // The step keeps the remote name; the timestamp goes into the job's name and the local paths.
    EXPECT_EQ(again->steps().front().name, QStringLiteral("A"));
    for (const FolderDownloadStep& step : again->steps()) {
        // The slash belongs to the prefix, so a sibling whose name merely begins with the local
        // name would not pass.
        EXPECT_TRUE(step.path == local || step.path.startsWith(local + "/")) << step.path.toStdString();
    }
    EXPECT_EQ(readAll(QDir(dest.path()).filePath(local + "/B/g")), bytes(5, 'g'));
    EXPECT_EQ(readAll(dest.filePath("A/f")), bytes(10, 'f')) << "the first download is untouched";
}

// Checks that the walk joins the pages of one listing. Sorted by name, the pages hold file0 and
// file1, file2 and file3, then file4 and zEmpty, so the subfolder is found on the last page.
TEST_F(FolderDownloadJobTest, ListingsArriveInPages)
{
    service.setFolderPageSize(2);
    const QString many = service.directory().addChild(root, QStringLiteral("Many"), true);
    for (int i = 0; i < 5; ++i) {
        // The content differs from file to file, so bytes written to the wrong name would be
        // noticed.
        service.addDownloadableChild(many, QStringLiteral("file%1").arg(i), FileContent { .bytes = bytes(3, char('0' + i)) });
    }
    const QString empty = service.directory().addChild(many, QStringLiteral("zEmpty"), true);
    auto job = makeJob(many, QStringLiteral("Many"));
    job->resume();
    ASSERT_TRUE(waitForState(*job, DownloadJobState::completed));
    EXPECT_FALSE(job->error().has_value());
    // Many itself, its five files and zEmpty: 1 + 5 + 1.
    EXPECT_EQ(job->totalCount().get(), 7);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(readAll(dest.filePath(QStringLiteral("Many/file%1").arg(i))), bytes(3, char('0' + i)));
    }
    EXPECT_TRUE(QFileInfo(dest.filePath("Many/zEmpty")).isDir()) << "an empty folder is created too";
    EXPECT_EQ(requests("GET", "/api/v1/folders/" + many), 3) << "six entries, two per page";
    // An empty folder is still asked for once, as its emptiness is known only from the answer.
    EXPECT_EQ(requests("GET", "/api/v1/folders/" + empty), 1);
}

// Suspensions and stops at each moment, as the state codes observers see.
TEST_F(FolderDownloadJobTest, CancelAndResumeMoments)
{
    // During a file: Running, Canceling, Suspended; the resume continues
    // the same file where it stopped.
    {
        const QString big = service.addDownloadableChild(folderB, QStringLiteral("big"), FileContent { .bytes = bytes(600 * 1024, 'b') });
        // 600 KiB at 200 KiB/s take about 3 s, enough to cancel in the middle. The limit applies
        // to one transfer, so the resumed one runs at full speed.
        service.setContentFault(big, ContentFault { .bytesPerSecond = 200 * 1024, .times = 1 });
        auto job = makeJob(folderB, QStringLiteral("B"));
        StateRecorder recorder(*job);
        job->resume();
        // g has just 5 bytes, so more than 32 KiB written means that big is being transferred at
        // this moment.
        ASSERT_TRUE(processEventsUntil([&] { return job->totalBytesWritten().get() > 32 * 1024; }, 30s));
        job->cancel(true);
        ASSERT_TRUE(waitForState(*job, DownloadJobState::suspended));
        // The suspended job still holds its file job, which is what lets the resume go on within
        // the file. The cast also fails if the current job is of another kind.
        ASSERT_NE(std::dynamic_pointer_cast<FileDownloadJob>(job->currentJob()), nullptr);
        EXPECT_FALSE(job->error().has_value());
        const auto kept = job->currentJob();
        job->resume();
        ASSERT_TRUE(waitForState(*job, DownloadJobState::completed));
        EXPECT_EQ(recorder.settled({ 1, 2, 3, 4, 6, 2, 5 }), (std::vector<qint64> { 1, 2, 3, 4, 6, 2, 5 }));
        EXPECT_EQ(readAll(dest.filePath("B/big")), bytes(600 * 1024, 'b'));
        const auto last = service.requestLog().last("GET", "/storage/files/" + big);
        // A missing header becomes an empty string and fails the check, so a download restarted
        // from the first byte without a range is caught.
        EXPECT_TRUE(last->header("range").value_or("").startsWith("bytes=")) << "the same child went on";
        EXPECT_FALSE(job->error().has_value());
    }
    // During the walk: Preparing, Canceling, Suspended; the resume walks again.
    {
        // The answer for B is held back for 1.5 s, so the cancel below falls while the walk waits
        // for it.
        service.faults().add("GET", "/api/v1/folders/" + folderB, Fault::delayedAnswer(1500ms).times(1));
        // The block above has already requested B's listing, so the wait looks for a count above
        // this one.
        const qsizetype asked = requests("GET", "/api/v1/folders/" + folderB);
        auto job = makeJob(folderA, QStringLiteral("A"));
        StateRecorder recorder(*job);
        job->resume();
        ASSERT_TRUE(processEventsUntil([&] { return requests("GET", "/api/v1/folders/" + folderB) > asked; }, 30s));
        job->cancel(true);
        ASSERT_TRUE(waitForState(*job, DownloadJobState::suspended));
        // No child job exists during the walk, so there is nothing to continue. That is why the
        // sequence below has 1 after 6, where the block above had 2.
        EXPECT_EQ(job->currentJob(), nullptr);
        job->resume();
        ASSERT_TRUE(waitForState(*job, DownloadJobState::completed));
        EXPECT_EQ(recorder.settled({ 1, 3, 4, 6, 1, 2, 5 }), (std::vector<qint64> { 1, 3, 4, 6, 1, 2, 5 }));
        EXPECT_FALSE(job->error().has_value());
    }
    // A stop within 0.3 s of a resume: Resuming, Canceling, Completed, nothing
    // run. The pauses wait on a manual clock, so each moment is certain.
    {
        foundation::ManualClock clock;
        auto job = makeJob(folderB, QStringLiteral("B"), &clock);
        StateRecorder recorder(*job);
        // Moves the clock 301 ms at a time, just past a 0.3 s pause, and only when something is
        // waiting on it. With a clock that stands still otherwise, the job cannot leave a pause
        // unnoticed.
        const auto pumpUntil = [&](qint64 state) {
            return processEventsUntil(
                [&] {
                    if (clock.scheduledCount() > 0) {
                        clock.advance(301ms);
                    }
                    return job->state().get() == state;
                },
                30s);
        };
        job->resume();
        ASSERT_TRUE(clock.waitUntilScheduled(1)) << "the pause before the first fetch";
        job->cancel(true);
        ASSERT_TRUE(waitForState(*job, DownloadJobState::canceling));
        ASSERT_TRUE(pumpUntil(DownloadJobState::suspended));
        // Taken while the job is suspended. The equal count at the end shows that the resume,
        // stopped during its pause, sent no request.
        const qint64 before = service.requestLog().receivedCount();
        job->resume();
        job->resume(); // one driver loop for both
        ASSERT_TRUE(waitForState(*job, DownloadJobState::resuming));
        ASSERT_TRUE(clock.waitUntilScheduled(1)) << "the resuming pause";
        job->cancel(false);
        // The clock has not moved since the cancel, so reaching this state proves that the cancel
        // doesn't wait for the pause to run out.
        ASSERT_TRUE(waitForState(*job, DownloadJobState::canceling)) << "before the pause ends";
        ASSERT_TRUE(pumpUntil(DownloadJobState::completed));
        EXPECT_EQ(recorder.settled({ 1, 3, 4, 6, 3, 5 }), (std::vector<qint64> { 1, 3, 4, 6, 3, 5 }));
        ASSERT_TRUE(job->error().has_value());
        EXPECT_EQ(job->error()->code(), network::URLErrorCancelled);
        // Lets the client's requests be worked off first, so that a late one would be in the count
        // compared next.
        ASSERT_TRUE(tessra::testing::processRequestsOf(*client));
        EXPECT_EQ(service.requestLog().receivedCount(), before);
        // The job's own work may still hold a reference after the final state is set. The clock
        // lives in this block, so the job has to be free of other owners and destroyed before the
        // block ends.
        EXPECT_TRUE(processEventsUntil([&] { return job.use_count() == 1; }, 20s));
        job.reset();
    }
    // A suspension request on a suspended job stops it like any cancel:
    // Suspended, Completed, nothing run.
    {
        foundation::ManualClock clock;
        auto job = makeJob(folderB, QStringLiteral("B"), &clock);
        StateRecorder recorder(*job);
        job->resume();
        ASSERT_TRUE(clock.waitUntilScheduled(1)) << "the pause before the first fetch";
        job->cancel(true);
        ASSERT_TRUE(processEventsUntil(
            [&] {
                if (clock.scheduledCount() > 0) {
                    clock.advance(301ms);
                }
                return job->state().get() == DownloadJobState::suspended;
            },
            30s));
        const qint64 before = service.requestLog().receivedCount();
        job->cancel(true);
        ASSERT_TRUE(waitForState(*job, DownloadJobState::completed));
        // No 3 here: with nothing running there is nothing to wind down, and the job goes straight
        // from 4 to 5.
        EXPECT_EQ(recorder.settled({ 1, 3, 4, 5 }), (std::vector<qint64> { 1, 3, 4, 5 }));
        ASSERT_TRUE(job->error().has_value());
        EXPECT_EQ(job->error()->code(), network::URLErrorCancelled);
        EXPECT_EQ(service.requestLog().receivedCount(), before);
        EXPECT_TRUE(processEventsUntil([&] { return job.use_count() == 1; }, 20s));
        job.reset();
    }
    // Never started: completed at once, with the cancellation error, nothing run.
    {
        auto job = makeJob(folderA, QStringLiteral("A"));
        job->cancel(true);
        ASSERT_TRUE(waitForState(*job, DownloadJobState::completed));
        EXPECT_EQ(job->error()->code(), network::URLErrorCancelled);
        // Completed is final. The queued calls are processed before the check, so a resume that
        // took effect later would still be seen.
        job->resume();
        ASSERT_TRUE(tessra::testing::processQueuedCalls());
        EXPECT_EQ(job->state().get(), DownloadJobState::completed);
    }
    EXPECT_EQ(reporter.events.size(), 2u) << "only the two that finished tell";
}

// One bad file must neither stop the files after it nor be lost: its error becomes the job's error
// while the other steps succeed.
TEST_F(FolderDownloadJobTest, AFailingFileDoesNotStopTheOthers)
{
    const QString three = service.directory().addChild(root, QStringLiteral("Three"), true);
    service.addDownloadableChild(three, QStringLiteral("1"), FileContent { .bytes = bytes(4, '1') });
    // The declared SHA-1 is not that of the four bytes served, so the transfer itself works and
    // the check of the digest fails.
    service.addDownloadableChild(three, QStringLiteral("2"), FileContent { .bytes = bytes(4, '2'), .sha1 = QString(40, QLatin1Char('0')) });
    service.addDownloadableChild(three, QStringLiteral("3"), FileContent { .bytes = bytes(4, '3') });
    auto job = makeJob(three, QStringLiteral("Three"));
    job->resume();
    ASSERT_TRUE(waitForState(*job, DownloadJobState::completed));
    ASSERT_TRUE(job->error().has_value());
    EXPECT_TRUE(DownloadError::is(*job->error(), DownloadError::Case::mismatchHash));
    const auto steps = job->steps();
    ASSERT_EQ(steps.size(), 4u);
    for (const auto& step : steps) {
        // isDone means that the step has been dealt with, not that it succeeded; success is isDone
        // without an error.
        EXPECT_TRUE(step.isDone) << step.path.toStdString();
        EXPECT_EQ(step.error.has_value(), step.name == QStringLiteral("2")) << step.path.toStdString();
    }
    EXPECT_EQ(readAll(dest.filePath("Three/1")), bytes(4, '1'));
    // A file that fails its digest check must not appear under its final name.
    EXPECT_FALSE(QFileInfo::exists(dest.filePath("Three/2")));
    EXPECT_EQ(readAll(dest.filePath("Three/3")), bytes(4, '3'));
}

// A folder answered without its listing ends the walk; the job waits
// suspended with the error, for the user to try again.
TEST_F(FolderDownloadJobTest, ListingMissingSuspendsWithAnError)
{
    // This job has no manual clock, so it must give up within the 30 s of real time that
    // waitForState allows.
    service.omitItemCollection(folderB);
    auto job = makeJob(folderA, QStringLiteral("A"));
    StateRecorder recorder(*job);
    job->resume();
    ASSERT_TRUE(waitForState(*job, DownloadJobState::suspended));
    // No 3 between the two: the job suspends itself here, without a cancel and so without the
    // canceling state.
    EXPECT_EQ(recorder.settled({ 1, 4 }), (std::vector<qint64> { 1, 4 }));
    ASSERT_TRUE(job->error().has_value());
    EXPECT_TRUE(DownloadError::is(*job->error(), DownloadError::Case::attemptedMaximumRetries));
    EXPECT_TRUE(QDir(dest.path()).isEmpty()) << "nothing is created before the plan is whole";
}

// Every request failing, on a manual clock: 101 requests, then suspended.
TEST_F(FolderDownloadJobTest, ExhaustedFetchesSuspendTheJob)
{
    // No times() limit, so every request for A's listing gets the 500.
    service.faults().add("GET", "/api/v1/folders/" + folderA, Fault::errorAnswer(500, "internal"));
    foundation::ManualClock clock;
    auto job = makeJob(folderA, QStringLiteral("A"), &clock);
    job->resume();
    ASSERT_TRUE(processEventsUntil(
        [&] {
            if (clock.scheduledCount() > 0) {
                // One jump of 301 s per scheduled wait lets a hundred retry pauses pass without
                // waiting for them in real time.
                clock.advance(301s);
            }
            return job->state().get() == DownloadJobState::suspended;
        },
        120s));
    // One first request and a hundred repeats.
    EXPECT_EQ(requests("GET", "/api/v1/folders/" + folderA), 101);
    EXPECT_TRUE(DownloadError::is(*job->error(), DownloadError::Case::attemptedMaximumRetries));
    // Other owners of the job must be gone before the local clock is destroyed.
    EXPECT_TRUE(processEventsUntil([&] { return job.use_count() == 1; }, 20s));
    job.reset();
}

// A listing refused for good (429) retries for a long while, saying the
// service is busy after a few tries; a cancel in between ends the job at
// once, without a further request.
TEST_F(FolderDownloadJobTest, ACancelDuringTheRetriesOfTheWalkEndsTheJobAtOnce)
{
    // A's own listing is answered normally, so the walk gets as far as B and retries there.
    service.faults().add("GET", "/api/v1/folders/" + folderB, Fault::errorAnswer(429, "too_many_requests"));
    foundation::ManualClock clock;
    auto job = makeJob(folderA, QStringLiteral("A"), &clock);
    job->resume();
    // The row can say so after a few refusals; the job then waits for its next try.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // Tested before the clock is moved: once the service is reported busy, time stands
            // still and the next try stays pending.
            if (job->serviceBusy().get()) {
                return true;
            }
            if (clock.scheduledCount() > 0) {
                clock.advance(301s);
            }
            return false;
        },
        60s));
    EXPECT_GE(requests("GET", "/api/v1/folders/" + folderB), 3);
    ASSERT_TRUE(clock.waitUntilScheduled(1)) << "waiting before the next try";
    // Cannot go stale, because the job is waiting on a clock that nobody moves between here and
    // the cancel.
    const qsizetype asked = requests("GET", "/api/v1/folders/" + folderB);
    job->cancel(false);
    // Waits without advancing the clock, so the job has to leave the preparing state through the
    // cancel alone.
    ASSERT_TRUE(processEventsUntil([&] { return job->state().get() != DownloadJobState::preparing; }, 30s));
    // Short steps only: the retry's own delay (several seconds by now) never passes.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            if (clock.scheduledCount() > 0) {
                clock.advance(301ms);
            }
            return job->state().get() == DownloadJobState::completed;
        },
        30s));
    EXPECT_EQ(job->error()->code(), network::URLErrorCancelled);
    EXPECT_EQ(requests("GET", "/api/v1/folders/" + folderB), asked);
    // The busy notice must not outlive the retries it was about.
    EXPECT_FALSE(job->serviceBusy().get());
    EXPECT_TRUE(processEventsUntil([&] { return job.use_count() == 1; }, 20s));
    job.reset();
}

// Remote names are path components: hostile ones fail their own step with
// EINVAL and nothing lands outside the destination; the others download.
TEST_F(FolderDownloadJobTest, HostileNamesFailTheirStepOnly)
{
    auto& directory = service.directory();
    const QString hostile = directory.addChild(root, QStringLiteral("Hostile"), true);
    service.addDownloadableChild(hostile, QStringLiteral(".."), FileContent { .bytes = bytes(3, 'x') });
    // A folder named "." would resolve to its parent. It is refused as a step and its content
    // never enters the plan, so under-dot causes no failure of its own.
    const QString dot = directory.addChild(hostile, QStringLiteral("."), true);
    service.addDownloadableChild(dot, QStringLiteral("under-dot"), FileContent { .bytes = bytes(3, 'y') });
    // One character more than the 255 that common file systems allow for a name.
    service.addDownloadableChild(hostile, QString(256, QLatin1Char('n')), FileContent { .bytes = bytes(3, 'z') });
    service.addDownloadableChild(hostile, QStringLiteral("ok"), FileContent { .bytes = bytes(3, 'o') });
    // The destination lies one level below dest, so a file that escaped through ".." would land in
    // dest, where the listing further down would show it.
    const QString inner = dest.filePath(QStringLiteral("inner"));
    ASSERT_TRUE(QDir().mkpath(inner));
    auto job = FolderDownloadJob::create(hostile, QStringLiteral("Hostile"), inner,
        DownloadEnvironment { .client = client.get(), .transport = &transport, .cacheFolder = cache.path(), .crashReporter = &reporter });
    // Not built by makeJob, because the destination differs, so it has to be noted here for
    // TearDown to wait for it.
    made.push_back(job);
    job->resume();
    ASSERT_TRUE(waitForState(*job, DownloadJobState::completed));
    ASSERT_TRUE(job->error().has_value());
    EXPECT_EQ(job->error()->code(), EINVAL);
    int refused = 0;
    for (const FolderDownloadStep& step : job->steps()) {
        EXPECT_TRUE(step.isDone) << step.path.toStdString();
        refused += step.error.has_value() ? 1 : 0;
    }
    EXPECT_EQ(refused, 3) << "'..', '.' (not walked into) and the long name";
    EXPECT_EQ(readAll(QDir(inner).filePath("Hostile/ok")), bytes(3, 'o'));
    // Hidden entries are included, so a stray file with a leading dot would be found as well.
    EXPECT_EQ(QDir(dest.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList { "inner" });
    EXPECT_EQ(QDir(inner).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList { "Hostile" });
    EXPECT_EQ(QDir(QDir(inner).filePath("Hostile")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { "ok" });
}

// A broken or hostile service's listings: the walk ends, each request is
// made once, the job tells what is wrong and nothing lands where it should not.
TEST_F(FolderDownloadJobTest, HostileListingsEndTheWalk)
{
    // Builds one entry of a listing as JSON. The name is inserted without escaping, so it must not
    // contain quotes or backslashes.
    const auto folderEntry = [](const QString& id, const char* name) {
        return QStringLiteral(R"({"id":"%1","name":"%2","type":"folder"})").arg(id, QLatin1String(name)).toUtf8();
    };
    struct Case {
        const char* name;
        std::function<QString()> listed; // the folder answered badly, its total counting the added entry
        std::function<Fault()> fault;
        // Completed where a single entry is refused and the rest can go on; suspended where the
        // listing as a whole cannot be used and no plan comes about.
        qint64 endState;
        std::function<bool(const foundation::Error&)> told;
        QStringList absent; // below the destination
    };
    const auto loop = [](const foundation::Error& error) { return error.code() == ELOOP; };
    // Error codes are told apart within a domain, so the domain is compared too.
    const auto oversized = [](const foundation::Error& error) {
        return error.domain() == zvwsdk::kClientErrorDomain && error.code() == zvwsdk::ClientErrorOversizedListing;
    };
    // The declared totals follow from the tree. B holds g, so one added entry makes 2; A holds B,
    // f and h, so one added entry makes 4, and 5000 more make 5003. In the last case A's three
    // entries face a declared total of 1.
    const std::vector<Case> cases {
        { "a folder listing itself", [&] { return folderB; },
            [&] { return Fault::hostileListing(0, 2, { folderEntry(folderB, "again") }); },
            DownloadJobState::completed, loop, { "A/B/again" } },
        { "an ancestor listed below", [&] { return folderB; },
            [&] { return Fault::hostileListing(0, 2, { folderEntry(folderA, "up") }); },
            DownloadJobState::completed, loop, { "A/B/up" } },
        { "a name with a slash", [&] { return folderA; },
            [&] { return Fault::hostileListing(0, 4, { R"({"id":"9999","name":"x/y","type":"file","size":1})" }); },
            DownloadJobState::completed, [](const foundation::Error& error) { return error.code() == EINVAL; }, { "A/x" } },
        { "a page longer than asked for", [&] { return folderA; }, [] { return Fault::hostileListing(5000, 5003); },
            DownloadJobState::suspended, oversized, { "A" } },
        { "more entries than declared", [&] { return folderA; }, [] { return Fault::hostileListing(0, 1); },
            DownloadJobState::suspended, oversized, { "A" } },
    };
    for (const Case& each : cases) {
        // Without this, the listing fault of the case before would still apply to its folder.
        service.faults().clear();
        service.requestLog().clear();
        // An A left by the case before would give this job a timestamped folder name, and the
        // paths checked below would be wrong. The call removes the destination itself too, so it
        // is created again.
        QDir(dest.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dest.path()));
        const QString listed = each.listed();
        service.faults().add("GET", "/api/v1/folders/" + listed, each.fault());
        auto job = makeJob(folderA, QStringLiteral("A"));
        job->resume();
        ASSERT_TRUE(waitForState(*job, each.endState)) << each.name << ": state " << job->state().get() << " "
                                                       << (job->error() ? job->error()->description().toStdString() : "");
        ASSERT_TRUE(job->error().has_value()) << each.name;
        EXPECT_TRUE(each.told(*job->error())) << each.name << ": " << job->error()->description().toStdString();
        // One request means both that a looping entry was not followed and that a bad listing is
        // not fetched again, unlike one answered with a 500.
        EXPECT_EQ(requests("GET", "/api/v1/folders/" + listed), 1) << each.name << ": asked again";
        for (const QString& path : each.absent) {
            EXPECT_FALSE(QFileInfo::exists(dest.filePath(path))) << each.name << ": " << path.toStdString();
        }
        if (each.endState == DownloadJobState::completed) {
            EXPECT_EQ(readAll(dest.filePath("A/B/g")), bytes(5, 'g')) << each.name << ": the rest still downloads";
        }
        // Asking again would bring the same listing, so the advice shown must not be to wait and
        // retry.
        EXPECT_NE(failureAdvice(*job->error()), QStringLiteral("Please try again after a while.")) << each.name;
    }
}

// Needs neither service nor event loop: the results are checked right after resume(), so the
// directory has to be made within that call.
TEST(LocalDirectories, CreatedBelowTheDestinationOnly)
{
    QTemporaryDir base;
    QTemporaryDir outside;
    // A link inside the base that leads out of it. Following it for "link/x" would create x in the
    // other folder.
    ASSERT_TRUE(QFile::link(outside.path(), base.filePath("link")));
    QFile file(base.filePath("plain"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    struct Case {
        QString path;
        bool made;
    };
    // The order matters: "A/B" comes after "A/B/C" and so already exists, which counts as success.
    // The last five must fail because of a link, a plain file in the way, or a component that is
    // "..", empty or ".".
    for (const Case& test : { Case { "A/B/C", true }, Case { "A/B", true }, Case { "link/x", false },
             Case { "plain/x", false }, Case { "A/../x", false }, Case { "A//x", false }, Case { "A/./x", false } }) {
        SCOPED_TRACE(test.path.toStdString());
        MakeLocalDirectoryJob job(base.path(), test.path);
        job.resume();
        // This job reports its result through error() alone; state and total stay as they were
        // before resume().
        EXPECT_EQ(job.state().get(), DownloadJobState::initial);
        EXPECT_EQ(job.totalCount().get(), 0);
        EXPECT_EQ(!job.error().has_value(), test.made);
        // The system resolves "A//x" and "A/./x" to A/x, so a job that tidied up such a path
        // instead of refusing it would be found out here.
        EXPECT_EQ(QFileInfo(base.filePath(test.path)).isDir(), test.made);
        job.cancel(true);
    }
    EXPECT_TRUE(QDir(outside.path()).isEmpty()) << "no link was followed";
}

} // namespace
} // namespace tessra::classic_download
