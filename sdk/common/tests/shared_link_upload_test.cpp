// Uploads into a draft shared link on the fake service: parts, their
// digests and ETags, the progress, the failures and cancelling.
#include "SharedLinkUploadFixture.h"

#include <tessra/common/ZazizoruError.h>

namespace tessra::common::testing {
namespace {

using tessra::testing::processEventsUntil;

class SharedLinkUpload : public SharedLinkUploadFixture {
};

// The cases share one draft, so its files pile up and the newest is always the last. Cut into 1
// MiB parts, 3 MiB + 17 bytes gives four, the last of 17 bytes; an empty file still sends one
// part.
TEST_F(SharedLinkUpload, PartsReachTheDraftWholeAndInOrder)
{
    struct Case {
        qsizetype size;
        std::uint64_t partSize;
        int parts;
    };
    // Parts cut evenly, with a short last part, one part, and an empty file.
    const std::vector<Case> cases { { 4 * 1024 * 1024, 1024 * 1024, 4 }, { 3 * 1024 * 1024 + 17, 1024 * 1024, 4 },
        { 1000, 1024 * 1024, 1 }, { 0, 1024 * 1024, 1 } };
    // Does three jobs: it varies the pattern, so that no case can pass with another's bytes, it
    // names the file, and it is the number of files expected in the draft. The pattern takes it
    // before the increment, the name after.
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const QByteArray contents = pattern(c.size, number);
        const QString name = QStringLiteral("file %1.bin").arg(++number);
        const auto upload = uploader(writeFile(name, contents));
        upload->setPartSize(c.partSize);
        const auto progress = foundation::Progress::create(c.size);
        // The request log keeps the earlier cases' entries, so only the difference belongs to this
        // one.
        const int before = requests("GET", QString());
        auto handle = run<PostedItem>([&]() { return upload->upload(progress); });
        PostedItem posted;
        try {
            posted = handle.wait();
        } catch (const foundation::TaskError& error) {
            FAIL() << error.error().localizedDescription().toStdString();
        }
        EXPECT_EQ(posted.name, name);
        EXPECT_EQ(posted.size, c.size);
        EXPECT_EQ(progress->completedUnitCount(), c.size);
        EXPECT_EQ(requests("GET", QString()) - before, c.parts); // one address per part
        const auto link = service.sharedLink(draft);
        ASSERT_TRUE(link);
        ASSERT_EQ(link->files.size(), number);
        EXPECT_EQ(link->files.last().name, name);
        EXPECT_TRUE(link->files.last().contents == contents);
    }
}

// Each row breaks a different step of the upload, from the start to the completion. Whatever the
// step, the caller must get an error and the draft must stay empty.
TEST_F(SharedLinkUpload, FailuresAbortTheUploadAndPostNothing)
{
    struct Case {
        const char* what;
        QByteArray method;
        QString pattern;
        Fault fault;
        bool started; // the multipart upload was made, so it is aborted
    };
    const QString uploads = s("/api/v1/shared_links/{id}/multipart_uploads");
    const std::vector<Case> cases {
        { "the start is refused", "POST", uploads, Fault::errorAnswer(404, s("not_found")), false },
        { "a part address is refused", "GET", uploads + s("/{key}/parts/{n}"),
            Fault::errorAnswer(403, s("forbidden")).times(1), true },
        { "the storage refuses a part", "PUT", s("/storage/parts/{key}"), Fault::errorAnswer(500, s("internal_error")),
            true },
        { "the storage answers without an ETag", "PUT", s("/storage/parts/{key}"),
            Fault::bodyAnswer(200, QJsonObject {}), true },
        { "the completion is refused", "POST", uploads + s("/{key}/complete"), Fault::errorAnswer(400, s("invalid_part")),
            true },
    };
    const QString path = writeFile(s("three.bin"), pattern(3 * 1024 * 1024));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The faults of the previous row must go first, or they could answer in place of the new
        // one.
        service.faults().clear();
        service.faults().add(c.method, c.pattern, c.fault);
        const int aborts = requests("DELETE", QString());
        const auto upload = uploader(path);
        upload->setPartSize(1024 * 1024);
        auto handle = run<PostedItem>([&]() { return upload->upload(foundation::Progress::create(3 * 1024 * 1024)); });
        EXPECT_THROW(handle.wait(), foundation::TaskError);
        // Exactly one abort, however many of the three parts fail. When the start is refused there
        // is no upload to abort, so none may be sent.
        EXPECT_EQ(requests("DELETE", QString()) - aborts, c.started ? 1 : 0);
        EXPECT_TRUE(service.sharedLink(draft)->files.isEmpty());
    }
}

TEST_F(SharedLinkUpload, AMissingFileOrFolderFailsBeforeAnythingIsSent)
{
    const int before = service.requestLog().all().size();
    // The second path is an existing directory, which must fail just like a missing file.
    for (const QString& path : { folder.filePath(s("missing.bin")), folder.path() }) {
        const auto upload = uploader(path);
        // A null progress is allowed: the upload then simply reports to nobody.
        auto handle = run<PostedItem>([&]() { return upload->upload(nullptr); });
        try {
            handle.wait();
            ADD_FAILURE() << "uploaded " << path.toStdString();
        } catch (const foundation::TaskError& error) {
            EXPECT_EQ(error.error().domain(), s("NSPOSIXErrorDomain"));
        }
    }
    // Not even the start may have been sent, so no upload is left behind on the service.
    EXPECT_EQ(service.requestLog().all().size(), before);
}

TEST_F(SharedLinkUpload, AFileThatShrinksBeforeItsPartIsReadFails)
{
    const QString path = writeFile(s("shrinking.bin"), pattern(2 * 1024 * 1024));
    // The start waits, so the file is cut while the upload has its size.
    service.faults().add("POST", s("/api/v1/shared_links/{id}/multipart_uploads"), Fault::delayedAnswer(1500ms));
    const auto upload = uploader(path);
    upload->setPartSize(1024 * 1024);
    // The upload must still be running when the next lines cut the file, so the test does not wait
    // for it here.
    auto handle = foundation::spawn([&]() { return upload->upload(nullptr); });
    // Once the start is in the log, the uploader has already taken the size of 2 MiB, and the
    // delayed answer keeps it from reading any part.
    ASSERT_TRUE(processEventsUntil([&] { return requests("POST", s("/multipart_uploads")) == 1; }));
    // Leaves the first part whole and only 10 bytes of the second, so the failure comes in the
    // middle of the file.
    ASSERT_TRUE(QFile::resize(path, 1024 * 1024 + 10));
    ASSERT_TRUE(processEventsUntil([&] { return handle.isFinished(); }, 60s));
    try {
        handle.wait();
        ADD_FAILURE() << "uploaded a short file";
    } catch (const foundation::TaskError& error) {
        // The reader's own error, not the storage's refusal of a wrong digest.
        const auto reason = ZazizoruError::from(error.error());
        // from() gives nothing for an error of another kind, so this check alone rules out a plain
        // transport or API error.
        ASSERT_TRUE(reason) << error.error().localizedDescription().toStdString();
        EXPECT_EQ(reason->kind, ZazizoruError::Kind::general);
    }
    EXPECT_EQ(requests("DELETE", QString()), 1);
    EXPECT_TRUE(service.sharedLink(draft)->files.isEmpty());
}

TEST_F(SharedLinkUpload, CancelStopsThePartsInFlightAndAbortsTheUpload)
{
    const QString path = writeFile(s("slow.bin"), pattern(4 * 1024 * 1024));
    // Every part's store waits long, so parts are in flight when cancel comes.
    service.faults().add("PUT", s("/storage/parts/{key}"), Fault::delayedAnswer(30s));
    const auto upload = uploader(path);
    upload->setPartSize(1024 * 1024);
    auto handle = foundation::spawn([&]() { return upload->upload(nullptr); });
    // Four parts of 1 MiB. No store has answered yet, so seeing the address request for part 4
    // shows that the parts run side by side and that the cancel meets several of them.
    ASSERT_TRUE(processEventsUntil([&] { return requests("GET", s("/parts/4")) == 1; }));
    upload->cancel();
    // The limit of 20 seconds is below the 30 seconds that the storage waits, so an upload that
    // sat out its stores would fail here.
    ASSERT_TRUE(processEventsUntil([&] { return handle.isFinished(); }, 20s));
    // Cancelling has its own exception type, which lets a caller tell it from a failure.
    EXPECT_THROW(handle.wait(), foundation::CancellationError);
    EXPECT_EQ(requests("DELETE", QString()), 1);
    EXPECT_TRUE(service.sharedLink(draft)->files.isEmpty());
    // Nothing happens once the upload has ended.
    upload->cancel();
}

TEST_F(SharedLinkUpload, TheCallsNameTheDraftAndRefuseWhatCannotTravel)
{
    // The path is built from the draft, the upload key and the part number, in that order.
    EXPECT_EQ((WebService::SharedLinkPresignedURLParameter { s("42"), s("mpu-x"), 3 }).requestPath(),
        s("/shared_links/42/multipart_uploads/mpu-x/parts/3"));
    EXPECT_EQ((WebService::DeletePostedItemParameter { 42, s("pf-1") }).requestPath(), s("/shared_links/42/files/pf-1"));
    // Each of these calls spoils a single argument, so the refusal can be pinned on it: a negative
    // draft id, a negative number, a key with a slash, an empty list of ETags, and ".." as the
    // last value. They are refused while the body is built, before there is a request.
    EXPECT_FALSE(WebService::CreateSharedLinkMultiPartUploadParameter::bodyData(s("-4"), 1).ok());
    EXPECT_FALSE(WebService::CreateSharedLinkMultiPartUploadParameter::bodyData(s("4"), -1).ok());
    EXPECT_FALSE(WebService::CompleteSharedLinkMultiPartUploadParameter::bodyData(s("4"), s("a/b"), { s("e") }, s("n")).ok());
    EXPECT_FALSE(WebService::CompleteSharedLinkMultiPartUploadParameter::bodyData(s("4"), s("k"), {}, s("n")).ok());
    EXPECT_FALSE(WebService::CompleteSharedLinkMultiPartUploadParameter::bodyData(s("4"), s("k"), { s("e") }, s("..")).ok());
}

TEST_F(SharedLinkUpload, APostedFileCanBeTakenOutOfTheDraftAndTheDraftDeleted)
{
    const auto upload = uploader(writeFile(s("a.txt"), QByteArrayLiteral("hello")));
    auto handle = run<PostedItem>([&]() { return upload->upload(nullptr); });
    const PostedItem posted = handle.wait();
    const SharedLinkUploadService calls(connection());
    auto removed = run<void>([&]() { return calls.removePostedItem(draft, posted.id); });
    EXPECT_NO_THROW(removed.wait());
    EXPECT_TRUE(service.sharedLink(draft)->files.isEmpty());
    // Removing is not repeatable: the second call for the same id must fail, which also confirms
    // that the first one took effect.
    auto again = run<void>([&]() { return calls.removePostedItem(draft, posted.id); });
    EXPECT_THROW(again.wait(), foundation::TaskError);

    Answer<foundation::Dictionary> deleted;
    // This call reports through a block on the main queue, not through a task, so deleted collects
    // the answer and has to be waited for before it is read.
    connection().makeAPICall(
        WebService::DeleteDraftSharedLinkParameter { draft }, std::nullopt, true, foundation::mainQueue(), deleted.block());
    ASSERT_TRUE(deleted.wait());
    EXPECT_TRUE(deleted.ok());
    EXPECT_FALSE(service.sharedLink(draft));
}

} // namespace
} // namespace tessra::common::testing
