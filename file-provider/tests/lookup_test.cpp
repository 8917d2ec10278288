/*
 * Sends item lookups through the fixture's system to a running extension, with a scripted service
 * behind it, and checks the answer, the requests, the item cache and the log lines against each
 * other. The fixture signs in before it starts the extension and empties the cache and both logs
 * afterwards, so a test counts only what its own lookups cause. Answers and log lines do not
 * arrive together, so many checks run the event loop until a condition holds. The second fixture
 * builds on the first and asks for volume roles, read from an item's user info or fetched from the
 * service.
 */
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

// Takes the encoded form of each path in the order of arrival, so a test can check escaping and
// order in one comparison. The method is left out: two requests to one path look the same here.
QStringList requestedPaths(tessra::testing::FakeService& service)
{
    QStringList paths;
    for (const auto& request : service.requestLog().all()) {
        paths.append(request.encodedPath);
    }
    return paths;
}

} // namespace

// Keeps the extension as its concrete class, because the role tests call volumeRole on it
// directly. The lookups themselves go through system, as the real ones would.
class ItemLookup : public ExtensionFixture {
protected:
    // The order matters: the sign-in comes before the start, and the clearing comes last, so that
    // whatever starting logs or requests is not counted by the tests that expect exact lists.
    void SetUp() override
    {
        ExtensionFixture::SetUp();
        signIn();
        extension = std::dynamic_pointer_cast<Extension>(start());
        // A fatal failure in SetUp makes the test framework skip the test body, so the tests use
        // the pointer without checking it again.
        ASSERT_TRUE(extension);
        TessraItemCache::shared().removeAll();
        logs.sink().clear();
        service.requestLog().clear();
    }
    void TearDown() override
    {
        // The shared cache is not a member of the fixture, so items left in it would be found by
        // the next test.
        TessraItemCache::shared().removeAll();
        ExtensionFixture::TearDown();
    }

    std::shared_ptr<Extension> extension;
};

TEST_F(ItemLookup, TrashAndRootAreAnsweredAtOnceWithoutARequest)
{
    auto trash = system.item(domain, fp::ItemIdentifier::trashContainer());
    // No events are processed between the call and this check, so it passes only if the answer
    // came within the call itself.
    ASSERT_TRUE(trash.isAnswered());
    ASSERT_FALSE(trash.result().ok());
    EXPECT_EQ(trash.result().error(), fp::errors::fileProviderError(fp::errors::FileProviderCode::NoSuchItem));

    auto root = system.item(domain, fp::ItemIdentifier::rootContainer());
    ASSERT_TRUE(root.isAnswered());
    ASSERT_TRUE(root.result().ok());
    EXPECT_EQ(root.result().value()->itemIdentifier(), fp::ItemIdentifier::rootContainer());
    // The root is answered but not stored: a cached root would mean that the answer took the same
    // path as a fetched item.
    EXPECT_FALSE(TessraItemCache::shared().item(fp::ItemIdentifier::rootContainer().text()));

    // The condition is never true, so this runs events for the full 100 ms. A request sent by
    // mistake gets that time to reach the service before the count is read.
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
    TessraItemCache::shared().set(report,
        std::make_shared<const TessraItem>(common::Entry::file({ .identifier = report, .parentIdentifier = s("old"),
            .filename = s("old.txt"), .date = {}, .size = 1, .volumeRole = {}, .capabilities = {} })));
    // The cached item differs from the service's record in both parent and name, so an answer
    // taken from the cache would fail both comparisons that follow.
    const auto found = lookup(fp::ItemIdentifier(report));
    ASSERT_TRUE(found.ok()) << found.error().description().toStdString();
    EXPECT_EQ(found.value()->filename(), s("report.txt"));
    EXPECT_EQ(found.value()->parentItemIdentifier(), fp::ItemIdentifier(drafts));
    ASSERT_TRUE(TessraItemCache::shared().item(report));
    EXPECT_EQ(TessraItemCache::shared().item(report)->filename(), s("report.txt"));

    // The identifier 01 takes another route than report: the list of paths below expects
    // users/me/my_folder for it, and its parent is the root container.
    const auto mine = lookup(fp::ItemIdentifier(s("01")));
    ASSERT_TRUE(mine.ok()) << mine.error().description().toStdString();
    EXPECT_EQ(mine.value()->itemIdentifier(), fp::ItemIdentifier(s("01")));
    EXPECT_EQ(mine.value()->parentItemIdentifier(), fp::ItemIdentifier::rootContainer());

    // The working set is asked for as a node like any other.
    const auto workingSet = lookup(fp::ItemIdentifier::workingSet());
    ASSERT_FALSE(workingSet.ok());
    EXPECT_EQ(workingSet.error(), fp::errors::nonExistentItem(fp::ItemIdentifier::workingSet()));

    // One path per lookup, in the order of the calls. The first entry also proves that the cached
    // item did not save the request for report.
    EXPECT_EQ(requestedPaths(service),
        (QStringList { s("/api/v1/items/") + report, s("/api/v1/users/me/my_folder"),
            s("/api/v1/items/NSFileProviderWorkingSetContainerItemIdentifier") }));
    // Each task logs its timing line after its answer.
    EXPECT_TRUE(processEventsUntil([&] {
        // The pattern accepts any duration, since the time varies from run to run. Three lookups
        // ran as tasks, the refused working set among them, so three lines are expected.
        return lines(logging::Level::Info).filter(QRegularExpression(s("^🕐 \\d+\\.\\d+ sec$"))).size() == 3;
    })) << lines(logging::Level::Info).join('\n').toStdString();
}

TEST_F(ItemLookup, FailuresMapToTheSystemsErrorsInTheirOrder)
{
    // The tag is the end of the logged line and is checked apart from the error, since one error
    // can be logged in two ways: the 500 and the dropped connection both answer ServerUnreachable,
    // but their lines end in "(serverUnreachable)" and "unknown".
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
        // Without this the fault of the row before would still be registered for the same route.
        service.faults().clear();
        service.faults().add("GET", s("/api/v1/items/{x}"), test.fault);
        // Emptied before each lookup, so that the wait below cannot be satisfied by the error line
        // of an earlier row and the last line belongs to this one.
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
    // The stored credential has to go first: reloading while it is still in the keychain would
    // bring it back. The check after the reload makes sure that the lookup starts without one.
    ASSERT_TRUE(keychainManager->removeCredential(host).ok());
    oauth->reloadCredential();
    ASSERT_FALSE(oauth->credential());
    const auto answer = lookup(fp::ItemIdentifier(report));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), fp::errors::fileProviderError(fp::errors::FileProviderCode::NotAuthenticated));
}

TEST_F(ItemLookup, HostileIdentifiersTravelAsOneSegment)
{
    // Each text holds characters with a meaning in a URL: a slash would split the segment, a
    // question mark would begin a query and a hash a fragment. The last one contains %2F as plain
    // text, so its percent sign has to be encoded too, or the service would read a slash.
    for (const char* text : { "a/b", "../x", "x?y#z", "a b%2F" }) {
        SCOPED_TRACE(text);
        service.requestLog().clear();
        const auto answer = lookup(fp::ItemIdentifier(s(text)));
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), fp::errors::nonExistentItem(fp::ItemIdentifier(s(text))));
        const auto requests = service.requestLog().all();
        // Exactly one request also rules out a second attempt under another spelling, and makes
        // front() valid.
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests.front().encodedPath, s("/api/v1/items/") + common::WebService::encodedPathSegment(s(text)));
    }
    // Names that address steps of a path are no node's: refused unsent.
    service.requestLog().clear();
    // Encoding does not help with these two: a dot needs no escaping in a URL, and a segment of
    // one or two dots is resolved away as a step in the path.
    for (const char* text : { ".", ".." }) {
        SCOPED_TRACE(text);
        const auto answer = lookup(fp::ItemIdentifier(s(text)));
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), fp::errors::nonExistentItem(fp::ItemIdentifier(s(text))));
    }
    // Read once after both lookups, so a request from either of them would show.
    EXPECT_EQ(service.requestLog().receivedCount(), 0);
}

TEST_F(ItemLookup, CancellingARunningLookupAnswersOnce)
{
    // The delay of 1500 ms leaves time to cancel while the request is open. It applies to one
    // request only.
    service.faults().add("GET", s("/api/v1/items/{x}"), Fault::delayedAnswer(std::chrono::milliseconds(1500)).times(1));
    auto call = system.item(domain, fp::ItemIdentifier(report));
    // Cancelling earlier could hit a task that has sent nothing yet, which is another case than
    // the running lookup meant here.
    ASSERT_TRUE(processEventsUntil([&] { return service.requestLog().receivedCount() > 0; }));
    call.cancel();
    // Checked with no events processed since cancel(), so the cancellation has to answer by itself
    // and not wait for the delayed request.
    ASSERT_TRUE(call.isAnswered());
    ASSERT_FALSE(call.result().ok());
    EXPECT_EQ(call.result().error(), fp::errors::cocoaError(fp::errors::CocoaCode::UserCancelled));
    EXPECT_TRUE(lines(logging::Level::Info).contains(s("Cancel: ") + report));
    // The task's own end answers no more, but still leaves its item and logs
    // its timing line.
    ASSERT_TRUE(processEventsUntil([&] { return TessraItemCache::shared().item(report) != nullptr; }));
    ASSERT_TRUE(processEventsUntil([&] {
        return !lines(logging::Level::Info).filter(QRegularExpression(s("^🕐 "))).isEmpty();
    }));
    // Counted only after the cached item and the timing line show that the task has run to its
    // end; before that, a second answer could still have been on its way.
    EXPECT_EQ(call.answerCount(), 1);
}

// Calls volumeRole with an item that carries a role, one that carries none, or no item at all, and
// watches whether a request goes out.
class VolumeRoleLookup : public ItemLookup {
protected:
    void SetUp() override
    {
        ItemLookup::SetUp();
        service.requestLog().clear();
    }

    // The item's record as the service answers it.
    QJsonObject recordOf(const QString& id) { return service.directory().itemById(id)->toItemJson(project); }

    // An item as the system hands it back: what it keeps, and the user info
    // the extension reported.
    static fp::ItemPtr handedBack(const QString& id, const foundation::Dictionary& userInfo)
    {
        // Only the user info matters for the role. The name "kept" belongs to no item of the
        // service, and parent and type stay at their defaults.
        fp::ItemProperties properties;
        properties.identifier = fp::ItemIdentifier(id);
        properties.filename = s("kept");
        properties.userInfo = userInfo;
        return std::make_shared<fp::PlainItem>(properties);
    }

    // Runs the role query as a task and turns both ways it can end, a returned value or a thrown
    // TaskError, into one Result that a test can compare.
    foundation::Result<common::VolumeRole> roleOf(fp::ItemPtr carrier, const QString& identifier)
    {
        // The carrier and the identifier are captured by value, because the task may still be
        // running when the wait below gives up and this function returns.
        auto task = foundation::spawn([this, carrier, identifier] { return extension->volumeRole(carrier, identifier); });
        // wait() is reached only once the task has finished, so it does not hold up this thread
        // while the events are still needed.
        if (!processEventsUntil([&] { return task.isFinished(); })) {
            // A domain of its own keeps a timeout apart from the errors that the extension
            // reports.
            return foundation::Error(s("Test.NoAnswer"), 1);
        }
        try {
            return task.wait();
        } catch (const foundation::TaskError& error) {
            return error.error();
        }
    }
};

// The role the extension reported with an item comes back with it and is
// taken as it is, without a request; an item without one (stored before
// roles travelled) is asked of the service, never of the system.
TEST_F(VolumeRoleLookup, ACarriedRoleNeedsNoRequestAnItemWithoutOneIsAsked)
{
    // Takes the whole way a role travels: the service's JSON is parsed, decoded to an entry, made
    // into an item, and read back from that item's user info.
    const auto json = foundation::parseJson(QJsonDocument(recordOf(report)).toJson());
    const TessraItem reported(common::ZVWItem::decode(*json.value().asDictionary()).value().entry());
    ASSERT_TRUE(carriedVolumeRole(reported.userInfo()));
    EXPECT_EQ(*carriedVolumeRole(reported.userInfo()), common::VolumeRole::editor);
    // The carrier is report but the identifier is drafts. A request would therefore name drafts,
    // and the count of zero further down shows that none was sent.
    const auto carried = roleOf(handedBack(report, reported.userInfo()), drafts);
    ASSERT_TRUE(carried.ok()) << carried.error().description().toStdString();
    EXPECT_EQ(carried.value(), common::VolumeRole::editor);
    // Another role carried wins over the service's.
    const foundation::Dictionary viewer { { s("projectRole"), foundation::Value(s("viewer")) } };
    // The service has editor for this item, as the check before shows, so viewer can only come
    // from the dictionary.
    const auto other = roleOf(handedBack(report, viewer), drafts);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other.value(), common::VolumeRole::viewer);
    EXPECT_EQ(service.requestLog().receivedCount(), 0);

    // An unknown role text is treated like a missing one: both rows must end in a request and in
    // the service's editor, not in a failure.
    for (const foundation::Dictionary& none : { foundation::Dictionary {},
             foundation::Dictionary { { s("projectRole"), foundation::Value(s("no such role")) } } }) {
        service.requestLog().clear();
        const auto asked = roleOf(handedBack(report, none), drafts);
        ASSERT_TRUE(asked.ok()) << asked.error().description().toStdString();
        EXPECT_EQ(asked.value(), common::VolumeRole::editor);
        // The identifier passed in is asked for, not the carrier: the path ends in drafts although
        // the item handed back is report.
        EXPECT_EQ(requestedPaths(service), QStringList { s("/api/v1/items/") + drafts });
    }
}

// Nothing is assumed of a record the service answers without the role.
TEST_F(VolumeRoleLookup, ARecordWithoutARoleFails)
{
    QJsonObject record = recordOf(drafts);
    record.remove(s("my_role"));
    // The fault names the exact path, so only the record of drafts loses its role. The status
    // stays 200, which leaves the missing field as the only reason to fail.
    service.faults().add("GET", s("/api/v1/items/") + drafts, Fault::bodyAnswer(200, record));
    // With no carrier there is no user info to read, so the query has to go to the service.
    const auto failed = roleOf(nullptr, drafts);
    ASSERT_FALSE(failed.ok());
    // The domain shows that the failure comes from reading the entry; a timeout in roleOf would
    // carry Test.NoAnswer instead.
    EXPECT_EQ(failed.error().domain(), common::entryErrorDomain) << failed.error().description().toStdString();
}
