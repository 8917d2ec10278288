// Deleting items: one trash request, the cache, the permission and the
// answers for each failure.
#include "ExtensionFixture.h"

#include <QJsonDocument>

#include "tessra/file_provider/TessraItem.h"
#include "tessra/file_provider/TessraItemCache.h"

#include <tessra/fileprovider/Errors.h>

using namespace tessra;
using namespace tessra::file_provider;
using namespace tessra::file_provider::testing;
using tessra::testing::Fault;
using tessra::testing::processEventsUntil;

namespace {

// Each test gets a volume "Bin" that allows deleting, with the folder Old holding inner.txt, and
// note.txt beside the folder. The item cache is looked up by domain and not owned by the fixture,
// so it is emptied both before and after a test; otherwise an item cached by one test could spare
// the next one its look-up.
class ItemDeletion : public ExtensionFixture {
protected:
    void SetUp() override
    {
        ExtensionFixture::SetUp();
        TessraItemCache::forDomain(host).removeAll();
        tessra::testing::FakeVolume bin;
        bin.name = s("Bin");
        bin.myRole = 1;
        bin.permissions = QJsonObject { { s("can_download"), true }, { s("can_delete"), true } };
        const auto& volume = service.directory().addProject(alice, bin);
        old = service.directory().addChild(volume.itemId, s("Old"), true);
        inner = service.directory().addChild(old, s("inner.txt"), false, "x");
        note = service.directory().addChild(volume.itemId, s("note.txt"), false, "y");
        // Signing in and starting must leave the request log empty: the first test compares the
        // whole log with a single trash request and does not clear it beforehand.
        signIn();
        start();
    }
    void TearDown() override
    {
        TessraItemCache::forDomain(host).removeAll();
        ExtensionFixture::TearDown();
    }

    // Puts the service's record of the item into the cache.
    void cache(const QString& id)
    {
        // The record takes the way of a real answer, through JSON text and ZVWItem::decode, with
        // the volume as alice sees it. A failed ASSERT leaves only this helper, so the test body
        // would go on with nothing cached.
        const auto& item = *service.directory().itemById(id);
        const auto json = item.toItemJson(*service.directory().volumeOf(alice, item));
        const auto parsed = foundation::parseJson(QJsonDocument(json).toJson());
        ASSERT_TRUE(parsed.ok() && parsed.value().asDictionary());
        auto record = common::ZVWItem::decode(*parsed.value().asDictionary());
        ASSERT_TRUE(record.ok());
        TessraItemCache::forDomain(host).set(id, std::make_shared<TessraItem>(record.value().entry()));
    }

    // Runs a deletion to its answer. With `cancel` set it first waits until the newest logged
    // request is the trash request, so that the cancel meets a request already under way. Without
    // an answer in 15 seconds the test fails, and a Test.NoAnswer error is returned so that
    // result() is not read from an unanswered call.
    foundation::Result<void> remove(const QString& id, bool cancel = false)
    {
        auto call = system.deleteItem(domain, fp::ItemIdentifier(id));
        if (cancel) {
            // The size is checked first, so last() is not asked of an empty log.
            processEventsUntil([&] { return service.requestLog().size() > 0 && service.requestLog().last()->path.endsWith(s("/trash")); }, 10s);
            call.cancel();
        }
        EXPECT_TRUE(processEventsUntil([&] { return call.isAnswered(); }, 15s));
        return call.isAnswered() ? call.result() : foundation::Result<void>(foundation::Error(s("Test.NoAnswer"), 1));
    }

    // One line per logged request in the order of the log, such as "POST
    // /api/v1/files/<id>/trash", so a comparison covers the number, the order and the kind of the
    // requests.
    QStringList requested()
    {
        QStringList lines;
        for (const auto& request : service.requestLog().all()) {
            lines.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
        }
        return lines;
    }

    // Identifiers given by the service's directory: `inner` lies in the folder `old`, `note`
    // directly in the volume.
    QString old;
    QString inner;
    QString note;
};

TEST_F(ItemDeletion, OneTrashRequestMovesAFileOrAWholeFolder)
{
    // With the item cached, no look-up is needed and the trash request stands alone in the log.
    cache(note);
    ASSERT_TRUE(remove(note).ok());
    EXPECT_EQ(requested(), (QStringList { s("POST /api/v1/files/%1/trash").arg(note) }));
    EXPECT_FALSE(TessraItemCache::forDomain(host).item(note));
    EXPECT_TRUE(service.directory().itemById(note)->trashed);

    // Both logs start afresh, because the checks below compare the whole request list and count a
    // log line.
    service.requestLog().clear();
    logs.sink().clear();
    ASSERT_TRUE(remove(old).ok());
    // The folder was not cached, so a look-up comes first, and the trash request then goes to the
    // folders route instead of the files route.
    EXPECT_EQ(requested(),
        (QStringList { s("GET /api/v1/items/%1").arg(old), s("POST /api/v1/folders/%1/trash").arg(old) }));
    EXPECT_EQ(logs.sink().count(logging::Level::Debug, s("identifier: %1 miss!").arg(old)), 1);
    // No request names the inner file; it is trashed along with its folder.
    EXPECT_TRUE(service.directory().itemById(inner)->trashed);
    const auto events = service.directory().events(acme, {});
    ASSERT_FALSE(events.isEmpty());
    // The front event must be the latest one: note was trashed before Old, yet Old is expected
    // here.
    EXPECT_EQ(events.front().value(s("action")).toString(), s("trash"));
    EXPECT_EQ(events.front().value(s("target")).toObject().value(s("item")).toObject().value(s("path")).toString(),
        s("/Bin/Old"));
}

TEST_F(ItemDeletion, FailuresAnswerTheSystemsErrors)
{
    struct Case {
        const char* name;
        QString id;
        // Also the expected state of the cache after the failure, since a failure must neither
        // remove an entry nor add one.
        bool cached;
        std::optional<Fault> lookupFault;
        std::optional<Fault> trashFault;
        std::optional<qint64> code; // none: no such item
        bool trashSent;
    };
    // The same 500 has two meanings here: on the trash request it gives DeletionRejected, on the
    // look-up ServerUnreachable. A 404 on the look-up gives NoSuchItem. The first case has no
    // fault at all; its look-up succeeds and the missing capability alone stops the deletion
    // before a trash request.
    const std::vector<Case> cases {
        { "no deleting capability", report, false, std::nullopt, std::nullopt,
            static_cast<qint64>(fp::errors::FileProviderCode::DeletionRejected), false },
        { "trash refused", note, true, std::nullopt, Fault::errorAnswer(500, s("internal_error")),
            static_cast<qint64>(fp::errors::FileProviderCode::DeletionRejected), true },
        { "item gone", note, false, Fault::errorAnswer(404, s("not_found")), std::nullopt, std::nullopt, false },
        { "lookup fails otherwise: tried again later", note, false, Fault::errorAnswer(500, s("internal_error")),
            std::nullopt, static_cast<qint64>(fp::errors::FileProviderCode::ServerUnreachable), false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The cases share one service and mostly one item. If note stayed cached from the second
        // case, the third would skip the look-up that its fault is set on.
        TessraItemCache::forDomain(host).removeAll();
        service.faults().clear();
        service.requestLog().clear();
        if (test.cached) {
            cache(test.id);
        }
        if (test.lookupFault) {
            service.faults().add("GET", s("/api/v1/items/{x}"), *test.lookupFault);
        }
        if (test.trashFault) {
            service.faults().add("POST", s("/api/v1/files/{x}/trash"), *test.trashFault);
        }
        const auto answer = remove(test.id);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().domain(), fp::errors::fileProviderDomain);
        EXPECT_EQ(answer.error().code(), test.code.value_or(static_cast<qint64>(fp::errors::FileProviderCode::NoSuchItem)));
        EXPECT_EQ(requested().filter(s("/trash")).size(), test.trashSent ? 1 : 0);
        EXPECT_EQ(static_cast<bool>(TessraItemCache::forDomain(host).item(test.id)), test.cached) << "a failure keeps the cache";
        EXPECT_FALSE(service.directory().itemById(test.id)->trashed);
    }
}

TEST_F(ItemDeletion, CancellingAnswersUserCancelled)
{
    cache(note);
    // Holding the answer back for two seconds gives remove() time to see the request in the log
    // and cancel before the service answers.
    service.faults().add("POST", s("/api/v1/files/{x}/trash"), Fault::delayedAnswer(2s));
    const auto answer = remove(note, true);
    ASSERT_FALSE(answer.ok());
    // A cancel is reported in the Cocoa domain, unlike the failures above, which use the file
    // provider domain.
    EXPECT_EQ(answer.error().domain(), fp::errors::cocoaDomain);
    EXPECT_EQ(answer.error().code(), static_cast<qint64>(fp::errors::CocoaCode::UserCancelled));
}

} // namespace
