/*
 * Checks how containers are listed: the root and the working set from the service once and then
 * from the shared volume store, and folders page by page from the service. The Enumeration fixture
 * runs whole listings through the in-process system on a worker, and ChildListing adds folders of
 * a chosen size. To see single pages and the requests made ahead of them, one test drives an
 * enumerator directly through a small observer. Both stores outlive a fixture, so they are emptied
 * before and after each test, and afterwards only when nothing is running any more.
 */
#include "../../tests/ExtensionFixture.h"

#include "tessra/file_provider/EntryPoint.h"
#include "tessra/file_provider/TessraItemCache.h"
#include "tessra/file_provider/TessraVolumeStore.h"
#include "tessra/file_provider/enumerator/ItemEnumerator.h"

#include <tessra/common/EntryError.h>
#include <tessra/common/ListingParameters.h>
#include <tessra/common/TessraError.h>
#include <tessra/common/WebConnection.h>
#include <tessra/fileprovider/Errors.h>

#include <QJsonDocument>
#include <QTimeZone>

#include <limits>

using namespace tessra;
using namespace tessra::file_provider;
using namespace tessra::file_provider::testing;
using tessra::testing::Fault;
using tessra::testing::processEventsUntil;

namespace {

// The store is shared by the whole process. Projects left in it would let the next root listing
// succeed without asking the service, and request counts would be wrong.
void emptyVolumeStore()
{
    for (const TessraItemPtr& item : TessraVolumeStore::shared().items()) {
        TessraVolumeStore::shared().remove(item->itemIdentifier());
    }
}

// Sorted, so that tests compare which items were listed and not in what order.
QStringList identifiers(const std::vector<fp::ItemPtr>& items)
{
    QStringList texts;
    for (const fp::ItemPtr& item : items) {
        texts.append(item->itemIdentifier().text());
    }
    texts.sort();
    return texts;
}

} // namespace

// The extension over the fake service with empty stores; listings run
// through the in-process system, which blocks its caller, so they run on a
// worker while this thread serves the fake.
class Enumeration : public ExtensionFixture {
public:
    void SetUp() override
    {
        ExtensionFixture::SetUp();
        signIn();
        // Emptied before the extension starts, so that it does not begin with another test's
        // projects.
        emptyVolumeStore();
        TessraItemCache::forDomain(host).removeAll();
        extension = std::dynamic_pointer_cast<Extension>(start());
        ASSERT_TRUE(extension);
        // Signing in and starting may have made requests; the counts in the tests begin here.
        service.requestLog().clear();
    }
    void TearDown() override
    {
        // An enumeration's task may still end (its last log line) after its
        // observer was told, and pages asked for ahead may be on their way:
        // both read the extension, which goes with the fixture.
        EXPECT_TRUE(processEventsUntil([] {
            return file_provider::runningEntryPointWorks() == 0 && !common::WebConnection::hasCallsOnTheirWay();
        }, 30s));
        // Emptied after the wait above and not before it, as work still running could fill the
        // stores again.
        emptyVolumeStore();
        TessraItemCache::forDomain(host).removeAll();
        ExtensionFixture::TearDown();
    }

    // Runs blocking work as a task while this thread processes events for the fake service. The
    // work is taken by value, so it does not depend on the caller's copy.
    template <class T> T onWorker(std::function<T()> work)
    {
        auto task = foundation::spawn([work]() -> foundation::Task<T> { co_return work(); });
        EXPECT_TRUE(processEventsUntil([&] { return task.isFinished(); }, 60s));
        return task.wait();
    }

    // Lists a container from its initial page to its end. Without pageSize the enumerator gets no
    // suggestion and picks its own page size.
    fp::Listing list(const fp::ItemIdentifier& container, std::optional<std::int64_t> pageSize = std::nullopt)
    {
        return onWorker<fp::Listing>([this, container, pageSize] {
            return system.enumerateItems(domain, container, fp::Page::initialSortedByName(), pageSize);
        });
    }

    // Counts the requests logged since the log was last cleared, so clear it just before the step
    // to be measured.
    int requests(const QByteArray& method, const QString& path)
    {
        return static_cast<int>(service.requestLog().matching(method, path).size());
    }

    std::shared_ptr<Extension> extension;
};

// The trash is refused with a plain NoSuchItem error. The working set and the root both stand for
// identifier 0, and other containers keep their own identifier.
TEST_F(Enumeration, TheFactoryGivesNoEnumeratorForTheTrash)
{
    const auto trash = extension->enumerator(fp::ItemIdentifier::trashContainer(), {});
    ASSERT_FALSE(trash.ok());
    EXPECT_EQ(trash.error(), fp::errors::fileProviderError(fp::errors::FileProviderCode::NoSuchItem));
    EXPECT_TRUE(trash.error().userInfo().isEmpty());

    const std::vector<std::pair<fp::ItemIdentifier, QString>> cases {
        { fp::ItemIdentifier::workingSet(), s("0") },
        { fp::ItemIdentifier::rootContainer(), s("0") },
        { fp::ItemIdentifier(s("01")), s("01") },
        { fp::ItemIdentifier(drafts), drafts },
    };
    for (const auto& [container, expected] : cases) {
        const auto made = extension->enumerator(container, {});
        ASSERT_TRUE(made.ok());
        auto enumerator = std::dynamic_pointer_cast<ItemEnumerator>(made.value());
        ASSERT_TRUE(enumerator);
        EXPECT_EQ(enumerator->enumeratedItemIdentifier().id(), expected);
    }
    // The working set's enumerator passes the ItemEnumerator cast above and this narrower one too,
    // so it is a specialised ItemEnumerator.
    EXPECT_TRUE(std::dynamic_pointer_cast<WorkingSetEnumerator>(
        extension->enumerator(fp::ItemIdentifier::workingSet(), {}).value()));
}

TEST_F(Enumeration, TheRootAsksTheServiceOnceThenListsFromTheStore)
{
    tessra::testing::FakeVolume second;
    second.name = s("Budget");
    second.myRole = 3;
    const QString budget = service.directory().addProject(alice, second).itemId;
    // A planted entry that the service does not know. It can disappear only if the listing empties
    // the cache.
    TessraItemCache::forDomain(host).set(s("stale"),
        std::make_shared<const TessraItem>(common::Entry::file({ .identifier = s("stale"), .parentIdentifier = s("x"),
            .filename = s("stale"), .date = {}, .size = 1, .volumeRole = {}, .capabilities = {} })));

    const fp::Listing first = list(fp::ItemIdentifier::rootContainer());
    ASSERT_FALSE(first.error) << first.error->description().toStdString();
    // The root holds My Folder, under the identifier 01, next to the two projects.
    EXPECT_EQ(identifiers(first.items), sorted(QStringList { s("01"), budget, project.itemId }));
    EXPECT_EQ(requests("GET", s("/api/v1/users/me/volumes")), 1);
    EXPECT_EQ(requests("GET", s("/api/v1/users/me/my_folder")), 1);
    EXPECT_FALSE(TessraItemCache::forDomain(host).item(s("stale"))) << "the cache is emptied before the service is asked";
    EXPECT_TRUE(TessraItemCache::forDomain(host).item(s("01")));
    EXPECT_TRUE(TessraVolumeStore::shared().item(fp::ItemIdentifier(budget)));

    service.requestLog().clear();
    // The working set shows the same items as the root, and with the store filled neither listing
    // sends a request.
    for (const fp::ItemIdentifier& container : { fp::ItemIdentifier::rootContainer(), fp::ItemIdentifier::workingSet() }) {
        const fp::Listing again = list(container);
        ASSERT_FALSE(again.error);
        EXPECT_EQ(identifiers(again.items), identifiers(first.items));
    }
    EXPECT_EQ(service.requestLog().receivedCount(), 0);
}

// A listing that stored the projects and still waits for My Folder leaves a
// half-filled store; another listing meanwhile must not take it as whole.
TEST_F(Enumeration, AStoreStillWaitingForMyFolderIsNotListedAsWhole)
{
    const fp::Listing first = list(fp::ItemIdentifier::rootContainer());
    ASSERT_FALSE(first.error);
    // Taking 01 out of a full store recreates the moment when the projects are stored and My
    // Folder is not.
    TessraVolumeStore::shared().remove(fp::ItemIdentifier(s("01")));

    const fp::Listing meanwhile = list(fp::ItemIdentifier::rootContainer());
    ASSERT_FALSE(meanwhile.error);
    // My Folder is back in the result, so the listing saw that the store was incomplete and did
    // not settle for the projects.
    EXPECT_EQ(identifiers(meanwhile.items), identifiers(first.items));
}

TEST_F(Enumeration, AVisitorHasNoMyFolder)
{
    // Same user id, but with the visitor role; the role alone decides whether My Folder is asked
    // for.
    defaults->setCurrentUser(foundation::Dictionary(foundation::Dictionary::Storage {
        { s("id"), foundation::Value::integer(alice) }, { s("role"), foundation::Value(s("visitor")) } }));
    // Ends the running instance, so that the listing goes through one started after the role was
    // changed.
    system.invalidateExtension(domain);
    const fp::Listing listed = list(fp::ItemIdentifier::rootContainer());
    ASSERT_FALSE(listed.error);
    EXPECT_EQ(identifiers(listed.items), QStringList { project.itemId });
    // The request is not made at all, rather than made and its failure ignored.
    EXPECT_EQ(requests("GET", s("/api/v1/users/me/my_folder")), 0);
}

TEST_F(Enumeration, ARootFailureReachesTheObserverUnchanged)
{
    service.faults().add("GET", s("/api/v1/users/me/volumes"), Fault::errorAnswer(500, s("internal_error"), s("Broken.")));
    const fp::Listing failed = list(fp::ItemIdentifier::rootContainer());
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->domain(), common::tessraErrorDomain);
    EXPECT_TRUE(failed.items.empty());
    // A failed listing must leave the store empty: a partly filled one could be taken for the
    // root's content next time.
    EXPECT_TRUE(TessraVolumeStore::shared().isEmpty());
}

// Covers when a listing ends and how an offset is packed into a page. The arguments of nextPage
// are the offset, the page size and the total the service reported.
TEST(PageOffset, ReadsAndWritesEightLittleEndianBytes)
{
    // The end rule: 350 children at 200 a page are read at 0, 200 and 400.
    EXPECT_EQ(nextPage(0, 200, 350), pageAt(200));
    // The page at 200 already covers the last of the 350 children, yet 400 is still asked for and
    // comes back empty.
    EXPECT_EQ(nextPage(200, 200, 350), pageAt(400));
    EXPECT_EQ(nextPage(400, 200, 350), std::nullopt);
    // A total that fits the first page exactly ends the listing at once, with no empty page after
    // it.
    EXPECT_EQ(nextPage(0, 200, 200), std::nullopt);
    // A negative total from the service ends the listing and does not become an offset.
    EXPECT_EQ(nextPage(0, 200, -5), std::nullopt);
    // Adding 200 to this offset would overflow a signed 64-bit integer, which is undefined in C++;
    // the listing ends instead.
    EXPECT_EQ(nextPage(std::numeric_limits<std::int64_t>::max() - 10, 200, std::numeric_limits<std::int64_t>::max()),
        std::nullopt);

    // The system's two initial pages hold no offset of ours and both mean the start.
    EXPECT_EQ(pageOffset(fp::Page::initialSortedByDate()), 0);
    EXPECT_EQ(pageOffset(fp::Page::initialSortedByName()), 0);
    EXPECT_EQ(pageOffset(pageAt(400)), 400);
    // 400 is 0x190, so the lowest byte 90 comes first, then 01, then six zero bytes.
    EXPECT_EQ(pageAt(400).data, QByteArray::fromHex("9001000000000000"));
    // Data shorter than eight bytes is read as if filled up with zeros: 90 01 is again 400.
    EXPECT_EQ(pageOffset(fp::Page { QByteArray::fromHex("9001") }), 400);
    // Ten bytes: the first eight give 1, and the 99 at the end lies past them and is ignored.
    EXPECT_EQ(pageOffset(fp::Page { QByteArray::fromHex("01000000000000000099") }), 1);
    EXPECT_EQ(pageAt(0).data.size(), 8);
}

// Adds what folder listings need: a folder of known size in the service, the same folder in the
// system's replica, and the list requests it caused.
class ChildListing : public Enumeration {
public:
    // A folder of `count` files in the project.
    QString folderOf(int count)
    {
        const QString folder = service.directory().addChild(project.itemId, s("Many %1").arg(count), true);
        // Numbers are padded to five digits, so name order equals number order and the child at
        // offset 100 is f00100.
        for (int i = 0; i < count; ++i) {
            service.directory().addChild(folder, s("f%1").arg(i, 5, 10, QLatin1Char('0')), false, "x");
        }
        return folder;
    }

    // The system knows the folder under the project, as a listing left it.
    void placeInReplica(const QString& folder)
    {
        // The project goes in first, as the folder's parent. It has the editor role while the
        // folder has none, and the role test below relies on that difference.
        system.putInReplica(domain, std::make_shared<const TessraItem>(common::Entry::projectFolder(
            { .identifier = project.itemId, .parentIdentifier = common::Entry::rootIdentifier(), .filename = s("Plans"),
                .date = {}, .size = {}, .volumeRole = common::VolumeRole::editor, .capabilities = {} },
            common::VolumeRole::editor)));
        system.putInReplica(domain, std::make_shared<const TessraItem>(common::Entry::folder(
            { .identifier = folder, .parentIdentifier = project.itemId, .filename = s("folder"), .date = {}, .size = {},
                .volumeRole = {}, .capabilities = {} })));
    }

    // Gives each list request as offset/limit, for example 200/100, in the order the service
    // received them.
    QStringList listedOffsets(const QString& folder)
    {
        QStringList offsets;
        for (const auto& request : service.requestLog().matching("GET", s("/api/v1/folders/") + folder + s("/ls"))) {
            offsets.append(request.query.queryItemValue(s("offset")) + s("/") + request.query.queryItemValue(s("limit")));
        }
        return offsets;
    }
};

TEST_F(ChildListing, PagesEndByTheRule)
{
    // `suggested` is the page size the system proposes, `requested` the offset/limit pairs
    // expected at the service, and `pages` the number of pages the system asks the enumerator for.
    struct Case {
        int children;
        std::optional<std::int64_t> suggested;
        QStringList requested;
        int pages;
    };
    // A suggestion of 0 and no suggestion at all both lead to 200 a page. With 150 children at 100
    // a page, the pages bring 100, 50 and 0 items.
    const std::vector<Case> cases {
        { 150, 100, { s("0/100"), s("100/100"), s("200/100") }, 3 },
        { 200, 200, { s("0/200") }, 1 },
        { 350, 200, { s("0/200"), s("200/200"), s("400/200") }, 3 },
        { 250, 0, { s("0/200"), s("200/200"), s("400/200") }, 3 },
        { 10, std::nullopt, { s("0/200") }, 1 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.children);
        const QString folder = folderOf(test.children);
        placeInReplica(folder);
        // The request log and the log lines are cleared for each case, since all cases share one
        // fixture.
        service.requestLog().clear();
        logs.sink().clear();
        const fp::Listing listed = list(fp::ItemIdentifier(folder), test.suggested);
        ASSERT_FALSE(listed.error) << listed.error->description().toStdString();
        EXPECT_EQ(static_cast<int>(listed.items.size()), test.children);
        // Pages asked for ahead may reach the service in any order.
        EXPECT_EQ(sorted(listedOffsets(folder)), sorted(test.requested));
        ASSERT_EQ(static_cast<int>(listed.pagesAsked.size()), test.pages);
        // Starts at 1, because the first page is the system's own initial page; the later ones are
        // our eight-byte offsets.
        for (std::size_t i = 1; i < listed.pagesAsked.size(); ++i) {
            EXPECT_EQ(listed.pagesAsked[i].data.size(), 8);
        }
        // A missing suggestion is logged as 0.
        EXPECT_TRUE(lines(logging::Level::Debug).contains(s("suggestedPageSize: ") + QString::number(test.suggested.value_or(0))));
        EXPECT_EQ(listed.items.front()->parentItemIdentifier(), fp::ItemIdentifier(folder));
        EXPECT_TRUE(TessraItemCache::forDomain(host).item(listed.items.back()->itemIdentifier().text()));
    }
}

namespace {

// One page as an enumerator reports it, asked for from this thread.
struct TakenPage {
    // When neither next nor error is set, the page was the last one.
    std::vector<fp::ItemPtr> items;
    std::optional<fp::Page> next;
    std::optional<foundation::Error> error;
};

// Collects one page. The enumerator may call it from another thread, so `done` is atomic and set
// after the page is written; read page() only once `done` is true.
class PageObserver final : public fp::EnumerationObserver {
public:
    explicit PageObserver(std::int64_t size)
        : size_(size)
    {
    }
    void didEnumerateItems(std::vector<fp::ItemPtr> items) override { page_.items = std::move(items); }
    void finishEnumeratingUpToPage(std::optional<fp::Page> next) override
    {
        page_.next = std::move(next);
        done = true;
    }
    void finishEnumeratingWithError(const foundation::Error& error) override
    {
        page_.error = error;
        done = true;
    }
    std::optional<std::int64_t> suggestedPageSize() const override { return size_; }
    const TakenPage& page() const { return page_; }
    std::atomic<bool> done { false };

private:
    std::int64_t size_;
    TakenPage page_;
};

// Asks for one page and processes events until the observer has been told of its end or its error.
// The observer is shared, so the enumerator can hold it for as long as it needs.
TakenPage take(fp::Enumerator& enumerator, const fp::Page& page, std::int64_t size)
{
    auto observer = std::make_shared<PageObserver>(size);
    enumerator.enumerateItems(observer, page);
    EXPECT_TRUE(processEventsUntil([&] { return observer->done.load(); }, 30s));
    return observer->page();
}

} // namespace

// The pages after one are asked for as soon as its answer tells how many
// there are; the system then takes them without a request of its own.
TEST_F(ChildListing, LaterPagesAreOnTheirWayBeforeTheSystemAsksForThem)
{
    // 750 children at 100 a page mean offsets 0 to 700, the last with 50 items, and an empty page
    // at 800.
    const QString folder = folderOf(750);
    placeInReplica(folder);
    const auto made = extension->enumerator(fp::ItemIdentifier(folder), {});
    ASSERT_TRUE(made.ok());
    fp::Enumerator& enumerator = *made.value();
    service.requestLog().clear();
    const auto count = [this, &folder](const char* offset) {
        return static_cast<int>(listedOffsets(folder).count(s(offset)));
    };

    const TakenPage first = take(enumerator, fp::Page::initialSortedByName(), 100);
    ASSERT_FALSE(first.error);
    ASSERT_EQ(first.next, pageAt(100));
    // This wait also prepares the fault below: the four pages ahead must have reached the service
    // first, or one of them would get the error meant for offset 500.
    EXPECT_TRUE(processEventsUntil([&] { return listedOffsets(folder).size() == 1 + readAheadPages; }, 10s));
    EXPECT_EQ(sorted(listedOffsets(folder)), sorted({ s("0/100"), s("100/100"), s("200/100"), s("300/100"), s("400/100") }));

    // The page after the last one ahead goes out as one is taken; this one fails.
    service.faults().add("GET", s("/api/v1/folders/{x}/ls"), Fault::errorAnswer(500, s("broken"), s("Down.")).times(1));
    // Taking the page at 100 frees a place in the read-ahead, so offset 500 goes out and meets the
    // fault, while this page itself was answered earlier and is whole.
    const TakenPage second = take(enumerator, pageAt(100), 100);
    ASSERT_FALSE(second.error);
    ASSERT_EQ(second.items.size(), 100u);
    EXPECT_EQ(second.items.front()->filename(), s("f00100"));
    EXPECT_EQ(second.next, pageAt(200));
    // Still one request for this offset: the page was served from what had been asked for ahead.
    EXPECT_EQ(count("100/100"), 1);
    EXPECT_TRUE(processEventsUntil([&] { return count("500/100") == 1; }, 10s));
    // Taking these three lets offsets 600, 700 and 800 go out in turn, as the wait further down
    // expects.
    for (const char* offset : { "200/100", "300/100", "400/100" }) {
        const TakenPage page = take(enumerator, pageAt(QString::fromLatin1(offset).section(u'/', 0, 0).toLongLong()), 100);
        ASSERT_FALSE(page.error) << offset;
        EXPECT_EQ(page.items.size(), 100u);
    }
    // A failure of a page asked for ahead reaches the observer that takes it.
    const TakenPage failed = take(enumerator, pageAt(500), 100);
    ASSERT_TRUE(failed.error);
    EXPECT_TRUE(failed.items.empty());

    // Pages asked for side by side: either may reach the service first.
    EXPECT_TRUE(processEventsUntil([&] { return count("800/100") == 1 && count("600/100") == 1; }, 10s));
    // Invalidation drops what was asked for ahead: a page taken later is asked for again.
    enumerator.invalidate();
    const TakenPage again = take(enumerator, pageAt(600), 100);
    ASSERT_FALSE(again.error);
    EXPECT_EQ(again.items.size(), 100u);
    EXPECT_EQ(again.items.front()->filename(), s("f00600"));
    // Once ahead of time, dropped by the invalidation, and once more for the take above.
    EXPECT_EQ(count("600/100"), 2);
    // The rest, so that nothing is on its way when the test ends.
    EXPECT_EQ(take(enumerator, pageAt(700), 100).items.size(), 50u);
    const TakenPage last = take(enumerator, pageAt(800), 100);
    EXPECT_TRUE(last.items.empty());
    EXPECT_FALSE(last.next);
    // The same two requests as for 600: one before the invalidation and one after it.
    EXPECT_EQ(count("800/100"), 2);
}

// The folder's role comes back with it from the system (as the extension
// reported it with the folder); a folder kept without one asks its own record.
TEST_F(ChildListing, TheRoleComesWithTheFolderElseFromItsRecord)
{
    // placeInReplica keeps this folder without a role, so the first listing has to find the role
    // elsewhere.
    const QString folder = folderOf(3);
    placeInReplica(folder);
    service.requestLog().clear();
    fp::Listing listed = list(fp::ItemIdentifier(folder));
    ASSERT_FALSE(listed.error);
    EXPECT_EQ(requests("GET", s("/api/v1/items/") + folder), 1);
    // The role is not looked up through the parent, although the project in the replica has one.
    EXPECT_EQ(requests("GET", s("/api/v1/items/") + project.itemId), 0);
    // The role is not part of the general item interface, so the test needs the concrete type to
    // reach the entry.
    const auto* item = dynamic_cast<const TessraItem*>(listed.items.front().get());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->entry().volumeRole(), common::VolumeRole::editor);

    // Kept with the role it was listed with: no record is asked for.
    system.putInReplica(domain, std::make_shared<const TessraItem>(common::Entry::folder(
        { .identifier = folder, .parentIdentifier = project.itemId, .filename = s("folder"), .date = {}, .size = {},
            .volumeRole = common::VolumeRole::viewer, .capabilities = {} })));
    service.requestLog().clear();
    listed = list(fp::ItemIdentifier(folder));
    ASSERT_FALSE(listed.error);
    EXPECT_EQ(service.requestLog().matching("GET", s("/api/v1/items/{x}")).size(), 0);
    item = dynamic_cast<const TessraItem*>(listed.items.front().get());
    ASSERT_TRUE(item);
    // Viewer differs from the editor role the folder's record gave before, so this value can only
    // come from the folder in the replica.
    EXPECT_EQ(item->entry().volumeRole(), common::VolumeRole::viewer);
}

TEST_F(ChildListing, MyFolderListsUnderItsOwnName)
{
    service.directory().addChild(myFolder.itemId, s("mine.txt"), false, "m");
    // The root is listed first so that the system knows the item 01 before it is asked for its
    // children.
    const fp::Listing root = list(fp::ItemIdentifier::rootContainer());
    ASSERT_FALSE(root.error);
    const fp::Listing listed = list(fp::ItemIdentifier(s("01")));
    ASSERT_FALSE(listed.error) << listed.error->description().toStdString();
    ASSERT_EQ(listed.items.size(), 1u);
    EXPECT_EQ(listed.items.front()->filename(), s("mine.txt"));
    // The child was added under the service's own identifier for My Folder, but it is listed under
    // 01, so it joins the item the root shows.
    EXPECT_EQ(listed.items.front()->parentItemIdentifier(), fp::ItemIdentifier(s("01")));
    EXPECT_EQ(requests("GET", s("/api/v1/folders/01/ls")), 1);
}

TEST_F(ChildListing, AMalformedPageFailsAndCachesNothing)
{
    const QString folder = folderOf(2);
    placeInReplica(folder);
    // The answer has status 200 and a body that is no listing, so the failure has to come from
    // decoding and not from the status.
    service.faults().add("GET", s("/api/v1/folders/{x}/ls"), Fault::errorAnswer(200, s("odd"), s("Not a listing.")));
    const fp::Listing listed = list(fp::ItemIdentifier(folder));
    ASSERT_TRUE(listed.error);
    EXPECT_TRUE(listed.items.empty());
    // None of the folder's real children may be cached either, as no valid page ever named them.
    for (const tessra::testing::FakeItem* child : service.directory().children(folder)) {
        EXPECT_FALSE(TessraItemCache::forDomain(host).item(child->id));
    }
}

// A page holding more than was asked for is broken or hostile: the folder
// fails rather than take it whole, and nothing else is asked for.
TEST_F(ChildListing, APagePastItsLimitFailsTheFolder)
{
    const QString folder = folderOf(2);
    placeInReplica(folder);
    service.faults().add("GET", s("/api/v1/folders/{x}/ls"), Fault::hostileListing(5000, 100000));
    const fp::Listing listed = list(fp::ItemIdentifier(folder));
    ASSERT_TRUE(listed.error);
    // Looks for the text of the page size check, so that a failure for some other reason does not
    // pass this test.
    EXPECT_TRUE(listed.error->localizedDescription().contains(s("entries for a page of")))
        << listed.error->localizedDescription().toStdString();
    EXPECT_TRUE(listed.items.empty());
    EXPECT_FALSE(TessraItemCache::forDomain(host).item(s("hostile-1")));
    // The page is refused before later pages are asked for ahead, whatever total it claimed.
    EXPECT_EQ(requests("GET", s("/api/v1/folders/") + folder + s("/ls")), 1);
}

// Decodes listing pages directly, without a service or an extension, to show which odd answers are
// tolerated.
TEST(ListingRecords, AnUnreadableItemIsLeftOutOfItsPage)
{
    const auto parse = [](const char* json) {
        return *foundation::parseJson(QByteArray(json)).value().asDictionary();
    };
    // The second entry has no id. It is dropped on its own, and the page with its readable entry
    // remains valid.
    const auto page = common::WebService::LSParameter::decode(parse(
        R"({"total_count": 2, "entries": [{"id": "a", "name": "a", "type": "file", "size": 1, "updated_at": null, "my_permissions": {}},
            {"name": "b", "type": "file", "size": 1, "updated_at": null, "my_permissions": {}}]})"));
    ASSERT_TRUE(page.ok());
    ASSERT_EQ(page.value().items.size(), 1u);
    EXPECT_EQ(page.value().items.front().id, s("a"));
    EXPECT_EQ(page.value().entryCount, 2); // the page is still held to its size by both

    // Decoding keeps a negative total as it was sent; nextPage is what turns it into the end of
    // the listing.
    const auto negative = common::WebService::LSParameter::decode(parse(R"({"total_count": -5, "entries": []})"));
    ASSERT_TRUE(negative.ok());
    EXPECT_EQ(negative.value().totalCount, -5);
}
