/*
 * Runs DownloadSession against a FakeService and checks what a download tells its delegate, in
 * which order, and what it leaves on disk. The fixture serves one file of computed bytes, and a
 * SHA-1 taken inside the finish callback is compared with theirs. RecordingDelegate stores the
 * callbacks as events; a test starts tasks, waits with waitFor() for a number of events of one
 * kind and then reads the record. Faults set on the service cut or slow a transfer, and the resume
 * data found in the failed task's error feeds the next task.
 */
#include <tessra/classic_download/DownloadSession.h>

#include "tessra/testing/EventLoop.h"
#include "tessra/testing/FakeService.h"

#include <tessra/network/URLError.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <vector>

namespace tessra::classic_download {
namespace {

using namespace std::chrono_literals;
using foundation::Error;
using tessra::testing::ContentFault;
using tessra::testing::FakeService;
using tessra::testing::FileContent;

// The i / 4093 term shifts the pattern by one every 4093 bytes, so blocks that would otherwise be
// alike differ along the file and a misplaced piece shows in the digest. With seed 1, bytes 0 and
// 256 are both 17, but byte 4096 is 18.
QByteArray patternBytes(qsizetype size, int seed = 1)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + seed * 17 + i / 4093) & 0xff);
    }
    return bytes;
}

QByteArray sha1(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

// Everything a session tells, in order, with what the finish saw of its file.
class RecordingDelegate final : public DownloadSessionDelegate {
public:
    // One record serves five kinds of callback, so the numbers change their meaning: a, b and c
    // are bytes written, total and expected for "progress"; a and b are offset and expected size
    // for "resumed"; a holds the permission bits for "finished".
    struct Event {
        QString kind {};
        qint64 a = 0;
        qint64 b = 0;
        qint64 c = 0;
        QByteArray fileSha1 {};
        bool fileExisted = false;
        QString location {};
        std::optional<Error> error {};
        DownloadSessionTask::State taskState = DownloadSessionTask::State::suspended;
    };

    void didWriteData(DownloadSession&, const std::shared_ptr<DownloadSessionTask>& task, qint64 bytesWritten,
        qint64 totalBytesWritten, qint64 totalBytesExpectedToWrite) override
    {
        record({ .kind = "progress", .a = bytesWritten, .b = totalBytesWritten, .c = totalBytesExpectedToWrite,
            .taskState = task->state() });
        // Called after record() has given up the mutex, because a hook may call progressSum() or
        // last(), which lock it again, and std::mutex is not recursive. The sum then already
        // includes the increment just reported.
        if (onProgress) {
            onProgress(task);
        }
    }
    void didResumeAtOffset(DownloadSession&, const std::shared_ptr<DownloadSessionTask>& task, qint64 offset,
        qint64 expected) override
    {
        record({ .kind = "resumed", .a = offset, .b = expected, .taskState = task->state() });
    }
    void didFinishDownloadingTo(
        DownloadSession&, const std::shared_ptr<DownloadSessionTask>& task, const QString& location) override
    {
        Event event { .kind = "finished", .location = location, .taskState = task->state() };
        QFile file(location);
        // The file has to be read here, inside the callback, because the session removes an
        // unmoved file afterwards. An empty location means there is no file, and fileExisted stays
        // false.
        if (!location.isEmpty() && file.open(QIODevice::ReadOnly)) {
            event.fileExisted = true;
            event.fileSha1 = sha1(file.readAll());
            struct stat status {};
            // Masks the mode down to its nine permission bits, so a file that only its owner may
            // read and write gives 0600; -1 marks a failed stat().
            event.a = ::stat(QFile::encodeName(location).constData(), &status) == 0 ? (status.st_mode & 0777) : -1;
        }
        record(event);
    }
    void didCompleteWithError(
        DownloadSession&, const std::shared_ptr<DownloadSessionTask>& task, const std::optional<Error>& error) override
    {
        record({ .kind = "completed", .error = error, .taskState = task->state() });
    }
    void didBecomeInvalidWithError(DownloadSession&, const std::optional<Error>& error) override
    {
        record({ .kind = "invalidated", .error = error });
    }

    std::vector<Event> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // The kinds in order, runs of progress shown once.
    QStringList kinds() const
    {
        QStringList kinds;
        for (const Event& event : events()) {
            // Drops an event only when it and the one before it are both progress. So progress,
            // progress, finished becomes progress, finished, while a repeated "completed" stays
            // visible.
            if (kinds.isEmpty() || kinds.last() != event.kind || event.kind != QLatin1String("progress")) {
                kinds.append(event.kind);
            }
        }
        return kinds;
    }
    std::optional<Event> last(const char* kind) const
    {
        const auto all = events();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->kind == QLatin1String(kind)) {
                return *it;
            }
        }
        return std::nullopt;
    }
    qint64 progressSum() const
    {
        qint64 sum = 0;
        for (const Event& event : events()) {
            sum += event.kind == QLatin1String("progress") ? event.a : 0;
        }
        return sum;
    }
    // Counts from the beginning of the record, so the end of a second task needs a count of 2;
    // asking for 1 again would be met at once by the old event. The wait is limited to 20 seconds.
    bool waitFor(const char* kind, int count = 1)
    {
        return tessra::testing::processEventsUntil(
            [&] {
                int seen = 0;
                for (const Event& event : events()) {
                    seen += event.kind == QLatin1String(kind) ? 1 : 0;
                }
                return seen >= count;
            },
            20s);
    }
    bool overlapped() const { return m_overlap; }

    std::function<void(const std::shared_ptr<DownloadSessionTask>&)> onProgress;

private:
    void record(Event event)
    {
        // A second callback while one runs would be a fault of the session.
        if (m_inside.exchange(true)) {
            // exchange() returned true, so another callback was still recording. The mark is not
            // reset, so a single overlap still shows at the end of the test.
            m_overlap = true;
        }
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        m_inside = false;
    }

    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
    std::atomic<bool> m_inside { false };
    std::atomic<bool> m_overlap { false };
};

class DownloadSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(service.start(FakeService::Options {}, &error)) << error.toStdString();
        enterprise = service.directory().addEnterprise({ .account = QStringLiteral("acme") }).id;
        ASSERT_TRUE(cache.isValid());
        fileId = service.addDownloadableFile(enterprise, QStringLiteral("/P/big.bin"), FileContent { .bytes = content });
    }

    std::shared_ptr<DownloadSession> newSession(const std::shared_ptr<RecordingDelegate>& delegate)
    {
        // The session receives a bare pointer to the transport, which therefore has to outlive it.
        // The tests hold their session in a local, which is released before the fixture's members
        // are destroyed.
        return DownloadSession::create(
            DownloadSessionConfiguration { .transport = &transport, .cacheFolder = cache.path() }, delegate, queue);
    }

    static QByteArray resumeDataOf(const std::optional<Error>& error)
    {
        // An error without the key, or with a value that is not bytes, gives an empty array just
        // as no error does, so a caller has to check for empty before resuming from it.
        const foundation::Value* value = error ? error->userInfo().find(kResumeDataKey) : nullptr;
        return value != nullptr && value->asData() != nullptr ? *value->asData() : QByteArray();
    }

    // The Range and If-Range of the last content request.
    std::pair<QByteArray, QByteArray> lastRangeHeaders()
    {
        const auto request = service.requestLog().last("GET", QStringLiteral("/storage/files/") + fileId);
        if (!request) {
            return {};
        }
        return { request->header("range").value_or(QByteArray()), request->header("if-range").value_or(QByteArray()) };
    }

    const QByteArray content = patternBytes(3 * 1024 * 1024 + 17);
    FakeService service;
    qint64 enterprise = 0;
    QString fileId;
    QTemporaryDir cache;
    network::TransferSession transport;
    foundation::OperationQueue queue { QStringLiteral("test.sessionQueue") };
};

TEST_F(DownloadSessionTest, WholeFileCallbacksInOrderThenInvalidation)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = newSession(delegate);
    auto task = session->downloadTask(service.presignedDownloadURL(fileId));
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->state(), DownloadSessionTask::State::suspended);
    task->resume();
    ASSERT_TRUE(delegate->waitFor("completed"));
    session->finishTasksAndInvalidate();
    ASSERT_TRUE(delegate->waitFor("invalidated"));

    // However many progress callbacks came, kinds() shows a run of them once, so this list does
    // not depend on how the bytes were split up.
    EXPECT_EQ(delegate->kinds(), QStringList({ "progress", "finished", "completed", "invalidated" }));
    EXPECT_FALSE(delegate->overlapped());
    EXPECT_EQ(delegate->progressSum(), content.size()) << "increments add up to the file";
    EXPECT_EQ(delegate->last("progress")->b, content.size());
    EXPECT_EQ(delegate->last("progress")->c, content.size());
    const auto finished = *delegate->last("finished");
    EXPECT_TRUE(finished.fileExisted);
    EXPECT_EQ(finished.fileSha1, sha1(content));
    EXPECT_EQ(finished.a, 0600);
    EXPECT_EQ(finished.taskState, DownloadSessionTask::State::running);
    EXPECT_FALSE(QFileInfo::exists(finished.location)) << "an unmoved file is removed after the finish";
    EXPECT_FALSE(delegate->last("completed")->error.has_value());
    EXPECT_EQ(delegate->last("completed")->taskState, DownloadSessionTask::State::completed);
    ASSERT_TRUE(task->response().has_value());
    EXPECT_EQ(task->response()->statusCode, 200);
    EXPECT_EQ(session->downloadTask(service.presignedDownloadURL(fileId)), nullptr) << "invalidated";
}

TEST_F(DownloadSessionTest, CutTransferResumesAtItsOffsetWithTheSameDigest)
{
    // 1048581 bytes, five past 1 MiB. The fault below applies once, to the first request, so the
    // resumed one can run to its end.
    const qint64 cutAt = 1024 * 1024 + 5;
    service.setContentFault(fileId, ContentFault { .cutAfterBytes = cutAt, .times = 1 });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = newSession(delegate);
    session->downloadTask(service.presignedDownloadURL(fileId))->resume();
    ASSERT_TRUE(delegate->waitFor("completed"));
    const auto cut = *delegate->last("completed");
    ASSERT_TRUE(cut.error.has_value());
    EXPECT_EQ(cut.error->domain(), network::kURLErrorDomain);
    EXPECT_NE(cut.error->code(), network::URLErrorCancelled);
    EXPECT_EQ(delegate->last("finished"), std::nullopt) << "a transport failure is not a finish";
    const QByteArray resumeData = resumeDataOf(cut.error);
    ASSERT_FALSE(resumeData.isEmpty());
    EXPECT_EQ(DownloadSession::decodeResumeData(resumeData)->offset, cutAt);

    auto again = session->downloadTask(resumeData);
    again->resume();
    ASSERT_TRUE(delegate->waitFor("completed", 2));
    const auto all = delegate->events();
    const auto resumed = std::find_if(all.begin(), all.end(), [](const auto& e) { return e.kind == "resumed"; });
    ASSERT_NE(resumed, all.end());
    EXPECT_EQ(resumed->a, cutAt);
    EXPECT_EQ(resumed->b, content.size());
    EXPECT_EQ(std::next(resumed)->kind, QStringLiteral("progress"));
    // If the first piece after resuming holds n bytes, its total is 1048581 + n, so total minus
    // increment gives the offset again. A count begun at zero would give 0.
    EXPECT_EQ(std::next(resumed)->b - std::next(resumed)->a, cutAt) << "increments count from the offset";
    EXPECT_EQ(delegate->last("finished")->fileSha1, sha1(content));
    EXPECT_FALSE(delegate->last("completed")->error.has_value());
    EXPECT_EQ(again->response()->statusCode, 206);
    // The range is open-ended, here "bytes=1048581-". If-Range carries the ETag so that the server
    // sends the rest with 206 only while the content is unchanged, and otherwise the whole file.
    const auto [range, ifRange] = lastRangeHeaders();
    EXPECT_EQ(range, "bytes=" + QByteArray::number(cutAt) + "-");
    EXPECT_EQ(ifRange, *service.contentETag(fileId));
    session->invalidateAndCancel();
    ASSERT_TRUE(delegate->waitFor("invalidated"));
}

TEST_F(DownloadSessionTest, ChangedContentStartsOverInsteadOfAppending)
{
    service.setContentFault(fileId, ContentFault { .cutAfterBytes = 700 * 1024, .times = 1 });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = newSession(delegate);
    session->downloadTask(service.presignedDownloadURL(fileId))->resume();
    ASSERT_TRUE(delegate->waitFor("completed"));
    const QByteArray resumeData = resumeDataOf(delegate->last("completed")->error);
    ASSERT_FALSE(resumeData.isEmpty());

    const QByteArray changed = patternBytes(content.size() - 1000, 9);
    ASSERT_TRUE(service.setFileContent(fileId, FileContent { .bytes = changed }));
    session->downloadTask(resumeData)->resume();
    ASSERT_TRUE(delegate->waitFor("completed", 2));
    // The new content does not continue the 716800 bytes already received, so no resume is
    // reported and the count starts again at zero. Appending would end at 716800 + 3144745 =
    // 3861545 bytes, with another digest.
    EXPECT_EQ(delegate->last("resumed"), std::nullopt);
    EXPECT_EQ(delegate->last("finished")->fileSha1, sha1(changed));
    EXPECT_EQ(delegate->last("progress")->b, changed.size());
}

TEST_F(DownloadSessionTest, CancelWithResumeDataKeepsRunningUntilItsCompletion)
{
    // At this rate the 3 MiB take about six seconds, so the transfer is still under way when the
    // hook cancels it after 100 KiB.
    service.setContentFault(fileId, ContentFault { .bytesPerSecond = 512 * 1024 });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = newSession(delegate);
    auto task = session->downloadTask(service.presignedDownloadURL(fileId));
    std::optional<QByteArray> handed;
    std::atomic<bool> handlerBeforeCompletion { false };
    std::atomic<bool> runningAfterCancel { false };
    delegate->onProgress = [&](const std::shared_ptr<DownloadSessionTask>& running) {
        // Lets 102400 bytes arrive first, so that there is something to resume from, and does
        // nothing once the task has a response.
        if (running->response().has_value() || delegate->progressSum() < 100 * 1024) {
            return;
        }
        // The handler has to get the resume data ahead of the completion; finding no "completed"
        // event in the record at this moment shows that order.
        running->cancelByProducingResumeData([&](std::optional<QByteArray> data) {
            handed = std::move(data);
            handlerBeforeCompletion = !delegate->last("completed").has_value();
        });
        // Cancelling does not end the task at once: the state read right after the call is still
        // running, and it turns to completed with the completion.
        runningAfterCancel = running->state() == DownloadSessionTask::State::running;
    };
    task->resume();
    ASSERT_TRUE(delegate->waitFor("completed"));
    EXPECT_TRUE(runningAfterCancel);
    EXPECT_TRUE(handlerBeforeCompletion);
    const auto cancelled = *delegate->last("completed");
    ASSERT_TRUE(cancelled.error.has_value());
    EXPECT_EQ(cancelled.error->code(), network::URLErrorCancelled);
    ASSERT_TRUE(handed.has_value());
    EXPECT_EQ(*handed, resumeDataOf(cancelled.error));
    EXPECT_EQ(task->state(), DownloadSessionTask::State::completed);

    service.setContentFault(fileId, ContentFault { .times = 1 });
    // progressSum() still includes the first transfer and is past 102400, so the old hook could
    // cancel the second one at its first progress.
    delegate->onProgress = nullptr;
    session->downloadTask(*handed)->resume();
    ASSERT_TRUE(delegate->waitFor("completed", 2));
    EXPECT_TRUE(delegate->last("resumed").has_value());
    EXPECT_EQ(delegate->last("finished")->fileSha1, sha1(content));
}

// Answers that are not the file reach the finish without a file; the session
// itself reports them as no transport failure.
TEST_F(DownloadSessionTest, RefusedAnswersAndUnusableResumeData)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = newSession(delegate);
    const QUrl expired = service.presignedDownloadURL(fileId);
    // The order decides which URL is expired: the first was issued before this call, the second
    // after it, so the second is refused for its path alone.
    service.expireDownloadURLs();
    QUrl unknown = service.presignedDownloadURL(fileId);
    unknown.setPath(QStringLiteral("/storage/files/nope"));
    struct Case {
        const char* name;
        QUrl url;
        int status;
    };
    // waitFor() counts over the whole record, so the threshold rises with each task: 1 and 2 for
    // the refused URLs, 3 and 4 for the junk, 5 for the cancelled task.
    int completions = 0;
    for (const Case& test : { Case { "expired", expired, 403 }, Case { "unknown", unknown, 403 } }) {
        SCOPED_TRACE(test.name);
        auto task = session->downloadTask(test.url);
        task->resume();
        ASSERT_TRUE(delegate->waitFor("completed", ++completions));
        EXPECT_TRUE(delegate->last("finished")->location.isEmpty());
        // A 403 is a complete answer as far as the transfer goes, so there is no error here; the
        // caller has to look at the status and the empty location.
        EXPECT_FALSE(delegate->last("completed")->error.has_value());
        EXPECT_EQ(task->response()->statusCode, test.status);
    }
    for (const QByteArray& junk : { QByteArray(), QByteArray("not resume data") }) {
        // Unusable data still yields a task, and its failure comes through the delegate after
        // resume(), so a caller handles it in the same place as a failed transfer.
        session->downloadTask(junk)->resume();
        ASSERT_TRUE(delegate->waitFor("completed", ++completions));
        EXPECT_EQ(delegate->last("completed")->error->code(), network::URLErrorBadServerResponse);
    }
    // Cancelled before it ever ran.
    auto never = session->downloadTask(service.presignedDownloadURL(fileId));
    // resume() was not called, yet the completion still arrives, so code that waits for the task's
    // end is not left hanging.
    never->cancel();
    ASSERT_TRUE(delegate->waitFor("completed", ++completions));
    EXPECT_EQ(delegate->last("completed")->error->code(), network::URLErrorCancelled);
    session->invalidateAndCancel();
    ASSERT_TRUE(delegate->waitFor("invalidated"));
    EXPECT_FALSE(delegate->overlapped());
}

TEST_F(DownloadSessionTest, DiscardedResumeDataRemovesOnlyItsCachedFile)
{
    service.setContentFault(fileId, ContentFault { .cutAfterBytes = 64 * 1024, .times = 1 });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = newSession(delegate);
    session->downloadTask(service.presignedDownloadURL(fileId))->resume();
    ASSERT_TRUE(delegate->waitFor("completed"));
    const QByteArray resumeData = resumeDataOf(delegate->last("completed")->error);
    const auto decoded = DownloadSession::decodeResumeData(resumeData);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_TRUE(QFileInfo::exists(decoded->file));

    // Resume data naming a file elsewhere leaves that file alone.
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(QStringLiteral("keep.txt"));
    QFile keep(outside);
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("keep");
    keep.close();
    // Copies the valid data and changes only the file, so its place outside the cache folder is
    // the one reason left for not removing it.
    network::ResumeData foreign = *decoded;
    foreign.file = outside;
    DownloadSession::discardResumeData(DownloadSession::encodeResumeData(foreign), cache.path());
    EXPECT_TRUE(QFileInfo::exists(outside));

    DownloadSession::discardResumeData(resumeData, cache.path());
    EXPECT_FALSE(QFileInfo::exists(decoded->file));
    session->invalidateAndCancel();
    ASSERT_TRUE(delegate->waitFor("invalidated"));
}

} // namespace
} // namespace tessra::classic_download
