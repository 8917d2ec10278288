#include "ExtensionFixture.h"

#include "tessra/file_provider/TessraItem.h"
#include "tessra/file_provider/TessraItemCache.h"
#include "tessra/file_provider/TessraVolumeStore.h"

#include <tessra/common/EntryError.h>
#include <tessra/common/ItemParameters.h>
#include <tessra/fileprovider/Errors.h>

#include <QJsonDocument>
#include <QRegularExpression>

using namespace tessra;
using namespace tessra::file_provider;
using namespace tessra::file_provider::testing;
using tessra::testing::Fault;
using tessra::testing::processEventsUntil;

namespace {

QStringList requestedPaths(tessra::testing::FakeService& service)
{
    QStringList paths;
    for (const auto& request : service.requestLog().all()) {
        paths.append(request.encodedPath);
    }
    return paths;
}

} // namespace

class ItemLookup : public ExtensionFixture {
protected:
    void SetUp() override
    {
        ExtensionFixture::SetUp();
        signIn();
        extension = std::dynamic_pointer_cast<Extension>(start());
        ASSERT_TRUE(extension);
        TessraItemCache::forDomain(host).removeAll();
        logs.sink().clear();
        service.requestLog().clear();
    }
    void TearDown() override
    {
        TessraItemCache::forDomain(host).removeAll();
        ExtensionFixture::TearDown();
    }

    std::shared_ptr<Extension> extension;
};

TEST_F(ItemLookup, TrashAndRootAreAnsweredAtOnceWithoutARequest)
{
    auto trash = system.item(domain, fp::ItemIdentifier::trashContainer());
    ASSERT_TRUE(trash.isAnswered());
    ASSERT_FALSE(trash.result().ok());
    EXPECT_EQ(trash.result().error(), fp::errors::fileProviderError(fp::errors::FileProviderCode::NoSuchItem));

    auto root = system.item(domain, fp::ItemIdentifier::rootContainer());
    ASSERT_TRUE(root.isAnswered());
    ASSERT_TRUE(root.result().ok());
    EXPECT_EQ(root.result().value()->itemIdentifier(), fp::ItemIdentifier::rootContainer());
    EXPECT_FALSE(TessraItemCache::forDomain(host).item(fp::ItemIdentifier::rootContainer().text()));

    processEventsUntil([] { return false; }, 100ms);
    EXPECT_EQ(service.requestLog().receivedCount(), 0);
    // Only the entry lines: no task ran, so no timing line.
    EXPECT_EQ(lines(logging::Level::Info),
        (QStringList { s("identifier: NSFileProviderTrashContainerItemIdentifier"),
            s("identifier: NSFileProviderRootContainerItemIdentifier") }));
}

TEST_F(ItemLookup, AsksForTheNodeOrForMyFolderAndCachesTheAnswer)
{
    // A stale item of the same identifier is replaced.
    TessraItemCache::forDomain(host).set(report,
        std::make_shared<const TessraItem>(common::Entry::file({ .identifier = report, .parentIdentifier = s("old"),
            .filename = s("old.txt"), .date = {}, .size = 1, .volumeRole = {}, .capabilities = {} })));
    const auto found = lookup(fp::ItemIdentifier(report));
    ASSERT_TRUE(found.ok()) << found.error().description().toStdString();
    EXPECT_EQ(found.value()->filename(), s("report.txt"));
    EXPECT_EQ(found.value()->parentItemIdentifier(), fp::ItemIdentifier(drafts));
    ASSERT_TRUE(TessraItemCache::forDomain(host).item(report));
    EXPECT_EQ(TessraItemCache::forDomain(host).item(report)->filename(), s("report.txt"));

    const auto mine = lookup(fp::ItemIdentifier(s("01")));
    ASSERT_TRUE(mine.ok()) << mine.error().description().toStdString();
    EXPECT_EQ(mine.value()->itemIdentifier(), fp::ItemIdentifier(s("01")));
    EXPECT_EQ(mine.value()->parentItemIdentifier(), fp::ItemIdentifier::rootContainer());

    // The working set is asked for as a node like any other.
    const auto workingSet = lookup(fp::ItemIdentifier::workingSet());
    ASSERT_FALSE(workingSet.ok());
    EXPECT_EQ(workingSet.error(), fp::errors::nonExistentItem(fp::ItemIdentifier::workingSet()));

    EXPECT_EQ(requestedPaths(service),
        (QStringList { s("/api/v1/items/") + report, s("/api/v1/users/me/my_folder"),
            s("/api/v1/items/NSFileProviderWorkingSetContainerItemIdentifier") }));
    // Each task logs its timing line after its answer.
    EXPECT_TRUE(processEventsUntil([&] {
        return lines(logging::Level::Info).filter(QRegularExpression(s("^🕐 \\d+\\.\\d+ sec$"))).size() == 3;
    })) << lines(logging::Level::Info).join('\n').toStdString();
}

TEST_F(ItemLookup, FailuresMapToTheSystemsErrorsInTheirOrder)
{
    struct Case {
        const char* name;
        Fault fault;
        foundation::Error expected;
        const char* tag;
    };
    const fp::ItemIdentifier identifier(report);
    const std::vector<Case> cases {
        { "404", Fault::errorAnswer(404, s("not_found"), s("No such item.")), fp::errors::nonExistentItem(identifier),
            "(noSuchItem)" },
        { "401", Fault::errorAnswer(401, s("invalid_token"), s("Refused."), QJsonObject { { s("reason"), s("unknown") } }),
            fp::errors::fileProviderError(fp::errors::FileProviderCode::NotAuthenticated), "(notAuthenticated)" },
        { "500", Fault::errorAnswer(500, s("internal_error"), s("Broken.")),
            fp::errors::fileProviderError(fp::errors::FileProviderCode::ServerUnreachable), "(serverUnreachable)" },
        { "unknown status", Fault::errorAnswer(599, s("odd"), s("Odd.")),
            fp::errors::fileProviderError(fp::errors::FileProviderCode::ServerUnreachable), "(serverUnreachable)" },
        { "dropped connection", Fault::dropConnection(),
            fp::errors::fileProviderError(fp::errors::FileProviderCode::ServerUnreachable), "unknown" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        service.faults().clear();
        service.faults().add("GET", s("/api/v1/items/{x}"), test.fault);
        logs.sink().clear();
        const auto answer = lookup(identifier);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), test.expected);
        // The error line follows the answer.
        ASSERT_TRUE(processEventsUntil([&] { return !lines(logging::Level::Error).isEmpty(); }));
        const QString line = lines(logging::Level::Error).back();
        EXPECT_TRUE(line.startsWith(s("item(for: ") + report + s(") "))) << line.toStdString();
        EXPECT_TRUE(line.endsWith(s(" error: ") + s(test.tag))) << line.toStdString();
    }
    service.faults().clear();
}

// Without a credential the service refuses with 401, which the system takes
// as a reason to offer the sign-in.
TEST_F(ItemLookup, NoCredentialIsNotAuthenticated)
{
    ASSERT_TRUE(keychainManager->removeCredential(host).ok());
    oauth->reloadCredential();
    ASSERT_FALSE(oauth->credential());
    const auto answer = lookup(fp::ItemIdentifier(report));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), fp::errors::fileProviderError(fp::errors::FileProviderCode::NotAuthenticated));
}

TEST_F(ItemLookup, HostileIdentifiersTravelAsOneSegment)
{
    for (const char* text : { "a/b", "../x", "x?y#z", "a b%2F" }) {
        SCOPED_TRACE(text);
        service.requestLog().clear();
        const auto answer = lookup(fp::ItemIdentifier(s(text)));
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), fp::errors::nonExistentItem(fp::ItemIdentifier(s(text))));
        const auto requests = service.requestLog().all();
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests.front().encodedPath, s("/api/v1/items/") + common::WebService::encodedPathSegment(s(text)));
    }
    // Names that address steps of a path are no node's: refused unsent.
    service.requestLog().clear();
    for (const char* text : { ".", ".." }) {
        SCOPED_TRACE(text);
        const auto answer = lookup(fp::ItemIdentifier(s(text)));
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), fp::errors::nonExistentItem(fp::ItemIdentifier(s(text))));
    }
    EXPECT_EQ(service.requestLog().receivedCount(), 0);
}

TEST_F(ItemLookup, CancellingARunningLookupAnswersOnce)
{
    service.faults().add("GET", s("/api/v1/items/{x}"), Fault::delayedAnswer(std::chrono::milliseconds(1500)).times(1));
    auto call = system.item(domain, fp::ItemIdentifier(report));
    ASSERT_TRUE(processEventsUntil([&] { return service.requestLog().receivedCount() > 0; }));
    call.cancel();
    ASSERT_TRUE(call.isAnswered());
    ASSERT_FALSE(call.result().ok());
    EXPECT_EQ(call.result().error(), fp::errors::cocoaError(fp::errors::CocoaCode::UserCancelled));
    EXPECT_TRUE(lines(logging::Level::Info).contains(s("Cancel: ") + report));
    // The task's own end answers no more, but still leaves its item and logs
    // its timing line.
    ASSERT_TRUE(processEventsUntil([&] { return TessraItemCache::forDomain(host).item(report) != nullptr; }));
    ASSERT_TRUE(processEventsUntil([&] {
        return !lines(logging::Level::Info).filter(QRegularExpression(s("^🕐 "))).isEmpty();
    }));
    EXPECT_EQ(call.answerCount(), 1);
}

class VolumeRoleLookup : public ItemLookup {
protected:
    void SetUp() override
    {
        ItemLookup::SetUp();
        // The system knows the chain up to the project, as a listing left it.
        const auto entry = [&](const QString& id) {
            tessra::testing::FakeItem* item = service.directory().itemById(id);
            const auto json = foundation::parseJson(QJsonDocument(item->toItemJson(project)).toJson());
            return common::ZVWItem::decode(*json.value().asDictionary()).value().entry();
        };
        for (const QString& id : { project.itemId, drafts, report }) {
            system.putInReplica(domain, std::make_shared<const TessraItem>(entry(id)));
        }
        projectItem = std::make_shared<const TessraItem>(entry(project.itemId));
        service.requestLog().clear();
    }
    void TearDown() override
    {
        TessraVolumeStore::shared().remove(fp::ItemIdentifier(project.itemId));
        ItemLookup::TearDown();
    }

    foundation::Result<common::VolumeRole> roleOf(const QString& identifier)
    {
        auto task = foundation::spawn([this, identifier] { return extension->volumeRole(identifier); });
        if (!processEventsUntil([&] { return task.isFinished(); })) {
            return foundation::Error(s("Test.NoAnswer"), 1);
        }
        try {
            return task.wait();
        } catch (const foundation::TaskError& error) {
            return error.error();
        }
    }

    TessraItemPtr projectItem;
};

TEST_F(VolumeRoleLookup, AStoredProjectNeedsNoRequestAnotherIsAsked)
{
    const auto asked = roleOf(report);
    ASSERT_TRUE(asked.ok()) << asked.error().description().toStdString();
    EXPECT_EQ(asked.value(), common::VolumeRole::editor);
    EXPECT_EQ(requestedPaths(service), QStringList { s("/api/v1/items/") + report });

    service.requestLog().clear();
    TessraVolumeStore::shared().set(projectItem, fp::ItemIdentifier(project.itemId));
    const auto stored = roleOf(report);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value(), common::VolumeRole::editor);
    EXPECT_EQ(service.requestLog().receivedCount(), 0);
}

TEST_F(VolumeRoleLookup, AStoredItemWithoutARoleFails)
{
    TessraVolumeStore::shared().set(std::make_shared<const TessraItem>(common::Entry::folder(
                                        { .identifier = project.itemId, .parentIdentifier = common::Entry::rootIdentifier(),
                                            .filename = s("Plans"), .date = {}, .size = {}, .volumeRole = {}, .capabilities = {} })),
        fp::ItemIdentifier(project.itemId));
    const auto failed = roleOf(drafts);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().domain(), common::entryErrorDomain);
    EXPECT_EQ(lines(logging::Level::Error), QStringList { failed.error().localizedDescription() + s(": ") + drafts });
    EXPECT_EQ(service.requestLog().receivedCount(), 0);
}
