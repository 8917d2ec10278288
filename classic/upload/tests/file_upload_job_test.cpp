/*
 * Runs file upload jobs against a fake service and checks their states, errors, retries and the
 * requests they send. The fixture starts the service, signs a client in with an issued token and
 * makes small files whose jobs cut them into 1000-byte parts. A test usually plants faults on a
 * route, calls resume() or cancel(), and pumps the event loop until a state, a request or a log
 * line appears. Job work goes on in the background, so results are waited for before they are
 * checked. Tests of retry pauses pass a manual clock and advance it themselves, which keeps them
 * fast and exact.
 */
#include <tessra/classic_upload/FileUploadJob.h>
#include <tessra/classic_upload/UploadError.h>
#include <tessra/classic_upload/UploadStates.h>

#include <tessra/testing/LogCapture.h>

#include <tessra/foundation/Clock.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/FakeService.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace tessra::classic_upload;
using tessra::testing::LogCapture;
using tessra::foundation::Error;
using tessra::logging::Level;
using tessra::testing::FakeService;
using tessra::testing::Fault;
using tessra::testing::processEventsUntil;
using tessra::testing::processQueuedCalls;
using tessra::testing::processRequestsOf;

namespace {

// The i / 251 term breaks the 256-byte period that i * 7 alone would have: byte 0 is 0, but byte
// 256 is (1792 + 1) % 256 = 1. Parts cut at 1000 and 2000 start with 91 and 183, so parts stored
// in the wrong order show up when contents are compared.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    }
    return bytes;
}

// Holds everything a job leans on. Jobs get a bare pointer to the client, so TearDown waits until
// every job made through job() is gone before the members are destroyed.
class FileUploadJobTest : public ::testing::Test {
protected:
    // Replaces the large default part size: 2500 bytes become parts of 1000, 1000 and 500, and 10
    // bytes become one part.
    static constexpr std::uint64_t partSize = 1000;

    void SetUp() override
    {
        QString error;
        // A fatal failure here makes the test framework skip the test body, yet TearDown still
        // runs.
        ASSERT_TRUE(service.start(FakeService::Options {}, &error)) << error.toStdString();
        auto& directory = service.directory();
        const qint64 acme = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
        const qint64 alice = directory.addUser({ .enterpriseId = acme, .login = "alice", .password = "pw" }).id;
        folderID = directory.addFolder(acme, "/Projects");
        client = std::make_unique<tessra::zvwsdk::ZVWRestClient>(std::make_shared<tessra::security::MemoryKeychain>());
        const QUrl base = service.webBase();
        client->setSettings(tessra::zvwsdk::ZVWRestClientSettings(base.scheme(),
            base.host() + QLatin1Char(':') + QString::number(base.port()), service.clientId(), service.clientSecret()));
        // Half of the 10 s that waitFor() allows by default.
        client->setRequestTimeout(5s);
        // The token comes straight from the service, so no sign-in request is needed, and its
        // expiry lies an hour ahead, far beyond the waits used here.
        client->setCredential(tessra::zvwsdk::ZVWOAuthCredential(
            service.issueAccessToken(alice), "unused", QDateTime::currentDateTimeUtc().addSecs(3600), "alice"));
    }

    // Every abort's answer has been handled (it logs) before the test ends.
    void TearDown() override
    {
        // An empty suffix matches every path, so this compares the discard lines with all DELETE
        // requests of the test. Without any abort both sides are 0 and the wait ends at once.
        EXPECT_TRUE(processEventsUntil(
            [&] { return log.count(Level::Info, "discarded parts") == requests("DELETE", ""); }, 10s));
        FileUploadJob::drainCallbacks();
        // A cancelled part may still hold its job while it unwinds.
        EXPECT_TRUE(processEventsUntil([&] {
            return std::all_of(made.begin(), made.end(), [](const auto& job) { return job.expired(); });
        }));
    }

    // Writes the bytes and returns the record of the file. The local variable hides the fixture's
    // list of the same name. The checks are EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    std::shared_ptr<File> write(const QString& name, const QByteArray& bytes)
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Must come before the record is made: buffered bytes are written out here, and a change
        // after the record can end the job with fileModified.
        file.close();
        auto made = File::create(dir.filePath(name));
        EXPECT_TRUE(made.ok());
        return made.value();
    }

    // Makes a job with the test's part size and no failure pause. An empty parent selects the
    // /Projects folder. The clock is handed on as a bare pointer, so it stays the caller's to own.
    std::shared_ptr<FileUploadJob> job(const std::shared_ptr<File>& file, tessra::foundation::Clock* clock = nullptr,
        QString parent = {})
    {
        FileUploadEnvironment environment;
        environment.client = client.get();
        environment.clock = clock;
        environment.basePartSize = partSize;
        environment.failurePause = 0ms;
        auto created = FileUploadJob::create(file, parent.isEmpty() ? folderID : parent, environment);
        EXPECT_TRUE(created.ok());
        // Kept as a weak pointer: a strong one would hold the job alive and TearDown's wait for
        // expiry could not succeed.
        made.push_back(created.value());
        return created.value();
    }

    // Compares the address of the shared state instance. It samples the current state between
    // events, so a state the job passes through quickly can be missed; tests that wait for a
    // middle state slow the service down first.
    static bool waitFor(const FileUploadJob& job, const TransferState& state, std::chrono::milliseconds timeout = 10s)
    {
        return processEventsUntil([&] { return job.state().get() == &state; }, timeout);
    }

    // Counts over the whole test, including requests that a fault refused or left unanswered. The
    // suffix "/multipart_uploads" counts creations alone, since completions end in "/complete" and
    // aborts in the upload's key.
    qsizetype requests(const QByteArray& method, const QString& suffix)
    {
        qsizetype count = 0;
        for (const auto& request : service.requestLog().all()) {
            count += request.method == method && request.path.endsWith(suffix) ? 1 : 0;
        }
        return count;
    }

    // Members are destroyed in reverse order, so the client goes before the service it talks to,
    // and the log capture outlives both.
    LogCapture log;
    std::vector<std::weak_ptr<FileUploadJob>> made;
    QTemporaryDir dir;
    FakeService service;
    std::unique_ptr<tessra::zvwsdk::ZVWRestClient> client;
    QString folderID;
};

// Checks the default part size at its limits. These jobs are created without the fixture's
// environment and are not resumed, so no request is sent.
TEST_F(FileUploadJobTest, PartSizesFollowTheFileSize)
{
    struct Case {
        std::uint64_t size;
        std::uint64_t partSize; // 0: refused
    };
    // 3145728000000 is exactly 10000 times this size. One byte less still gets the base size; from
    // there on the expected values equal size / 10000 + 1 in whole numbers, so 5497558138880 gives
    // 549755813 + 1. One byte more is refused.
    const std::uint64_t base = 314572800;
    const Case cases[] = {
        { 0, base },
        { 3145727999999ULL, base },
        { 3145728000000ULL, base + 1 },
        { 5497558138880ULL, 549755814 },
        { 5497558138881ULL, 0 },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.size);
        const QByteArray path = QFile::encodeName(dir.filePath("sparse"));
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Sets the size without writing data, so a file of terabytes takes almost no disk space.
        // O_TRUNC above empties the file again for each row.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(row.size)), 0);
        ::close(fd);
        const auto file = File::create(path).value();
        const auto made = FileUploadJob::create(file, "0");
        if (row.partSize == 0) {
            ASSERT_FALSE(made.ok());
            EXPECT_TRUE(UploadError::is(made.error(), UploadError::Case::fileSizeExceeded));
            continue;
        }
        ASSERT_TRUE(made.ok());
        EXPECT_EQ(made.value()->defaultPartSize(), row.partSize);
        // The total is known from creation on, before the job has run.
        EXPECT_EQ(made.value()->progress().get()->totalUnitCount(), static_cast<std::int64_t>(row.size));
        EXPECT_FALSE(made.value()->isReady());
        EXPECT_FALSE(made.value()->isExecuting());
        EXPECT_FALSE(made.value()->isFinished());
    }
}

TEST_F(FileUploadJobTest, UploadsEveryPartAndCompletes)
{
    const QByteArray bytes = pattern(2500);
    const auto upload = job(write("report.bin", bytes));
    // Observers are called on the thread that changes the state, while the test reads the list on
    // its own thread, so both sides take the lock. The token is declared after the lock and the
    // list and is therefore destroyed before them.
    std::mutex mutex;
    QStringList seen;
    auto token = upload->state().observe([&](const TransferState*, const TransferState* state) {
        std::lock_guard lock(mutex);
        seen.append(state->name());
    });
    auto names = [&] {
        std::lock_guard lock(mutex);
        return seen.join(u' ');
    };
    upload->resume();
    // The observer is told after the state is stored: wait for it, not the state.
    ASSERT_TRUE(processEventsUntil([&] { return names().endsWith("TERMINATED"); }));
    EXPECT_EQ(upload->error(), std::nullopt);
    // The initial state is absent because the observer is told of changes, not of the value it
    // finds.
    EXPECT_EQ(names(), "PRECHECKING PARTITIONING STARTING RUNNING STOPPING TERMINATING TERMINATED");
    EXPECT_EQ(upload->parts().size(), 3u);
    EXPECT_EQ(upload->totalBytes().get(), 2500u);
    EXPECT_EQ(upload->totalCounts().get(), 3u);
    EXPECT_TRUE(upload->isValidated());
    const auto* item = service.directory().item(service.directory().users().front()->enterpriseId, "/Projects/report.bin", false);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(service.uploadedContents(item->id), bytes);
    // A completed upload must not be aborted afterwards.
    EXPECT_EQ(requests("DELETE", upload->s3Key()), 0);
}

// Checks answers that end a job at once instead of being retried. A 503 to the precheck is final,
// whereas the same status on the creation is retried, as the test with a hundred failures shows.
TEST_F(FileUploadJobTest, RefusalsEndTheJobWithTheirCase)
{
    struct Case {
        const char* title;
        QByteArray method;
        QString route;
        int status;
        UploadError::Case expected;
    };
    const Case cases[] = {
        { "precheck refused", "POST", "/api/v1/folders/{id}/upload_precheck", 409, UploadError::Case::httpClientError },
        { "precheck failed", "POST", "/api/v1/folders/{id}/upload_precheck", 503, UploadError::Case::httpServerError },
        { "creation refused", "POST", "/api/v1/folders/{id}/multipart_uploads", 404, UploadError::Case::httpClientError },
        { "completion refused", "POST", "/api/v1/folders/{id}/multipart_uploads/{key}/complete", 400,
            UploadError::Case::httpClientError },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.title);
        // Otherwise the precheck fault of the first row would still be in place and could stop the
        // later rows before they reach their own route.
        service.faults().clear();
        service.faults().add(row.method, row.route, Fault::errorAnswer(row.status, "refused"));
        const auto upload = job(write(QString::fromLatin1(row.title).replace(' ', '-'), pattern(10)));
        upload->resume();
        ASSERT_TRUE(waitFor(*upload, FileUploadTerminatedState::shared()));
        ASSERT_TRUE(upload->error().has_value());
        EXPECT_TRUE(UploadError::is(*upload->error(), row.expected)) << upload->error()->description().toStdString();
        EXPECT_EQ(upload->retry().count(), 0);
        // A key exists once the creation has been answered, as in the completion row. The service
        // then holds an open upload, which must be aborted exactly once; without a key there is
        // nothing to abort.
        if (!upload->s3Key().isEmpty()) {
            EXPECT_TRUE(processEventsUntil([&] { return requests("DELETE", upload->s3Key()) == 1; }));
        }
    }
}

// Walks one job that never ran through suspension and cancellation, then checks that further
// commands leave an ended job alone.
TEST_F(FileUploadJobTest, CommandsPerState)
{
    const auto upload = job(write("a.bin", pattern(10)));
    upload->cancel(true);
    ASSERT_TRUE(waitFor(*upload, FileUploadSuspendedState::shared()));
    EXPECT_TRUE(upload->isReady());
    EXPECT_TRUE(upload->isSuspended());
    // A suspended job counts as finished and ready at the same time, so isFinished() alone does
    // not mean that the job has ended.
    EXPECT_TRUE(upload->isFinished());
    EXPECT_EQ(upload->cancelledState(), &FileUploadInitialState::shared());

    upload->cancel(true);
    // The result of the wait is not checked here, so that the next line reports the actual count
    // on failure.
    processEventsUntil([&] { return log.count(Level::Warning, "now SUSPENDED") == 1; }, 5s);
    EXPECT_EQ(log.count(Level::Warning, "now SUSPENDED"), 1);

    upload->cancel(false);
    ASSERT_TRUE(waitFor(*upload, FileUploadTerminatedState::shared()));
    ASSERT_TRUE(upload->error().has_value());
    EXPECT_TRUE(UploadError::is(*upload->error(), UploadError::Case::cancelByUser));
    // The state to return to is dropped once the job has ended for good.
    EXPECT_EQ(upload->cancelledState(), nullptr);

    // The two commands' work is not ordered on the concurrent queue.
    upload->resume();
    upload->cancel(true);
    EXPECT_TRUE(processEventsUntil(
        [&] {
            return log.count(Level::Warning, "now TERMINATED") == 1
                && log.count(Level::Warning, "unexpected resume in TERMINATED state") == 1;
        },
        5s));
    EXPECT_TRUE(upload->isTerminated());
    // The job was suspended before its first step, so no request may have gone out.
    EXPECT_EQ(requests("POST", "upload_precheck"), 0);
}

TEST_F(FileUploadJobTest, SuspendedMidwayResumesWithoutRepeatingWork)
{
    // The first part answers slowly, so the job is running when it is paused.
    service.faults().add("PUT", "/storage/parts/{key}", Fault::delayedAnswer(300ms).times(1));
    const auto upload = job(write("b.bin", pattern(2500)));
    upload->resume();
    ASSERT_TRUE(waitFor(*upload, FileUploadRunningState::shared()));
    upload->cancel(true);
    ASSERT_TRUE(waitFor(*upload, FileUploadSuspendedState::shared()));
    EXPECT_EQ(upload->cancelledState(), &FileUploadRunningState::shared());
    // Copied to compare with the key after the end: the same key and a single creation prove that
    // the job went on with its first upload instead of opening a second.
    const QString key = upload->s3Key();
    ASSERT_FALSE(key.isEmpty());

    upload->resume();
    ASSERT_TRUE(waitFor(*upload, FileUploadTerminatedState::shared()));
    EXPECT_EQ(upload->error(), std::nullopt);
    EXPECT_EQ(upload->s3Key(), key);
    EXPECT_EQ(requests("POST", "/multipart_uploads"), 1);
    EXPECT_EQ(upload->etags().size(), 3u);
}

// Leaves the only part's PUT unanswered, so cancellation has to break off an open request rather
// than wait for it.
TEST_F(FileUploadJobTest, CancelledMidPutAbortsTheUpload)
{
    service.faults().add("PUT", "/storage/parts/{key}", Fault::noAnswer());
    const auto upload = job(write("c.bin", pattern(500)));
    upload->resume();
    // Waits for the request itself, not for the running state, to be sure that the PUT has reached
    // the service.
    ASSERT_TRUE(processEventsUntil([&] { return requests("PUT", "") > 0; }));
    upload->cancel(false);
    ASSERT_TRUE(waitFor(*upload, FileUploadTerminatedState::shared()));
    EXPECT_TRUE(UploadError::is(*upload->error(), UploadError::Case::cancelByUser));
    // The abort may arrive after the job has reached its last state, so it is waited for
    // separately.
    ASSERT_TRUE(processEventsUntil([&] { return requests("DELETE", upload->s3Key()) == 1; }));
    EXPECT_TRUE(upload->parts().empty());
}

TEST_F(FileUploadJobTest, AFileTouchedOrDeletedBeforeItIsCutIntoPartsEndsTheJob)
{
    struct Case {
        const char* name;
        std::function<void(const QByteArray& path)> change;
        int errorLines; // from the record's own check
    };
    const Case cases[] = {
        { "touched", [](const QByteArray& path) {
             // Sets access and modification time to a fixed past moment. Contents and size stay
             // the same, so the time alone must give the change away.
             const timespec times[2] = { { 1600000000, 0 }, { 1600000000, 0 } };
             ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
         }, 0 },
        { "deleted", [](const QByteArray& path) { ASSERT_EQ(::unlink(path.constData()), 0); }, 1 },
    };
    const auto checkLines = [this] {
        int lines = 0;
        for (const tessra::logging::LogMessage& message : log.sink().messages()) {
            lines += message.level == tessra::logging::Level::Error && message.location.function == "isModified()" ? 1 : 0;
        }
        return lines;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log keeps the lines of earlier rows, so each row compares the difference and not the
        // total.
        const int linesBefore = checkLines();
        const auto file = write(QStringLiteral("gone-%1.bin").arg(c.name), pattern(10));
        const auto upload = job(file);
        // Must happen between making the record and resuming the job; an earlier change would
        // simply be recorded as the file's own state.
        c.change(file->nativePath());
        upload->resume();
        ASSERT_TRUE(waitFor(*upload, FileUploadTerminatedState::shared()));
        ASSERT_TRUE(upload->error().has_value());
        EXPECT_TRUE(UploadError::is(*upload->error(), UploadError::Case::fileModified));
        EXPECT_TRUE(upload->parts().empty());
        EXPECT_EQ(checkLines() - linesBefore, c.errorLines);
    }
}

TEST_F(FileUploadJobTest, AFileChangedMidUploadIsNeverCompleted)
{
    // Holds back the first answer for 200 ms, which leaves time to touch the file while the upload
    // is still open.
    service.faults().add("PUT", "/storage/parts/{key}", Fault::delayedAnswer(200ms).times(1));
    const auto file = write("d.bin", pattern(2500));
    const auto upload = job(file);
    upload->resume();
    ASSERT_TRUE(processEventsUntil([&] { return requests("PUT", "") > 0; }));
    const timespec times[2] = { { 1600000000, 0 }, { 1600000000, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, file->nativePath().constData(), times, 0), 0);
    ASSERT_TRUE(waitFor(*upload, FileUploadTerminatedState::shared()));
    ASSERT_TRUE(upload->error().has_value());
    EXPECT_TRUE(UploadError::is(*upload->error(), UploadError::Case::fileModified));
    // The parts may have been sent, but completing them would publish a file that no longer
    // matches its record.
    EXPECT_EQ(requests("POST", "/complete"), 0);
    ASSERT_TRUE(processEventsUntil([&] { return requests("DELETE", upload->s3Key()) == 1; }));
}

// Checks that the job gives up with suspension, not termination, so the user can still continue
// it, and that resuming starts the retry count again from zero.
TEST_F(FileUploadJobTest, HundredFailuresThenSuspendedAndAFreshBudget)
{
    tessra::foundation::ManualClock clock;
    // 101 refusals are the first try plus 100 retries. The creation sent after resume() is the
    // 102nd and is answered normally.
    service.faults().add("POST", "/api/v1/folders/{id}/multipart_uploads", Fault::errorAnswer(503, "down").times(101));
    const auto upload = job(write("e.bin", pattern(10)), &clock);
    upload->resume();
    for (int failure = 1; failure <= 100; ++failure) {
        // The retry waits on the manual clock, so each round first waits until it is scheduled;
        // advancing earlier would not release it.
        ASSERT_TRUE(processEventsUntil([&] { return clock.scheduledCount() > 0; })) << failure;
        EXPECT_EQ(upload->retry().count(), failure);
        // The hundredth pause lasts 180 s, as the log line checked below says, and this step is
        // long enough for the others too.
        clock.advance(180s);
    }
    ASSERT_TRUE(waitFor(*upload, FileUploadSuspendedState::shared()));
    ASSERT_TRUE(upload->error().has_value());
    EXPECT_EQ(upload->error()->domain(), MaximumRetriesError::domain);
    EXPECT_TRUE(upload->error()->localizedDescription().startsWith("maximum retries exceeded (100) last error: 503"));
    EXPECT_EQ(log.count(Level::Info, "100 / 100 retry after 180.0 seconds"), 1);

    upload->resume();
    ASSERT_TRUE(waitFor(*upload, FileUploadTerminatedState::shared()));
    EXPECT_EQ(upload->error(), std::nullopt);
    EXPECT_EQ(upload->retry().count(), 0);
}

TEST_F(FileUploadJobTest, SuspensionWithdrawsAScheduledRetry)
{
    tessra::foundation::ManualClock clock;
    service.faults().add("POST", "/api/v1/folders/{id}/multipart_uploads", Fault::errorAnswer(500, "down").times(1));
    const auto upload = job(write("f.bin", pattern(10)), &clock);
    upload->resume();
    ASSERT_TRUE(processEventsUntil([&] { return clock.scheduledCount() > 0; }));
    upload->cancel(true);
    ASSERT_TRUE(waitFor(*upload, FileUploadSuspendedState::shared()));
    upload->resume();
    ASSERT_TRUE(waitFor(*upload, FileUploadTerminatedState::shared()));
    // Passes the time at which the withdrawn retry would have fired, after the job has ended. If
    // it were still scheduled, a third creation would be counted below.
    clock.advance(180s);
    ASSERT_TRUE(tessra::testing::processRequestsOf(*client));
    // One creation that was refused and one sent by resume(), which did not wait for the clock.
    EXPECT_EQ(requests("POST", "/multipart_uploads"), 2);
    EXPECT_EQ(requests("POST", "/complete"), 1);
}

// 429 lies in the 400-499 range that otherwise ends a job, as the 400 on completion does above;
// here the same request is sent again after a pause.
TEST_F(FileUploadJobTest, TooManyRequestsIsRetriedLikeAServerError)
{
    tessra::foundation::ManualClock clock;
    service.faults().add(
        "POST", "/api/v1/folders/{id}/multipart_uploads/{key}/complete", Fault::errorAnswer(429, "slow_down").times(1));
    const auto upload = job(write("g.bin", pattern(1500)), &clock);
    upload->resume();
    ASSERT_TRUE(processEventsUntil([&] { return clock.scheduledCount() > 0; }));
    EXPECT_EQ(upload->retry().count(), 1);
    clock.advance(3s);
    ASSERT_TRUE(waitFor(*upload, FileUploadTerminatedState::shared()));
    EXPECT_EQ(upload->error(), std::nullopt);
    EXPECT_EQ(requests("POST", "/complete"), 2);
}

// A creation refused again and again: after a few tries the job says the
// service is busy, goes on trying, and says no more once it is answered.
TEST_F(FileUploadJobTest, ACreationRefusedAgainAndAgainSaysTheServiceIsBusy)
{
    tessra::foundation::ManualClock clock;
    service.faults().add(
        "POST", "/api/v1/folders/{id}/multipart_uploads", Fault::errorAnswer(429, "slow_down").times(4));
    const auto upload = job(write("busy.bin", pattern(1500)), &clock);
    std::vector<bool> told;
    const auto watching = upload->serviceBusy().observe([&](const bool&, const bool& busy) { told.push_back(busy); });
    upload->resume();
    for (int refusal = 1; refusal <= 4; ++refusal) {
        ASSERT_TRUE(processEventsUntil([&] { return clock.scheduledCount() > 0; })) << refusal;
        // Refusals 1 and 2 leave it false, 3 and 4 find it true.
        EXPECT_EQ(upload->serviceBusy().get(), refusal >= 3) << refusal;
        clock.advance(3s);
    }
    ASSERT_TRUE(waitFor(*upload, FileUploadTerminatedState::shared()));
    EXPECT_EQ(upload->error(), std::nullopt);
    EXPECT_EQ(requests("POST", "/multipart_uploads"), 5);
    // The third refusal gives true, the fourth changes nothing, and the answered fifth creation
    // gives false.
    EXPECT_EQ(told, (std::vector<bool> { true, false })) << "told on each change only";
}

// Ends the job while its creation is still open. The late answer brings an upload nobody will use,
// so the job must abort it without storing the key or leaving its final state.
TEST_F(FileUploadJobTest, ACreationAnsweredAfterTheEndIsAborted)
{
    service.faults().add("POST", "/api/v1/folders/{id}/multipart_uploads", Fault::delayedAnswer(300ms));
    const auto upload = job(write("h.bin", pattern(10)));
    upload->resume();
    ASSERT_TRUE(waitFor(*upload, FileUploadStartingState::shared()));
    upload->cancel(false);
    ASSERT_TRUE(waitFor(*upload, FileUploadTerminatedState::shared()));
    EXPECT_TRUE(UploadError::is(*upload->error(), UploadError::Case::cancelByUser));
    // The job does not keep the key, so the test cannot name it and counts every DELETE.
    ASSERT_TRUE(processEventsUntil([&] { return requests("DELETE", "") == 1; }));
    EXPECT_TRUE(upload->s3Key().isEmpty());
    EXPECT_TRUE(upload->isTerminated());
}

} // namespace
