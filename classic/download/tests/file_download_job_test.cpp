// File download jobs against the fake service over real HTTP, into real
// folders: the road to a placed file, refusals, cuts and retries, suspension,
// cancellation, the digest and the names a file is placed under.
#include <tessra/classic_download/DownloadError.h>
#include <tessra/classic_download/FileDownloadJob.h>

#include "tessra/testing/EventLoop.h"
#include "tessra/testing/FakeService.h"

#include <tessra/classic_util/DateUtilities.h>
#include <tessra/network/URLError.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/system/CrashReporter.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace tessra::classic_download {
namespace {

using namespace std::chrono_literals;
using foundation::Error;
using tessra::testing::ContentFault;
using tessra::testing::FakeService;
using tessra::testing::Fault;
using tessra::testing::FileContent;
using tessra::testing::processEventsUntil;
using tessra::testing::processQueuedCalls;
using tessra::testing::processRequestsOf;

// The sequence depends only on size and seed, so a failed comparison repeats exactly. The product
// with 131 comes round every 256 bytes; the slow term i / 4093 moves it on. With seed 1, byte 0 is
// 17 and byte 4096 is 18, so a piece written 4096 bytes off its place shows when the file is
// compared.
QByteArray patternBytes(qsizetype size, int seed = 1)
{
    // May stay uninitialised because the loop writes each byte before the array is read.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + seed * 17 + i / 4093) & 0xff);
    }
    return bytes;
}

QString sha1Text(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

// A file that can't be opened reads as empty, so a missing file and an empty one look alike here.
// Compare with non-empty bytes, or check existence separately.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t umaskNow()
{
    // The mask can only be read by setting another one, so it is 0 for a moment and then put back.
    // It belongs to the whole process, which is why nothing may come between the two calls.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Every state a job takes, in order.
class StateRecorder {
public:
    // Construct the recorder before resume(), or the first state can be missed. Only changes are
    // recorded: the expected lists begin with 2 or 4, not with the initial state. The callback
    // holds this, so the recorder has to stay where it was built.
    explicit StateRecorder(const DownloadJob& job)
        : m_token(job.state().observe([this](const qint64&, const qint64& state) {
            std::lock_guard lock(m_mutex);
            m_states.push_back(state);
        }))
    {
    }
    std::vector<qint64> states() const
    {
        // Returns a copy under the lock, so the caller can compare it while the observer is still
        // free to append.
        std::lock_guard lock(m_mutex);
        return m_states;
    }
    // The observers hear of a state just after it is readable.
    std::vector<qint64> settled(const std::vector<qint64>& expected) const
    {
        // Waits for the number of states, not for their values. After five seconds it returns what
        // has arrived, so the caller's comparison prints the real list instead of just a timeout.
        processEventsUntil([&] { return states().size() >= expected.size(); }, 5s);
        return states();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<qint64> m_states;
    // Declared last on purpose: the mutex and the list exist before the observer is registered,
    // and the token is the first of the three to be destroyed.
    foundation::ObservationToken m_token;
};

// Each test gets its own service, client and folders. Jobs are handed plain pointers to the
// client, the transport and the reporter, so they must be gone before these members are destroyed;
// TearDown() waits for that through the weak pointers in made.
class FileDownloadJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        // The service has to run first: the base address, the client id and secret, the access
        // token and the file id below all come from it.
        ASSERT_TRUE(service.start(FakeService::Options {}, &error)) << error.toStdString();
        auto& directory = service.directory();
        enterprise = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
        const qint64 alice = directory.addUser({ .enterpriseId = enterprise, .login = "alice", .password = "pw" }).id;
        client = std::make_unique<zvwsdk::ZVWRestClient>(std::make_shared<security::MemoryKeychain>());
        const QUrl base = service.webBase();
        client->setSettings(zvwsdk::ZVWRestClientSettings(base.scheme(),
            base.host() + QLatin1Char(':') + QString::number(base.port()), service.clientId(), service.clientSecret()));
        // Kept short so that an unanswered request ends within a test's patience. Two tests set
        // their own value, because there the timeout itself decides the outcome.
        client->setRequestTimeout(10s);
        // The expiry lies an hour ahead, far beyond the length of a test, so the token does not
        // run out on the way.
        client->setCredential(zvwsdk::ZVWOAuthCredential(
            service.issueAccessToken(alice), "unused", QDateTime::currentDateTimeUtc().addSecs(3600), "alice"));
        ASSERT_TRUE(dest.isValid() && cache.isValid());
        fileId = service.addDownloadableFile(enterprise, QStringLiteral("/P/report.pdf"), FileContent { .bytes = content });
    }

    // Jobs may outlive the test body a little (their session lets them go
    // when it has told its invalidation); none outlives the fixture.
    void TearDown() override
    {
        // The client goes first, and only then does the wait begin: the jobs are let go as a
        // result of its end, through events that the loop below still has to process.
        client.reset();
        // With no jobs made the condition holds at once. A job that is still referenced after 20
        // seconds fails the test here.
        EXPECT_TRUE(processEventsUntil(
            [&] { return std::all_of(made.begin(), made.end(), [](const auto& job) { return job.expired(); }); }, 20s));
    }

    // An empty folder stands for dest and an empty cacheFolder for cache. The job is remembered
    // only weakly, so the caller's pointer and the job's own work decide how long it lives.
    std::shared_ptr<FileDownloadJob> makeJob(const QString& id, const QString& name, foundation::Clock* clock = nullptr,
        const QString& folder = {}, const QString& cacheFolder = {})
    {
        auto job = FileDownloadJob::create(id, name, folder.isEmpty() ? dest.path() : folder,
            DownloadEnvironment { .client = client.get(),
                .transport = &transport,
                .cacheFolder = cacheFolder.isEmpty() ? cache.path() : cacheFolder,
                .clock = clock,
                .crashReporter = &reporter,
                .digestWaitMargin = 2s });
        made.push_back(job);
        return job;
    }

    // Looks at the current state between events, so a state that passes quickly can be missed.
    // Wait here for states that last, such as completed or suspended, and use StateRecorder for
    // the ones on the way.
    static bool waitForState(const DownloadJob& job, qint64 state, std::chrono::milliseconds timeout = 30s)
    {
        return processEventsUntil([&] { return job.state().get() == state; }, timeout);
    }

    // Counts what reached the service, not what the job believes it sent. That lets a test prove
    // that a request was not made.
    qsizetype requests(const QByteArray& method, const QString& path)
    {
        return service.requestLog().matching(method, path).size();
    }
    QString contentPath() const { return QStringLiteral("/storage/files/") + fileId; }
    QStringList destEntries() const
    {
        // Hidden and system entries are included so that a temporary file left beside the placed
        // one shows up.
        return QDir(dest.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // 2 MiB and 33 bytes, 2,097,185 in all: the odd tail makes the last piece a short one for any
    // power-of-two buffer above one byte.
    const QByteArray content = patternBytes(2 * 1024 * 1024 + 33);
    // Declared before the client, and so destroyed after it.
    FakeService service;
    qint64 enterprise = 0;
    std::unique_ptr<zvwsdk::ZVWRestClient> client;
    QTemporaryDir dest;
    QTemporaryDir cache;
    network::TransferSession transport;
    system::RecordingCrashReporter reporter;
    QString fileId;
    std::vector<std::weak_ptr<FileDownloadJob>> made;
};

TEST_F(FileDownloadJobTest, RunsVerifiesAndPlacesTheFile)
{
    auto job = makeJob(fileId, QStringLiteral("report.pdf"));
    EXPECT_EQ(job->state().get(), DownloadJobState::initial);
    EXPECT_EQ(job->totalCount().get(), 1);
    // The count is -1 until the first resume(), which sets it to 0 before it returns. The two
    // checks tell "not started" from "started, nothing retried".
    EXPECT_EQ(job->autoRetryCount(), -1);
    StateRecorder recorder(*job);
    // Atomic, so the totals hold whichever thread the observer is called on.
    std::atomic<int> increments { 0 };
    std::atomic<qint64> sum { 0 };
    auto token = job->bytesWritten().observe([&](const qint64&, const qint64& added) {
        ++increments;
        sum += added;
    });
    job->resume();
    EXPECT_EQ(job->autoRetryCount(), 0);
    ASSERT_TRUE(waitForState(*job, DownloadJobState::completed));

    // Running, verifying, completed. The expected list is passed twice: once to know how many
    // states to wait for, once to compare.
    EXPECT_EQ(recorder.settled({ 2, 7, 5 }), (std::vector<qint64> { 2, 7, 5 }));
    EXPECT_FALSE(job->error().has_value()) << job->error()->description().toStdString();
    const QString placed = dest.filePath(QStringLiteral("report.pdf"));
    EXPECT_EQ(readAll(placed), content);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(placed).constData(), &status), 0);
    // With a umask of 022 this is 0666 & ~022 = 0644. The mode is worked out from the current mask
    // so that the test holds under any user's setting.
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~umaskNow()) << "a placed file is the user's, not 0600";
    EXPECT_EQ(destEntries(), QStringList { "report.pdf" }) << "no hidden leftovers";
    EXPECT_GT(increments.load(), 0);
    EXPECT_EQ(sum.load(), content.size()) << "the increments add up to the file";
    EXPECT_EQ(job->totalBytesWritten().get(), content.size());
    EXPECT_EQ(job->totalBytesExpectedToWrite().get(), content.size());
    ASSERT_TRUE(processEventsUntil([&] { return requests("GET", "/api/v1/files/" + fileId + "/digest") == 1; }));

    ASSERT_EQ(reporter.events.size(), 1u);
    const auto& event = reporter.events.front();
    EXPECT_EQ(event.message, QStringLiteral("File download completed"));
    EXPECT_EQ(event.fingerprint, QStringList { "download_file" });
    EXPECT_EQ(event.tags.at("action"), QStringLiteral("download_file"));
    // The report carries a size class, not the exact size; the file of about 2 MiB falls into this
    // one.
    EXPECT_EQ(event.extra.at("size"), QStringLiteral("< 100 MB"));

    // A child of a folder download is placed alike but tells nothing itself.
    auto child = makeJob(fileId, QStringLiteral("child.pdf"));
    // Set before resume(), so it is in force for the whole run. The reporter must still hold just
    // the one event of the first job.
    child->setIsPartOfFolderDownload(true);
    child->resume();
    ASSERT_TRUE(waitForState(*child, DownloadJobState::completed));
    EXPECT_EQ(readAll(dest.filePath(QStringLiteral("child.pdf"))), content);
    EXPECT_EQ(reporter.events.size(), 1u);
}

// Whatever goes wrong before a file is there ends the job with an error: a
// job left waiting would hold back every download behind it.
TEST_F(FileDownloadJobTest, RefusalsEndWithAnError)
{
    QUrl missing = service.webBase();
    missing.setPath(QStringLiteral("/nothing/here"));
    const QString outside = service.addDownloadableFile(enterprise, QStringLiteral("/P/gone.bin"),
        FileContent { .outsideURL = missing, .sha1 = sha1Text(content) });
    // A code of -1 means that some error is required but its code is left open. An empty status
    // means that no HTTP status is looked for.
    struct Case {
        const char* name;
        QString id;
        qint64 code;
        std::optional<qint64> status;
    };
    // The two cases fail at different points: the first has a known file whose content address
    // answers 404, the second has an id the service does not know at all.
    for (const Case& test : { Case { "answer 404", outside, network::URLErrorBadServerResponse, 404 },
             Case { "unknown item", QStringLiteral("no-such-file"), -1, std::nullopt } }) {
        SCOPED_TRACE(test.name);
        auto job = makeJob(test.id, QStringLiteral("x.bin"));
        job->resume();
        ASSERT_TRUE(waitForState(*job, DownloadJobState::completed));
        ASSERT_TRUE(job->error().has_value());
        if (test.code != -1) {
            EXPECT_EQ(job->error()->code(), test.code);
        }
        if (test.status) {
            // The HTTP status travels in the error's user info. Both the entry and its numeric
            // form are pointers that may be null, so they are checked before the value is read.
            const foundation::Value* status = job->error()->userInfo().find(QStringLiteral("HTTPStatusCode"));
            ASSERT_TRUE(status != nullptr && status->asNumber() != nullptr);
            EXPECT_EQ(status->asNumber()->toInt64(), *test.status);
        }
        EXPECT_TRUE(destEntries().isEmpty());
    }
    // The completion event belongs to successful downloads; neither refusal may leave one.
    EXPECT_TRUE(reporter.events.empty());
}

TEST_F(FileDownloadJobTest, CutTransferIsRetriedFromItsOffset)
{
    // 716,800 bytes, so the second request must ask for "bytes=716800-". The fault applies once,
    // and the retry runs to the end.
    const qint64 cutAt = 700 * 1024;
    service.setContentFault(fileId, ContentFault { .cutAfterBytes = cutAt, .times = 1 });
    auto job = makeJob(fileId, QStringLiteral("report.pdf"));
    StateRecorder recorder(*job);
    job->resume();
    // The retry waits two to three seconds of real time. That leaves room to look at the job
    // between the cut and the next try.
    ASSERT_TRUE(processEventsUntil([&] { return job->isRetryScheduled(); }, 20s));
    EXPECT_EQ(job->autoRetryCount(), 1);
    EXPECT_TRUE(job->hasResumeData());
    ASSERT_TRUE(job->error().has_value()) << "the transport error is kept while the retry waits";
    // Waiting for a retry is not a state of its own: the job stays running, and isRetryScheduled()
    // is what tells the difference.
    EXPECT_EQ(job->state().get(), DownloadJobState::running);

    ASSERT_TRUE(waitForState(*job, DownloadJobState::completed));
    EXPECT_FALSE(job->error().has_value());
    EXPECT_EQ(job->autoRetryCount(), 0) << "a transfer resumed at an offset starts the count again";
    EXPECT_EQ(readAll(dest.filePath(QStringLiteral("report.pdf"))), content);
    const auto last = service.requestLog().last("GET", contentPath());
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->header("range").value_or(""), "bytes=" + QByteArray::number(cutAt) + "-");
    EXPECT_EQ(requests("GET", "/api/v1/files/" + fileId + "/download_url"), 1) << "a retry keeps its address";
    // The second 2 comes from the resumed transfer. Observers are told of a state even when it
    // equals the one before.
    EXPECT_EQ(recorder.settled({ 2, 2, 7, 5 }), (std::vector<qint64> { 2, 2, 7, 5 }));
}

// A suspended job continues from the new address (the old one expired) with
// a new digest: an earlier failed digest request does not fail it.
TEST_F(FileDownloadJobTest, SuspendedMidTransferResumesFromANewAddress)
{
    // At 512 KiB a second the file takes about four seconds, while the 128 KiB waited for below
    // are there after a quarter of a second. The suspension therefore lands mid-transfer. The
    // limit applies once, so the second transfer runs at full speed.
    service.setContentFault(fileId, ContentFault { .bytesPerSecond = 512 * 1024, .times = 1 });
    service.faults().add("GET", "/api/v1/files/{id}/digest", Fault::errorAnswer(500, "internal").times(1));
    auto job = makeJob(fileId, QStringLiteral("report.pdf"));
    StateRecorder recorder(*job);
    job->resume();
    ASSERT_TRUE(processEventsUntil([&] { return job->totalBytesWritten().get() > 128 * 1024; }, 20s));
    // True asks for a suspension that keeps the resume data; false, used in other tests, ends the
    // job for good.
    job->cancel(true);
    ASSERT_TRUE(waitForState(*job, DownloadJobState::suspended));
    EXPECT_FALSE(job->error().has_value());
    EXPECT_TRUE(job->hasResumeData());
    // A lower bound only: the resumed range may start later than the count read here, hence the
    // comparison with GE below.
    const qint64 offset = job->totalBytesWritten().get();

    service.expireDownloadURLs();
    job->resume();
    job->resume(); // a second start while the first is on its way does nothing
    ASSERT_TRUE(waitForState(*job, DownloadJobState::completed));
    EXPECT_FALSE(job->error().has_value()) << job->error()->description().toStdString();
    EXPECT_EQ(readAll(dest.filePath(QStringLiteral("report.pdf"))), content);
    EXPECT_EQ(requests("GET", "/api/v1/files/" + fileId + "/download_url"), 2);
    EXPECT_EQ(requests("GET", contentPath()), 2) << "one transfer per start";
    const auto last = service.requestLog().last("GET", contentPath());
    EXPECT_TRUE(last->header("range").value_or("").startsWith("bytes="));
    // Cuts the number out of the header: "bytes=131072-" loses its first six characters and the
    // closing dash, leaving 131072.
    EXPECT_GE(last->header("range")->mid(6).chopped(1).toLongLong(), offset);
    // With If-Range the server sends the rest only if the file still has this ETag, and the whole
    // file otherwise. Old and new bytes are thus not joined.
    EXPECT_EQ(last->header("if-range").value_or(""), *service.contentETag(fileId));
    EXPECT_EQ(recorder.settled({ 2, 4, 2, 2, 7, 5 }), (std::vector<qint64> { 2, 4, 2, 2, 7, 5 }));
}

TEST_F(FileDownloadJobTest, CancellationsAtEachMoment)
{
    // Final, mid-transfer: the cancellation error, nothing placed.
    {
        // At 256 KiB a second the file takes about eight seconds, so the cancellation comes well
        // before the end.
        service.setContentFault(fileId, ContentFault { .bytesPerSecond = 256 * 1024, .times = 1 });
        auto job = makeJob(fileId, QStringLiteral("report.pdf"));
        job->resume();
        ASSERT_TRUE(processEventsUntil([&] { return job->totalBytesWritten().get() > 0; }, 20s));
        job->cancel(false);
        ASSERT_TRUE(waitForState(*job, DownloadJobState::completed));
        ASSERT_TRUE(job->error().has_value());
        EXPECT_EQ(job->error()->code(), network::URLErrorCancelled);
        EXPECT_FALSE(job->hasResumeData());
        // A final cancellation can't be undone: resume() leaves the job completed.
        job->resume();
        EXPECT_EQ(job->state().get(), DownloadJobState::completed);
        EXPECT_TRUE(destEntries().isEmpty());
        // The transfer may end just after the job: its partial file goes then.
        EXPECT_TRUE(processEventsUntil([&] { return QDir(cache.filePath("Downloads")).isEmpty(); }, 10s))
            << "the partial file went with it";
    }
    // While the address is on its way: suspended, then final; the late
    // address starts nothing.
    service.faults().add("GET", "/api/v1/files/{id}/download_url", Fault::delayedAnswer(3s).times(1));
    auto job = makeJob(fileId, QStringLiteral("report.pdf"));
    StateRecorder recorder(*job);
    job->resume();
    ASSERT_TRUE(processEventsUntil([&] { return requests("GET", "/api/v1/files/" + fileId + "/download_url") == 1; }));
    job->cancel(true);
    // Read without processing events: with no transfer under way, cancel() changes the state
    // before it returns.
    EXPECT_EQ(job->state().get(), DownloadJobState::suspended);
    EXPECT_FALSE(job->error().has_value());
    job->cancel(false);
    EXPECT_EQ(job->state().get(), DownloadJobState::completed);
    EXPECT_EQ(job->error()->code(), network::URLErrorCancelled);
    // The first block already fetched from this path, so the count is compared with its earlier
    // value, not with zero.
    const qsizetype before = requests("GET", contentPath());
    ASSERT_TRUE(tessra::testing::processRequestsOf(*client));
    EXPECT_EQ(requests("GET", contentPath()), before);
    // No 2 in the list: a job still waiting for its address has not become running, although
    // resume() was called.
    EXPECT_EQ(recorder.settled({ 4, 5 }), (std::vector<qint64> { 4, 5 }));
}

TEST_F(FileDownloadJobTest, DigestLateUpperCaseFailedOrNeverThere)
{
    const QString upper = service.addDownloadableFile(
        enterprise, QStringLiteral("/P/u.bin"), FileContent { .bytes = content, .sha1 = sha1Text(content).toUpper() });
    const QString failing = service.addDownloadableFile(enterprise, QStringLiteral("/P/f.bin"), FileContent { .bytes = content });
    const QString late = service.addDownloadableFile(enterprise, QStringLiteral("/P/l.bin"), FileContent { .bytes = content });
    service.faults().add("GET", "/api/v1/files/" + failing + "/digest", Fault::errorAnswer(500, "internal"));
    service.faults().add("GET", "/api/v1/files/" + late + "/digest", Fault::delayedAnswer(2500ms));
    // No code means success, 0 means an error of any kind, and a positive code asks for the digest
    // mismatch.
    struct Case {
        const char* name;
        QString id;
        std::optional<qint64> code;
    };
    // The late digest holds the job in verifying but does not fail it. The upper-case one has the
    // right value yet counts as a mismatch, since the text is compared with regard to case.
    for (const Case& test : { Case { "late", late, std::nullopt },
             Case { "upper case", upper, qint64(DownloadError::Case::mismatchHash) },
             Case { "failed", failing, 0 } }) {
        SCOPED_TRACE(test.name);
        auto job = makeJob(test.id, QString::fromLatin1(test.name));
        StateRecorder recorder(*job);
        job->resume();
        ASSERT_TRUE(waitForState(*job, DownloadJobState::completed));
        EXPECT_EQ(recorder.settled({ 2, 7, 5 }), (std::vector<qint64> { 2, 7, 5 }));
        EXPECT_EQ(job->error().has_value(), test.code.has_value());
        if (test.code && *test.code > 0) {
            EXPECT_TRUE(DownloadError::is(*job->error(), DownloadError::Case::mismatchHash));
        }
        // A job that fails its digest check must not leave the file under its final name.
        EXPECT_EQ(QFileInfo::exists(dest.filePath(QString::fromLatin1(test.name))), !test.code.has_value());
    }

    // A digest that never comes: a final cancellation ends the wait.
    const QString silent = service.addDownloadableFile(enterprise, QStringLiteral("/P/s.bin"), FileContent { .bytes = content });
    service.faults().add("GET", "/api/v1/files/" + silent + "/digest", Fault::noAnswer());
    // Longer than the waits below, so the unanswered digest request can't time out first. Only the
    // cancellation can end the job within the five seconds.
    client->setRequestTimeout(60s);
    auto job = makeJob(silent, QStringLiteral("s.bin"));
    job->resume();
    ASSERT_TRUE(waitForState(*job, DownloadJobState::verifying));
    job->cancel(false);
    ASSERT_TRUE(waitForState(*job, DownloadJobState::completed, 5s));
    EXPECT_EQ(job->error()->code(), network::URLErrorCancelled);
    EXPECT_FALSE(QFileInfo::exists(dest.filePath(QStringLiteral("s.bin"))));
}

TEST_F(FileDownloadJobTest, TakenNamesGetATimestamp)
{
    struct Case {
        QString name;
        QString stem;
        QString extension;
    };
    // Taken before any job starts. The stamp is 14 digits from year down to second, so comparing
    // the texts compares the times.
    const QString since = classic_util::currentTimestampString();
    for (const Case& test : { Case { "a.txt", "a", ".txt" }, Case { "README", "README", "" } }) {
        SCOPED_TRACE(test.name.toStdString());
        QFile existing(dest.filePath(test.name));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("mine");
        existing.close();
        auto job = makeJob(fileId, test.name);
        job->resume();
        ASSERT_TRUE(waitForState(*job, DownloadJobState::completed));
        EXPECT_FALSE(job->error().has_value());
        // After placement the job's name is the one really used, not the one asked for.
        const QString placed = job->name();
        ASSERT_TRUE(placed.startsWith(test.stem + QLatin1Char(' '))) << placed.toStdString();
        ASSERT_TRUE(placed.endsWith(test.extension));
        const QString stamp = placed.mid(test.stem.size() + 1, 14);
        // The stem, a space, 14 digits and the extension: for "a.txt" 1 + 15 + 4 = 20 characters,
        // for "README" 6 + 15 + 0 = 21.
        EXPECT_EQ(placed.size(), test.stem.size() + 15 + test.extension.size());
        EXPECT_GE(stamp, since);
        EXPECT_EQ(readAll(dest.filePath(placed)), content);
        EXPECT_EQ(readAll(dest.filePath(test.name)), "mine") << "the taken file is untouched";
    }

    // The timestamped name taken too: nothing is replaced, the job fails.
    const QDateTime now = QDateTime::currentDateTime();
    // The second in which the job will choose its name isn't known beforehand, so the names of
    // this second and the next 29 are all taken.
    for (int second = 0; second < 30; ++second) {
        const QDateTime at = now.addSecs(second);
        QFile blocker(dest.filePath(QStringLiteral("b ") + at.toString(QStringLiteral("yyyyMMddHHmmss")) + ".txt"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.write("mine");
    }
    QFile taken(dest.filePath(QStringLiteral("b.txt")));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    auto job = makeJob(fileId, QStringLiteral("b.txt"));
    job->resume();
    ASSERT_TRUE(waitForState(*job, DownloadJobState::completed));
    ASSERT_TRUE(job->error().has_value());
    EXPECT_EQ(job->error()->code(), EEXIST);
    // The name changes only when a file is placed; after the failure it is still the requested
    // one.
    EXPECT_EQ(job->name(), QStringLiteral("b.txt"));
    for (const QString& entry : destEntries()) {
        if (entry.startsWith("b ")) {
            EXPECT_EQ(readAll(dest.filePath(entry)), "mine") << entry.toStdString();
        }
    }
}

TEST_F(FileDownloadJobTest, HostileNamesWriteNothing)
{
    QTemporaryDir outer;
    // The destination lies one level down so that "../x" would land in outer, a folder the test
    // can inspect, and not somewhere unseen.
    const QString inner = QDir(outer.path()).filePath(QStringLiteral("inner"));
    ASSERT_TRUE(QDir().mkpath(inner));
    // The last name has 256 characters, one more than the 255 bytes Linux file systems commonly
    // allow. The others are empty, name a directory, contain a separator or contain a null
    // character.
    for (const QString& name : { QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../x"),
             QStringLiteral("a/b"), QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"), QString(256, QLatin1Char('n')) }) {
        SCOPED_TRACE(name.toStdString());
        auto job = makeJob(fileId, name, nullptr, inner);
        job->resume();
        ASSERT_TRUE(waitForState(*job, DownloadJobState::completed));
        ASSERT_TRUE(job->error().has_value());
        EXPECT_EQ(job->error()->code(), EINVAL);
    }
    EXPECT_EQ(QDir(outer.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList { "inner" });
    EXPECT_TRUE(QDir(inner).isEmpty());
}

// Disk full or no permission in the local cache: one error, not 100 tries.
TEST_F(FileDownloadJobTest, LocalWriteFailureEndsTheJob)
{
    // A plain file in the folder's place fails for every user, including root, for whom permission
    // bits would not be an obstacle.
    const QString blocked = cache.filePath(QStringLiteral("blocked"));
    QFile plain(blocked);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly)); // a file where the cache folder should be
    plain.close();
    auto job = makeJob(fileId, QStringLiteral("report.pdf"), nullptr, {}, blocked);
    job->resume();
    ASSERT_TRUE(waitForState(*job, DownloadJobState::completed));
    ASSERT_TRUE(job->error().has_value());
    EXPECT_EQ(job->error()->domain(), network::kTransferErrorDomain);
    EXPECT_FALSE(job->isRetryScheduled());
    // The failure comes before the content is asked for, so not a single transfer is started.
    EXPECT_EQ(requests("GET", contentPath()), 0);
}

// A rename can't cross file systems, so the file's bytes have to be copied to the destination. The
// result must look the same as after a rename: same content, same mode, no temporary file beside
// it.
TEST_F(FileDownloadJobTest, TmpfsDestinationIsPlacedAcrossFileSystems)
{
    struct statfs shm {};
    if (::statfs("/dev/shm", &shm) != 0 || shm.f_type != 0x01021994 /* TMPFS_MAGIC */) {
        GTEST_SKIP() << "no tmpfs at /dev/shm on this machine";
    }
    QTemporaryDir onTmpfs(QStringLiteral("/dev/shm/tessra-download-XXXXXX"));
    ASSERT_TRUE(onTmpfs.isValid());
    auto job = makeJob(fileId, QStringLiteral("report.pdf"), nullptr, onTmpfs.path());
    job->resume();
    ASSERT_TRUE(waitForState(*job, DownloadJobState::completed));
    EXPECT_FALSE(job->error().has_value());
    const QString placed = QDir(onTmpfs.path()).filePath(QStringLiteral("report.pdf"));
    EXPECT_EQ(readAll(placed), content);
    EXPECT_EQ(QDir(onTmpfs.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { "report.pdf" });
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(placed).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~umaskNow());
}

TEST(FileDownloadJobRetryDelay, GrowsWithJitterAndSaturates)
{
    for (qint64 n = 0; n <= 8; ++n) {
        // The delay is 2^n seconds plus up to one second: 1000 to 2000 ms for n = 0, and 256,000
        // to 257,000 ms for n = 8.
        const qint64 base = (qint64 { 1 } << n) * 1000;
        bool sawLow = false;
        bool sawHigh = false;
        // If both halves of the second are equally likely, 400 samples all falling into one half
        // is practically impossible, so the test does not fail by chance.
        for (int sample = 0; sample < 400; ++sample) {
            const qint64 delay = FileDownloadJob::autoRetryDelay(n);
            ASSERT_GE(delay, base) << n;
            ASSERT_LE(delay, base + 1000) << n;
            sawLow = sawLow || delay < base + 500;
            sawHigh = sawHigh || delay >= base + 500;
        }
        EXPECT_TRUE(sawLow && sawHigh) << "jitter spreads over the second, n = " << n;
    }
    // From n = 9 (512 seconds) the cap of 300 seconds applies, without jitter. The large values
    // guard the arithmetic: 2^54 * 1000 no longer fits in 64 signed bits, 63 reaches the sign bit,
    // and a shift by 64 is undefined. The cap must therefore be decided before shifting.
    for (qint64 n : { 9, 10, 54, 63, 64, 99, 1000 }) {
        EXPECT_EQ(FileDownloadJob::autoRetryDelay(n), 300000) << n;
    }
}

// One hundred failures on a manual clock: the first retry after 2–3 s, then
// the last failure records the exhausted retries and ends the job.
// A download address that never answers (to the transfer a host with no
// route looks the same): the try ends after the client's request timeout, as
// the other requests' do, the job tells why while it waits, and the next try
// fetches the file.
TEST_F(FileDownloadJobTest, AnAddressThatNeverAnswersTimesOutLikeTheOtherRequests)
{
    // Replaces the fixture's ten seconds. The content transfer has to follow this setting too,
    // although it goes to a download address.
    client->setRequestTimeout(1500ms);
    service.faults().add("GET", contentPath(), Fault::noAnswer().times(1));
    auto job = makeJob(fileId, QStringLiteral("report.pdf"));
    job->resume();
    ASSERT_TRUE(processEventsUntil([&] { return job->isRetryScheduled(); }, 20s)) << "the silent address still holds the try";
    ASSERT_TRUE(job->error().has_value());
    EXPECT_EQ(job->error()->code(), network::URLErrorTimedOut) << job->error()->description().toStdString();
    ASSERT_TRUE(waitForState(*job, DownloadJobState::completed));
    EXPECT_FALSE(job->error().has_value());
    // The silent request and the one that fetched the file.
    EXPECT_EQ(requests("GET", contentPath()), 2);
}

TEST_F(FileDownloadJobTest, ExhaustedRetriesEndTheJob)
{
    // No count is given for this fault, so it meets each try. Since no byte ever arrives, no
    // transfer resumes at an offset, which would start the retry count again.
    service.setContentFault(fileId, ContentFault { .cutAfterBytes = 0, .ignoreRange = true });
    // Declared before the job, whose timer runs on it, so that it is destroyed later.
    foundation::ManualClock clock;
    auto job = makeJob(fileId, QStringLiteral("report.pdf"), &clock);
    job->resume();
    ASSERT_TRUE(processEventsUntil([&] { return job->isRetryScheduled(); }, 20s));
    EXPECT_EQ(requests("GET", contentPath()), 1);
    // The first retry is due after 2000 to 3000 ms. At 1999 ms it can't have fired, and with the
    // 1002 ms added below, 3001 in all, it must have.
    clock.advance(1999ms);
    // Lets calls already queued run, so that a retry fired too early would show in the count.
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(requests("GET", contentPath()), 1) << "not before two seconds";
    clock.advance(1002ms);
    ASSERT_TRUE(processEventsUntil([&] { return requests("GET", contentPath()) == 2; }, 20s));

    for (int failure = 2; failure < FileDownloadJob::maxRetry; ++failure) {
        // Also stops at state 5, completed, so a job that gives up early is reported by the next
        // check at once instead of after 20 seconds.
        ASSERT_TRUE(processEventsUntil([&] { return job->isRetryScheduled() || job->state().get() == 5; }, 20s))
            << failure;
        ASSERT_EQ(job->state().get(), DownloadJobState::running) << failure;
        // The cap of autoRetryDelay(), so one step is enough for any retry, however many failures
        // came before.
        clock.advance(300s);
        ASSERT_TRUE(processEventsUntil([&] { return requests("GET", contentPath()) == failure + 1; }, 20s)) << failure;
    }
    ASSERT_TRUE(waitForState(*job, DownloadJobState::completed));
    ASSERT_TRUE(job->error().has_value());
    EXPECT_TRUE(DownloadError::is(*job->error(), DownloadError::Case::attemptedMaximumRetries));
    EXPECT_FALSE(job->isRetryScheduled());
    // The first try counts as well: maxRetry is the total number of transfers, and the failure of
    // the last one ends the job.
    EXPECT_EQ(requests("GET", contentPath()), FileDownloadJob::maxRetry);
    EXPECT_EQ(requests("GET", "/api/v1/files/" + fileId + "/download_url"), 1);
    // Released here, before the clock its timer runs on, once its session let it go.
    EXPECT_TRUE(processEventsUntil([&] { return job.use_count() == 1; }, 20s));
    job.reset();
}

} // namespace
} // namespace tessra::classic_download
