// Whole multipart uploads against the fake service: sizing, the empty part,
// parts in parallel, failures, cancellation at each stage, bad answers.
#include "tessra/file_provider_uploading/FileUploader.h"

#include "UploadFixture.h"

#include <tessra/common/TessraError.h>
#include <tessra/common/ZazizoruError.h>
#include <tessra/foundation/Clock.h>

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace tessra::file_provider::uploading {
namespace {

using namespace testing;
using common::ZazizoruError;
using tessra::testing::Fault;

// Used as the part size override, so that uploads of many parts need files of only a few hundred
// KiB.
constexpr std::uint64_t kPart = 64 * 1024;

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        // The i / 4096 term shifts the sequence from block to block. Bytes at the same place in
        // neighbouring 64 KiB parts differ by 42 modulo 253, so parts put together in the wrong
        // order do not compare equal.
        bytes[i] = static_cast<char>((i * 31 + i / 4096) % 253);
    }
    return bytes;
}

// Moves a manual clock past every sleep that the retries begin, so that
// their waits take no real time.
class ClockTicker {
public:
    explicit ClockTicker(foundation::ManualClock& clock)
        : m_thread([this, &clock] {
            while (!m_stop) {
                // Time moves only when something is waiting on the clock; otherwise the thread
                // naps for a millisecond instead of spinning. A wait longer than ten seconds
                // simply takes several rounds.
                if (clock.scheduledCount() > 0) {
                    clock.advance(std::chrono::seconds(10));
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        })
    {
    }
    // The thread uses the clock by reference, so it must be stopped and joined before the clock
    // goes away.
    ~ClockTicker()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    // Declared before the thread, because members are initialised in this order and the thread
    // reads the flag as soon as it starts.
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

class FileUploadTest : public UploadFixture {
protected:
    // What finish makes of an ended task: the item on success, the error it threw, or the
    // cancelled flag. Exactly one of them is set.
    struct Outcome {
        std::optional<common::ZVWItem> item;
        std::optional<foundation::Error> error;
        bool cancelled = false;
    };

    // An upload as an entry point runs it: its progress's handler (the
    // entry point's) cancels the task.
    struct Upload {
        std::shared_ptr<foundation::Progress> progress = foundation::Progress::create();
        // Shared with the cancellation handler, so the counter stays alive for as long as either
        // side holds it.
        std::shared_ptr<std::atomic<int>> entryHandlerCalls = std::make_shared<std::atomic<int>>(0);
        std::optional<foundation::TaskHandle<common::ZVWItem>> handle;
    };

    void SetUp() override
    {
        UploadFixture::SetUp();
        uploaderStorage.emplace(connection(), session, queue, logger, parts.path(), clock);
        uploaderStorage->setPartSizeOverride(kPart);
    }

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    std::unique_ptr<Upload> start(const QString& path, std::shared_ptr<const MultiPartUploadParameter> parameter,
        const QString& item, const QString& name = s("new.bin"))
    {
        auto upload = std::make_unique<Upload>();
        auto handle = std::make_shared<std::optional<foundation::TaskHandle<common::ZVWItem>>>();
        auto mutex = std::make_shared<std::mutex>();
        // The handler has to be in place before the upload starts, yet the task it cancels exists
        // only afterwards. It therefore captures a shared empty slot that is filled once the task
        // has been spawned.
        upload->progress->setCancellationHandler([handle, mutex, calls = upload->entryHandlerCalls] {
            ++*calls;
            const std::lock_guard lock(*mutex);
            if (*handle) {
                (*handle)->cancel();
            }
        });
        const FileUploader copy = uploader();
        auto progress = upload->progress;
        // Held while the task is spawned and stored. A cancellation arriving in between waits for
        // the lock and then finds the handle, where it would otherwise see an empty slot and be
        // lost.
        const std::lock_guard lock(*mutex);
        *handle = foundation::spawn([=]() { return copy.uploadFile(path, item, name, std::nullopt, parameter, progress); });
        upload->handle = **handle;
        return upload;
    }

    Outcome finish(Upload& upload)
    {
        // The main thread serves the fake, so it must keep processing events until the task has
        // ended. Calling wait straight away would block the very service that the upload is
        // waiting for.
        EXPECT_TRUE(tessra::testing::processEventsUntil([&] { return upload.handle->isFinished(); }, 60s));
        Outcome outcome;
        try {
            outcome.item = upload.handle->wait();
        } catch (const foundation::TaskError& error) {
            outcome.error = error.error();
        } catch (const foundation::CancellationError&) {
            outcome.cancelled = true;
        }
        return outcome;
    }

    Outcome upload(const QString& path, std::shared_ptr<const MultiPartUploadParameter> parameter, const QString& item)
    {
        auto running = start(path, std::move(parameter), item);
        return finish(*running);
    }

    // After the upload, the progress's handler is the entry point's again.
    void expectEntryHandlerBack(Upload& upload)
    {
        const int before = *upload.entryHandlerCalls;
        const auto handler = upload.progress->cancellationHandler();
        ASSERT_TRUE(handler);
        // Called directly and not through the progress, to show that this stored handler is the
        // one that counts. Cancelling the finished task has no effect on the outcome already
        // taken.
        handler();
        EXPECT_EQ(*upload.entryHandlerCalls, before + 1);
    }

    // Counts over the whole log, not from the moment of the call. A test that runs several uploads
    // on one log must add the number seen earlier to the count it waits for.
    bool waitForRequest(const QByteArray& method, const QString& part, int count = 1)
    {
        return tessra::testing::processEventsUntil(
            [&] {
                int seen = 0;
                for (const auto& request : service.requestLog().all()) {
                    seen += request.method == method && request.path.contains(part) ? 1 : 0;
                }
                return seen >= count;
            },
            20s);
    }

    int count(const QByteArray& method, const QString& part)
    {
        int seen = 0;
        for (const auto& request : service.requestLog().all()) {
            // The path is matched by substring, so "/multipart_uploads" also matches the requests
            // for parts and for completion, while "/multipart_uploads/" leaves out the request
            // that starts an upload.
            seen += request.method == method && request.path.contains(part) ? 1 : 0;
        }
        return seen;
    }

    // Files left in the directory handed to the uploader; the tests expect none after an upload,
    // whether it succeeded, failed or was cancelled.
    QStringList partFiles() const { return QDir(parts.path()).entryList(QDir::Files); }

    int logged(const QString& text)
    {
        int lines = 0;
        for (const auto& message : logs.sink().messages()) {
            lines += message.text.contains(text) ? 1 : 0;
        }
        return lines;
    }

    QTemporaryDir parts;
    foundation::ManualClock clock;
    // Sits between the clock and the uploader on purpose: members are destroyed in reverse order,
    // so the uploader goes first, then the ticker joins its thread, and the clock goes after both.
    ClockTicker ticker { clock };
    // Optional because it can be built only in SetUp, once the base fixture has signed in.
    std::optional<FileUploader> uploaderStorage;
    FileUploader& uploader() { return *uploaderStorage; }
    std::shared_ptr<const MultiPartUploadParameter> creating = std::make_shared<CreatingMultiPartUploadParameter>();
    std::shared_ptr<const MultiPartUploadParameter> modifying = std::make_shared<ModifyingMultiPartUploadParameter>();
};

TEST_F(FileUploadTest, PartSizesGrowAtTenThousandPartsAndStopAtTheLargestFile)
{
    // A separate uploader without the 64 KiB override, so that the real size rule is tested.
    const FileUploader sizing(connection(), session, queue, logger, parts.path());
    struct Case {
        std::uint64_t size;
        std::optional<std::uint64_t> partSize;
        int escalationLines;
    };
    // Parts of 314572800 bytes (300 MiB) times 10000 give 3145728000000, the last size that keeps
    // them. One byte more needs parts of 5368709120 bytes (5 GiB), whose 10000 parts end at
    // 53687091200000. Past that no size fits and the call throws.
    const std::vector<Case> cases {
        { 0, 314572800, 0 },
        { 3145728000000, 314572800, 0 },
        { 3145728000001, 5368709120, 1 },
        { 53687091200000, 5368709120, 1 },
        { 53687091200001, std::nullopt, 0 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.size);
        logs.sink().clear();
        if (test.partSize) {
            EXPECT_EQ(sizing.resolvedPartSize(test.size), *test.partSize);
        } else {
            EXPECT_THROW(sizing.resolvedPartSize(test.size), foundation::TaskError);
            EXPECT_EQ(logged(s("❌️ uploadFile: file too large for multipart (size=%1 bytes)").arg(test.size)), 1);
        }
        EXPECT_EQ(logged(s("📦 resolvedPartSize: escalating to 5GiB for size=%1 bytes").arg(test.size)),
            test.escalationLines);
    }

    // A sparse file one byte too large fails before any request.
    QTemporaryDir sparse(s("/dev/shm/tessra-sparse-XXXXXX"));
    ASSERT_TRUE(sparse.isValid()) << "sparse files need a tmpfs at /dev/shm";
    const QString huge = sparse.filePath(s("huge.bin"));
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Setting the length writes no data, so the file takes almost no memory. Its size of about
    // 48.8 TiB is more than ext4 with 4 KiB blocks allows for one file, hence the tmpfs.
    ASSERT_TRUE(file.resize(53687091200001));
    file.close();
    // The fixture's override is lifted so that the size is resolved by the same rule as in the
    // cases above.
    uploader().setPartSizeOverride(std::nullopt);
    const Outcome outcome = upload(huge, creating, docs);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(ZazizoruError::from(*outcome.error)->kind, ZazizoruError::Kind::general);
    EXPECT_TRUE(requests().isEmpty()) << requests().join(s(", ")).toStdString();
}

TEST_F(FileUploadTest, AnEmptyFileIsOneEmptyPartWithTheDigestOfNothing)
{
    auto running = start(writeFile(s("empty.txt"), {}), creating, docs, s("empty.txt"));
    const Outcome outcome = finish(*running);
    ASSERT_TRUE(outcome.item) << outcome.error->localizedDescription().toStdString();
    EXPECT_EQ(outcome.item->name, s("empty.txt"));
    EXPECT_EQ(service.uploadedContents(outcome.item->id), QByteArray());
    // The service picks the key, so it is read from the second request. Split at the slashes, "GET
    // /api/v1/folders/ID/multipart_uploads/KEY/parts/1" has the key as section 6, counting "GET "
    // as section 0.
    const QString key = requests().value(1).section(QLatin1Char('/'), 6, 6);
    EXPECT_EQ(requests(),
        (QStringList { s("POST /api/v1/folders/%1/multipart_uploads").arg(docs),
            s("GET /api/v1/folders/%1/multipart_uploads/%2/parts/1").arg(docs, key),
            s("POST /api/v1/folders/%1/multipart_uploads/%2/complete").arg(docs, key) }));
    // The PUT is looked up on its own because requests() lists only paths that contain
    // "/multipart_uploads", and the storage path does not.
    const auto put = service.requestLog().last("PUT", s("/storage/parts/%1-1").arg(key));
    ASSERT_TRUE(put);
    EXPECT_EQ(put->header("content-md5"), QByteArray("1B2M2Y8AsgTpgAmY7PhCfg=="));
    EXPECT_EQ(put->bodySize, 0);
    EXPECT_EQ(service.requestLog().all().last().jsonBody().value(s("etags")).toArray().size(), 1);
    // An empty file still counts as one unit, so its progress can reach the end; a total of 0
    // would have nothing to complete.
    EXPECT_EQ(running->progress->totalUnitCount(), 1);
    EXPECT_EQ(running->progress->completedUnitCount(), 1);
    EXPECT_TRUE(partFiles().isEmpty());
    expectEntryHandlerBack(*running);
}

TEST_F(FileUploadTest, ETagsComeBackInPartOrderWhateverOrderThePartsFinishIn)
{
    // The first part sent answers last, the second next to last.
    service.faults().add("PUT", s("/storage/parts/{key}"), Fault::delayedAnswer(900ms).times(1));
    service.faults().add("PUT", s("/storage/parts/{key}"), Fault::delayedAnswer(400ms).times(1));
    // Nine full parts and one of 123 bytes make ten, more than the four that are sent at once, so
    // later parts start while the delayed ones are still open.
    const QByteArray contents = pattern(9 * kPart + 123);
    auto running = start(writeFile(s("ten.bin"), contents), creating, docs);
    const Outcome outcome = finish(*running);
    ASSERT_TRUE(outcome.item) << outcome.error->localizedDescription().toStdString();
    // The service checks each ETag against its part in order.
    EXPECT_EQ(service.uploadedContents(outcome.item->id), contents);
    EXPECT_EQ(count("PUT", s("/storage/parts/")), 10);
    EXPECT_EQ(logged(s("👺 Add uploading task: ")), 10);
    EXPECT_DOUBLE_EQ(running->progress->fractionCompleted(), 1.0);
    EXPECT_TRUE(partFiles().isEmpty());
    expectEntryHandlerBack(*running);
}

TEST_F(FileUploadTest, NewContentsGoToTheFileItselfUnderItsName)
{
    const QByteArray contents = pattern(2 * kPart + 5);
    const Outcome outcome = upload(writeFile(s("changed.txt"), contents), modifying, oldFile);
    ASSERT_TRUE(outcome.item) << outcome.error->localizedDescription().toStdString();
    EXPECT_EQ(outcome.item->id, oldFile);
    // The upload is started with the default name "new.bin" from a local file called
    // "changed.txt"; neither may rename the existing item.
    EXPECT_EQ(outcome.item->name, s("old.txt"));
    EXPECT_EQ(service.directory().itemById(oldFile)->contents, contents);
    for (const QString& line : requests()) {
        EXPECT_TRUE(line.contains(s("/files/%1/multipart_uploads").arg(oldFile))) << line.toStdString();
    }
}

TEST_F(FileUploadTest, APartThatFailsFiveTimesFailsTheUploadOnceEveryPartHasEnded)
{
    // No times() limit here, so every attempt for part 3 gets the 500 and the retries run out.
    service.faults().add("GET", s("/api/v1/folders/{id}/multipart_uploads/{key}/parts/3"),
        Fault::errorAnswer(500, s("internal_error")));
    auto running = start(writeFile(s("five.bin"), pattern(5 * kPart)), creating, docs);
    const Outcome outcome = finish(*running);
    ASSERT_TRUE(outcome.error);
    const auto backend = common::TessraError::from(*outcome.error);
    ASSERT_TRUE(backend) << outcome.error->localizedDescription().toStdString();
    EXPECT_EQ(backend->status, 500);
    EXPECT_EQ(count("GET", s("/parts/3")), 5);
    EXPECT_EQ(logged(s("❌️ uploadParts: task group failed: ")), 1);
    // All five parts release their slot, the failed one included. A missing line would mean that
    // the upload ended while a part was still running.
    EXPECT_EQ(logged(s("]: semaphore released")), 5) << "every part task ended";
    // The abort can reach the service after the upload has already reported its error, so it is
    // waited for before being counted.
    ASSERT_TRUE(waitForRequest("DELETE", s("/multipart_uploads/")));
    EXPECT_EQ(count("DELETE", s("/multipart_uploads/")), 1);
    EXPECT_EQ(count("POST", s("/complete")), 0);
    EXPECT_TRUE(partFiles().isEmpty());
    expectEntryHandlerBack(*running);
}

TEST_F(FileUploadTest, ACancellationBeforeThePartsAbortsWithoutSendingAny)
{
    service.faults().add("POST", s("/api/v1/folders/{id}/multipart_uploads"), Fault::delayedAnswer(300ms));
    auto running = start(writeFile(s("three.bin"), pattern(3 * kPart)), creating, docs);
    // The start request is held for 300 ms, and the cancellation falls into that gap. The upload
    // must still take in the answer, because the abort needs the key from it.
    ASSERT_TRUE(waitForRequest("POST", s("/multipart_uploads")));
    running->progress->cancel();
    const Outcome outcome = finish(*running);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(logged(s("📦 uploadParts: cancelled before adding task 1")), 1);
    ASSERT_TRUE(waitForRequest("DELETE", s("/multipart_uploads/")));
    EXPECT_EQ(count("GET", s("/parts/")), 0);
    EXPECT_EQ(count("PUT", s("/storage/parts/")), 0);
    EXPECT_EQ(count("POST", s("/complete")), 0);
}

TEST_F(FileUploadTest, ACancellationInTransferStopsTheTransfersAndTheWaitingParts)
{
    // Four parts are sent at a time. Leaving exactly four PUTs unanswered fills all slots, so
    // parts five and six are certain to be waiting when the cancellation comes.
    service.faults().add("PUT", s("/storage/parts/{key}"), Fault::noAnswer().times(4));
    auto running = start(writeFile(s("six.bin"), pattern(6 * kPart)), creating, docs);
    ASSERT_TRUE(waitForRequest("PUT", s("/storage/parts/"), 4));
    running->progress->cancel();
    const Outcome outcome = finish(*running);
    // A stopped transfer may surface as its own error before the cancellation does, so either
    // ending is accepted; a finished item is not.
    EXPECT_TRUE(outcome.cancelled || outcome.error);
    // The two parts that waited for a slot end at their test; no new transfer starts.
    EXPECT_EQ(logged(s("]: cancelled after semaphore acquire")), 2);
    EXPECT_EQ(count("PUT", s("/storage/parts/")), 4);
    ASSERT_TRUE(waitForRequest("DELETE", s("/multipart_uploads/")));
    EXPECT_EQ(count("DELETE", s("/multipart_uploads/")), 1);
    EXPECT_EQ(count("POST", s("/complete")), 0);
    EXPECT_TRUE(partFiles().isEmpty());
    expectEntryHandlerBack(*running);
}

TEST_F(FileUploadTest, ACancellationDuringACompletionThatSucceedsKeepsTheFileAndAbortsHarmlessly)
{
    service.faults().add("POST", s("/api/v1/folders/{id}/multipart_uploads/{key}/complete"), Fault::delayedAnswer(300ms));
    // Two parts, the second of a single byte.
    const QByteArray contents = pattern(kPart + 1);
    auto running = start(writeFile(s("two.bin"), contents), creating, docs);
    ASSERT_TRUE(waitForRequest("POST", s("/complete")));
    running->progress->cancel();
    const Outcome outcome = finish(*running);
    // The service had the completion request before the cancellation, so the file exists and the
    // item is returned. The abort that still follows must leave its contents in place.
    ASSERT_TRUE(outcome.item);
    ASSERT_TRUE(waitForRequest("DELETE", s("/multipart_uploads/")));
    EXPECT_EQ(service.uploadedContents(outcome.item->id), contents);
    EXPECT_TRUE(service.directory().itemById(outcome.item->id));
}

TEST_F(FileUploadTest, UnreadableAnswersAreClearErrors)
{
    struct Case {
        const char* name;
        QString pattern;
        QJsonObject body;
        const char* line;
        // Aborts expected: none when the start answer cannot be decoded, as there is no known
        // upload to abort, and one when the completion answer cannot be, as the upload exists by
        // then.
        int aborts;
    };
    const std::vector<Case> cases {
        { "start without a key", s("/api/v1/folders/{id}/multipart_uploads"), QJsonObject { { s("key"), s("k") } },
            "❌️ Failed to cast API result to MultiPartUpload: ", 0 },
        { "completion that is no item", s("/api/v1/folders/{id}/multipart_uploads/{key}/complete"),
            QJsonObject { { s("id"), s("1") } }, "❌️ Failed to cast API result to ZVWItem", 1 },
    };
    const QString path = writeFile(s("one.bin"), pattern(100));
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Faults, requests and log lines are cleared for each case, so the counts below start from
        // zero.
        service.faults().clear();
        service.requestLog().clear();
        logs.sink().clear();
        service.faults().add("POST", test.pattern, Fault::bodyAnswer(201, test.body));
        const Outcome outcome = upload(path, creating, docs);
        ASSERT_TRUE(outcome.error);
        const auto storage = ZazizoruError::from(*outcome.error);
        ASSERT_TRUE(storage);
        EXPECT_EQ(storage->kind, ZazizoruError::Kind::general);
        EXPECT_EQ(logged(s(test.line)), 1);
        EXPECT_EQ(count("DELETE", s("/multipart_uploads/")), test.aborts);
    }
}

TEST_F(FileUploadTest, AFileThatChangesDuringTheUploadIsAbortedNotCompleted)
{
    // The parts are sent from the file itself: bytes rewritten in place after
    // their digest reach the storage under the old digest (which it refuses)
    // or show in the file's state before completion; either way nothing mixed
    // completes.
    struct Case {
        const char* name;
        std::function<void(QFile&)> change;
    };
    // The four added bytes lie beyond the ranges fixed at the start, so every part still matches
    // its digest. Only the comparison of the file's state before completion can notice them.
    const Case cases[] = {
        { "grown", [](QFile& file) { ASSERT_TRUE(file.open(QIODevice::Append)); file.write("more"); } },
        { "rewritten in place",
            [](QFile& file) {
                QByteArray other = pattern(3 * kPart);
                for (char& byte : other) {
                    // Flipping all bits changes every byte but not the length, so the size gives
                    // nothing away.
                    byte = static_cast<char>(~byte);
                }
                // ReadWrite does not truncate, unlike WriteOnly alone, so the file never shrinks
                // while its parts are being read.
                ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                file.write(other);
            } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Holding one PUT for 500 ms keeps the upload open long enough for the change to land
        // before completion.
        service.faults().add("PUT", s("/storage/parts/{key}"), Fault::delayedAnswer(500ms).times(1));
        const QString path = writeFile(s("moving-%1.bin").arg(QString::fromLatin1(test.name).replace(' ', '-')),
            pattern(3 * kPart));
        // The request log is not cleared between the rounds, so the waits below are measured from
        // these counts.
        const int aborts = count("DELETE", s("/multipart_uploads/"));
        const int puts = count("PUT", s("/storage/parts/"));
        auto running = start(path, creating, docs);
        ASSERT_TRUE(waitForRequest("PUT", s("/storage/parts/"), puts + 1));
        QFile file(path);
        test.change(file);
        file.close();
        const Outcome outcome = finish(*running);
        ASSERT_TRUE(outcome.error);
        ASSERT_TRUE(waitForRequest("DELETE", s("/multipart_uploads/"), aborts + 1));
        // Needs no earlier count, since no round may ever send a completion.
        EXPECT_EQ(count("POST", s("/complete")), 0);
    }
}

} // namespace
} // namespace tessra::file_provider::uploading
