// Modifying items: one change per call in its order, the refusals, and the
// answers for failures.
#include "ExtensionFixture.h"

#include "tessra/file_provider/EntryPoint.h"
#include "tessra/file_provider/TessraItem.h"
#include "tessra/file_provider/TessraItemCache.h"

#include <tessra/common/WebConnection.h>
#include <tessra/fileprovider/Errors.h>

#include <QFile>

using namespace tessra;
using namespace tessra::file_provider;
using namespace tessra::file_provider::testing;
using tessra::testing::Fault;
using tessra::testing::processEventsUntil;

namespace {

using F = fp::ItemField;

// Hands changed items to the extension through system and then looks at both ends: the answer with
// its pending fields, and what the service's directory and request log hold afterwards.
class ItemModification : public ExtensionFixture {
protected:
    void SetUp() override
    {
        ExtensionFixture::SetUp();
        // These tests use the cache kept for the host's domain. It is emptied before and after
        // each test, since some rows depend on whether an item is cached.
        TessraItemCache::forDomain(host).removeAll();
        // A second folder in the project, used as the target of the move. It is added before the
        // extension starts, and the member keeps its identifier.
        archive = service.directory().addChild(project.itemId, s("Archive"), true);
        signIn();
        start();
    }
    void TearDown() override
    {
        TessraItemCache::forDomain(host).removeAll();
        ExtensionFixture::TearDown();
    }

    // Builds the item as it looks after a local change. It does not say what changed: the field
    // set passed to modify does, so a new name here has no effect unless Filename is among the
    // fields.
    fp::ItemPtr changed(const QString& id, const QString& parent, const QString& name,
        fp::UTType type = fp::UTType::item())
    {
        fp::ItemProperties properties;
        properties.identifier = fp::ItemIdentifier(id);
        properties.parent = fp::ItemIdentifier(parent);
        properties.filename = name;
        properties.contentType = type;
        return std::make_shared<fp::PlainItem>(properties);
    }

    // Passes an empty base version, so the tests that depend on versions call system.modifyItem
    // themselves. A call without an answer in 20 seconds fails the test and returns the
    // Test.NoAnswer error, so that result() is not read too early.
    foundation::Result<fp::ItemAnswer> modify(
        fp::ItemPtr item, fp::ItemFields fields, std::optional<QString> contents = std::nullopt)
    {
        auto call = system.modifyItem(domain, std::move(item), {}, fields, std::move(contents));
        EXPECT_TRUE(processEventsUntil([&] { return call.isAnswered(); }, 20s));
        return call.isAnswered() ? call.result() : foundation::Result<fp::ItemAnswer>(foundation::Error(s("Test.NoAnswer"), 1));
    }

    // Puts the method before the path, because a GET and a PUT of one item would otherwise look
    // alike. Unlike the lookup tests it uses the decoded path.
    QStringList requested()
    {
        QStringList lines;
        for (const auto& request : service.requestLog().all()) {
            lines.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
        }
        return lines;
    }

    QString archive;
};

TEST_F(ItemModification, NewContentsGoFirstAndANameChangeStaysPending)
{
    const QString path = folder.filePath(s("new.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("new contents");
    // Closed before the call, so that the buffered bytes are on disk when the extension reads the
    // file.
    file.close();
    // The system knows the item's folders, so the project's role is found.
    for (const QString& id : { project.itemId, drafts, report }) {
        ASSERT_TRUE(lookup(fp::ItemIdentifier(id)).ok());
    }
    // Two changes in one call: the contents are sent, and Filename comes back as pending, which
    // tells the system that this field is still to be applied.
    const auto answer = modify(changed(report, drafts, s("renamed.txt")), F::Contents | F::Filename, path);
    ASSERT_TRUE(answer.ok()) << answer.error().localizedDescription().toStdString() << "\n"
                             << logs.sink().texts(logging::Level::Error).join(s("\n")).toStdString();
    EXPECT_EQ(answer.value().pendingFields, fp::ItemFields(F::Filename));
    EXPECT_EQ(answer.value().item->parentItemIdentifier(), fp::ItemIdentifier(drafts));
    EXPECT_EQ(service.directory().itemById(report)->contents, QByteArray("new contents"));
    // The name on the service is still the old one, so the pending field is true to what happened
    // and the rename was not sent along with the contents.
    EXPECT_EQ(service.directory().itemById(report)->name(), s("report.txt"));
}

// Another computer's edit reached the service after the version this one
// started from: neither new contents nor a deletion go over it.
TEST_F(ItemModification, NothingGoesOverAVersionTheServiceHasLeft)
{
    const QString path = folder.filePath(s("mine.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("mine");
    file.close();
    for (tessra::testing::FakeVolume& volume : service.directory().user(alice)->volumes) {
        // Deletion is allowed on the project, so that the refusal below has to come from the
        // version and not from a missing permission.
        if (volume.itemId == project.itemId)
            volume.permissions.insert(s("can_delete"), true);
    }
    for (const QString& id : { project.itemId, drafts }) {
        ASSERT_TRUE(lookup(fp::ItemIdentifier(id)).ok());
    }
    auto* onService = service.directory().itemById(report);
    // Sets the record ten minutes back. The later edit adds 60 seconds, so the base is 600 seconds
    // old and the service's version 540: they differ, and neither lies in the future.
    onService->updatedAt = QDateTime::currentDateTimeUtc().addSecs(-600);
    const auto seen = lookup(fp::ItemIdentifier(report));
    ASSERT_TRUE(seen.ok());
    // The base is taken from a real lookup before the record changes, so it is the version that
    // the system would have stored.
    const fp::ItemVersion base = seen.value()->itemVersion();
    onService->contents = "theirs";
    onService->updatedAt = onService->updatedAt.addSecs(60);
    // Cleared after the lookups, so that the search for uploads covers only the two refused calls
    // and what they cause.
    service.requestLog().clear();

    auto edit = system.modifyItem(domain, changed(report, drafts, s("report.txt")), base, F::Contents, path);
    ASSERT_TRUE(processEventsUntil([&] { return edit.isAnswered(); }, 20s));
    ASSERT_FALSE(edit.result().ok());
    // ChangedElsewhere, not a general failure: the caller can tell a conflict from a service that
    // cannot be reached.
    EXPECT_TRUE(fp::errors::is(edit.result().error(), fp::errors::FileProviderCode::ChangedElsewhere));
    auto deletion = system.deleteItem(domain, fp::ItemIdentifier(report), base);
    ASSERT_TRUE(processEventsUntil([&] { return deletion.isAnswered(); }, 20s));
    ASSERT_FALSE(deletion.result().ok());
    EXPECT_TRUE(fp::errors::is(deletion.result().error(), fp::errors::FileProviderCode::ChangedElsewhere));
    // The answer alone would not prove that nothing was overwritten, so the contents and the trash
    // mark are read from the service's own record.
    EXPECT_EQ(onService->contents, QByteArray("theirs"));
    EXPECT_FALSE(onService->trashed);
    // No upload was even begun: the versions are compared before any bytes are sent, not when the
    // upload is completed.
    EXPECT_TRUE(requested().filter(s("multipart_uploads")).isEmpty()) << requested().join(u'\n').toStdString();

    // Over the service's current version the edit goes up.
    auto current = system.modifyItem(domain, changed(report, drafts, s("report.txt")),
        TessraItem(common::Entry::file({ .identifier = report, .parentIdentifier = drafts, .filename = s("report.txt"),
                       .date = onService->updatedAt, .size = 6, .volumeRole = {}, .capabilities = {} }))
            .itemVersion(),
        F::Contents, path);
    // The base for this call was built by hand from the service's current date and the size 6, the
    // length of "theirs", so it matches the version the service holds. Same file and same field as
    // the refused edit: only the base differs.
    ASSERT_TRUE(processEventsUntil([&] { return current.isAnswered(); }, 20s));
    EXPECT_TRUE(current.result().ok());
    EXPECT_EQ(onService->contents, QByteArray("mine"));
}

TEST_F(ItemModification, AMoveWithANewNameMovesAndLeavesTheNamePending)
{
    const auto answer = modify(changed(report, archive, s("other.txt")), F::ParentItemIdentifier | F::Filename);
    ASSERT_TRUE(answer.ok()) << answer.error().localizedDescription().toStdString();
    // The move is one POST, followed by a GET that fetches the item for the answer. No PUT
    // appears, so the new name was not sent.
    EXPECT_EQ(requested(),
        (QStringList { s("POST /api/v1/items/%1/move").arg(report), s("GET /api/v1/items/%1").arg(report) }));
    EXPECT_EQ(answer.value().pendingFields, fp::ItemFields(F::Filename));
    EXPECT_EQ(service.directory().itemById(report)->parentId, archive);
    // The answer shows the name the service still has, not the one asked for, which agrees with
    // Filename being pending.
    EXPECT_EQ(answer.value().item->filename(), s("report.txt"));

    // The rename that follows sends the name as the system gives it.
    service.requestLog().clear();
    // An e followed by a combining accent, two code points where the composed form has one.
    // Strings are compared by code units, so a name normalised on the way would fail the check on
    // the request body.
    const QString decomposed = s("Cafe\u0301.txt");
    const auto renamed = modify(changed(report, archive, decomposed), F::Filename);
    ASSERT_TRUE(renamed.ok()) << renamed.error().localizedDescription().toStdString();
    EXPECT_EQ(requested(), (QStringList { s("PUT /api/v1/files/%1").arg(report) }));
    EXPECT_EQ(service.requestLog().last()->jsonBody().value(s("name")).toString(), decomposed);
    // With the rename done nothing is left over, so the system has no reason to call again.
    EXPECT_EQ(renamed.value().pendingFields, fp::ItemFields());
}

TEST_F(ItemModification, RefusalsAndMetadataSendNothingAndAnswerTheirFields)
{
    // The column pending lists the fields to be handed back, and requests is the exact number
    // sent. cachedFirst decides whether an item is in the cache before the call.
    struct Case {
        const char* name;
        fp::ItemPtr item;
        fp::ItemFields fields;
        fp::ItemFields pending;
        bool cachedFirst;
        int requests;
    };
    // A refused field is not reported as pending, while metadata beside it is: the trash row asks
    // for parent and last used date and gets only the date back. With metadata alone nothing is
    // pending, and the item comes from the cache with no request or from the service with one.
    const std::vector<Case> cases {
        { "move to the trash", changed(report, fp::ItemIdentifier::trashContainer().text(), s("report.txt")),
            F::ParentItemIdentifier | F::LastUsedDate, fp::ItemFields(F::LastUsedDate), false, 0 },
        { "symbolic link", changed(report, drafts, s("report.txt"), fp::UTType::symbolicLink()),
            F::Contents | F::TagData, fp::ItemFields(F::TagData), false, 0 },
        { "dates of a cached item", changed(report, drafts, s("report.txt")), fp::ItemFields(F::LastUsedDate), {}, true,
            0 },
        { "dates of an unknown item", changed(report, drafts, s("report.txt")), fp::ItemFields(F::TagData), {}, false,
            1 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TessraItemCache::forDomain(host).removeAll();
        if (test.cachedFirst) {
            // The root entry is stored under the identifier of report. Its content does not matter
            // here: the row checks that a cached item saves the request.
            TessraItemCache::forDomain(host).set(report,
                std::make_shared<TessraItem>(common::Entry::root()));
        }
        service.requestLog().clear();
        // The path is passed in all rows, though only the symbolic link has Contents among its
        // fields. That row must still answer without an error and without a request.
        const auto answer = modify(test.item, test.fields, s("/nonexistent"));
        ASSERT_TRUE(answer.ok()) << answer.error().localizedDescription().toStdString();
        EXPECT_EQ(answer.value().pendingFields, test.pending);
        EXPECT_EQ(requested().size(), test.requests) << requested().join(s(", ")).toStdString();
    }
}

// A rename is the probe, since it sends a PUT that the fault can catch. A failed service must not
// be reported as a missing item, because the system would take that as a sign that the item is
// gone.
TEST_F(ItemModification, FailuresMapLikeTheLookupNotAllToAMissingItem)
{
    struct Case {
        const char* name;
        Fault fault;
        fp::errors::FileProviderCode code;
    };
    const std::vector<Case> cases {
        { "404", Fault::errorAnswer(404, s("not_found")), fp::errors::FileProviderCode::NoSuchItem },
        { "500", Fault::errorAnswer(500, s("internal_error")), fp::errors::FileProviderCode::ServerUnreachable },
        { "dropped", Fault::dropConnection(), fp::errors::FileProviderCode::ServerUnreachable },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each row registers its fault for the same route, so the one before has to go first.
        service.faults().clear();
        service.faults().add("PUT", s("/api/v1/files/{x}"), test.fault);
        const auto answer = modify(changed(report, drafts, s("new-name.txt")), F::Filename);
        ASSERT_FALSE(answer.ok());
        // Domain and code are compared separately, so any further detail that the error carries
        // does not matter to the rows.
        EXPECT_EQ(answer.error().domain(), fp::errors::fileProviderDomain);
        EXPECT_EQ(answer.error().code(), static_cast<qint64>(test.code));
    }
    service.faults().clear();
    // A folder with new contents is an error, not the end of the process.
    logs.sink().clear();
    // The item has the folder type and Contents in its fields, a combination that is answered with
    // an error. Faults are cleared before it, so the error cannot come from the service.
    const auto folderContents = modify(changed(drafts, project.itemId, s("Drafts"), fp::UTType::folder()),
        fp::ItemFields(F::Contents), s("/tmp/x"));
    ASSERT_FALSE(folderContents.ok());
    // Exactly one line is expected. The log was emptied just before the call, so lines from the
    // rows above are not counted.
    EXPECT_EQ(logs.sink().texts(logging::Level::Error).filter(s("Folders should never get a modifyItem with .contents set")).size(), 1);
}

TEST_F(ItemModification, CancellingAnswersUserCancelledOnce)
{
    const QString path = folder.filePath(s("late.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("late contents");
    file.close();
    // Looks the folders up before the item itself, as the system would have met them, so that the
    // upload row can find the project's role.
    for (const QString& id : { project.itemId, drafts, report }) {
        ASSERT_TRUE(lookup(fp::ItemIdentifier(id)).ok());
    }
    // Each row names the request to be caught in flight: its method, its route, and the field that
    // leads to it.
    struct Case {
        const char* name;
        QByteArray method;
        QString route; // held back until the cancellation
        fp::ItemFields fields;
    };
    const std::vector<Case> cases {
        { "during the rename", "PUT", s("/api/v1/files/{x}"), fp::ItemFields(F::Filename) },
        { "during the upload", "POST", s("/api/v1/files/{x}/multipart_uploads"), fp::ItemFields(F::Contents) },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        service.faults().clear();
        service.requestLog().clear();
        // The service holds the request back for 1500 ms, which keeps the work open while the test
        // cancels it.
        service.faults().add(test.method, test.route, Fault::delayedAnswer(1500ms));
        // Both rows pass the name late.txt and the file. The fields decide which counts: the first
        // row only renames, the second only uploads.
        auto call = system.modifyItem(domain, changed(report, drafts, s("late.txt")), {}, test.fields, path);
        // Waits for the method of this row and not just for any request, so that the cancellation
        // falls into the rename or the upload itself. The log is empty at first, so last() is
        // checked before it is read.
        ASSERT_TRUE(processEventsUntil([&] {
            const auto last = service.requestLog().last();
            return last && last->method == test.method;
        }, 20s));
        call.cancel();
        ASSERT_TRUE(processEventsUntil([&] { return call.isAnswered(); }, 20s));
        // Taken before the work has ended. The result is read again after that and has to carry
        // the same code.
        const auto answer = call.result();
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().domain(), fp::errors::cocoaDomain);
        EXPECT_EQ(answer.error().code(), static_cast<qint64>(fp::errors::CocoaCode::UserCancelled));
        // The work's own end comes later and changes nothing of the answer (a
        // second answer would be a violation the fixture reports).
        ASSERT_TRUE(processEventsUntil([] { return runningEntryPointWorks() == 0; }, 20s))
            << "the cancelled work never ended";
        // Its request held back by the service ends too, before the fixture goes.
        ASSERT_TRUE(processEventsUntil([] { return !common::WebConnection::hasCallsOnTheirWay(); }, 20s));
        // An answer queued for this thread would be delivered here, so the last check sees it if
        // there is one.
        ASSERT_TRUE(tessra::testing::processQueuedCalls());
        EXPECT_EQ(call.result().error().code(), static_cast<qint64>(fp::errors::CocoaCode::UserCancelled));
    }
}

} // namespace
