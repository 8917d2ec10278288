// Downloads from a real lighttpd: the file the body goes to, resuming after a
// cut, a stale validator, cancellation and redirects.
#include "LocalWebServer.h"
#include "PartialServer.h"
#include "TransferFixture.h"

#include "tessra/network/URLError.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <sys/stat.h>

namespace tessra::network::testing {
namespace {

// Runs one TransferSession per test against two kinds of server: a LocalWebServer that publishes
// whole files, and a PartialServer that sends a prepared head and part of a body, then drops the
// connection or goes silent. Requests start from requestFor(), and a Recorder or hand-written
// handlers collect what the session reports. Handlers on the main queue run only while the test
// turns its event loop, so the waits go through Recorder::wait() or processEventsUntil(). Handlers
// on a transfer thread share their data with the test under a mutex. The cut and cancel tests
// check both the error and the ResumeData left behind.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // start() answers with a problem text that is empty on success. A fatal failure here makes
        // the framework skip the test body, so the tests can rely on a running server and a usable
        // folder.
        const QString problem = server.start();
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        ASSERT_TRUE(cache.isValid());
    }

    // Tests against a PartialServer pass an empty path and then replace the URL, keeping only the
    // cache folder from here. That folder is a subfolder of the temporary directory that nothing
    // has made yet, which lets a test check that a transfer did not create it.
    DownloadRequest requestFor(const QString& path)
    {
        DownloadRequest request;
        request.url = server.url(path);
        request.cacheFolder = cache.filePath(s("cache"));
        return request;
    }

    // The handlers hold the address of the local recorder, so the recorder is handed back only
    // after wait() has seen the completion and its extra 100 ms. The check is an EXPECT because a
    // fatal ASSERT cannot be used in a function that returns a value.
    Recorder run(DownloadRequest request)
    {
        Recorder recorder;
        session.download(std::move(request), recorder.handlers());
        EXPECT_TRUE(recorder.wait());
        return recorder;
    }

    // One download per recorder from a server that goes silent after `sent`
    // bytes; true once each has received them.
    ::testing::AssertionResult startStalled(
        std::vector<Recorder>& recorders, const PartialServer& stalling, qint64 sent, std::vector<TransferTask>* tasks = nullptr)
    {
        // A plain int is enough, since the handlers run on the main queue, on the same thread that
        // polls the counter below.
        int stalled = 0;
        for (Recorder& recorder : recorders) {
            // `reached` belongs to each recorder's own handler, so a transfer counts once even if
            // it reports the same byte count again. Once all have counted, later reports stop at
            // the flag and no longer touch `stalled`, which is local to this function.
            recorder.onProgress = [&stalled, sent, reached = false](const TransferProgress& progress) mutable {
                if (!reached && progress.bytesReceived == sent) {
                    reached = true;
                    ++stalled;
                }
            };
            DownloadRequest request = requestFor({});
            request.url = stalling.url();
            // The handler waits for a report of exactly `sent` bytes, the last one before the
            // silence. A zero interval keeps that report from being held back by a pause between
            // reports.
            request.options.progressInterval = 0ms;
            // handlers() captures the address of the vector's element, so the caller sizes the
            // vector beforehand and must not grow it while transfers run.
            TransferTask task = session.download(request, recorder.handlers());
            if (tasks)
                tasks->push_back(task);
        }
        const int count = int(recorders.size());
        if (tessra::testing::processEventsUntil([&] { return stalled == count; }, 20s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << stalled << " of " << count << " transfers received their first bytes";
    }

    // The first `count` bytes of `content` in a file of the cache, as a cut download leaves them.
    ResumeData resumeAfter(const QString& name, const QByteArray& content, qint64 count, const QByteArray& validator)
    {
        // The offset in the returned data must equal the size of the file, so `count` may not
        // exceed the content's length. WriteOnly truncates, so a second call with the same name
        // starts from a fresh file. The QFile closes on return, which flushes the bytes before the
        // caller can start a transfer.
        QDir().mkpath(cache.filePath(s("cache/Downloads")));
        const QString path = cache.filePath(s("cache/Downloads/partial-") + name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.left(count));
        return ResumeData { server.url(name), validator, count, path };
    }

    // Gives lower-case hex, the same form as sha1OfFile(), so the two can be compared directly.
    static QByteArray sha1(const QByteArray& bytes)
    {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
    }

    // A 200 head with the validator and the whole length, for a PartialServer.
    static QByteArray headFor(const QByteArray& content, const QByteArray& etag)
    {
        // The length is that of the whole content even when the server is given only its
        // beginning. This mismatch is what makes an early end recognisable as a cut: with 4194307
        // bytes announced and 1048593 sent, the body is plainly incomplete. The caller passes the
        // ETag with its quotes, which are part of the value.
        return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nETag: " + etag
            + "\r\nContent-Length: " + QByteArray::number(content.size()) + "\r\n\r\n";
    }

    // Members are destroyed in reverse order, so the session goes first, while the cache folder
    // and the server still exist.
    LocalWebServer server;
    QTemporaryDir cache;
    TransferSession session;
};

// Keeps the permission bits and masks out the file type. The struct starts zeroed, so a failed
// stat yields 0, which matches none of the modes the tests expect.
mode_t modeOf(const QString& path)
{
    struct stat status { };
    ::stat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 0777;
}

TEST_F(DownloadTest, BodyGoesToAPrivateFileOfTheCache)
{
    // 3145733 bytes: large enough to arrive in many pieces, with five odd bytes so that the end
    // falls on no round block boundary.
    const QByteArray content = patternBytes(3 * 1024 * 1024 + 5);
    ASSERT_TRUE(server.publish(s("whole.bin"), content));
    Recorder recorder = run(requestFor(s("whole.bin")));

    ASSERT_EQ(recorder.error(), nullptr) << recorder.errorText();
    EXPECT_EQ(recorder.completions, 1);
    EXPECT_EQ(recorder.result->statusCode, 200);
    const QString file = recorder.result->file;
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(QFileInfo(file).absolutePath(), cache.filePath(s("cache/Downloads")));
    // Only the owner may read or write the file, and only the owner may list or enter the folder.
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(cache.filePath(s("cache/Downloads"))), 0700u);
    EXPECT_EQ(sha1OfFile(file), sha1(content));
    EXPECT_TRUE(recorder.result->body.isEmpty()) << "the body is in the file, not in memory";
    EXPECT_FALSE(recorder.result->resumeData.has_value());
    ASSERT_FALSE(recorder.progress.empty());
    // Equal neighbours are allowed, but the count may never go back.
    for (size_t i = 1; i < recorder.progress.size(); ++i) {
        EXPECT_GE(recorder.progress[i].bytesReceived, recorder.progress[i - 1].bytesReceived);
    }
    EXPECT_EQ(recorder.progress.back().bytesReceived, content.size());
    EXPECT_EQ(recorder.progress.back().totalBytesToReceive, content.size());
    EXPECT_TRUE(recorder.allOnMainThread);
}

TEST_F(DownloadTest, ErrorAnswersStayInMemoryAndLeaveNoFile)
{
    Recorder recorder = run(requestFor(s("absent.bin")));
    // A 404 is a complete HTTP answer, so it arrives as a result with a status code and not as an
    // error. Its body is kept for the caller to read.
    ASSERT_EQ(recorder.error(), nullptr) << recorder.errorText();
    EXPECT_EQ(recorder.result->statusCode, 404);
    EXPECT_TRUE(recorder.result->file.isEmpty());
    EXPECT_FALSE(recorder.result->body.isEmpty());
    // Also holds when the folder was never made, so the check does not depend on whether the
    // session creates it ahead of the answer.
    EXPECT_TRUE(QDir(cache.filePath(s("cache/Downloads"))).isEmpty());
}

TEST_F(DownloadTest, BodyKeptInMemoryNeedsNoFileAndIsBounded)
{
    const QByteArray content = patternBytes(300 * 1024 + 7);
    ASSERT_TRUE(server.publish(s("small.bin"), content));
    DownloadRequest request = requestFor(s("small.bin"));
    // With the body kept in memory no folder is needed, so the request names none. The last check
    // of the test confirms that the usual one was not created either.
    request.cacheFolder.clear();
    request.keepBodyInMemory = true;
    Recorder whole = run(request);
    ASSERT_EQ(whole.error(), nullptr) << whole.errorText();
    EXPECT_EQ(whole.result->statusCode, 200);
    EXPECT_TRUE(whole.result->file.isEmpty());
    EXPECT_EQ(whole.result->body, content);
    EXPECT_FALSE(whole.result->bodyTruncated);

    // The body has 307207 bytes, of which the first 1000 are kept. Reaching the limit is reported
    // through bodyTruncated while the transfer itself still succeeds.
    request.options.answerBodyLimit = 1000;
    Recorder cut = run(request);
    ASSERT_EQ(cut.error(), nullptr) << cut.errorText();
    EXPECT_EQ(cut.result->body, content.left(1000));
    EXPECT_TRUE(cut.result->bodyTruncated);
    EXPECT_FALSE(QDir(cache.filePath(s("cache"))).exists());
}

TEST_F(DownloadTest, CutDownloadResumesToTheSameFile)
{
    const QByteArray content = patternBytes(4 * 1024 * 1024 + 3, 1);
    ASSERT_TRUE(server.publish(s("cut.bin"), content));
    // This complete download is made for its ETag. The cutting server below has to hand out the
    // same validator, or the real server would not accept it later and would send the whole body
    // again.
    Recorder whole = run(requestFor(s("cut.bin")));
    ASSERT_EQ(whole.error(), nullptr) << whole.errorText();
    const auto etag = headerValue(whole.result->headers, "ETag");
    ASSERT_TRUE(etag.has_value());

    // The same answer, cut after n bytes.
    const qint64 cutAt = 1024 * 1024 + 17;
    // Announces 4194307 bytes and drops the connection after 1048593, so the client holds a valid
    // beginning and knows that more is due.
    PartialServer cutting(headFor(content, *etag), content.left(cutAt), PartialServer::Ending::Drop);
    ASSERT_TRUE(cutting.listen());
    DownloadRequest first = requestFor({});
    first.url = cutting.url();
    Recorder cut = run(first);
    ASSERT_EQ(cut.completions, 1);
    EXPECT_EQ(cut.errorCode(), URLErrorNetworkConnectionLost) << cut.errorText();
    ASSERT_TRUE(cut.result->resumeData.has_value());
    ResumeData resume = *cut.result->resumeData;
    // Offset and file size must agree: the rest is written from the offset on, and a difference
    // would leave a gap or overwrite good bytes.
    EXPECT_EQ(resume.offset, cutAt);
    EXPECT_EQ(resume.validator, *etag);
    EXPECT_EQ(resume.url, cutting.url());
    EXPECT_EQ(QFileInfo(resume.file).size(), cutAt);

    // The rest from the real server, which honours the validator with a 206.
    // A follower of the file is told each piece where it lies in the file.
    DownloadRequest again = requestFor(s("cut.bin"));
    // The resume data still names the cutting server, while the request names the real one. The
    // 206 expected below can only come from the real server, so the request's URL decides where
    // the rest is fetched.
    again.resumeData = resume;
    struct Followed {
        std::mutex lock;
        qint64 first = -1;
        qint64 next = -1;
        bool inPlace = true;
        QString file;
    };
    // Shared with the callback so that it outlives whichever of the two ends first, and locked so
    // that the check does not depend on the thread the callback runs on.
    auto followed = std::make_shared<Followed>();
    again.written = [followed, content](const QString& file, qint64 from, qint64 to) {
        const std::lock_guard guard(followed->lock);
        // -1 means that no piece has been told yet. The first one sets the starting point,
        // expected to be 1048593; from then on each piece must begin exactly where the previous
        // one ended.
        if (followed->next < 0)
            followed->first = followed->next = from;
        // Reads the range back from the file during the call, so the bytes must already be
        // readable there when they are announced. One mismatch keeps inPlace false for good.
        followed->inPlace = followed->inPlace && from == followed->next && to > from
            && readAt(file, from, to - from) == content.mid(from, to - from);
        followed->next = to;
        followed->file = file;
    };
    Recorder resumed = run(again);
    ASSERT_EQ(resumed.error(), nullptr) << resumed.errorText();
    EXPECT_EQ(resumed.result->statusCode, 206);
    ASSERT_EQ(resumed.resumptions.size(), 1u);
    EXPECT_EQ(resumed.resumptions[0].offset, cutAt);
    EXPECT_EQ(resumed.resumptions[0].expectedTotal, content.size());
    EXPECT_EQ(resumed.resumptions[0].progressBefore, 0u) << "the resumption comes before any progress";
    EXPECT_EQ(resumed.result->file, resume.file);
    EXPECT_EQ(sha1OfFile(resumed.result->file), sha1(content));
    {
        const std::lock_guard guard(followed->lock);
        EXPECT_TRUE(followed->inPlace) << "each piece is told at its place in the file";
        EXPECT_EQ(followed->first, cutAt);
        EXPECT_EQ(followed->next, content.size());
        EXPECT_EQ(followed->file, resume.file);
    }
    ASSERT_FALSE(resumed.progress.empty());
    // Progress of a resumed transfer counts from the start of the file, including the bytes that
    // were on disk before, and not from the start of the 206 body.
    EXPECT_GE(resumed.progress.front().bytesReceived, cutAt);
    EXPECT_EQ(resumed.progress.back().bytesReceived, content.size());
    EXPECT_EQ(resumed.progress.back().totalBytesToReceive, content.size());
}

TEST_F(DownloadTest, StaleValidatorStartsTheFileOver)
{
    const QByteArray original = patternBytes(2 * 1024 * 1024, 2);
    ASSERT_TRUE(server.publish(s("stale.bin"), original));
    Recorder whole = run(requestFor(s("stale.bin")));
    ASSERT_EQ(whole.error(), nullptr) << whole.errorText();
    const auto etag = headerValue(whole.result->headers, "ETag");
    ASSERT_TRUE(etag.has_value());

    // Same size, other bytes, other time: the old validator no longer holds,
    // so the server sends the whole body with 200, which must not be appended.
    const QByteArray replaced = patternBytes(2 * 1024 * 1024, 3);
    // The shift in time matters for the second case: Last-Modified counts whole seconds, so two
    // files published in quick succession could otherwise carry the same value.
    ASSERT_TRUE(server.publish(s("stale.bin"), replaced, std::chrono::minutes(10)));
    struct Case {
        const char* name;
        QByteArray validator;
    };
    const std::vector<Case> cases { { "ETag of the old file", *etag },
        { "Last-Modified of the old file", *headerValue(whole.result->headers, "Last-Modified") } };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        DownloadRequest again = requestFor(s("stale.bin"));
        // Puts 716800 bytes of the old content on disk. Appending the new body to them would give
        // 2813952 bytes instead of 2097152, which the size check catches; the hash catches old
        // bytes left in place.
        again.resumeData = resumeAfter(s("stale.bin"), original, 700 * 1024, test.validator);
        Recorder restarted = run(again);
        ASSERT_EQ(restarted.error(), nullptr) << restarted.errorText();
        EXPECT_EQ(restarted.result->statusCode, 200);
        EXPECT_TRUE(restarted.resumptions.empty()) << "a file started over is no resumption";
        EXPECT_EQ(QFileInfo(restarted.result->file).size(), replaced.size());
        EXPECT_EQ(sha1OfFile(restarted.result->file), sha1(replaced));
    }
}

TEST_F(DownloadTest, CancellingEndsOnceAndNothingFollows)
{
    const QByteArray content = patternBytes(2 * 1024 * 1024);
    // The server sends part of the body and goes silent.
    const qint64 sent = 300 * 1024;
    PartialServer stalling(headFor(content, "\"v1\""), content.left(sent), PartialServer::Ending::Stall);
    ASSERT_TRUE(stalling.listen());

    // Before it starts: still exactly one completion.
    Recorder early;
    DownloadRequest first = requestFor({});
    first.url = stalling.url();
    TransferTask task = session.download(first, early.handlers());
    // This thread's event loop has not turned since download(), so no handler can have run yet and
    // the cancel comes ahead of the completion.
    task.cancel();
    ASSERT_TRUE(early.wait());
    EXPECT_EQ(early.completions, 1);
    EXPECT_EQ(early.errorCode(), URLErrorCancelled);
    task.cancel();
    // Lets queued calls run, so that a second completion caused by the repeated cancel would be
    // counted before the check.
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(early.completions, 1) << "a cancel after the completion does nothing";

    // Mid-transfer.
    Recorder middle;
    DownloadRequest request = requestFor({});
    request.url = stalling.url();
    request.options.progressInterval = 0ms;
    // Declared ahead of the handler, which captures it by reference, and assigned by download()
    // below. Progress is delivered only once wait() turns the event loop, so the handler finds the
    // real task here.
    TransferTask running;
    middle.onProgress = [&running, sent](const TransferProgress& progress) {
        if (progress.bytesReceived == sent) {
            running.cancel();
        }
    };
    running = session.download(request, middle.handlers());
    ASSERT_TRUE(middle.wait());
    EXPECT_EQ(middle.completions, 1);
    EXPECT_EQ(middle.errorCode(), URLErrorCancelled) << middle.errorText();
    EXPECT_EQ(middle.callbacksAfterCompletion, 0);
    ASSERT_TRUE(middle.result->resumeData.has_value());
    // The cancel came at 307200 bytes and the server sends no more, so the offset and the file
    // must both stand at exactly that number.
    EXPECT_EQ(middle.result->resumeData->offset, sent);
    EXPECT_EQ(QFileInfo(middle.result->resumeData->file).size(), sent);
}

// Parallel transfers run on several transfer threads; a cancel from any
// thread still ends each exactly once, on its caller's queue, with what it
// received kept for a resumption.
TEST_F(DownloadTest, ParallelTransfersCancelledFromAnotherThreadEachEndOnce)
{
    constexpr int count = 6;
    const QByteArray content = patternBytes(1024 * 1024);
    const qint64 sent = 64 * 1024;
    PartialServer stalling(headFor(content, "\"v1\""), content.left(sent), PartialServer::Ending::Stall);
    ASSERT_TRUE(stalling.listen());

    std::vector<Recorder> recorders(count);
    std::vector<TransferTask> tasks;
    ASSERT_TRUE(startStalled(recorders, stalling, sent, &tasks));

    std::thread canceller([&tasks] {
        for (const TransferTask& task : tasks) {
            task.cancel();
        }
    });
    // Joining blocks the main thread, so cancel() has to return without help from the main event
    // loop. The completions are delivered afterwards, when the recorders wait.
    canceller.join();
    std::set<std::uint64_t> identifiers;
    for (Recorder& recorder : recorders) {
        ASSERT_TRUE(recorder.wait());
        EXPECT_EQ(recorder.completions, 1);
        EXPECT_EQ(recorder.errorCode(), URLErrorCancelled) << recorder.errorText();
        EXPECT_EQ(recorder.callbacksAfterCompletion, 0);
        EXPECT_TRUE(recorder.allOnMainThread);
        ASSERT_TRUE(recorder.result->resumeData.has_value());
        EXPECT_EQ(recorder.result->resumeData->offset, sent);
    }
    for (const TransferTask& task : tasks) {
        identifiers.insert(task.identifier());
    }
    // The set drops duplicates, so two tasks sharing an identifier would leave fewer than six
    // entries.
    EXPECT_EQ(identifiers.size(), std::size_t(count)) << "every task has its own identifier across threads";
}

// An owner going away cancels the whole session: what runs ends cancelled
// with its resume data, and what is asked later ends at once, never sent.
TEST_F(DownloadTest, CancellingAllEndsWhatRunsAndWhatIsAskedLater)
{
    constexpr int count = 3;
    const QByteArray content = patternBytes(1024 * 1024);
    const qint64 sent = 64 * 1024;
    PartialServer stalling(headFor(content, "\"v1\""), content.left(sent), PartialServer::Ending::Stall);
    ASSERT_TRUE(stalling.listen());
    std::vector<Recorder> recorders(count);
    ASSERT_TRUE(startStalled(recorders, stalling, sent));

    // As with the single cancels, the main thread is blocked in join() meanwhile, so cancelAll()
    // cannot depend on its event loop.
    std::thread([this] { session.cancelAll(); }).join();
    for (Recorder& recorder : recorders) {
        ASSERT_TRUE(recorder.wait());
        EXPECT_EQ(recorder.completions, 1);
        EXPECT_EQ(recorder.errorCode(), URLErrorCancelled) << recorder.errorText();
        ASSERT_TRUE(recorder.result->resumeData.has_value());
        EXPECT_EQ(recorder.result->resumeData->offset, sent);
    }

    Recorder later;
    DownloadRequest request = requestFor({});
    request.url = stalling.url();
    // The returned task is dropped on purpose of the check: the completion must reach the handlers
    // even though nobody holds the task.
    session.download(request, later.handlers());
    ASSERT_TRUE(later.wait());
    EXPECT_EQ(later.completions, 1);
    EXPECT_EQ(later.errorCode(), URLErrorCancelled) << later.errorText();
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    // The count stays at the three stalled transfers. The queued calls are run first so that a
    // late request would have a chance to show.
    EXPECT_EQ(stalling.requests(), count) << "a transfer asked after the cancel is never sent";
}

TEST_F(DownloadTest, TransfersStartedAtOnceFromSeveralThreadsEachGetAThreadOfTheirOwn)
{
    // hardware_concurrency() may return 0 when the number is unknown, which the clamp raises to 1.
    // The upper bound matters because more transfers than threads would have to share, and the
    // check for distinct threads could not hold.
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1U, TransferSession::kMaximumThreads);
    const QByteArray content = patternBytes(1024 * 1024);
    PartialServer stalling(headFor(content, "\"v1\""), content.left(64 * 1024), PartialServer::Ending::Stall);
    ASSERT_TRUE(stalling.listen());
    DownloadRequest request = requestFor({});
    request.url = stalling.url();

    // What the handlers see, kept alive by them should a check fail first.
    struct Seen {
        std::mutex mutex;
        std::set<std::thread::id> transferThreads;
        unsigned receiving = 0;
        unsigned ended = 0;
    };
    // The second time the threads exist already, each idle.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto seen = std::make_shared<Seen>();
        // Takes a pointer to member so that both counters can be polled under the lock with one
        // helper.
        const auto counted = [&seen](unsigned Seen::*field) {
            std::lock_guard lock(seen->mutex);
            return (*seen).*field;
        };
        // Sized up front: each starter writes only its own slot, so no lock is needed, and the
        // slots are read after the joins.
        std::vector<TransferTask> tasks(count);
        // Holds the starters until all have arrived, so the calls to download() compete for
        // threads. Its count must equal the number of starters, or they would wait for ever.
        std::barrier together(static_cast<std::ptrdiff_t>(count));
        std::vector<std::thread> starters;
        for (unsigned i = 0; i < count; ++i) {
            starters.emplace_back([&, i] {
                TransferHandlers handlers;
                handlers.onTransferThread = true;
                // `told` lives in the handler, so each transfer adds one to `receiving` however
                // many reports it gets.
                handlers.progress = [seen, told = false](const TransferProgress&) mutable {
                    std::lock_guard lock(seen->mutex);
                    if (!told) {
                        told = true;
                        ++seen->receiving;
                        seen->transferThreads.insert(std::this_thread::get_id());
                    }
                };
                handlers.completion = [seen](TransferResult) {
                    std::lock_guard lock(seen->mutex);
                    ++seen->ended;
                };
                together.arrive_and_wait();
                tasks[i] = session.download(request, std::move(handlers));
            });
        }
        for (std::thread& starter : starters) {
            starter.join();
        }
        // The server answers on this thread's event loop.
        ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return counted(&Seen::receiving) == count; }, 20s))
            << counted(&Seen::receiving) << " of " << count << " transfers received their first bytes";
        {
            std::lock_guard lock(seen->mutex);
            // Two transfers on one thread would insert the same id and leave the set smaller than
            // `count`.
            EXPECT_EQ(seen->transferThreads.size(), std::size_t(count)) << "attempt " << attempt;
        }
        for (const TransferTask& task : tasks) {
            task.cancel();
        }
        // All transfers must have ended before the next round, which is meant to find the existing
        // threads idle.
        ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return counted(&Seen::ended) == count; }, 20s));
    }
}

TEST_F(DownloadTest, HandlersOnTheTransferThreadRunThereAndWhatTheyStartStaysThere)
{
    const QByteArray content = patternBytes(1024 * 1024);
    PartialServer stalling(headFor(content, "\"v1\""), content.left(64 * 1024), PartialServer::Ending::Stall);
    ASSERT_TRUE(stalling.listen());
    const QByteArray small = patternBytes(3000, 7);
    ASSERT_TRUE(server.publish(s("small.bin"), small));

    // One thread busy, so that the next transfer gets a thread of its own;
    // then that first thread is idle again when the next one's handler starts a
    // transfer: the transfer stays on the handler's thread.
    Recorder busy;
    DownloadRequest stalled = requestFor({});
    stalled.url = stalling.url();
    const TransferTask occupying = session.download(stalled, busy.handlers());

    std::mutex mutex;
    std::condition_variable told;
    std::vector<std::thread::id> progressThreads;
    std::optional<std::thread::id> firstThread;
    std::optional<std::thread::id> secondThread;
    std::optional<TransferResult> second;
    std::atomic<bool> firstProgressed { false };
    DownloadRequest smallRequest = requestFor(s("small.bin"));
    smallRequest.keepBodyInMemory = true;
    TransferHandlers secondHandlers;
    secondHandlers.onTransferThread = true;
    secondHandlers.completion = [&](TransferResult result) {
        std::lock_guard lock(mutex);
        secondThread = std::this_thread::get_id();
        second = std::move(result);
        told.notify_all();
    };
    TransferHandlers firstHandlers;
    firstHandlers.onTransferThread = true;
    firstHandlers.progress = [&](const TransferProgress&) {
        std::lock_guard lock(mutex);
        progressThreads.push_back(std::this_thread::get_id());
        firstProgressed = true;
    };
    // Runs on the transfer thread once the cancel below ends the first transfer. The inner scope
    // releases the mutex before download() is called, since the second completion takes the same
    // non-recursive mutex.
    firstHandlers.completion = [&](TransferResult) {
        {
            std::lock_guard lock(mutex);
            firstThread = std::this_thread::get_id();
        }
        // A completion comes only once, so the handlers can be moved out of the captured variable.
        session.download(smallRequest, std::move(secondHandlers));
    };
    DownloadRequest firstRequest = stalled;
    firstRequest.options.progressInterval = 0ms;
    const TransferTask first = session.download(firstRequest, std::move(firstHandlers));
    // Waits until the first transfer has received data, which also records its thread in
    // progressThreads before it is cancelled.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return firstProgressed.load(); }, 20s));
    // The order matters: the occupying transfer must be over before the first is cancelled, so
    // that an idle thread is available when the handler starts the second transfer. Staying on the
    // handler's thread is then a choice and not the only possibility.
    occupying.cancel();
    ASSERT_TRUE(busy.wait());
    first.cancel();

    std::unique_lock lock(mutex);
    // This thread can block here without turning its event loop: the small file comes from the
    // real server and the completion runs on the transfer thread. The lock is held again after the
    // wait and covers the reads that follow.
    ASSERT_TRUE(told.wait_for(lock, 20s, [&] { return second.has_value(); }));
    ASSERT_TRUE(firstThread.has_value());
    EXPECT_NE(*firstThread, std::this_thread::get_id());
    EXPECT_EQ(*secondThread, *firstThread);
    for (const std::thread::id thread : progressThreads) {
        EXPECT_EQ(thread, *firstThread);
    }
    EXPECT_FALSE(second->error.has_value()) << (second->error ? second->error->description().toStdString() : "");
    EXPECT_EQ(second->body, small);
}

TEST_F(DownloadTest, RedirectsOnlyWhereAllowed)
{
    const QByteArray content = patternBytes(1000);
    ASSERT_TRUE(server.publish(s("target.bin"), content));
    Recorder kept = run(requestFor(s("moved/target.bin")));
    ASSERT_EQ(kept.error(), nullptr) << kept.errorText();
    EXPECT_EQ(kept.result->statusCode, 301) << "by default a redirect is the answer";
    EXPECT_TRUE(kept.result->file.isEmpty());

    DownloadRequest followed = requestFor(s("moved/target.bin"));
    // Two hops are allowed and one is enough here. The result then carries the status and file of
    // the target, not those of the 301.
    followed.options.maxRedirects = 2;
    Recorder moved = run(followed);
    ASSERT_EQ(moved.error(), nullptr) << moved.errorText();
    EXPECT_EQ(moved.result->statusCode, 200);
    EXPECT_EQ(sha1OfFile(moved.result->file), sha1(content));

    // Permitting redirects does not permit all targets. This one ends with an unsupported URL and
    // no file, although the limit of two would leave room for the hop.
    DownloadRequest toFile = requestFor(s("to-file"));
    toFile.options.maxRedirects = 2;
    Recorder refused = run(toFile);
    EXPECT_EQ(refused.errorCode(), URLErrorUnsupportedURL) << refused.errorText();
    EXPECT_TRUE(refused.result->file.isEmpty());
}

} // namespace
} // namespace tessra::network::testing
