/*
 * Runs ReplicaStore on real SQLite files in temporary directories, and localNameFor at the end.
 * The store tests write through transactions, single calls or batches, then read back through
 * item, children and changes, through an observer, or from a copy of the files as a crash would
 * leave them. Much of this guards what the store keeps in memory beside the database, such as
 * items read before, decoded attributes and the newest time below a folder, which must follow each
 * write and rollback. A store is declared after its directory, so that it closes before its files
 * are deleted.
 */
#include <tessra/fileprovider_replica/LocalNames.h>
#include <tessra/fileprovider_replica/ReplicaStore.h>
#include <tessra/foundation/Clock.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <tuple>

using namespace tessra::fileprovider;

namespace {

// A file in the root whose name is its identifier.
ReplicaItem itemNamed(const char* identifier)
{
    ReplicaItem item;
    item.identifier = ItemIdentifier(identifier);
    item.parent = ItemIdentifier::rootContainer();
    item.filename = item.localName = identifier;
    item.kind = ReplicaKind::File;
    return item;
}

// Renaming an identifier reaches beyond the item's own row: the child's parent and the waiting
// change must follow, or the child would hang under a folder that no longer exists and the change
// would name nothing.
TEST(ReplicaStore, ARolledBackTransactionLeavesNothingAndARenameCarriesChildrenAndChanges)
{
    QTemporaryDir scratch;
    auto store = ReplicaStore::open(scratch.filePath("r.db")).value();
    ReplicaItem folder;
    folder.identifier = ItemIdentifier("local-1");
    folder.parent = ItemIdentifier::rootContainer();
    folder.filename = folder.localName = "F";
    folder.kind = ReplicaKind::Folder;
    ReplicaItem child = folder;
    child.identifier = ItemIdentifier("c");
    child.parent = folder.identifier;
    child.kind = ReplicaKind::File;
    // Set so that the check after the rename shows the child's row came along with its state.
    child.dirty = true;

    // putItem succeeds first and the added false then fails the callback, so there is a written
    // row to roll back.
    EXPECT_FALSE(store->transaction([&] { return store->putItem(folder) && false; }).ok());
    EXPECT_FALSE(store->item(folder.identifier));

    ASSERT_TRUE(store->transaction([&] {
        // addChange returns the number of the new change, and 0 when it failed, hence the
        // comparison.
        return store->putItem(folder) && store->putItem(child)
            && store->addChange({ 0, folder.identifier, ChangeKind::Create, {} }) != 0;
    }).ok());
    ASSERT_TRUE(store->transaction([&] { return store->renameIdentifier(folder.identifier, ItemIdentifier("s9")); }).ok());
    EXPECT_TRUE(store->item(ItemIdentifier("s9")));
    EXPECT_EQ(store->children(ItemIdentifier("s9")).size(), 1u);
    EXPECT_TRUE(store->children(ItemIdentifier("s9")).front().dirty);
    EXPECT_EQ(store->changes().front().identifier.text(), "s9");
}

// A callback can see an inner transaction fail and still go on and commit, and an inner success
// lasts only if the outer one succeeds too.
TEST(ReplicaStore, ATransactionInsideAnotherRollsBackOnlyItsOwnWork)
{
    QTemporaryDir scratch;
    auto store = ReplicaStore::open(scratch.filePath("r.db")).value();
    bool innerFailed = false;
    ASSERT_TRUE(store->transaction([&] {
        // The failure is stored instead of returned. Returning it would fail the outer callback
        // and roll back the rest as well.
        innerFailed = !store->transaction([&] { return store->putItem(itemNamed("lost")) && false; }).ok();
        // One row goes in through a second inner transaction and one straight from the outer
        // callback, so both ways of writing are seen to survive the earlier rollback.
        return store->transaction([&] { return store->putItem(itemNamed("kept")); }).ok()
            && store->putItem(itemNamed("outer"));
    }).ok());
    EXPECT_TRUE(innerFailed);
    EXPECT_FALSE(store->item(ItemIdentifier("lost")));
    EXPECT_TRUE(store->item(ItemIdentifier("kept")));
    EXPECT_TRUE(store->item(ItemIdentifier("outer")));
    // An outer one that fails takes the inner ones with it.
    EXPECT_FALSE(store->transaction([&] {
        return store->transaction([&] { return store->putItem(itemNamed("inner")); }).ok() && false;
    }).ok());
    EXPECT_FALSE(store->item(ItemIdentifier("inner")));
}

// Items are read again without SQLite between two writes of them: what a
// rolled-back transaction read, or a rename of the parent's identifier
// changed, never comes back from those.
TEST(ReplicaStore, AnItemReadsBackAsTheDatabaseHoldsItAfterARollbackOrARename)
{
    QTemporaryDir scratch;
    auto store = ReplicaStore::open(scratch.filePath("r.db")).value();
    ReplicaItem folder = itemNamed("folder");
    folder.kind = ReplicaKind::Folder;
    ReplicaItem kept = itemNamed("kept");
    kept.parent = folder.identifier;
    kept.localMode = 0644;
    ASSERT_TRUE(store->putItem(folder) && store->putItem(kept));
    // The read after the update matters: it can leave the item with size 99 in memory while the
    // transaction is still open, and the rollback then has to discard that copy along with the
    // row.
    const auto changedThenRead = [&] {
        ReplicaItem changed = kept;
        changed.localMode = 0755;
        changed.size = 99;
        return store->updateItem(changed, kept) && store->item(kept.identifier)->size == 99;
    };
    const std::vector<std::pair<const char*, std::function<bool()>>> rolledBack {
        { "a transaction", [&] { return store->transaction([&] { return changedThenRead() && false; }).ok(); } },
        { "a transaction inside one that commits", [&] {
             return store->transaction([&] {
                 // The inner result is dropped so that the outer transaction commits. A store that
                 // discards its copies only when the outermost transaction rolls back would still
                 // answer 99 here.
                 store->transaction([&] { return changedThenRead() && false; });
                 return true;
             }).ok();
         } },
    };
    for (const auto& [name, run] : rolledBack) {
        // Reads the item before the run, so that an earlier copy is in memory when the transaction
        // starts.
        ASSERT_TRUE(store->item(kept.identifier)) << name;
        run();
        const auto read = store->item(kept.identifier);
        ASSERT_TRUE(read) << name;
        EXPECT_EQ(read->size, 0) << name;
        EXPECT_EQ(read->localMode, 0644) << name;
    }
    // Besides checking the old parent, this reads the child into memory. The rename below is asked
    // for the folder, so the child's copy goes stale without a write that names the child.
    ASSERT_EQ(store->item(kept.identifier)->parent, folder.identifier);
    ASSERT_TRUE(store->transaction([&] { return store->renameIdentifier(folder.identifier, ItemIdentifier("s1")); }).ok());
    EXPECT_EQ(store->item(kept.identifier)->parent.text(), "s1");
    EXPECT_FALSE(store->item(folder.identifier));
    // The item was just read, so a removal that cleared the row but not the copy in memory would
    // show in the next check.
    EXPECT_TRUE(store->removeItem(kept.identifier));
    EXPECT_FALSE(store->item(kept.identifier));
}

// The replica as a crash would leave it now: the database and its log
// copied (an uncommitted transaction is not in what is read back).
std::unique_ptr<ReplicaStore> crashImage(const QString& path, QTemporaryDir& into)
{
    // Counts over the whole run, so each image gets a name of its own. QFile::copy refuses to
    // overwrite, and a repeated name in one directory would fail.
    static int images = 0;
    const QString copy = into.filePath("crash-" + QString::number(++images) + ".db");
    // SQLite finds a log by the database's name plus -wal, so the copy's log must follow the
    // copy's name. Without it, the image would lack commits that are still in the log alone.
    for (const char* suffix : { "", "-wal" }) {
        // A missing log is passed over, while a copy that fails gives null, which the callers
        // assert against before they read.
        if (QFileInfo::exists(path + suffix) && !QFile::copy(path + suffix, copy + suffix))
            return nullptr;
    }
    auto opened = ReplicaStore::open(copy);
    return opened.ok() ? std::move(opened).value() : nullptr;
}

// Work committed with Commit::Later is visible through its own store at once but absent from a
// crash image until something commits it. Each entry of the table is one such trigger, run against
// a fresh store with one item waiting.
TEST(ReplicaStore, WorkLeftForLaterIsSeenAtOnceAndCommittedByWhateverWritesNext)
{
    using Store = ReplicaStore;
    const std::vector<std::pair<const char*, std::function<void(Store&)>>> commits {
        { "a transaction", [&](Store& store) { EXPECT_TRUE(store.transaction([&] { return store.putItem(itemNamed("own")); }).ok()); } },
        { "a transaction that fails", [&](Store& store) {
             // The waiting item was there before this transaction began, so undoing this one must
             // take back its own row and still commit the earlier work.
             EXPECT_FALSE(store.transaction([&] { return store.putItem(itemNamed("lost")) && false; }).ok());
         } },
        { "a write of its own", [&](Store& store) { EXPECT_NE(store.addChange({ 0, ItemIdentifier("own"), ChangeKind::Create, {} }), 0); } },
        { "commitWaiting", [&](Store& store) { EXPECT_TRUE(store.commitWaiting()); } },
        { "another left for later, then one that commits", [&](Store& store) {
             EXPECT_TRUE(store.transaction([&] { return store.putItem(itemNamed("own")); }, Store::Commit::Later).ok());
             // Removing an identifier that has no row still succeeds, so this transaction changes
             // nothing itself and yet commits the two left waiting.
             EXPECT_TRUE(store.transaction([&] { return store.removeItem(ItemIdentifier("nothing")); }).ok());
         } },
    };
    for (const auto& [name, commit] : commits) {
        SCOPED_TRACE(name);
        QTemporaryDir scratch;
        const QString path = scratch.filePath("r.db");
        {
            auto store = ReplicaStore::open(path).value();
            ASSERT_TRUE(store->transaction([&] { return store->putItem(itemNamed("late")); }, Store::Commit::Later).ok());
            EXPECT_TRUE(store->hasWaiting());
            EXPECT_TRUE(store->item(ItemIdentifier("late")));
            // Reads leave it waiting.
            EXPECT_TRUE(store->changes().empty());
            // Taken while the item still waits. Its absence here proves that the later image holds
            // it because of the commit, not because it was written from the start.
            auto before = crashImage(path, scratch);
            ASSERT_TRUE(before);
            EXPECT_FALSE(before->item(ItemIdentifier("late")));

            commit(*store);
            EXPECT_FALSE(store->hasWaiting());
            // The waiting work was committed and not dropped, so there is no loss to report.
            EXPECT_FALSE(store->takeLostWaiting());
            auto after = crashImage(path, scratch);
            ASSERT_TRUE(after);
            EXPECT_TRUE(after->item(ItemIdentifier("late")));
            EXPECT_FALSE(after->item(ItemIdentifier("lost")));
            // The live store is asked as well as the image, since a row undone in the database
            // could still be answered from memory.
            EXPECT_FALSE(store->item(ItemIdentifier("lost")));
        }
    }
    // Closing the store commits it too.
    QTemporaryDir scratch;
    const QString path = scratch.filePath("r.db");
    {
        auto store = ReplicaStore::open(path).value();
        ASSERT_TRUE(store->transaction([&] { return store->putItem(itemNamed("late")); }, Store::Commit::Later).ok());
    }
    EXPECT_TRUE(ReplicaStore::open(path).value()->item(ItemIdentifier("late")));
}

// updateItem gets the new item and the row it replaces, so the steps vary which columns differ,
// down to none. Changes add up in item from step to step, and their order matters: taking back the
// mode and time means something only because earlier steps set them.
TEST(ReplicaStore, AnItemUpdatedFromItsRowReadsBackAsStoredWhicheverColumnsChanged)
{
    QTemporaryDir scratch;
    auto store = ReplicaStore::open(scratch.filePath("r.db")).value();
    // Gathers the columns into one tuple, so a column that an update leaves behind fails the
    // comparison. A member added to ReplicaItem goes untested until it is listed here and changed
    // in a step.
    const auto fields = [](const ReplicaItem& item) {
        return std::make_tuple(item.identifier.text(), item.parent.text(), item.filename, item.localName, int(item.kind),
            item.size, item.version.contentVersion, item.version.metadataVersion, item.capabilities.toInt(), item.modified,
            item.symlinkTarget, item.contentFile, item.materialised, item.dirty, item.localOnly, item.listed, item.deleting,
            item.attributes, item.localMode, item.localModified, item.localModifiedVersion);
    };
    ReplicaItem item;
    item.identifier = ItemIdentifier("i");
    item.parent = ItemIdentifier::rootContainer();
    item.filename = item.localName = "a.txt";
    item.contentFile = "c1";
    ASSERT_TRUE(store->putItem(item));
    const std::vector<std::pair<const char*, std::function<void(ReplicaItem&)>>> changes {
        { "size and times", [](ReplicaItem& i) { i.size = 200; i.modified = 5; i.localModified = 5'000'001; i.localModifiedVersion = "v"; } },
        { "its place", [](ReplicaItem& i) { i.parent = ItemIdentifier("elsewhere"); i.localName = "b.txt"; } },
        { "flags and version", [](ReplicaItem& i) { i.dirty = true; i.materialised = true; i.version = { "c2", "m2" }; } },
        { "attributes and mode", [](ReplicaItem& i) { i.attributes["user.x"] = "1"; i.localMode = 0640; } },
        { "mode and time taken back", [](ReplicaItem& i) { i.localMode.reset(); i.localModified.reset(); } },
        { "nothing", [](ReplicaItem&) {} },
        { "every column but the identifier", [](ReplicaItem& i) {
             i.parent = ItemIdentifier::rootContainer(); i.filename = "F"; i.localName = "L"; i.kind = ReplicaKind::Symlink;
             i.size = 7; i.version = { "c3", "m3" }; i.capabilities = ItemCapability::Reading; i.modified = 9;
             i.symlinkTarget = "t"; i.contentFile = "c9"; i.materialised = false; i.dirty = false; i.localOnly = true;
             i.listed = true; i.deleting = true; i.attributes.clear(); i.localMode = 0600; i.localModified = 1;
             i.localModifiedVersion = "w";
         } },
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // Taken from the store, not from the local variable, so the update starts from the row as
        // it reads back. It must be read before change runs and before the write.
        const ReplicaItem before = *store->item(item.identifier);
        change(item);
        ASSERT_TRUE(store->transaction([&] { return store->updateItem(item, before); }).ok());
        const auto read = store->item(item.identifier);
        ASSERT_TRUE(read);
        EXPECT_EQ(fields(*read), fields(item));
        // The name index follows the row; one whose deletion waits holds no name.
        EXPECT_EQ(store->isNameTaken(item.parent, item.localName, ItemIdentifier("other")), !item.deleting);
    }
}

// Equal sets stand both side by side and apart, with an empty one between them, so a decoded set
// wrongly carried over from another row shows. Row d would show it most plainly, as it must read
// back with no attributes at all.
TEST(ReplicaStore, EachItemReadsBackItsOwnAttributesWhateverWasStoredBeforeIt)
{
    QTemporaryDir scratch;
    auto store = ReplicaStore::open(scratch.filePath("r.db")).value();
    const QMap<QString, QByteArray> badge { { "user.tessra.decorations", "shared" } };
    const QMap<QString, QByteArray> other { { "user.tessra.decorations", "locked" }, { "user.tessra.linkable", "false" } };
    // More sets than the reader keeps decoded, each read again after the others.
    const auto numbered = [](const char* n) { return QMap<QString, QByteArray> { { "user.n", n } }; };
    const std::vector<std::pair<QString, QMap<QString, QByteArray>>> stored {
        { "a", badge }, { "b", badge }, { "c", other }, { "d", {} }, { "e", badge }, { "f", other },
        { "g", numbered("1") }, { "h", numbered("2") }, { "i", numbered("3") }, { "j", numbered("10") }, { "k", numbered("1") },
    };
    ASSERT_TRUE(store->transaction([&] {
        for (const auto& [name, attributes] : stored) {
            ReplicaItem item;
            item.identifier = ItemIdentifier(name);
            item.parent = ItemIdentifier::rootContainer();
            item.filename = item.localName = name;
            item.attributes = attributes;
            if (!store->putItem(item))
                return false;
        }
        return true;
    }).ok());
    // The comparison by index below needs the children in the order they were stored, which here
    // is also the order of their names.
    const auto children = store->children(ItemIdentifier::rootContainer());
    ASSERT_EQ(children.size(), stored.size());
    for (std::size_t n = 0; n < stored.size(); ++n) {
        EXPECT_EQ(children[n].attributes, stored[n].second) << stored[n].first.toStdString();
        EXPECT_EQ(store->item(ItemIdentifier(stored[n].first))->attributes, stored[n].second);
    }
    for (std::size_t round = 0; round < 3; ++round) {
        for (std::size_t n = 0; n < stored.size(); ++n) {
            // Jumps five rows at a time through eleven. As 5 and 11 share no factor, a round
            // reaches each row once: round 0 reads 0, 5, 10, 4, 9 and so on, and later rounds
            // start one or two rows further.
            const auto& [name, attributes] = stored[(n * 5 + round) % stored.size()];
            EXPECT_EQ(store->item(ItemIdentifier(name))->attributes, attributes) << name.toStdString();
        }
    }
}

// The rows are put without a transaction around them, so the log grows commit by commit. Two
// rounds are needed to show that the copying happens again, not just once.
TEST(ReplicaStore, ALogThatKeepsGrowingIsCopiedIntoTheDatabaseAgainAndAgain)
{
    QTemporaryDir scratch;
    const QString path = scratch.filePath("r.db");
    auto store = ReplicaStore::open(path).value();
    // Items of about a page each, one commit each, as a copy of many files stores them.
    constexpr int perRound = ReplicaStore::quietCheckpointPages + 200;
    const auto store1Round = [&](int round) {
        // The numbers go on from one round to the next, so round 1 starts at perRound and adds
        // rows. Repeating identifiers would replace rows, and the file would not need to grow.
        for (int n = round * perRound; n < (round + 1) * perRound; ++n) {
            ReplicaItem item;
            item.identifier = ItemIdentifier(QStringLiteral("i%1").arg(n));
            item.parent = ItemIdentifier::rootContainer();
            item.filename = item.localName = item.identifier.text();
            // Two rows with 2500 bytes of padding come to more than 4096 bytes, so they do not
            // share a page and the file grows with the number of rows.
            item.attributes.insert("user.padding", QByteArray(2500, char('a' + n % 26)));
            if (!store->putItem(item))
                return false;
        }
        return true;
    };
    // The database file grows once the checkpoint thread has copied the log into it.
    const auto databaseReaches = [&](qint64 size) {
        // The copying runs on another thread, so its result has to be waited for. The 60 seconds
        // are a limit for failure; a good run ends at the first look, 10 milliseconds apart, that
        // finds the size reached.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (QFileInfo(path).size() < size && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return QFileInfo(path).size() >= size;
    };
    ASSERT_TRUE(store1Round(0));
    // Asks for half a page per row, well below what the round stores, so the check does not hang
    // on how much of the log has been copied so far.
    EXPECT_TRUE(databaseReaches(qint64(perRound) * 4096 / 2));
    // The next round's log (the log restarted, or grown on) is copied too:
    // the rows of one round alone never fill this much.
    ASSERT_TRUE(store1Round(1));
    EXPECT_TRUE(databaseReaches(qint64(perRound) * 4096 * 3 / 2));
}

// An add is refused when either the name is held in that folder or the identifier is held
// anywhere, and each reason is tried alone. A refusal must leave no row and reach no observer.
TEST(ReplicaStore, AnItemIsAddedOnlyUnderAFreeNameAndANewIdentifierWhateverItsCharacters)
{
    QTemporaryDir scratch;
    auto store = ReplicaStore::open(scratch.filePath("r.db")).value();
    int heard = 0;
    store->setItemObserver([&heard](const auto&, const auto&) { ++heard; });
    const ItemIdentifier folder("F"), elsewhere("G");
    // These are texts that quoting or escaping could change: quotes, backslashes, control
    // characters, and names that look like an array or an escape. The last two differ only after a
    // NUL, so a comparison that stops at the NUL would take them for the same name.
    const std::vector<QString> names { "plain.txt", "quote \" and \\ back", "tab\tand\nnewline", QString::fromUtf8("caf\u00e9 \u65e5\u672c \U0001F600"),
        QString("ctl") + QChar(1) + QChar(31), "[\"x\"]", "\\u0041", "nul", QString("nul") + QChar(u'\0') + "after" };
    const auto item = [](const QString& identifier, const ItemIdentifier& parent, const QString& name) {
        ReplicaItem made;
        made.identifier = ItemIdentifier(identifier);
        made.parent = parent;
        made.filename = made.localName = name;
        return made;
    };
    for (std::size_t n = 0; n < names.size(); ++n)
        ASSERT_EQ(store->addIfNewAndFree(item(QString("held-%1").arg(n), folder, names[n])), true) << n;
    ASSERT_EQ(heard, int(names.size()));
    // A held name is taken in its folder only, down to its last character;
    // a held identifier anywhere. Nothing is written when either is taken.
    for (std::size_t n = 0; n < names.size(); ++n) {
        // A new identifier under a held name, refused for the name.
        EXPECT_EQ(store->addIfNewAndFree(item(QString("new-%1").arg(n), folder, names[n])), false) << n;
        // A held identifier under a free name in another folder, refused for the identifier. The
        // next check shows that the existing row has not been moved there.
        EXPECT_EQ(store->addIfNewAndFree(item(QString("held-%1").arg(n), elsewhere, names[n] + "2")), false) << n;
        EXPECT_EQ(store->item(ItemIdentifier(QString("held-%1").arg(n)))->parent, folder) << n;
        EXPECT_FALSE(store->item(ItemIdentifier(QString("new-%1").arg(n)))) << n;
    }
    EXPECT_EQ(heard, int(names.size()));
    // Names asked for a page at once (of texts without a NUL).
    std::vector<QByteArray> utf8, other;
    // Stops before the last name, the one with a NUL inside.
    for (std::size_t n = 0; n < names.size() - 1; ++n) {
        utf8.push_back(names[n].toUtf8());
        other.push_back((names[n] + "2").toUtf8());
    }
    // The answer has one flag per name, in the order asked. F holds each of these names; G holds
    // none, since the refused adds wrote nothing; and the names with a 2 added are free in F.
    EXPECT_EQ(store->freeNames(folder, utf8), std::vector<bool>(utf8.size(), false));
    EXPECT_EQ(store->freeNames(elsewhere, utf8), std::vector<bool>(utf8.size(), true));
    EXPECT_EQ(store->freeNames(folder, other), std::vector<bool>(utf8.size(), true));
    // Names refused above are now accepted where they are free. F ends with nine names and their
    // nine variants, G with the nine plain ones.
    for (std::size_t n = 0; n < names.size(); ++n) {
        EXPECT_EQ(store->addIfNewAndFree(item(QString("new-%1").arg(n), elsewhere, names[n])), true) << n;
        EXPECT_EQ(store->addIfNewAndFree(item(QString("other-%1").arg(n), folder, names[n] + "2")), true) << n;
    }
    EXPECT_EQ(store->children(folder).size(), 2 * names.size());
    EXPECT_EQ(store->children(elsewhere).size(), names.size());
}

TEST(ReplicaStore, NewItemsAddedTogetherReadBackAsTheyWereEachHeardInOrder)
{
    QTemporaryDir scratch;
    auto store = ReplicaStore::open(scratch.filePath("r.db")).value();
    std::vector<QString> heard;
    store->setItemObserver([&heard](const auto& before, const auto& after) {
        // The first argument is the item as it was before the write, so it must be empty for a row
        // that is new.
        EXPECT_FALSE(before);
        heard.push_back(after->identifier.text());
    });
    // More than fit in two statements, each row unlike the others in nearly
    // every column: folders alternate, some local names are the filename and
    // attributes come in runs (texts that repeat are shared by their rows).
    // The second statement's rows are as a listing brings them (nothing of
    // this computer's), which bind only the columns that vary.
    const int count = 2 * ReplicaStore::newItemsPerStatement + 5;
    std::vector<ReplicaItem> items(count);
    std::vector<EncodedItem> encoded;
    for (int n = 0; n < count; ++n) {
        ReplicaItem& item = items[std::size_t(n)];
        item.identifier = ItemIdentifier(QString("id-%1").arg(n));
        item.parent = ItemIdentifier(n % 2 ? "F" : "G");
        item.filename = QString("file %1").arg(n);
        // Every fourth row, 0, 4, 8 and so on, has a local name equal to its filename; the others
        // differ.
        item.localName = n % 4 ? QString("local %1").arg(n) : item.filename;
        item.kind = n % 3 ? ReplicaKind::File : ReplicaKind::Folder;
        item.size = n * 7;
        item.version = { QByteArray::number(n), QByteArray::number(n * 2) };
        item.modified = 1000 + n;
        item.contentFile = QString("content-%1").arg(n);
        // The integer division gives runs of three: rows 0 to 2 hold 0, rows 3 to 5 hold 1.
        item.attributes.insert("user.n", QByteArray::number(n / 3));
        // True for rows from newItemsPerStatement up to just before twice that number. They keep
        // the defaults for the fields set below.
        if (n / ReplicaStore::newItemsPerStatement == 1)
            continue;
        item.symlinkTarget = QString("target %1").arg(n);
        item.listed = n % 2;
        item.materialised = n % 3 == 0;
        item.dirty = n % 5 == 0;
        item.localOnly = n % 7 == 0;
        item.localMode = n;
        item.localModified = n * 11;
        item.localModifiedVersion = QByteArray::number(n * 3);
    }
    std::vector<const ReplicaItem*> rows;
    std::vector<const EncodedItem*> texts;
    // texts holds pointers into this vector while it is still being filled. Without the room set
    // aside, growth would move the elements and leave the earlier pointers dangling.
    encoded.reserve(items.size());
    for (const ReplicaItem& item : items) {
        encoded.push_back(ReplicaStore::encode(item));
        rows.push_back(&item);
        texts.push_back(&encoded.back());
    }
    // A count short of the full number fails the callback, so a partly added batch is rolled back
    // and the test stops here.
    ASSERT_TRUE(store->transaction([&] { return store->addNewItems(rows, texts) == items.size(); }).ok());
    ASSERT_EQ(heard.size(), items.size());
    for (int n = 0; n < count; ++n) {
        const ReplicaItem& item = items[std::size_t(n)];
        EXPECT_EQ(heard[std::size_t(n)], item.identifier.text());
        const auto stored = store->item(item.identifier);
        ASSERT_TRUE(stored) << n;
        EXPECT_EQ(std::tie(stored->parent, stored->filename, stored->localName, stored->kind, stored->size, stored->modified,
                      stored->symlinkTarget, stored->contentFile, stored->attributes, stored->listed, stored->localMode,
                      stored->localModified, stored->localModifiedVersion, stored->materialised, stored->dirty, stored->localOnly),
            std::tie(item.parent, item.filename, item.localName, item.kind, item.size, item.modified, item.symlinkTarget,
                item.contentFile, item.attributes, item.listed, item.localMode, item.localModified, item.localModifiedVersion,
                item.materialised, item.dirty, item.localOnly))
            << n;
        EXPECT_EQ(stored->version.contentVersion, item.version.contentVersion) << n;
        EXPECT_EQ(stored->version.metadataVersion, item.version.metadataVersion) << n;
    }
}

// Rows go in by whole statements. One that meets a held identifier adds none of its rows, those
// before it stay, and the returned count tells the caller where to go on.
TEST(ReplicaStore, NewItemsAddedTogetherStopBeforeTheStatementThatMeetsAHeldIdentifier)
{
    QTemporaryDir scratch;
    auto store = ReplicaStore::open(scratch.filePath("r.db")).value();
    const auto item = [](const QString& identifier) {
        ReplicaItem made;
        made.identifier = ItemIdentifier(identifier);
        made.parent = ItemIdentifier("F");
        made.filename = made.localName = identifier + ".txt";
        return made;
    };
    ASSERT_EQ(store->addIfNewAndFree(item("held")), true);
    std::vector<QString> heard;
    store->setItemObserver([&heard](const auto&, const auto& after) { heard.push_back(after->identifier.text()); });
    // The held identifier is the third row of the second statement.
    const std::size_t per = ReplicaStore::newItemsPerStatement;
    std::vector<ReplicaItem> items;
    // Makes three statements, with the clash in the middle one. The rows of the third must be
    // absent too, which shows that adding stops at the refusal and does not skip past it.
    for (std::size_t n = 0; n < 2 * per + 3; ++n)
        items.push_back(item(n == per + 2 ? QString("held") : QString("new-%1").arg(n)));
    std::vector<EncodedItem> encoded;
    for (const ReplicaItem& made : items)
        encoded.push_back(ReplicaStore::encode(made));
    std::vector<const ReplicaItem*> rows;
    std::vector<const EncodedItem*> texts;
    // Pointers are taken only now that both vectors are full, so their growth above cannot leave
    // one dangling.
    for (std::size_t n = 0; n < items.size(); ++n) {
        rows.push_back(&items[n]);
        texts.push_back(&encoded[n]);
    }
    std::optional<std::size_t> added;
    // The transaction goes on after the refused statement, and commits.
    ASSERT_TRUE(store->transaction([&] {
        added = store->addNewItems(rows, texts);
        return added && store->addIfNewAndFree(item("after")) == true;
    }).ok());
    EXPECT_EQ(added, per);
    // The observer hears the rows of the first statement and the item added after the refusal, but
    // none from the refused statement.
    EXPECT_EQ(heard.size(), per + 1);
    // Row per + 2 is present because it was held before the batch, while its neighbours in the
    // same statement are not.
    for (std::size_t n = 0; n < items.size(); ++n)
        EXPECT_EQ(store->item(items[n].identifier).has_value(), n < per || n == per + 2) << n;
    EXPECT_EQ(store->item(ItemIdentifier("held"))->localName, "held.txt");
    EXPECT_TRUE(store->item(ItemIdentifier("after")));
}

// Only rows with unsent bytes are read to find them: files and links, never a folder.
TEST(ReplicaStore, DirtyFilesAreTheFilesAndLinksWithUnsentBytes)
{
    QTemporaryDir scratch;
    auto store = ReplicaStore::open(scratch.filePath("r.db")).value();
    struct Case {
        const char* identifier;
        ReplicaKind kind;
        bool dirty;
        bool found;
    };
    const Case cases[] = {
        { "dirty-file", ReplicaKind::File, true, true },
        { "clean-file", ReplicaKind::File, false, false },
        { "dirty-link", ReplicaKind::Symlink, true, true },
        { "dirty-folder", ReplicaKind::Folder, true, false },
    };
    for (const Case& c : cases) {
        ReplicaItem item = itemNamed(c.identifier);
        item.kind = c.kind;
        item.dirty = c.dirty;
        ASSERT_TRUE(store->putItem(item));
    }
    // A set, because the order in which dirtyFiles returns its rows does not matter here.
    std::set<QString> found;
    for (const ReplicaItem& item : store->dirtyFiles())
        found.insert(item.identifier.text());
    for (const Case& c : cases)
        EXPECT_EQ(found.count(c.identifier) == 1, c.found) << c.identifier;
}

// A folder without a time shows the newest below it: read again once items
// changed, but at most once per newestKeptFor while they keep changing.
TEST(ReplicaStore, TheNewestTimeBelowAFolderFollowsItsItemsWithinASecond)
{
    tessra::foundation::ManualClock clock;
    // Set as the default before the store is opened and still in place when it closes. Time then
    // moves only by advance, so the test neither sleeps nor depends on its own speed.
    tessra::foundation::ScopedDefaultClock usingIt(clock);
    QTemporaryDir scratch;
    auto store = ReplicaStore::open(scratch.filePath("r.db")).value();
    ReplicaItem folder = itemNamed("project");
    folder.kind = ReplicaKind::Folder;
    ReplicaItem older = itemNamed("older");
    older.parent = folder.identifier;
    older.modified = 100;
    ASSERT_TRUE(store->putItem(folder) && store->putItem(older));
    // This read also fills the kept answer. Without it, the next read would have nothing kept and
    // would find 200 at once.
    EXPECT_EQ(store->newestChildModified(folder.identifier), 100);
    ReplicaItem newer = itemNamed("newer");
    newer.parent = folder.identifier;
    newer.modified = 200;
    ASSERT_TRUE(store->putItem(newer));
    EXPECT_EQ(store->newestChildModified(folder.identifier), 100) << "kept while items change";
    clock.advance(ReplicaStore::newestKeptFor);
    EXPECT_EQ(store->newestChildModified(folder.identifier), 200);
    ASSERT_TRUE(store->removeItem(newer.identifier));
    // The removal alone may leave 200 as the answer until the interval has passed again, so the
    // clock moves before the read.
    clock.advance(ReplicaStore::newestKeptFor);
    EXPECT_EQ(store->newestChildModified(folder.identifier), 100);
}

// The newest time below a project is kept per folder between reads: after
// each kind of write (rows added, a time lowered, a move, a deletion
// waiting, a removal, a rollback, a new identifier, a folder losing its
// time) it is what the rows say, never what they said before.
TEST(ReplicaStore, TheNewestTimeBelowAFolderIsWhatItsRowsSayAfterEveryKindOfWrite)
{
    tessra::foundation::ManualClock clock;
    tessra::foundation::ScopedDefaultClock usingIt(clock);
    QTemporaryDir scratch;
    auto store = ReplicaStore::open(scratch.filePath("r.db")).value();
    const auto make = [](const char* identifier, const char* parent, std::int64_t modified, bool isFolder) {
        ReplicaItem item = itemNamed(identifier);
        item.parent = ItemIdentifier(parent);
        item.modified = modified;
        item.kind = isFolder ? ReplicaKind::Folder : ReplicaKind::File;
        return item;
    };
    // A project (no time) holds an untimed folder A, a timed folder B and a file.
    const ReplicaItem project = make("project", "__root__", 0, true);
    ReplicaItem p1 = make("p1", "project", 200, false);
    ReplicaItem a2 = make("a2", "a", 300, false);
    ReplicaItem b = make("b", "project", 50, true);
    const auto add = [&](std::vector<ReplicaItem> items) {
        std::vector<const ReplicaItem*> rows;
        std::vector<EncodedItem> encoded;
        encoded.reserve(items.size());
        for (const ReplicaItem& item : items) {
            rows.push_back(&item);
            encoded.push_back(ReplicaStore::encode(item));
        }
        std::vector<const EncodedItem*> encodedRows;
        for (const EncodedItem& row : encoded)
            encodedRows.push_back(&row);
        return store->addNewItems(rows, encodedRows) == items.size();
    };
    ASSERT_TRUE(store->putItem(project) && store->putItem(p1) && store->putItem(b));
    // The 999 below b is the highest time of all, but b has a time of its own, so it stays out of
    // the answer until the last step takes that time away.
    ASSERT_TRUE(add({ make("a", "project", 0, true), make("a1", "a", 100, false), a2, make("b1", "b", 999, false) }));
    ReplicaItem late = make("late", "a", 400, false);
    struct Step {
        const char* what;
        std::function<bool()> write;
        // Expected with the earlier steps still in effect, so a step cannot be moved or left out
        // without working out the later values again.
        std::int64_t newest;
    };
    // The start has p1 at 200, b at 50, a1 at 100 and a2 at 300, so 300 wins. Adding late gives
    // 400, and lowering it to 10 gives 300 again. With a2 moved below b, p1 leads with 200; with
    // p1 being deleted, a1 with 100; with a1 removed, b with 50. The rollback changes nothing, a3
    // brings 70, and b without a time lets 999 through.
    const Step steps[] = {
        { "as listed (a timed folder's rows do not count)", [] { return true; }, 300 },
        { "a row added", [&] { return add({ late }); }, 400 },
        { "its time lowered", [&] { late.modified = 10; return store->putItem(late); }, 300 },
        { "a row moved into the timed folder", [&] { a2.parent = b.identifier; return store->putItem(a2); }, 200 },
        { "a row being deleted", [&] { p1.deleting = true; return store->putItem(p1); }, 100 },
        { "a row removed", [&] { return store->removeItem(ItemIdentifier("a1")); }, 50 },
        { "rows added and rolled back",
            [&] { return !store->transaction([&] { return add({ make("lost", "a", 900, false) }) && false; }).ok(); }, 50 },
        { "a folder given a new identifier, and a row added to it",
            [&] { return store->renameIdentifier(ItemIdentifier("a"), ItemIdentifier("a-new"))
                      && add({ make("a3", "a-new", 70, false) }); }, 70 },
        { "a folder losing its time", [&] { b.modified = 0; return store->putItem(b); }, 999 },
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(step.write()) << step.what;
        // Without this the read could return the answer kept from the step before, and the check
        // would say nothing about the write.
        clock.advance(ReplicaStore::newestKeptFor);
        EXPECT_EQ(store->newestChildModified(project.identifier), step.newest) << step.what;
    }
    // Two untimed folders inside each other (a cycle stored earlier): each is read once.
    ASSERT_TRUE(store->putItem(make("c", "d", 0, true)) && store->putItem(make("d", "c", 0, true))
        && store->putItem(make("d1", "d", 5, false)));
    // The 5 is reached from c by way of d. A walk that did not remember the folders it had visited
    // would go round between the two without end.
    EXPECT_EQ(store->newestChildModified(ItemIdentifier("c")), 5);
}

// A name that Linux can hold and that is free passes unchanged; otherwise localNameFor makes a new
// one. That name depends on the item's identifier, so asking again gives the same result.
TEST(LocalNames, NamesLinuxCannotHoldOrThatCollideGetAStableNameOfTheirOwn)
{
    const std::set<QString> none;
    EXPECT_EQ(localNameFor("plain.txt", "id1", none), "plain.txt");
    const QString taken = localNameFor("plain.txt", "id1", { "plain.txt" });
    EXPECT_TRUE(taken.startsWith("plain ~") && taken.endsWith(".txt")) << taken.toStdString();
    EXPECT_EQ(taken, localNameFor("plain.txt", "id1", { "plain.txt" }));
    // Two items with the same name on the service must not collide again after the change, so
    // another identifier has to give another name.
    EXPECT_NE(taken, localNameFor("plain.txt", "id2", { "plain.txt" }));
    // Covers a slash, the two names reserved for directories, an empty name, one that is too long
    // and one with a NUL inside.
    for (const QString& bad : { QString("a/b"), QString("."), QString(".."), QString(), QString(300, 'x'),
             QString("nul") + QChar(u'\0') }) {
        const QString name = localNameFor(bad, "id", none);
        EXPECT_TRUE(isValidLocalName(name)) << name.toStdString();
        // Linux counts the limit of 255 in bytes, not characters, so the length is taken from the
        // UTF-8 form.
        EXPECT_LE(name.toUtf8().size(), 255);
    }
    // Truncation never splits a character.
    const QString wide = localNameFor(QString(200, QChar(0x00e9)), "id", none);
    EXPECT_TRUE(isValidLocalName(wide));
    EXPECT_EQ(QString::fromUtf8(wide.toUtf8()), wide);
}

} // namespace
