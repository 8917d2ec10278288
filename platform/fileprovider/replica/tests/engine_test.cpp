// Listing, the replica as read, restarts, removal and eviction.
#include "EngineFixture.h"
#include "../src/ListingState.h"

#include <tessra/fileprovider_replica/LocalNames.h>

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace tessra;
using namespace tessra::fileprovider;
using namespace tessra::fileprovider::enginetest;
using namespace std::chrono_literals;
using tessra::fileprovider::testing::ServiceExtension;

namespace {

TEST_F(Engine, TheFirstSyncListsTheRootAndLaterOnesFollowTheChangesFromTheStoredAnchor)
{
    sync();
    EXPECT_EQ(names(root), (std::vector<QString> { s("Docs"), s("top.txt") }));
    // The log was empty at the first listing, so the anchor stored is the count 0.
    EXPECT_EQ(engine->anchor()->data, QByteArray("0"));
    // Docs is listed on first use only, paged.
    EXPECT_TRUE(engine->children(ItemIdentifier(s("f1"))).empty());

    // Three events follow: two updates and a deletion. They move the anchor from "0" to "3", one
    // batch at a time.
    service->update(s("b"), root.text(), s("b.txt"), false, "bravo");
    service->update(s("c"), root.text(), s("c.txt"), false, "charlie");
    service->remove(s("top"));
    sync();
    // Three batches ("more coming" twice), each stored with its anchor.
    EXPECT_EQ(names(root), (std::vector<QString> { s("Docs"), s("b.txt"), s("c.txt") }));
    EXPECT_EQ(engine->anchor()->data, QByteArray("3"));

    // A restart keeps the replica and the anchor; nothing is listed again.
    const int pages = service->listingPages;
    reopen();
    EXPECT_EQ(engine->anchor()->data, QByteArray("3"));
    sync();
    // The stored anchor leads to the change log, which has nothing new; a listing of the root
    // would have raised the count.
    EXPECT_EQ(service->listingPages, pages);
    EXPECT_EQ(names(root).size(), 3u);
}

TEST_F(Engine, AFolderIsListedPageByPageOnFirstUseOnly)
{
    // With a.txt already in Docs this makes six children.
    for (int n = 0; n < 5; ++n)
        service->add(s("d%1").arg(n), s("f1"), s("d%1").arg(n), false);
    sync();
    // Taken after the sync, which listed the root with pages of its own.
    const int before = service->listingPages;
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(ItemIdentifier(s("f1")), h); }).ok());
    EXPECT_EQ(service->listingPages - before, 3); // six children, two a page
    EXPECT_EQ(names(ItemIdentifier(s("f1"))).size(), 6u);
    // The second call has to be answered from the replica: the page count stays where it was.
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(ItemIdentifier(s("f1")), h); }).ok());
    EXPECT_EQ(service->listingPages - before, 3);
    EXPECT_FALSE(wait<void>([&](Handler<void> h) { engine->listFolder(ItemIdentifier(s("nothing")), h); }).ok());
}

// Pages are asked for as the ones before arrive, while the store is still
// busy with an earlier one: each page once, none lost when several wait for
// the store and the next is asked for only as it takes them.
TEST_F(Engine, PagesAskedForWhileTheStoreIsBusyAreEachAskedOnceAndAllStored)
{
    constexpr int children = 40; // pages of one: more than wait for the store at most
    for (int n = 0; n < children; ++n)
        service->add(s("p%1").arg(n, 2, 10, QLatin1Char('0')), s("f1"), s("p%1").arg(n, 2, 10, QLatin1Char('0')), false);
    sync();
    service->pageSize = 1;
    const int before = service->listingPages;
    // The first row stored waits (under the engine's lock) until more pages
    // were answered after it than may wait for the store: the last of them
    // leaves the next to the store.
    const int ahead = int(ListingState::pagesWaitingAtMost) + 2;
    std::mutex mutex;
    std::condition_variable answered;
    int lastAnswered = 0;
    bool held = false;
    bool answeredAhead = false;
    service->afterPage = [&](int page) {
        std::lock_guard lock(mutex);
        lastAnswered = std::max(lastAnswered, page);
        answered.notify_all();
    };
    engine->setItemObserver([&](const std::optional<ReplicaItem>&, const std::optional<ReplicaItem>& after) {
        if (!after || after->parent != ItemIdentifier(s("f1")) || std::exchange(held, true))
            return;
        std::unique_lock lock(mutex);
        answeredAhead = answered.wait_for(lock, 20s, [&] { return lastAnswered - before >= ahead; });
    });
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(ItemIdentifier(s("f1")), h); }).ok());
    engine->setItemObserver({});
    service->afterPage = nullptr;
    EXPECT_TRUE(held);
    EXPECT_TRUE(answeredAhead) << "the pages after the first waited for its store";
    // Each page once (the folder's first child and the forty).
    EXPECT_EQ(service->listingPages - before, children + 1);
    EXPECT_EQ(names(ItemIdentifier(s("f1"))).size(), std::size_t(children + 1));
}

TEST_F(Engine, AListingThatFailsMidwayIsDoneAgainInFullOnNextUse)
{
    for (int n = 0; n < 5; ++n)
        service->add(s("d%1").arg(n), s("f1"), s("d%1").arg(n), false);
    sync();
    const ItemIdentifier folder(s("f1"));
    // Lets the first page through (a and d0) and fails the second.
    service->failingPage = service->listingPages + 2;
    EXPECT_FALSE(wait<void>([&](Handler<void> h) { engine->listFolder(folder, h); }).ok());
    // The folder must not count as listed, or the items of the missing pages would stay unseen.
    EXPECT_FALSE(engine->item(folder)->listed);

    // What the first page brought and the service then dropped does not stay.
    service->remove(s("a"));
    // Added without an event, and no sync runs before the next listing. Both this item and the
    // removal above can therefore reach the replica by the listing alone.
    service->add(s("late"), s("f1"), s("late"), false);
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(folder, h); }).ok());
    EXPECT_TRUE(engine->item(folder)->listed);
    EXPECT_EQ(names(folder), (std::vector<QString> { s("d0"), s("d1"), s("d2"), s("d3"), s("d4"), s("late") }));
}

TEST_F(Engine, ListedNamesStayUniqueInTheirFolderAndFollowTheService)
{
    // One name twice on the service (on two pages), a name Linux cannot hold.
    service->add(s("n1"), s("f1"), s("same.txt"), false);
    // Sits between the two equal names. In identifier order the pages are a and n1, n2 and n3,
    // then n4, so the clash crosses a page border.
    service->add(s("n2"), s("f1"), s("other.txt"), false);
    service->add(s("n3"), s("f1"), s("same.txt"), false);
    service->add(s("n4"), s("f1"), s("a/b"), false);
    // And a name thrice within one page, after a new name of the page.
    service->add(s("f2"), root.text(), s("Thrice"), true);
    service->add(s("t1"), s("f2"), s("first.txt"), false);
    service->add(s("t2"), s("f2"), s("thrice.txt"), false);
    service->add(s("t3"), s("f2"), s("thrice.txt"), false);
    service->add(s("t4"), s("f2"), s("thrice.txt"), false);
    sync();
    const ItemIdentifier folder(s("f1"));
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(folder, h); }).ok());
    const auto localName = [&](const char* identifier) { return engine->item(ItemIdentifier(s(identifier)))->localName; };
    // The expected name is worked out with the engine's own naming function, given the identifier
    // and the names taken, so the test does not fix its format.
    const QString second = localNameFor(s("same.txt"), s("n3"), std::set<QString> { s("same.txt") });
    EXPECT_EQ(localName("n1"), s("same.txt"));
    EXPECT_EQ(localName("n3"), second);
    EXPECT_TRUE(isValidLocalName(localName("n4")));
    EXPECT_NE(localName("n4"), s("a/b"));
    // Large enough to bring all of f2 in one page, so the clash has to be settled among items that
    // arrive together.
    service->pageSize = 10;
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(ItemIdentifier(s("f2")), h); }).ok());
    service->pageSize = 2;
    EXPECT_EQ(localName("t1"), s("first.txt"));
    EXPECT_EQ(localName("t2"), s("thrice.txt"));
    for (const char* later : { "t3", "t4" })
        EXPECT_EQ(localName(later), localNameFor(s("thrice.txt"), s(later), std::set<QString> { s("thrice.txt") })) << later;
    // Listed again with an item renamed among new ones (t0 before it, t5 after).
    service->add(s("t0"), s("f2"), s("zero.txt"), false);
    // The same identifier with a new name replaces the old entry; no event is logged, so the
    // relisting has to notice the rename.
    service->add(s("t1"), s("f2"), s("renamed-first.txt"), false);
    service->add(s("t5"), s("f2"), s("new.txt"), false);
    service->pageSize = 10;
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->relistFolder(ItemIdentifier(s("f2")), h); }).ok());
    service->pageSize = 2;
    EXPECT_EQ(localName("t0"), s("zero.txt"));
    EXPECT_EQ(localName("t1"), s("renamed-first.txt"));
    EXPECT_EQ(localName("t2"), s("thrice.txt"));
    EXPECT_EQ(localName("t5"), s("new.txt"));
    const std::vector<QString> thrice = names(ItemIdentifier(s("f2")));
    // Six items, t0 to t5, and as many different names: the relisting may not give a name twice.
    EXPECT_EQ(std::set<QString>(thrice.begin(), thrice.end()).size(), 6u);

    // An unsent local file keeps its name against one the service brings later.
    service->holdWrites();
    const auto local = engine->createItem(folder, s("mine.txt"), ReplicaKind::File);
    ASSERT_TRUE(local.ok());
    // The service brings the name that the local file already holds. The newcomer has to step
    // aside, as the local one may be in use under its name.
    service->add(s("n5"), s("f1"), s("mine.txt"), false);
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->relistFolder(folder, h); }).ok());
    EXPECT_EQ(engine->item(local.value())->localName, s("mine.txt"));
    EXPECT_EQ(localName("n5"), localNameFor(s("mine.txt"), s("n5"), std::set<QString> { s("mine.txt") }));

    // Listed again: a renamed item follows the service and frees its name,
    // which the item shown under another name until then takes back.
    service->add(s("n1"), s("f1"), s("renamed.txt"), false);
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->relistFolder(folder, h); }).ok());
    EXPECT_EQ(localName("n1"), s("renamed.txt"));
    // n3 was shown under another name because n1 held this one; with n1 renamed the reason is
    // gone.
    EXPECT_EQ(localName("n3"), s("same.txt"));
    std::vector<QString> shown = names(folder);
    EXPECT_EQ(std::set<QString>(shown.begin(), shown.end()).size(), shown.size());
    service->releaseWrites();
}

// A folder that had no children is filled from what its pages bring, but
// whatever else is written there between two of its pages counts: a name
// taken meanwhile, an item the service then no longer holds.
TEST_F(Engine, WhatIsWrittenInAFolderBetweenTwoPagesOfItsListingCounts)
{
    const ItemIdentifier folder(s("f5"));
    // The folder is there before the first sync, so the root's listing brings it in, still without
    // its children.
    service->add(folder.text(), root.text(), s("Filled"), true);
    for (int n = 0; n < 6; ++n)
        service->add(s("p%1").arg(n), folder.text(), s("p%1").arg(n), false);
    sync();
    std::optional<foundation::Result<ItemIdentifier>> local;
    std::atomic<bool> between { false };
    int second = 0;
    {
        std::lock_guard lock(service->mutex);
        // The second page of the listing to come, counted from the pages already answered.
        second = service->listingPages + 2;
    }
    service->holdWrites(); // the local file keeps its identifier
    // Runs on the page's own thread while the listing waits for that page, so the engine can be
    // used from here as a second user would. An early return leaves between false, which fails the
    // test below.
    service->beforePage = [&](int page) {
        if (page != second)
            return;
        // The first page (p0, p1) is in; then the second brings p2.
        if (!eventually([&] { return engine->item(ItemIdentifier(s("p1"))).has_value(); }))
            return;
        // Takes the name p2 just before the page that brings the service's p2.
        local = engine->createItem(folder, s("p2"), ReplicaKind::File);
        // An item comes in by the changes, and goes from the service before the listing ends.
        service->update(s("g0"), folder.text(), s("g0"), false);
        if (!wait<void>([&](Handler<void> h) { engine->synchronise(h); }).ok() || !engine->item(ItemIdentifier(s("g0"))))
            return;
        // Logged but not synced, so the end of the listing has to drop it. The listing itself
        // never showed it: "g0" sorts before "p1", where the next page goes on.
        service->remove(s("g0"));
        between = true;
    };
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(folder, h); }).ok());
    service->beforePage = nullptr;
    ASSERT_TRUE(between);
    ASSERT_TRUE(local && local->ok());
    EXPECT_EQ(engine->item(local->value())->localName, s("p2"));
    // The service's item gives way to the local file, which had the name first.
    EXPECT_EQ(engine->item(ItemIdentifier(s("p2")))->localName, localNameFor(s("p2"), s("p2"), std::set<QString> { s("p2") }));
    EXPECT_FALSE(engine->item(ItemIdentifier(s("g0"))));
    const std::vector<QString> shown = names(folder);
    // p0 to p5 from the service and the local p2; g0 is not among them.
    EXPECT_EQ(shown.size(), 7u);
    EXPECT_EQ(std::set<QString>(shown.begin(), shown.end()).size(), shown.size());
    service->releaseWrites();
}

// What a reader of the replica sees of an item.
QString described(const ReplicaItem& item)
{
    QStringList attributes;
    // Attribute values are written in hex, so arbitrary bytes stay readable when a comparison
    // fails.
    for (auto it = item.attributes.begin(); it != item.attributes.end(); ++it)
        attributes << it.key() + u'=' + QString::fromLatin1(it.value().toHex());
    // One line of text for an item, so two readings compare as strings and a difference shows up
    // in the failure message. An unset mode or time is written as -1.
    return QStringList { item.identifier.text(), item.parent.text(), item.filename, item.localName,
        QString::number(int(item.kind)), QString::number(item.size), QString::fromLatin1(item.version.contentVersion),
        QString::fromLatin1(item.version.metadataVersion), QString::number(item.capabilities.toInt()),
        QString::number(item.modified), item.symlinkTarget, item.contentFile, attributes.join(u','),
        QString::number(item.materialised), QString::number(item.dirty), QString::number(item.localOnly),
        QString::number(item.listed), QString::number(item.deleting), QString::number(item.localMode.value_or(-1)),
        QString::number(item.localModified.value_or(-1)), QString::fromLatin1(item.localModifiedVersion) }
        .join(u'|');
}

std::vector<QString> described(const std::vector<ReplicaItem>& items)
{
    std::vector<QString> result;
    for (const ReplicaItem& item : items)
        result.push_back(described(item));
    return result;
}

// A mount watches the replica; the first reading of a folder it just listed
// is then served from what the listing stored, and must be what the
// database gives.
TEST_F(Engine, TheFirstReadingOfAFolderJustListedIsWhatTheReplicaHolds)
{
    // Child folders listed ahead would change the rows between the two
    // readings (and drop the first): the readings are compared without them.
    foldersListedAhead = 0;
    reopen();
    engine->setItemObserver([](const std::optional<ReplicaItem>&, const std::optional<ReplicaItem>&) { });
    const ItemIdentifier folder(s("f1"));
    // Code point order: a name past the basic plane sorts after U+FFFD.
    const QStringList awkward { s("b"), s("A"), s("\u00e9"), s("\uFFFD"), s("\U0001F600"), s("a b"), s("Docs") };
    for (int n = 0; n < awkward.size(); ++n)
        service->add(s("n%1").arg(n), s("f1"), awkward[n], n % 2 == 0, "x");
    // These come in their names' order.
    for (const char* name : { "f3", "f4" }) {
        service->add(s(name), root.text(), s(name), true);
        for (int n = 0; n < 4; ++n)
            service->add(s(name) + s("t%1").arg(n), s(name), s("t%1").arg(n), false, "x");
    }
    sync();
    for (const ItemIdentifier& listed : { folder, ItemIdentifier(s("f3")) }) {
        ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(listed, h); }).ok());
        const auto first = described(engine->children(listed));
        EXPECT_EQ(first, described(engine->children(listed))); // the second from the database
    }
    EXPECT_EQ(names(folder), (std::vector<QString> { s("A"), s("Docs"), s("a b"), s("a.txt"), s("b"), s("\u00e9"),
                                 s("\uFFFD"), s("\U0001F600") }));
    EXPECT_EQ(names(ItemIdentifier(s("f3"))), (std::vector<QString> { s("t0"), s("t1"), s("t2"), s("t3") }));

    // What changes between the listing and the reading shows.
    const ItemIdentifier third(s("f4"));
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(third, h); }).ok());
    ASSERT_TRUE(engine->removeItem(ItemIdentifier(s("f4t0"))).ok());
    ASSERT_TRUE(engine->moveItem(ItemIdentifier(s("f4t1")), root, s("moved")).ok());
    service->update(s("f4t2"), s("f4"), s("t2 renamed"), false, "x");
    sync();
    const auto changed = described(engine->children(third));
    EXPECT_EQ(changed, described(engine->children(third)));
    EXPECT_EQ(names(third), (std::vector<QString> { s("t2 renamed"), s("t3") }));

    // A folder whose listing failed midway is read from the database.
    const ItemIdentifier other(s("f2"));
    service->update(s("f2"), root.text(), s("Other"), true);
    for (int n = 0; n < 5; ++n)
        service->add(s("o%1").arg(n), s("f2"), s("o%1").arg(n), false);
    sync();
    service->failingPage = service->listingPages + 2;
    EXPECT_FALSE(wait<void>([&](Handler<void> h) { engine->listFolder(other, h); }).ok());
    EXPECT_EQ(names(other), (std::vector<QString> { s("o0"), s("o1") }));
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(other, h); }).ok());
    EXPECT_EQ(names(other), (std::vector<QString> { s("o0"), s("o1"), s("o2"), s("o3"), s("o4") }));
}

TEST_F(Engine, ARestartKeepsDirtyFilesAndSendsWhatAnEarlierRunLeftUnsent)
{
    sync();
    materialise(s("top"));
    service->answerNext({ ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} });
    edit(s("top"), "unsent");
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == 1 && engine->isIdle(); }));
    // A file written but never closed (the program died) is sent too, with
    // the size and time of its copy: so is one whose close was not committed.
    const auto created = engine->createItem(root, s("open.txt"), ReplicaKind::File);
    // Opened through the engine but without the closing call, which leaves the file as a program
    // that died would.
    const QString written = engine->openForWriting(created.value()).value();
    writeAll(written, "half");
    // 1,600,000,000.25 seconds, for the access time and the modification time. The fraction shows
    // whether parts of a second are kept.
    const timespec times[2] = { { 1'600'000'000, 250'000'000 }, { 1'600'000'000, 250'000'000 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(written).constData(), times, 0), 0);

    reopen();
    const auto recovered = engine->item(created.value());
    ASSERT_TRUE(recovered);
    // The four bytes of "half", read from the copy itself, as no close reported them.
    EXPECT_EQ(recovered->size, 4);
    // The time in nanoseconds: the seconds times 1,000,000,000 plus the quarter second as
    // 250,000,000.
    EXPECT_EQ(recovered->localModified, std::int64_t(1'600'000'000'250'000'000));
    EXPECT_EQ(readAll(engine->contentPath(*engine->item(ItemIdentifier(s("top"))))), QByteArray("unsent"));
    sync();
    idle();
    const auto sent = service->sentChanges();
    // The failed attempt before the restart and one call for each of the two files after it.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].contents, QByteArray("unsent"));
    EXPECT_EQ(sent[2].kind, s("create"));
    EXPECT_EQ(sent[2].contents, QByteArray("half"));
    // The same time in milliseconds, so the 0.25 seconds are still there as 250.
    EXPECT_EQ(sent[2].modified, QDateTime::fromMSecsSinceEpoch(1'600'000'000'250, Qt::UTC));
}

// A mode or time set on bytes not yet sent is answered before its row is
// committed (the next commit takes it): the dirty copy keeps it meanwhile,
// and a start after a kill before that commit takes it from there, also
// where the copy kept an earlier name of its file. Bytes that moved to
// another item leave its mode behind.
TEST_F(Engine, ModesAndTimesOnUnsentBytesOutliveAKillBeforeTheirCommit)
{
    sync();
    materialise(s("top"));
    for (int n = 0; n < 5; ++n)
        service->answerNext({ ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} });
    const auto made = [&](const char* name) {
        const auto created = engine->createItem(root, s(name), ReplicaKind::File);
        EXPECT_TRUE(created.ok());
        edit(created.value().text(), name);
        return created.value();
    };
    const ItemIdentifier fresh = made("fresh.txt");
    const ItemIdentifier replaced = made("replaced.txt");
    const ItemIdentifier moved = made("moved.txt");
    // A copier's temporary given its name: its copy keeps the first one.
    const ItemIdentifier renamed = made("renamed.tmp");
    ASSERT_TRUE(engine->moveItem(renamed, root, s("renamed.txt")).ok());
    edit(s("top"), "edited");
    const ItemIdentifier top(s("top"));
    ASSERT_TRUE(engine->setMode(moved, 0700).ok());
    ASSERT_TRUE(engine->replaceItem(moved, replaced).ok());
    // The rows as a kill right after the closes would leave them.
    std::map<QString, ReplicaItem> committed;
    for (const ItemIdentifier& identifier : { fresh, top, replaced, renamed })
        committed[identifier.text()] = *engine->item(identifier);

    struct Case {
        ItemIdentifier identifier;
        int mode;
        std::int64_t time;
    };
    const std::vector<Case> cases { { fresh, 0750, 1'000'000'000'123'456'789 }, { top, 0444, 1'200'000'000'000'000'000 },
        { renamed, 0755, 1'300'000'000'000'000'001 } };
    for (const Case& c : cases) {
        ASSERT_TRUE(engine->setModificationTime(c.identifier, c.time).ok());
        ASSERT_TRUE(engine->setMode(c.identifier, c.mode).ok());
    }
    engine->shutdown();
    engine.reset();
    {
        auto store = ReplicaStore::open(scratch.filePath(s("domain/replica.db"))).value();
        for (const auto& [identifier, item] : committed)
            ASSERT_TRUE(store->putItem(item));
    }

    reopen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier.text().toStdString());
        const auto item = engine->item(c.identifier);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->localMode, c.mode);
        EXPECT_EQ(item->localModified, c.time);
        EXPECT_EQ(item->modified, c.time / 1'000'000);
    }
    EXPECT_EQ(engine->item(replaced)->localMode, committed[replaced.text()].localMode);
    sync();
    ASSERT_TRUE(settled());
    bool sentWithItsTime = false;
    for (const auto& sent : service->sentChanges())
        sentWithItsTime |= sent.filename == s("fresh.txt") && sent.modified == QDateTime::fromMSecsSinceEpoch(1'000'000'000'123, Qt::UTC);
    EXPECT_TRUE(sentWithItsTime);
}

// A new file's row is answered before its commit (the next one takes it):
// its copy names it and its folder, and a start after a kill before that
// commit makes the row again, with its bytes, mode and time, and sends it.
// A copy whose item has a row by another name, or whose name another item
// took meanwhile, never shows the file twice or hides the other.
TEST_F(Engine, NewFilesOutliveAKillBeforeTheirRowsAreCommitted)
{
    sync();
    const auto folder = engine->createItem(root, s("New"), ReplicaKind::Folder);
    ASSERT_TRUE(folder.ok());
    idle();
    // Answered and made clean before the kill; its dirty name is left behind below.
    const auto sent = engine->createItem(root, s("sent.txt"), ReplicaKind::File);
    ASSERT_TRUE(sent.ok());
    edit(sent.value().text(), "sent");
    ASSERT_TRUE(eventually([&] { return engine->isIdle() && engine->pendingChanges().empty(); }));
    std::optional<ReplicaItem> sentItem;
    for (const ReplicaItem& child : engine->children(root)) {
        if (child.localName == s("sent.txt"))
            sentItem = child;
    }
    ASSERT_TRUE(sentItem && !sentItem->dirty && sentItem->identifier != sent.value());
    ItemIdentifier newFolder;
    for (const ReplicaItem& child : engine->children(root)) {
        if (child.localName == s("New"))
            newFolder = child.identifier;
    }
    // The closes' changes wait, as they would had the kill come first.
    for (int n = 0; n < 3; ++n)
        service->answerNext({ ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} });

    struct Case {
        const char* name;
        bool inFolder;
        bool closed; // its close handed it over (else the writer was killed with it)
        std::optional<int> mode;
        std::int64_t time;
    };
    const std::vector<Case> cases { { "open.txt", false, false, std::nullopt, 1'000'000'000'123'456'789 },
        { "closed.sh", true, true, 0750, 1'100'000'000'000'000'000 }, { "taken.txt", false, true, 0600, 1'200'000'000'000'000'000 } };
    std::vector<ItemIdentifier> made;
    for (const Case& c : cases) {
        auto created = engine->createFileForWriting(c.inFolder ? newFolder : root, s(c.name));
        ASSERT_TRUE(created.ok());
        ASSERT_EQ(::write(created.value().fd, c.name, std::strlen(c.name)), ssize_t(std::strlen(c.name)));
        ::close(created.value().fd);
        const ItemIdentifier identifier = created.value().item.identifier;
        if (c.closed) {
            ASSERT_TRUE(engine->closeWritten(identifier, false).ok());
        }
        if (c.mode) {
            ASSERT_TRUE(engine->setMode(identifier, *c.mode).ok());
        }
        ASSERT_TRUE(engine->setModificationTime(identifier, c.time).ok());
        made.push_back(identifier);
    }
    const ReplicaItem sentNow = *engine->item(sentItem->identifier);
    const QString sentCopy = engine->contentPath(sentNow);
    // Taken by the service, its clean copy keeps no creation mark.
    char value[256];
    EXPECT_LT(::getxattr(QFile::encodeName(sentCopy).constData(), "user.tessra.created", value, sizeof value), 0);
    engine->shutdown();
    engine.reset();
    {
        // What a kill before the next commit leaves: no row, no change; and
        // the service's file under one of their names.
        auto store = ReplicaStore::open(scratch.filePath(s("domain/replica.db"))).value();
        for (const ItemIdentifier& identifier : made) {
            for (const PendingChange& change : store->changesFor(identifier))
                ASSERT_TRUE(store->removeChange(change.id));
            ASSERT_TRUE(store->removeItem(identifier));
        }
        ReplicaItem other;
        other.identifier = ItemIdentifier(s("theirs"));
        other.parent = root;
        other.filename = other.localName = s("taken.txt");
        other.kind = ReplicaKind::File;
        other.contentFile = s("theirs");
        ASSERT_TRUE(store->putItem(other));
        // The answered file's copy under its dirty name, as a kill between
        // its clean commit and that name's removal leaves it.
        const QString dirtyName = scratch.filePath(s("domain/dirty/%1/sent.txt").arg(sentNow.contentFile));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(dirtyName).path()));
        ASSERT_EQ(::link(QFile::encodeName(sentCopy).constData(), QFile::encodeName(dirtyName).constData()), 0);
        // Still marked as made here (its mark's removal failed, say): its row holds it all the same.
        const QByteArray mark = sent.value().text().toUtf8() + '\n' + root.text().toUtf8();
        ASSERT_EQ(::setxattr(QFile::encodeName(dirtyName).constData(), "user.tessra.created", mark.constData(), std::size_t(mark.size()), 0), 0);
    }
    service->add(s("theirs"), root.text(), s("taken.txt"), false, "theirs");

    reopen();
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        const auto item = engine->item(made[n]);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->parent, c.inFolder ? newFolder : root);
        EXPECT_EQ(item->filename, s(c.name));
        EXPECT_EQ(item->localMode, c.mode);
        EXPECT_EQ(item->localModified, c.time);
        EXPECT_EQ(readAll(engine->contentPath(*item)), QByteArray(c.name));
    }
    const auto taken = engine->item(made[2]);
    EXPECT_TRUE(taken->localName.startsWith(s("taken ~"))) << taken->localName.toStdString();
    EXPECT_EQ(engine->item(ItemIdentifier(s("theirs")))->localName, s("taken.txt"));
    const auto shown = names(root);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), s("sent.txt")), 1);
    EXPECT_EQ(shown.size(), 7u) << ::testing::PrintToString(shown);

    sync();
    ASSERT_TRUE(settled());
    std::map<QString, QByteArray> created;
    const auto sentNowAll = service->sentChanges();
    for (const auto& change : sentNowAll) {
        if (change.kind == s("create") && change.contents)
            created[change.filename] = *change.contents;
    }
    for (const Case& c : cases)
        EXPECT_EQ(created[s(c.name)], QByteArray(c.name)) << c.name;
    EXPECT_EQ(std::count_if(sentNowAll.begin(), sentNowAll.end(),
                  [](const auto& change) { return change.filename == s("sent.txt"); }),
        1);
}

TEST_F(Engine, BothRemovalModesDeleteCleanCopiesAndPreserveUnsentFiles)
{
    // Both modes are held to the same result. The second round reopens on the folder that the
    // first one removed, so it starts with a new replica.
    for (const DomainRemovalMode mode : { DomainRemovalMode::RemoveAll, DomainRemovalMode::PreserveDirtyUserData }) {
        SCOPED_TRACE(int(mode));
        reopen();
        sync();
        materialise(s("top"));
        ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(ItemIdentifier(s("f1")), h); }).ok());
        materialise(s("a"));
        // While disconnected even opening for writing is refused, so no edit can begin that could
        // not be sent.
        engine->disconnect(s("Terminate")); // nothing may be sent: the edit stays unsent
        ASSERT_FALSE(engine->openForWriting(ItemIdentifier(s("a"))).ok());
        engine->reconnect();
        // Scripted after the reconnection: the upload of the edit fails and the file is still
        // unsent when the data is removed.
        service->answerNext({ ServiceExtension::Answer::Fail,
            errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} });
        edit(s("a"), "unsent edit");
        ASSERT_TRUE(eventually([&] { return engine->isIdle(); }));

        const auto removed = engine->removeLocalData(mode);
        ASSERT_TRUE(removed.ok());
        ASSERT_TRUE(removed.value());
        // The unsent file is found under its folder's name, so what is preserved keeps its place
        // in the tree.
        EXPECT_EQ(readAll(*removed.value() + s("/Docs/a.txt")), QByteArray("unsent edit"));
        // A clean copy can be fetched again and is not preserved.
        EXPECT_FALSE(QFileInfo::exists(*removed.value() + s("/top.txt")));
        EXPECT_FALSE(QFileInfo::exists(scratch.filePath(s("domain"))));
        // The engine object is still there after the removal but has to refuse new work.
        EXPECT_FALSE(engine->createItem(root, s("late"), ReplicaKind::File).ok());
    }
}

TEST_F(Engine, ADisconnectedDomainRefusesChangesAndKeepsMaterialisedFilesReadable)
{
    sync();
    const QString path = materialise(s("top"));
    engine->disconnect(s("Exceeded error limit"));
    // The exact code matters, so that a caller can tell a disconnected domain from other refusals.
    EXPECT_EQ(engine->createItem(root, s("x"), ReplicaKind::Folder).error().code(),
        qint64(SyncEngine::ErrorCode::Disconnected));
    EXPECT_FALSE(engine->removeItem(ItemIdentifier(s("top"))).ok());
    // A file already here is answered with the same path and without the service.
    EXPECT_EQ(materialise(s("top")), path);
    EXPECT_EQ(readAll(path), QByteArray("top"));
    EXPECT_FALSE(wait<void>([&](Handler<void> h) { engine->synchronise(h); }).ok());
    // The reason given to disconnect() reaches the user once, under the domain's display name; the
    // refusals after it add no notices.
    EXPECT_EQ(noticesSeen(), (std::vector<QString> { s("Tessra: Exceeded error limit") }));
}

TEST_F(Engine, AServiceDeletionOfADirtyFileKeepsItsBytesAsANewItem)
{
    sync();
    materialise(s("top"));
    // Leaves the edit unsent. The clock does not move in this test, so the modification is not
    // tried again by itself.
    service->answerNext({ ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} });
    edit(s("top"), "keep me");
    ASSERT_TRUE(eventually([&] { return engine->isIdle(); }));
    // Logged as an event, so the next sync learns of the deletion while the local bytes are still
    // unsent.
    service->remove(s("top"));
    sync();
    idle();
    // The bytes went back to the service as a new file.
    const auto kept = engine->childNamed(root, s("top.txt"));
    ASSERT_TRUE(kept);
    // The old identifier is gone on the service, so the bytes come back under a new one, the first
    // it gives out.
    EXPECT_EQ(kept->identifier.text(), s("s1"));
    EXPECT_EQ(readAll(engine->contentPath(*kept)), QByteArray("keep me"));
    EXPECT_EQ(service->contents[s("s1")], QByteArray("keep me"));
    EXPECT_EQ(service->sentChanges().back().kind, s("create"));
}

TEST_F(Engine, ADamagedReplicaIsSetAsideAfterItsDirtyFilesArePreservedAndIsRebuilt)
{
    sync();
    materialise(s("top"));
    service->answerNext({ ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} });
    edit(s("top"), "precious");
    ASSERT_TRUE(eventually([&] { return engine->isIdle(); }));
    // Closed first, so that nothing writes to the database while its files are replaced.
    engine->shutdown();
    engine.reset();
    // The database and its two side files all go; a write-ahead log left behind would belong to a
    // database that is no longer there.
    for (const char* suffix : { "", "-wal", "-shm" })
        QFile::remove(scratch.filePath(s("domain/replica.db") + s(suffix)));
    // 4096 bytes that are no database, so opening meets a damaged file and not merely a missing
    // one.
    writeAll(scratch.filePath(s("domain/replica.db")), QByteArray(4096, 'x'));

    reopen();
    ASSERT_TRUE(engine->recoveredTo());
    // The file is found under its name although the database that listed it cannot be read.
    EXPECT_EQ(readAll(*engine->recoveredTo() + s("/top.txt")), QByteArray("precious"));
    // Without an anchor the next sync starts with a listing instead of following changes.
    EXPECT_FALSE(engine->anchor());
    sync();
    EXPECT_EQ(names(root), (std::vector<QString> { s("Docs"), s("top.txt") }));
}

// Clean copies past the limit go, least recently used first; a dirty file,
// an open one and the copy just asked for stay.
TEST_F(Engine, CleanCopiesPastTheLimitAreEvictedLeastRecentlyUsedFirst)
{
    // Room for two clean copies of five bytes each. Set before reopen(), because the engine takes
    // the limit when it opens.
    localCopiesLimit = 10;
    for (const char* name : { "b", "c", "d", "e" })
        service->add(s(name), s("f1"), s(name) + s(".txt"), false, "12345");
    reopen();
    sync();
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(ItemIdentifier(s("f1")), h); }).ok());
    // Asks the replica and not materialise(), which would fetch the file and count as a use.
    const auto local = [&](const char* identifier) { return engine->item(ItemIdentifier(s(identifier)))->materialised; };

    materialise(s("b"));
    materialise(s("c"));
    // Unsent (the service is away): never evicted, whatever its size.
    service->answerNext({ ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} });
    edit(s("d"), "dirty bytes, more than the limit");
    materialise(s("b"));                               // used again: c is now the oldest
    // The third clean copy makes 15 bytes, so one has to go, and c was used longest ago. That b
    // may stay shows that the unsent bytes of d do not count against the limit.
    materialise(s("e"));
    EXPECT_TRUE(local("b"));
    EXPECT_FALSE(local("c"));
    EXPECT_TRUE(local("e"));
    EXPECT_TRUE(engine->item(ItemIdentifier(s("d")))->dirty);

    engine->beginReading(ItemIdentifier(s("b"))); // open: kept though the oldest
    // Again 15 bytes with c. The oldest copy, b, is open, so the next in line goes, which is e.
    materialise(s("c"));
    EXPECT_TRUE(local("b"));
    EXPECT_FALSE(local("e"));
    EXPECT_TRUE(local("c"));
    // Once closed, b is an ordinary clean copy again and the first to go when e returns.
    engine->endReading(ItemIdentifier(s("b")));
    materialise(s("e"));
    EXPECT_FALSE(local("b"));
    EXPECT_EQ(readAll(materialise(s("b"))), "12345"); // fetched again when asked for
}

} // namespace
