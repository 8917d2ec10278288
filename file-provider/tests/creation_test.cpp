// Creating items: folders with one request, files announced and uploaded,
// the cases that are not synchronised, and what the system is answered.
#include "ExtensionFixture.h"

#include "tessra/file_provider/EntryPoint.h"
#include "tessra/file_provider/TessraItem.h"
#include "tessra/file_provider/TessraItemCache.h"
#include "tessra/file_provider/TessraVolumeStore.h"

#include <tessra/common/Entry.h>
#include <tessra/fileprovider/Errors.h>

#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

using namespace tessra;
using namespace tessra::file_provider;
using namespace tessra::file_provider::testing;
using tessra::testing::Fault;
using tessra::testing::processEventsUntil;

namespace {

using F = fp::ItemField;

// "Café" with the accent as a combining mark, and the composed form the
// service gets.
const QString decomposed = QString::fromUtf8("Cafe\xCC\x81");
// The two look the same but differ as strings: the first ends in e and U+0301, five code points in
// all, the second in U+00E9, four in all. QString compares them as unequal, so a test can tell
// which form was sent, listed or answered.
const QString composed = QString::fromUtf8("Caf\xC3\xA9");

// Runs the extension, called from the system's side, against a fake service with two projects:
// Shared, where the user may add items, and Gallery, where the user may not. create() is begin()
// followed by finish(); tests that watch a running transfer or cancel it call the two apart. The
// tests then compare the answer, the requests the service logged and the list of transfers.
class ItemCreation : public ExtensionFixture {
protected:
    // The order counts: the look-ups need the started extension, and the logs are cleared last, so
    // that a test reads nothing left over from the preparation.
    void SetUp() override
    {
        ExtensionFixture::SetUp();
        // A domain's cache is static and outlives a test, so items of an earlier test could
        // otherwise still be found here.
        TessraItemCache::forDomain(host).removeAll();
        auto& directory = service.directory();
        tessra::testing::FakeVolume shared;
        shared.name = s("Shared");
        shared.myRole = 2; // editor
        shared.permissions = QJsonObject { { s("can_download"), true }, { s("can_upload"), true } };
        sharedProject = directory.addProject(alice, shared).itemId;
        inbox = directory.addChild(sharedProject, s("Inbox"), true);
        tessra::testing::FakeVolume gallery;
        gallery.name = s("Gallery");
        gallery.myRole = 3; // viewer
        // No can_upload here: the case "viewer may not add" tries to create in this project.
        gallery.permissions = QJsonObject { { s("can_download"), true } };
        viewerProject = directory.addProject(alice, gallery).itemId;
        signIn();
        // Cast to the concrete class, because the tests use its transfers() and uploader().
        extension = std::dynamic_pointer_cast<Extension>(start());
        ASSERT_TRUE(extension);
        // The system knows the folders, so the projects' roles are found.
        for (const QString& id : { sharedProject, inbox, viewerProject }) {
            ASSERT_TRUE(lookup(fp::ItemIdentifier(id)).ok());
        }
        // The look-ups above sent requests of their own. Left in the log, they would head the
        // exact lists that requested() is compared with.
        service.requestLog().clear();
        logs.sink().clear();
    }
    void TearDown() override
    {
        TessraItemCache::forDomain(host).removeAll();
        ExtensionFixture::TearDown();
    }

    // The template the system would send. Its identifier is made up from the name, "new-a.txt" for
    // "a.txt", so an answer that carries the service's identifier can be told from it. The
    // modification date is fixed, which keeps the runs alike.
    static fp::ItemPtr item(const QString& parent, const QString& name, std::optional<fp::UTType> type)
    {
        fp::ItemProperties properties;
        properties.identifier = fp::ItemIdentifier(s("new-") + name);
        properties.parent = fp::ItemIdentifier(parent);
        properties.filename = name;
        properties.contentType = std::move(type);
        properties.contentModificationDate = QDateTime(QDate(2024, 3, 1), QTime(12, 0), QTimeZone::utc());
        return std::make_shared<fp::PlainItem>(properties);
    }

    // Writes a new file at each call, numbered by the counter, so that the cases of one test do
    // not share a path. The bytes are flushed when the QFile is destroyed on return, before the
    // caller uses the path.
    QString file(const QByteArray& bytes)
    {
        const QString path = folder.filePath(s("contents-%1.bin").arg(++files));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }

    // Starts the creation without waiting for the answer, so that the caller can look at the
    // running transfer or cancel it.
    fp::Call<fp::ItemAnswer> begin(fp::ItemPtr itemTemplate, fp::ItemFields fields,
        std::optional<QString> contents, fp::CreateItemOptions options = {})
    {
        return system.createItem(domain, std::move(itemTemplate), fields, std::move(contents), options);
    }

    // Runs the event loop until the answer comes, for at most 30 seconds. Without an answer the
    // expectation fails and an error of the domain Test.NoAnswer is returned, so that the caller
    // goes on to its own checks instead of reading a result that is not there.
    foundation::Result<fp::ItemAnswer> finish(fp::Call<fp::ItemAnswer>& call)
    {
        EXPECT_TRUE(processEventsUntil([&] { return call.isAnswered(); }, 30s));
        return call.isAnswered() ? call.result()
                                 : foundation::Result<fp::ItemAnswer>(foundation::Error(s("Test.NoAnswer"), 1));
    }

    foundation::Result<fp::ItemAnswer> create(fp::ItemPtr itemTemplate, fp::ItemFields fields = F::Contents,
        std::optional<QString> contents = std::nullopt, fp::CreateItemOptions options = {})
    {
        auto call = begin(std::move(itemTemplate), fields, std::move(contents), options);
        return finish(call);
    }

    std::string errors() { return lines(logging::Level::Error).join(s(" | ")).toStdString(); }

    // The methods and paths, one a line.
    std::string requested()
    {
        // The query is left out, so a knock shows as its bare path. Tests that check the announced
        // name or size take the request from knock().
        QStringList sent;
        for (const auto& request : service.requestLog().all()) {
            sent.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
        }
        return sent.join(QLatin1Char('\n')).toStdString();
    }
    static std::string text(const QStringList& list) { return list.join(QLatin1Char('\n')).toStdString(); }

    // The requests whose method and path match, "{…}" standing for a segment.
    int count(const char* method, const QString& pattern)
    {
        // Builds an anchored expression segment by segment: "/api/v1/folders/{x}/knock" becomes
        // "^/api/v1/folders/[^/]+/knock$". The leading slash makes the first segment empty, and
        // nothing is added for it; otherwise the expression would begin with two slashes. The
        // anchors keep a pattern that ends in multipart_uploads from matching the longer paths of
        // parts and completion.
        QString expression;
        for (const QString& segment : pattern.split(QLatin1Char('/'))) {
            expression += (expression.isEmpty() && segment.isEmpty() ? QString() : s("/"))
                + (segment.startsWith(QLatin1Char('{')) ? s("[^/]+") : QRegularExpression::escape(segment));
        }
        const QRegularExpression path(s("^") + expression + s("$"));
        int found = 0;
        for (const auto& request : service.requestLog().all()) {
            found += request.method == method && path.match(request.path).hasMatch() ? 1 : 0;
        }
        return found;
    }

    // The first request whose path ends in /knock, or nothing if none was sent.
    std::optional<tessra::testing::RecordedRequest> knock()
    {
        for (const auto& request : service.requestLog().all()) {
            if (request.path.endsWith(s("/knock"))) {
                return request;
            }
        }
        return std::nullopt;
    }

    // Waits until every request the creation sent was answered, so that a
    // test's end leaves nothing running.
    void settle()
    {
        // Gives up after 20 seconds without failing; the caller's own check of the transfer list
        // then reports it.
        processEventsUntil([&] { return extension->transfers().snapshot().empty(); }, 20s);
    }

    std::shared_ptr<Extension> extension;
    QString sharedProject;
    QString inbox;
    QString viewerProject;
    int files = 0;
};

TEST_F(ItemCreation, AFolderIsOneRequestWithTheComposedName)
{
    // No field is flagged and no contents are given: the type alone makes this a folder.
    auto call = begin(item(inbox, decomposed, fp::UTType::folder()), {}, std::nullopt);
    const auto answer = finish(call);
    ASSERT_TRUE(answer.ok()) << errors();
    ASSERT_TRUE(answer->item);
    EXPECT_EQ(answer->item->filename(), composed);
    EXPECT_EQ(answer->item->parentItemIdentifier().text(), inbox);
    EXPECT_EQ(answer->pendingFields, fp::ItemFields());
    EXPECT_EQ(call.progress()->completedUnitCount(), 100);
    // The cache holds the new folder under the identifier the service gave it, not under the
    // template's.
    EXPECT_TRUE(TessraItemCache::forDomain(host).item(answer->item->itemIdentifier().text()));
    // The parent's role comes from its record: the system's root listing did
    // not fill the volume store here.
    EXPECT_EQ(requested(), text(QStringList { s("GET /api/v1/items/%1").arg(inbox), s("POST /api/v1/folders") }));
    const QJsonObject body = service.requestLog().last()->jsonBody();
    EXPECT_EQ(body.value(s("name")).toString(), composed);
    EXPECT_EQ(body.value(s("parent_id")).toString(), inbox);
    EXPECT_EQ(logs.sink().count(logging::Level::Debug, composed + s(" is a folder (UTType: public.folder)")), 1);
    // The service's side of the same creation: it is recorded as an event, with the app as the
    // means of access.
    const auto events = service.directory().events(acme, {});
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.front().value(s("action")).toString(), s("create"));
    EXPECT_EQ(events.front().value(s("access")).toObject().value(s("app")).toString(), s("app"));
}

// A refusal for a taken name leads to a look-up of the item it names, and that item's parent
// decides: in the same folder the item is the answer, in another folder the answer holds none.
TEST_F(ItemCreation, ATakenFolderNameAnswersTheItemThereOnlyInTheSameFolder)
{
    const QString existing = service.directory().addChild(inbox, s("Taken"), true);
    auto call = begin(item(inbox, s("Taken"), fp::UTType::folder()), {}, std::nullopt);
    const auto answer = finish(call);
    ASSERT_TRUE(answer.ok()) << errors();
    ASSERT_TRUE(answer->item);
    EXPECT_EQ(answer->item->itemIdentifier().text(), existing);
    EXPECT_EQ(call.progress()->completedUnitCount(), 0) << "an item named by the refusal leaves the progress";
    // Three requests in order: the parent's record for the role, the refused creation and the
    // look-up of the item that holds the name.
    EXPECT_EQ(requested(), text(QStringList { s("GET /api/v1/items/%1").arg(inbox), s("POST /api/v1/folders"),
                                 s("GET /api/v1/items/%1").arg(existing) }));

    // A refusal naming an item of another folder: the name cannot be had here, the folder stays local.
    service.requestLog().clear();
    // The refusal is made to name an item outside the inbox, so the look-up finds a different
    // parent.
    service.faults().add("POST", s("/api/v1/folders"),
        Fault::errorAnswer(409, s("item_exists_error"), {}, QJsonObject { { s("id"), report } }));
    const auto elsewhere = create(item(inbox, s("Other"), fp::UTType::folder()), {});
    ASSERT_TRUE(elsewhere.ok());
    EXPECT_FALSE(elsewhere->item);
    EXPECT_EQ(requested(), text(QStringList { s("GET /api/v1/items/%1").arg(inbox), s("POST /api/v1/folders"),
                                 s("GET /api/v1/items/%1").arg(report) }));
}

// Follows one upload through its steps: the knock that announces name and size, the entry in the
// transfer list while it runs, the parts, and the completion that carries the name once more.
// Parts of 4 bytes cut the 10 bytes into 4, 4 and 2, hence the three part requests expected below.
TEST_F(ItemCreation, AFileIsAnnouncedListedAndUploadedInParts)
{
    extension->uploader().setPartSizeOverride(4);
    const QByteArray bytes("ten bytes!");
    // The completion waits, so the running transfer can be seen.
    service.faults().add("POST", s("/api/v1/folders/{x}/multipart_uploads/{k}/complete"), Fault::delayedAnswer(1500ms));
    auto call = begin(item(inbox, decomposed, std::nullopt), F::Contents | F::Filename, file(bytes));
    // The list has to be read before finish(): once the answer is there the entry is gone, as
    // checked further down.
    ASSERT_TRUE(processEventsUntil([&] { return !extension->transfers().snapshot().empty(); }, 20s));
    const auto listed = extension->transfers().snapshot();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().parentID, inbox);
    EXPECT_EQ(listed.front().name, decomposed) << "the transfer keeps the system's form";
    EXPECT_EQ(listed.front().action, s("create"));
    EXPECT_EQ(listed.front().transferID.size(), 36);
    EXPECT_EQ(listed.front().transferID, listed.front().transferID.toUpper());

    const auto answer = finish(call);
    ASSERT_TRUE(answer.ok()) << errors();
    ASSERT_TRUE(answer->item);
    EXPECT_TRUE(extension->transfers().snapshot().empty());
    EXPECT_EQ(answer->item->filename(), composed);
    EXPECT_EQ(answer->item->parentItemIdentifier().text(), inbox);
    EXPECT_EQ(answer->pendingFields, fp::ItemFields());
    const auto item = std::dynamic_pointer_cast<const TessraItem>(answer->item);
    ASSERT_TRUE(item);
    // The editor role given to the Shared project in SetUp reaches an item created in a folder
    // below it.
    EXPECT_EQ(item->entry().volumeRole(), common::VolumeRole::editor);
    EXPECT_EQ(service.uploadedContents(answer->item->itemIdentifier().text()), bytes);

    const auto announced = knock();
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->path, s("/api/v1/folders/%1/knock").arg(inbox));
    // Decoded fully, because the accent is percent-encoded in the query.
    EXPECT_EQ(announced->query.queryItemValue(s("name"), QUrl::FullyDecoded), composed);
    EXPECT_EQ(announced->query.queryItemValue(s("size")), s("10"));
    EXPECT_EQ(count("GET", s("/api/v1/folders/%1/multipart_uploads/{k}/parts/{n}").arg(inbox)), 3);
    ASSERT_EQ(count("POST", s("/api/v1/folders/%1/multipart_uploads/{k}/complete").arg(inbox)), 1);
    // The completion must be the last request in the log, so nothing may be fetched after it to
    // build the answer.
    const auto completion = service.requestLog().last();
    ASSERT_TRUE(completion);
    EXPECT_EQ(completion->jsonBody().value(s("name")).toString(), composed);
}

// A file without bytes is still announced, with size 0, then uploaded and answered as an item.
// Nothing on the way may take an empty file for a missing one.
TEST_F(ItemCreation, AnEmptyFileIsOnePart)
{
    const auto answer = create(item(inbox, s("empty.txt"), fp::UTType(s("public.plain-text"))), F::Contents, file({}));
    ASSERT_TRUE(answer.ok()) << errors();
    ASSERT_TRUE(answer->item);
    EXPECT_EQ(service.uploadedContents(answer->item->itemIdentifier().text()), QByteArray());
    ASSERT_TRUE(knock());
    EXPECT_EQ(knock()->query.queryItemValue(s("size")), s("0"));
    EXPECT_TRUE(extension->transfers().snapshot().empty());
}

// Runs one creation per row and compares the kind of answer, the requests and, where a row gives
// one, the error line. The service's refusals fall into groups: 403, 409 and the 422 for a bad
// name are answered as a success without an item, 429, 500 and 503 as ServerUnreachable, the 422
// for the quota as InsufficientQuota and 401 as NotAuthenticated.
TEST_F(ItemCreation, CasesAndFailuresAsTheSystemSeesThem)
{
    // A folder named Kept at the top level, put into the volume store under the identifier
    // "stored". The first two rows create a namesake, one at the top and one in the inbox.
    common::Entry::Fields storedFields;
    storedFields.identifier = s("stored");
    storedFields.parentIdentifier = common::Entry::rootIdentifier();
    storedFields.filename = s("Kept");
    TessraItemPtr stored = std::make_shared<TessraItem>(common::Entry::folder(storedFields));
    // What the system is answered. NoItem is a success with no item and nothing pending, Template
    // is the item passed in with its fields still pending, and Failure means ServerUnreachable.
    enum class Expect { Item, NoItem, Template, Failure, OverQuota, SignIn };
    // The flagged fields and the file are set apart from each other, because a file may be passed
    // without Contents being flagged: the row "file without contents" does that and gets its
    // template back.
    struct Case {
        const char* name;
        QString parent;
        QString filename;
        std::optional<fp::UTType> type;
        fp::ItemFields fields;
        bool withContents;
        fp::CreateItemOptions options;
        std::optional<std::pair<QString, Fault>> fault; // route, fault
        Expect expect;
        QStringList requests; // the methods and paths, in order; "…" stands for the upload's
        QString errorLine;
    };
    const QString root = fp::ItemIdentifier::rootContainer().text();
    const QString knockPath = s("GET /api/v1/folders/%1/knock").arg(inbox);
    // The look-up of the parent's record. The rows whose upload is refused list it twice: before
    // the knock and again before the upload is started.
    const QString role = s("GET /api/v1/items/%1").arg(inbox);
    // An empty request list proves that a case is decided before anything is sent: links, aliases,
    // items that may already exist, and names that are empty, a dot, two dots or hold a slash or a
    // NUL. The rows with a refused knock end after two requests, since a file that may not be
    // added must not start an upload.
    const std::vector<Case> cases {
        { "may already exist, at the top: the stored item goes", root, s("Kept"), std::nullopt, F::Contents, true,
            fp::CreateItemOption::MayAlreadyExist, std::nullopt, Expect::NoItem, {}, {} },
        { "may already exist, in a folder: comes before the link test", inbox, s("Kept"), fp::UTType::symbolicLink(),
            F::Contents, true, fp::CreateItemOption::MayAlreadyExist, std::nullopt, Expect::NoItem, {}, {} },
        { "symbolic link", inbox, s("link"), fp::UTType::symbolicLink(), F::Contents, true, {}, std::nullopt,
            Expect::NoItem, {}, {} },
        { "alias", inbox, s("alias"), fp::UTType::aliasFile(), F::Contents, true, {}, std::nullopt, Expect::NoItem, {},
            {} },
        { "parent the service does not know", s("unknown-folder"), s("a.txt"), std::nullopt, F::Contents, true, {},
            std::nullopt, Expect::Failure, { s("GET /api/v1/items/unknown-folder") }, {} },
        { "viewer may not add", viewerProject, s("a.txt"), std::nullopt, F::Contents, true, {}, std::nullopt,
            Expect::NoItem, { s("GET /api/v1/items/%1").arg(viewerProject) },
            s("Could not create because of a permission problem") },
        { "folder refused without an item", inbox, s("New"), fp::UTType::folder(), {}, false, {},
            std::pair { s("/api/v1/folders"), Fault::errorAnswer(500, s("internal_error"), s("down")) }, Expect::Failure,
            { role, s("POST /api/v1/folders") }, s("down: New") },
        { "file without contents", inbox, s("a.txt"), std::nullopt, F::Filename, true, {}, std::nullopt,
            Expect::Template, { role }, {} },
        { "name taken", inbox, s("a.txt"), std::nullopt, F::Contents, true, {},
            std::pair { s("/api/v1/folders/{x}/knock"), Fault::errorAnswer(409, s("item_already_exists"), s("taken")) },
            Expect::NoItem, { role, knockPath }, s("taken") },
        { "no permission", inbox, s("a.txt"), std::nullopt, F::Contents, true, {},
            std::pair { s("/api/v1/folders/{x}/knock"), Fault::errorAnswer(403, s("forbidden"), s("forbidden")) },
            Expect::NoItem, { role, knockPath }, s("forbidden") },
        { "over quota", inbox, s("a.txt"), std::nullopt, F::Contents, true, {},
            std::pair { s("/api/v1/folders/{x}/knock"), Fault::errorAnswer(422, s("quota_exceeded"), s("full")) },
            Expect::OverQuota, { role, knockPath }, s("full") },
        { "folder refused for good", inbox, s("New"), fp::UTType::folder(), {}, false, {},
            std::pair { s("/api/v1/folders"), Fault::errorAnswer(422, s("invalid_name"), s("no such name")) },
            Expect::NoItem, { role, s("POST /api/v1/folders") }, s("no such name") },
        { "knock unavailable", inbox, s("a.txt"), std::nullopt, F::Contents, true, {},
            std::pair { s("/api/v1/folders/{x}/knock"), Fault::errorAnswer(503, s("service_unavailable"), s("later")) },
            Expect::Failure, { role, knockPath }, s("later") },
        { "knock throttled", inbox, s("a.txt"), std::nullopt, F::Contents, true, {},
            std::pair { s("/api/v1/folders/{x}/knock"), Fault::errorAnswer(429, s("too_many_requests"), s("slow down")) },
            Expect::Failure, { role, knockPath }, s("slow down") },
        { "upload refused", inbox, s("a.txt"), std::nullopt, F::Contents, true, {},
            std::pair { s("/api/v1/folders/{x}/multipart_uploads"), Fault::errorAnswer(500, s("internal_error"), s("no")) },
            Expect::Failure, { role, knockPath, role, s("POST /api/v1/folders/%1/multipart_uploads").arg(inbox) },
            s("no") },
        { "knock of a user the service signed out", inbox, s("a.txt"), std::nullopt, F::Contents, true, {},
            std::pair { s("/api/v1/folders/{x}/knock"), Fault::errorAnswer(401, s("invalid_token"), s("not known")) },
            Expect::SignIn, { role, knockPath }, s("not known") },
        { "folder of a user the service signed out", inbox, s("New"), fp::UTType::folder(), {}, false, {},
            std::pair { s("/api/v1/folders"), Fault::errorAnswer(401, s("invalid_token"), s("not known")) },
            Expect::SignIn, { role, s("POST /api/v1/folders") }, s("not known") },
        { "upload of a user the service signed out", inbox, s("a.txt"), std::nullopt, F::Contents, true, {},
            std::pair { s("/api/v1/folders/{x}/multipart_uploads"), Fault::errorAnswer(401, s("invalid_token"), s("not known")) },
            Expect::SignIn, { role, knockPath, role, s("POST /api/v1/folders/%1/multipart_uploads").arg(inbox) },
            s("not known") },
        { "empty name", inbox, QString(), std::nullopt, F::Contents, true, {}, std::nullopt, Expect::Failure, {}, {} },
        { "dot", inbox, s("."), fp::UTType::folder(), {}, false, {}, std::nullopt, Expect::Failure, {}, {} },
        { "dot dot", inbox, s(".."), std::nullopt, F::Contents, true, {}, std::nullopt, Expect::Failure, {}, {} },
        { "slash", inbox, s("a/b"), fp::UTType::folder(), {}, false, {}, std::nullopt, Expect::Failure, {}, {} },
        { "NUL", inbox, s("a") + QChar(0) + s("b"), std::nullopt, F::Contents, true, {}, std::nullopt, Expect::Failure,
            {}, {} },
    };
    // Faults and logs are cleared for each row, so that a refusal set up for one does not reach
    // the next.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        service.faults().clear();
        service.requestLog().clear();
        logs.sink().clear();
        // Put back each time, because the row at the top level removes it.
        TessraVolumeStore::shared().set(stored, fp::ItemIdentifier(s("stored")));
        if (test.fault) {
            // The method follows from the route: of the routes in the table the knock is a GET,
            // while those that make a folder or start an upload are POSTs.
            service.faults().add(test.fault->first.contains(s("knock")) ? "GET" : "POST", test.fault->first, test.fault->second);
        }
        const auto itemTemplate = item(test.parent, test.filename, test.type);
        const auto answer = create(itemTemplate, test.fields, test.withContents ? std::optional(file("abc")) : std::nullopt,
            test.options);
        switch (test.expect) {
        // Both are errors of the file provider domain and differ in the code alone.
        case Expect::Failure:
        case Expect::OverQuota:
            ASSERT_FALSE(answer.ok());
            EXPECT_EQ(answer.error().domain(), fp::errors::fileProviderDomain);
            EXPECT_EQ(answer.error().code(),
                static_cast<qint64>(test.expect == Expect::OverQuota ? fp::errors::FileProviderCode::InsufficientQuota
                                                                     : fp::errors::FileProviderCode::ServerUnreachable));
            break;
        case Expect::SignIn:
            ASSERT_FALSE(answer.ok());
            EXPECT_EQ(answer.error().domain(), fp::errors::fileProviderDomain);
            EXPECT_EQ(answer.error().code(), static_cast<qint64>(fp::errors::FileProviderCode::NotAuthenticated));
            break;
        case Expect::NoItem:
            ASSERT_TRUE(answer.ok()) << errors();
            EXPECT_FALSE(answer->item);
            EXPECT_EQ(answer->pendingFields, fp::ItemFields());
            break;
        case Expect::Template:
            ASSERT_TRUE(answer.ok()) << errors();
            // Compares pointers, so it must be the very item passed in and not one with equal
            // values.
            EXPECT_EQ(answer->item, itemTemplate);
            EXPECT_EQ(answer->pendingFields, test.fields);
            break;
        case Expect::Item:
            ASSERT_TRUE(answer.ok());
            EXPECT_TRUE(answer->item);
            break;
        }
        // Compares the whole log in order, so one request too many fails the row just as a missing
        // one does.
        EXPECT_EQ(requested(), text(test.requests));
        if (!test.errorLine.isEmpty()) {
            EXPECT_GE(logs.sink().count(logging::Level::Error, test.errorLine), 1) << logs.sink().texts(logging::Level::Error).join(s(" | ")).toStdString();
        }
        // The left side says whether the item is still stored, the right side whether it should
        // be. For the inbox test.parent != root is true, so the item must still be there; for the
        // row at the top both sides must be false.
        EXPECT_EQ(static_cast<bool>(TessraVolumeStore::shared().item(fp::ItemIdentifier(s("stored")))),
            test.parent != root)
            << "only a top-level item that may exist removes its stored namesake";
        EXPECT_TRUE(extension->transfers().snapshot().empty());
    }
    // The store is shared by the whole process, and the last row leaves the item in it.
    TessraVolumeStore::shared().remove(fp::ItemIdentifier(s("stored")));
}

// No file is written at this path, so there is neither a size nor any bytes to read. The knock
// goes out all the same, with size 0, and the failure follows it; the transfer must not stay
// listed afterwards.
TEST_F(ItemCreation, AnUnreadableFileIsAnnouncedWithSizeZero)
{
    const auto answer = create(item(inbox, s("gone.txt"), std::nullopt), F::Contents, folder.filePath(s("missing.bin")));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().code(), static_cast<qint64>(fp::errors::FileProviderCode::ServerUnreachable));
    ASSERT_TRUE(knock());
    EXPECT_EQ(knock()->query.queryItemValue(s("size")), s("0"));
    EXPECT_TRUE(extension->transfers().snapshot().empty());
}

// Each round holds one stage's request back for 1.5 seconds, waits until the service has logged it
// and then cancels, so that the cancellation falls into that stage. Whichever stage it is, the
// answer must be the Cocoa domain's error for a cancelling user and not one of the file provider
// domain.
TEST_F(ItemCreation, CancellingAnswersOnceAndTheTransferGoes)
{
    // Cancelled at each stage: during the knock, the upload's start and a part.
    const QStringList stages { s("/api/v1/folders/{x}/knock"), s("/api/v1/folders/{x}/multipart_uploads"),
        s("/api/v1/folders/{x}/multipart_uploads/{k}/parts/{n}") };
    for (const QString& stage : stages) {
        SCOPED_TRACE(stage.toStdString());
        service.faults().clear();
        service.requestLog().clear();
        // Of the three stages only the start of an upload is a POST, and only its route ends in
        // multipart_uploads.
        const QByteArray method = stage.endsWith(s("multipart_uploads")) ? "POST" : "GET";
        service.faults().add(method, stage, Fault::delayedAnswer(1500ms));
        auto call = begin(item(inbox, s("late.txt"), std::nullopt), F::Contents, file("some bytes"));
        // Cancelling before the request is in the log would test an earlier stage instead.
        ASSERT_TRUE(processEventsUntil([&] { return count(method.constData(), stage) > 0; }, 20s));
        call.cancel();
        const auto answer = finish(call);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().domain(), fp::errors::cocoaDomain);
        EXPECT_EQ(answer.error().code(), static_cast<qint64>(fp::errors::CocoaCode::UserCancelled));
        // The answer may arrive before the work behind it has wound up, so the transfer list is
        // given time to empty before it is checked.
        settle();
        EXPECT_TRUE(extension->transfers().snapshot().empty());
        // Nothing completed after the user cancelled: the work has ended
        // (a request it sent is answered before it ends).
        ASSERT_TRUE(processEventsUntil([] { return runningEntryPointWorks() == 0; }, 20s))
            << "the cancelled work never ended";
        // Counted after the work has ended: any sooner, 0 could just mean that the completion was
        // still to come. The empty inbox on the service's side confirms that no file was made.
        EXPECT_EQ(count("POST", s("/api/v1/folders/{x}/multipart_uploads/{k}/complete")), 0);
        EXPECT_TRUE(service.directory().children(inbox).isEmpty());
    }
}

} // namespace
