/*
 * Checks how the in-process system drives an extension: single item calls, paged listings, change
 * syncs, searches and thumbnails. Scripted enumerators and handlers play the extension, some of
 * them breaking the rules on purpose, and the system must record the answers, log violations and
 * keep its replica consistent. Much of the scripted work runs on the global queue, so tests wait
 * for the answer they need before they read results, and they lock the violations list where they
 * inspect it.
 */
#include <tessra/testing/ScriptedExtension.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace tessra::fileprovider;
using namespace tessra::fileprovider::testing;
using tessra::foundation::Error;
using tessra::foundation::globalQueue;
using tessra::foundation::Progress;

namespace {

const QString domainId = QStringLiteral("tessra.example.com");

bool contains(const std::vector<QString>& lines, const QString& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Hands out the children 0..total-1 of its container page by page: a page
// is the offset of its first child as 8 little-endian bytes.
class PagedEnumerator final : public Enumerator {
public:
    // With endless set, each page names a following one, even past the last child; otherwise the
    // enumeration stops once total is covered.
    PagedEnumerator(int total, int defaultPageSize, bool endless = false)
        : total_(total)
        , defaultPageSize_(defaultPageSize)
        , endless_(endless)
    {
    }

    void invalidate() override { }
    void enumerateItems(std::shared_ptr<EnumerationObserver> observer, const Page& page) override
    {
        // The work reads the members when it runs, so the enumerator has to stay alive until the
        // posted block is done.
        globalQueue().post([=, this] {
            std::int64_t offset = 0;
            // A start page carries no offset, so its bytes must not be read as one; offset then
            // stays 0.
            if (!page.isInitial())
                std::memcpy(&offset, page.data.constData(), std::min<qsizetype>(8, page.data.size()));
            // The size suggested by the observer wins over the enumerator's own default.
            const auto size = observer->suggestedPageSize().value_or(defaultPageSize_);
            std::vector<ItemPtr> items;
            // With 150 children and size 100, the first page gives 0 to 99 and the second 100 to
            // 149. Past the end, or with no children, the loop adds nothing and an empty batch is
            // reported.
            for (auto i = offset; i < std::min<std::int64_t>(offset + size, total_); ++i)
                items.push_back(file(QString::number(i), QStringLiteral("P"), QStringLiteral("f%1").arg(i)));
            observer->didEnumerateItems(std::move(items));
            // The strict comparison avoids a needless empty page: 200 children by 200 give 200 <
            // 200, which is false, so the first page is also the last.
            if (endless_ || offset + size < total_)
                observer->finishEnumeratingUpToPage(Page { int64Bytes(offset + size) });
            else
                observer->finishEnumeratingUpToPage(std::nullopt);
        });
    }
    void enumerateChanges(std::shared_ptr<ChangeObserver> observer, const SyncAnchor&) override
    {
        observer->finishEnumeratingWithError(errors::cocoaError(errors::CocoaCode::FeatureUnsupported));
    }
    // Having no anchor goes with refusing change enumeration above: this enumerator supports
    // listing alone.
    void currentSyncAnchor(std::function<void(std::optional<SyncAnchor>)> completion) override { completion(std::nullopt); }

private:
    int total_;
    int defaultPageSize_;
    bool endless_;
};

// An enumerator that calls its observer in a scripted, possibly wrong, way.
class ScriptedEnumerator final : public Enumerator {
public:
    // A test must set the callbacks its calls will reach, as calling an empty std::function
    // throws.
    std::function<void(std::shared_ptr<EnumerationObserver>, const Page&)> onItems;
    std::function<void(std::shared_ptr<ChangeObserver>, const SyncAnchor&)> onChanges;
    std::function<void(std::function<void(std::optional<SyncAnchor>)>)> onAnchor;

    void invalidate() override { }
    // Runs the script directly on the calling thread, unlike enumerateChanges, which posts it to
    // the global queue.
    void enumerateItems(std::shared_ptr<EnumerationObserver> observer, const Page& page) override { onItems(observer, page); }
    void enumerateChanges(std::shared_ptr<ChangeObserver> observer, const SyncAnchor& anchor) override
    {
        globalQueue().post([this, observer, anchor] { onChanges(observer, anchor); });
    }
    void currentSyncAnchor(std::function<void(std::optional<SyncAnchor>)> completion) override { onAnchor(completion); }
};

class SystemTest : public ::testing::Test, public SystemFixture {
protected:
    // If adding the domain fails, the fatal check keeps the test body from running against a
    // missing domain.
    void SetUp() override { ASSERT_TRUE(add(domainId).ok()); }
};

TEST_F(SystemTest, AnAnswerIsRecordedOnceAndASecondOneIsAViolation)
{
    struct Case {
        const char* name;
        int answers;
    };
    // Runs the same call with one and with two answers; the expected number of violations is the
    // number of answers minus one.
    for (const Case c : { Case { "answered once", 1 }, Case { "answered twice", 2 } }) {
        SCOPED_TRACE(c.name);
        // The list belongs to the fixture and outlives an iteration, so it is emptied to let each
        // case count its own entries.
        violations.clear();
        extension->onItem = [answers = c.answers](const ItemIdentifier& identifier, Handler<ItemPtr> completion) {
            globalQueue().post([=] {
                // The second answer carries a different item, so that the filename check can tell
                // which of the two was kept.
                for (int i = 0; i < answers; ++i)
                    completion(i == 0 ? ItemPtr(file(identifier.text(), QStringLiteral("P"), QStringLiteral("Doc")))
                                      : ItemPtr(file(QStringLiteral("other"), QStringLiteral("P"), QStringLiteral("Other"))));
            });
            return Progress::create();
        };
        auto call = system.item(domainId, ItemIdentifier(QStringLiteral("5")));
        ASSERT_TRUE(call.waitForAnswer());
        ASSERT_TRUE(call.result().ok());
        EXPECT_EQ(call.result().value()->filename(), QStringLiteral("Doc")) << "the first answer counts";
        // The wait above ends with the first answer; the second may still be on its way, so the
        // violations are counted only after both have arrived.
        EXPECT_TRUE(tessra::testing::processEventsUntil([&] { return call.answerCount() == c.answers; }));
        std::lock_guard lock(violationsMutex);
        EXPECT_EQ(violations.size(), static_cast<std::size_t>(c.answers - 1));
        if (c.answers > 1) {
            EXPECT_EQ(violations.front(), QStringLiteral("item 5 answered more than once"));
        }
    }
    const auto lines = system.journal().lines();
    EXPECT_TRUE(contains(lines, QStringLiteral("item 5: called")));
    EXPECT_TRUE(contains(lines, QStringLiteral("item 5: answered ok")));
}

// Cancels while the extension is still held back, then lets it answer late. A guarded extension
// drops the late answer, an unguarded one sends it and causes a violation.
TEST_F(SystemTest, CancellingTheProgressGetsTheCancelledAnswerAndALateAnswerIsCaught)
{
    struct Case {
        const char* name;
        bool guarded; // the extension keeps its answer to one
        std::size_t violations;
    };
    for (const Case c : { Case { "guarded", true, 0 }, Case { "unguarded", false, 1 } }) {
        SCOPED_TRACE(c.name);
        violations.clear();
        // Both flags are shared with the posted block, which may still use them after this
        // iteration's own copies are gone.
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto ended = std::make_shared<std::atomic<bool>>(false);
        extension->onItem = [guarded = c.guarded, release, ended](const ItemIdentifier&, Handler<ItemPtr> completion) {
            auto progress = Progress::create();
            auto answered = std::make_shared<std::atomic<bool>>(false);
            auto answerOnce = [=](tessra::foundation::Result<ItemPtr> result) {
                // exchange returns the previous value, so only the first caller gets through when
                // guarded. Unguarded, the flag is not consulted and both the cancellation and the
                // late answer reach the completion.
                if (!guarded || !answered->exchange(true))
                    completion(std::move(result));
            };
            progress->setCancellationHandler([answerOnce] { answerOnce(errors::cocoaError(errors::CocoaCode::UserCancelled)); });
            // Spins until the test sets release, which guarantees that the cancellation answers
            // first. It keeps a queue thread busy meanwhile, so release must be set for the block
            // to end.
            globalQueue().post([=] {
                while (!release->load())
                    std::this_thread::yield();
                answerOnce(ItemPtr(file(QStringLiteral("5"), QStringLiteral("P"), QStringLiteral("Doc"))));
                *ended = true;
            });
            return progress;
        };
        auto call = system.item(domainId, ItemIdentifier(QStringLiteral("5")));
        call.cancel();
        ASSERT_TRUE(call.waitForAnswer());
        EXPECT_TRUE(errors::is(call.result().error(), errors::CocoaCode::UserCancelled));
        *release = true;
        // The block sets ended after its late answer, so counting before this point could miss the
        // violation.
        ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return ended->load(); }));
        std::lock_guard lock(violationsMutex);
        EXPECT_EQ(violations.size(), c.violations);
    }
}

TEST_F(SystemTest, CallsToAnUnknownDomainAnswerProviderNotFound)
{
    auto call = system.item(QStringLiteral("elsewhere.example.com"), ItemIdentifier(QStringLiteral("5")));
    // Checked without waiting: there is no extension to ask, so the answer has to be there when
    // the call returns.
    ASSERT_TRUE(call.isAnswered());
    EXPECT_TRUE(errors::is(call.result().error(), errors::FileProviderCode::ProviderNotFound));
    EXPECT_FALSE(system.enumerateItems(QStringLiteral("elsewhere.example.com"), ItemIdentifier::rootContainer()).error == std::nullopt);
}

TEST_F(SystemTest, ListingsFollowPagesToTheEnd)
{
    struct Case {
        const char* name;
        int total;
        std::optional<std::int64_t> suggested;
        // The start page is left out because it is the same in each case.
        std::vector<std::int64_t> laterPages; // offsets asked after the start page
    };
    // For 350 children by 200, the pages start at 0 and 200; 200 + 200 is past 350, so no third
    // one is asked. A full single page and an empty folder need no further page.
    const Case cases[] = {
        { "350 children by the default 200", 350, std::nullopt, { 200 } },
        { "150 children by 100", 150, 100, { 100 } },
        { "exactly one page", 200, std::nullopt, {} },
        { "empty folder", 0, std::nullopt, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies the total into the callback, which stays installed on the extension after this
        // iteration.
        extension->onEnumerator = [total = c.total](const ItemIdentifier&) -> tessra::foundation::Result<std::shared_ptr<Enumerator>> {
            return std::shared_ptr<Enumerator>(std::make_shared<PagedEnumerator>(total, 200));
        };
        const auto listing = system.enumerateItems(domainId, ItemIdentifier(QStringLiteral("P")), Page::initialSortedByDate(), c.suggested);
        ASSERT_FALSE(listing.error) << qPrintable(listing.error->description());
        EXPECT_EQ(listing.items.size(), static_cast<std::size_t>(c.total));
        // The start page must be passed on as given, so the one sorted by date is expected first,
        // followed by the offsets.
        std::vector<Page> expected { Page::initialSortedByDate() };
        for (auto offset : c.laterPages)
            expected.push_back(Page { int64Bytes(offset) });
        EXPECT_EQ(listing.pagesAsked, expected);
    }
    // The first three cases list item 149 but the last, empty one does not, so the check also
    // depends on a listing leaving alone the entries it does not name.
    EXPECT_NE(system.replicaItem(domainId, ItemIdentifier(QStringLiteral("149"))), nullptr) << "listed items reach the replica";
}

TEST_F(SystemTest, ListingsThatNeverEndOrFailStopWithAnError)
{
    extension->onEnumerator = [](const ItemIdentifier&) -> tessra::foundation::Result<std::shared_ptr<Enumerator>> {
        // Ten children, one per page: offsets 0 to 9 give an item each, and later pages are empty
        // yet still name a next one. Only a page limit in the system can end this.
        return std::shared_ptr<Enumerator>(std::make_shared<PagedEnumerator>(10, 1, true));
    };
    const auto endless = system.enumerateItems(domainId, ItemIdentifier(QStringLiteral("P")));
    ASSERT_TRUE(endless.error);
    EXPECT_EQ(endless.error->code(), static_cast<qint64>(InProcessSystem::ErrorCode::TooManyPages));
    EXPECT_EQ(endless.pagesAsked.size(), 50u);
    // Ten items had been reported by then, but a listing that fails must not return a partial
    // result.
    EXPECT_TRUE(endless.items.empty());

    auto failing = std::make_shared<ScriptedEnumerator>();
    // The first page succeeds and hands over item "a", so that the failure of the second one comes
    // when there is something to throw away.
    failing->onItems = [](std::shared_ptr<EnumerationObserver> observer, const Page& page) {
        if (page.isInitial()) {
            observer->didEnumerateItems({ file(QStringLiteral("a"), QStringLiteral("Q"), QStringLiteral("A")) });
            observer->finishEnumeratingUpToPage(Page { int64Bytes(1) });
        } else {
            observer->finishEnumeratingWithError(errors::fileProviderError(errors::FileProviderCode::ServerUnreachable));
        }
    };
    extension->onEnumerator = [failing](const ItemIdentifier&) -> tessra::foundation::Result<std::shared_ptr<Enumerator>> {
        return std::shared_ptr<Enumerator>(failing);
    };
    const auto failed = system.enumerateItems(domainId, ItemIdentifier(QStringLiteral("Q")));
    ASSERT_TRUE(failed.error);
    EXPECT_TRUE(errors::is(*failed.error, errors::FileProviderCode::ServerUnreachable));
    EXPECT_TRUE(failed.items.empty());
    // Shows that items reach the replica only once the whole listing has succeeded, not page by
    // page.
    EXPECT_EQ(system.replicaItem(domainId, ItemIdentifier(QStringLiteral("a"))), nullptr) << "a failed listing changes nothing";

    extension->onEnumerator = [](const ItemIdentifier&) -> tessra::foundation::Result<std::shared_ptr<Enumerator>> {
        return errors::fileProviderError(errors::FileProviderCode::NoSuchItem);
    };
    const auto refused = system.enumerateItems(domainId, ItemIdentifier::trashContainer());
    ASSERT_TRUE(refused.error);
    EXPECT_TRUE(errors::is(*refused.error, errors::FileProviderCode::NoSuchItem));
    // The extension refused to make an enumerator, so there was nothing to ask a page of.
    EXPECT_TRUE(refused.pagesAsked.empty());
}

TEST_F(SystemTest, ReportsAfterTheEndOfAPageAreViolations)
{
    auto broken = std::make_shared<ScriptedEnumerator>();
    // The first call ends the listing properly, and the two after it break the rules in different
    // ways: items after the end, then a second end.
    broken->onItems = [](std::shared_ptr<EnumerationObserver> observer, const Page&) {
        observer->finishEnumeratingUpToPage(std::nullopt);
        observer->didEnumerateItems({});
        observer->finishEnumeratingUpToPage(std::nullopt);
    };
    extension->onEnumerator = [broken](const ItemIdentifier&) -> tessra::foundation::Result<std::shared_ptr<Enumerator>> {
        return std::shared_ptr<Enumerator>(broken);
    };
    // The listing itself counts as successful, because its first end is valid; the later calls
    // show up only as violations, in the order they were made.
    EXPECT_FALSE(system.enumerateItems(domainId, ItemIdentifier(QStringLiteral("P"))).error);
    std::lock_guard lock(violationsMutex);
    EXPECT_EQ(violations, (std::vector<QString> { QStringLiteral("enumerateItems P reported after its end"),
                              QStringLiteral("enumerateItems P ended more than once") }));
}

// Follows the stored anchor through four syncs: none to A, A by way of B to C, C unchanged, and a
// failure that leaves it at C.
TEST_F(SystemTest, ChangesRunFromTheStoredAnchorAndMoveIt)
{
    auto changes = std::make_shared<ScriptedEnumerator>();
    changes->onAnchor = [](std::function<void(std::optional<SyncAnchor>)> completion) {
        globalQueue().post([completion] { completion(SyncAnchor { "A" }); });
    };
    // Atomic because the test thread sets it while the script reads it on the global queue; being
    // captured by reference, it must outlive the script's last run.
    std::atomic<bool> fail { false };
    changes->onChanges = [&fail](std::shared_ptr<ChangeObserver> observer, const SyncAnchor& anchor) {
        if (fail) {
            observer->finishEnumeratingWithError(errors::fileProviderError(errors::FileProviderCode::ServerUnreachable));
        } else if (anchor.data == "A") {
            observer->didDeleteItems({ ItemIdentifier(QStringLiteral("F")) });
            observer->didUpdateItems({ file(QStringLiteral("x"), QStringLiteral("P"), QStringLiteral("X")) });
            // The true flag says more changes are waiting, so the system asks again from B within
            // the same sync.
            observer->finishEnumeratingChanges(SyncAnchor { "B" }, true);
        } else if (anchor.data == "B") {
            observer->didUpdateItems({ file(QStringLiteral("y"), QStringLiteral("P"), QStringLiteral("Y")) });
            observer->finishEnumeratingChanges(SyncAnchor { "C" }, false);
        } else {
            // Nothing new: the anchor handed in comes back.
            observer->finishEnumeratingChanges(anchor, false);
        }
    };
    extension->onEnumerator = [changes](const ItemIdentifier&) -> tessra::foundation::Result<std::shared_ptr<Enumerator>> {
        return std::shared_ptr<Enumerator>(changes);
    };
    // G lies inside F and the script reports just F as deleted, so G can disappear only if the
    // system removes the contents itself.
    system.putInReplica(domainId, folder(QStringLiteral("F"), QStringLiteral("P"), QStringLiteral("Gone")));
    system.putInReplica(domainId, file(QStringLiteral("G"), QStringLiteral("F"), QStringLiteral("Inside")));

    const auto first = system.syncChanges(domainId);
    EXPECT_FALSE(first.error);
    EXPECT_EQ(first.anchor, (SyncAnchor { "A" }));
    // With no anchor stored yet, the first sync just takes the current one and reports no changes,
    // although A has some waiting.
    EXPECT_TRUE(first.updated.empty() && first.deleted.empty());

    const auto second = system.syncChanges(domainId);
    ASSERT_FALSE(second.error);
    // One update, x, comes from the round at A and the other, y, from the round at B.
    EXPECT_EQ(second.updated.size(), 2u) << "both rounds of a \"more coming\" answer count";
    EXPECT_EQ(second.deleted, (std::vector<ItemIdentifier> { ItemIdentifier(QStringLiteral("F")) }));
    EXPECT_EQ(system.storedAnchor(domainId, ItemIdentifier::workingSet()), (SyncAnchor { "C" }));
    EXPECT_NE(system.replicaItem(domainId, ItemIdentifier(QStringLiteral("y"))), nullptr);
    EXPECT_EQ(system.replicaItem(domainId, ItemIdentifier(QStringLiteral("G"))), nullptr) << "deleting a folder takes its contents";

    const auto third = system.syncChanges(domainId);
    EXPECT_FALSE(third.error);
    EXPECT_TRUE(third.updated.empty());
    // The script hands back the anchor it was given, and the system must accept this as "nothing
    // new" instead of looping or failing.
    EXPECT_EQ(third.anchor, (SyncAnchor { "C" }));

    fail = true;
    const auto failed = system.syncChanges(domainId);
    ASSERT_TRUE(failed.error);
    // Keeping C lets a later sync start again from the same place without losing changes.
    EXPECT_EQ(system.storedAnchor(domainId, ItemIdentifier::workingSet()), (SyncAnchor { "C" })) << "a failure keeps the anchor";
}

class Hit final : public SearchResult {
public:
    explicit Hit(QString identifier)
        : identifier_(std::move(identifier))
    {
    }
    ItemIdentifier itemIdentifier() const override { return ItemIdentifier(identifier_); }
    QString filename() const override { return identifier_; }

private:
    QString identifier_;
};

// Answers searches with one hit per page for two pages, and thumbnails with
// the identifier's bytes, failing the identifier "bad".
class SearchingExtension final : public ScriptedExtension, public Searching, public Thumbnailing {
public:
    class Search final : public SearchEnumerator {
    public:
        void invalidate() override { }
        void enumerateSearchResults(std::shared_ptr<SearchObserver> observer, const Page& page) override
        {
            // Captures the observer and the page but not the enumerator, so the block does not
            // depend on the enumerator still being alive.
            globalQueue().post([observer, page] {
                const bool first = page.isInitial();
                observer->didEnumerateSearchResults({ std::make_shared<Hit>(first ? QStringLiteral("one") : QStringLiteral("two")) });
                // The start page yields "one" and names a next page; any other page yields "two"
                // and ends the search.
                observer->finishEnumeratingUpToPage(first ? std::optional<Page>(Page { "next" }) : std::nullopt);
            });
        }
    };
    std::shared_ptr<SearchEnumerator> searchEnumerator(const SearchRequest&) override { return std::make_shared<Search>(); }
    ProgressPtr fetchThumbnails(std::vector<ItemIdentifier> identifiers, ThumbnailSize, PerThumbnail perThumbnail,
        Handler<void> completion) override
    {
        // Reports per identifier first and completes last. A failed identifier is passed through
        // its own callback and does not stop the others or fail the whole call.
        globalQueue().post([=] {
            for (const auto& identifier : identifiers) {
                if (identifier.text() == QStringLiteral("bad"))
                    perThumbnail(identifier, std::nullopt, errors::urlError(errors::UrlCode::BadUrl));
                else
                    perThumbnail(identifier, identifier.text().toUtf8(), std::nullopt);
            }
            completion({});
        });
        return Progress::create();
    }
};

// Sets up the fixture by hand, because the extension factory has to be replaced before the domain
// is added.
TEST(SystemOptionalPartsTest, SearchesFollowPagesAndThumbnailsAnswerEachIdentifier)
{
    SystemFixture fixture;
    auto searching = std::make_shared<SearchingExtension>();
    fixture.system.setExtensionFactory([searching](const Domain&) { return searching; });
    ASSERT_TRUE(fixture.add(domainId).ok());

    const auto found = fixture.system.search(domainId, QStringLiteral("report"));
    ASSERT_FALSE(found.error);
    ASSERT_EQ(found.results.size(), 2u);
    EXPECT_EQ(found.results[1]->itemIdentifier().text(), QStringLiteral("two"));

    // Shared between the test and the call, which fills it one identifier at a time; it is read
    // only after the call has answered.
    auto answers = std::make_shared<std::vector<ThumbnailAnswer>>();
    auto thumbnails = fixture.system.fetchThumbnails(domainId,
        { ItemIdentifier(QStringLiteral("a")), ItemIdentifier(QStringLiteral("bad")) }, { 64, 64 }, answers);
    ASSERT_TRUE(thumbnails.waitForAnswer());
    // The overall answer is ok even though "bad" failed, since that error belongs to its own
    // entry.
    EXPECT_TRUE(thumbnails.result().ok());
    ASSERT_EQ(answers->size(), 2u);
    EXPECT_EQ(answers->at(0).data, QByteArray("a"));
    EXPECT_TRUE(answers->at(1).error && answers->at(1).error->domain() == errors::urlDomain);

    // Parts the extension does not offer answer "unsupported".
    auto action = fixture.system.performAction(domainId, QStringLiteral("some.action"), {});
    // No waiting here either: a part the extension does not implement is refused before the call
    // returns.
    ASSERT_TRUE(action.isAnswered());
    EXPECT_TRUE(errors::is(action.result().error(), errors::CocoaCode::FeatureUnsupported));
}

} // namespace
