#include <tessra/fileprovider_replica/LocalNames.h>
#include <tessra/fileprovider_replica/ReplicaStore.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace tessra::fileprovider;

namespace {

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
    child.dirty = true;

    EXPECT_FALSE(store->transaction([&] { return store->putItem(folder) && false; }).ok());
    EXPECT_FALSE(store->item(folder.identifier));

    ASSERT_TRUE(store->transaction([&] {
        return store->putItem(folder) && store->putItem(child)
            && store->addChange({ 0, folder.identifier, ChangeKind::Create, {} }) != 0;
    }).ok());
    ASSERT_TRUE(store->transaction([&] { return store->renameIdentifier(folder.identifier, ItemIdentifier("s9")); }).ok());
    EXPECT_TRUE(store->item(ItemIdentifier("s9")));
    EXPECT_EQ(store->children(ItemIdentifier("s9")).size(), 1u);
    EXPECT_TRUE(store->children(ItemIdentifier("s9")).front().dirty);
    EXPECT_EQ(store->changes().front().identifier.text(), "s9");
}

TEST(ReplicaStore, ATransactionInsideAnotherRollsBackOnlyItsOwnWork)
{
    QTemporaryDir scratch;
    auto store = ReplicaStore::open(scratch.filePath("r.db")).value();
    const auto itemNamed = [](const char* identifier) {
        ReplicaItem item;
        item.identifier = ItemIdentifier(identifier);
        item.parent = ItemIdentifier::rootContainer();
        item.filename = item.localName = identifier;
        item.kind = ReplicaKind::File;
        return item;
    };
    bool innerFailed = false;
    ASSERT_TRUE(store->transaction([&] {
        innerFailed = !store->transaction([&] { return store->putItem(itemNamed("lost")) && false; }).ok();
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

TEST(ReplicaStore, EachItemReadsBackItsOwnAttributesWhateverWasStoredBeforeIt)
{
    QTemporaryDir scratch;
    auto store = ReplicaStore::open(scratch.filePath("r.db")).value();
    const QMap<QString, QByteArray> badge { { "user.tessra.decorations", "shared" } };
    const QMap<QString, QByteArray> other { { "user.tessra.decorations", "locked" }, { "user.tessra.linkable", "false" } };
    const std::vector<std::pair<QString, QMap<QString, QByteArray>>> stored {
        { "a", badge }, { "b", badge }, { "c", other }, { "d", {} }, { "e", badge }, { "f", other },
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
    const auto children = store->children(ItemIdentifier::rootContainer());
    ASSERT_EQ(children.size(), stored.size());
    for (std::size_t n = 0; n < stored.size(); ++n) {
        EXPECT_EQ(children[n].attributes, stored[n].second) << stored[n].first.toStdString();
        EXPECT_EQ(store->item(ItemIdentifier(stored[n].first))->attributes, stored[n].second);
    }
}

TEST(ReplicaStore, ALogThatKeepsGrowingIsCopiedIntoTheDatabaseAgainAndAgain)
{
    QTemporaryDir scratch;
    const QString path = scratch.filePath("r.db");
    auto store = ReplicaStore::open(path).value();
    // Items of about a page each, one commit each, as a copy of many files stores them.
    constexpr int perRound = ReplicaStore::quietCheckpointPages + 200;
    const auto store1Round = [&](int round) {
        for (int n = round * perRound; n < (round + 1) * perRound; ++n) {
            ReplicaItem item;
            item.identifier = ItemIdentifier(QStringLiteral("i%1").arg(n));
            item.parent = ItemIdentifier::rootContainer();
            item.filename = item.localName = item.identifier.text();
            item.attributes.insert("user.padding", QByteArray(2500, char('a' + n % 26)));
            if (!store->putItem(item))
                return false;
        }
        return true;
    };
    // The database file grows once the checkpoint thread has copied the log into it.
    const auto databaseReaches = [&](qint64 size) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (QFileInfo(path).size() < size && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return QFileInfo(path).size() >= size;
    };
    ASSERT_TRUE(store1Round(0));
    EXPECT_TRUE(databaseReaches(qint64(perRound) * 4096 / 2));
    // The next round's log (the log restarted, or grown on) is copied too:
    // the rows of one round alone never fill this much.
    ASSERT_TRUE(store1Round(1));
    EXPECT_TRUE(databaseReaches(qint64(perRound) * 4096 * 3 / 2));
}

TEST(ReplicaStore, APageLookUpFindsEachNameAndIdentifierHeldWhateverItsCharacters)
{
    QTemporaryDir scratch;
    auto store = ReplicaStore::open(scratch.filePath("r.db")).value();
    const ItemIdentifier folder("F"), elsewhere("G");
    const std::vector<QString> names { "plain.txt", "quote \" and \\ back", "tab\tand\nnewline", QString::fromUtf8("caf\u00e9 \u65e5\u672c \U0001F600"),
        QString("ctl") + QChar(1) + QChar(31), "[\"x\"]", "\\u0041" };
    ASSERT_TRUE(store->transaction([&] {
        for (std::size_t n = 0; n < names.size(); ++n) {
            ReplicaItem item;
            item.identifier = ItemIdentifier(QString("held-%1").arg(n));
            item.parent = folder;
            item.filename = item.localName = names[n];
            if (!store->addNewItem(item))
                return false;
        }
        return true;
    }).ok());
    std::vector<QString> fresh, held, other;
    for (std::size_t n = 0; n < names.size(); ++n) {
        fresh.push_back(QString("new-%1").arg(n));
        held.push_back(QString("held-%1").arg(n));
        other.push_back(names[n] + "2");
    }
    // Every held name is taken in its folder only; every held identifier anywhere.
    EXPECT_EQ(store->newAndFree(folder, fresh, names), std::vector<bool>(names.size(), false));
    EXPECT_EQ(store->newAndFree(elsewhere, fresh, names), std::vector<bool>(names.size(), true));
    EXPECT_EQ(store->newAndFree(elsewhere, held, names), std::vector<bool>(names.size(), false));
    EXPECT_EQ(store->newAndFree(folder, fresh, other), std::vector<bool>(names.size(), true));
    for (std::size_t n = 0; n < names.size(); ++n) {
        EXPECT_EQ(store->isNewAndFree(ItemIdentifier(fresh[n]), folder, names[n]), false) << n;
        EXPECT_EQ(store->isNewAndFree(ItemIdentifier(fresh[n]), folder, other[n]), true) << n;
        EXPECT_EQ(store->isNewAndFree(ItemIdentifier(held[n]), elsewhere, other[n]), false) << n;
    }
}

TEST(LocalNames, NamesLinuxCannotHoldOrThatCollideGetAStableNameOfTheirOwn)
{
    const std::set<QString> none;
    EXPECT_EQ(localNameFor("plain.txt", "id1", none), "plain.txt");
    const QString taken = localNameFor("plain.txt", "id1", { "plain.txt" });
    EXPECT_TRUE(taken.startsWith("plain ~") && taken.endsWith(".txt")) << taken.toStdString();
    EXPECT_EQ(taken, localNameFor("plain.txt", "id1", { "plain.txt" }));
    EXPECT_NE(taken, localNameFor("plain.txt", "id2", { "plain.txt" }));
    for (const QString& bad : { QString("a/b"), QString("."), QString(".."), QString(), QString(300, 'x'),
             QString("nul") + QChar(u'\0') }) {
        const QString name = localNameFor(bad, "id", none);
        EXPECT_TRUE(isValidLocalName(name)) << name.toStdString();
        EXPECT_LE(name.toUtf8().size(), 255);
    }
    // Truncation never splits a character.
    const QString wide = localNameFor(QString(200, QChar(0x00e9)), "id", none);
    EXPECT_TRUE(isValidLocalName(wide));
    EXPECT_EQ(QString::fromUtf8(wide.toUtf8()), wide);
}

} // namespace
