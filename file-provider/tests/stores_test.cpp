/*
 * These tests drive the two in-memory stores of file-provider items, TessraItemCache and
 * TessraVolumeStore, through their public calls alone. Items built by makeItem go in under a key,
 * come back by that key, and are told apart by filename(). Single-threaded tests pin down
 * replacement, removal, eviction and name lookup. The threaded ones share a single store among
 * eight threads and check results that hold under any interleaving, joining every thread before
 * the final counts and contents are read.
 */
#include <tessra/file_provider/TessraItemCache.h>
#include <tessra/file_provider/TessraVolumeStore.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace tessra;
using namespace tessra::file_provider;
using common::Entry;
using fileprovider::ItemIdentifier;

namespace {

// Only the identifier and the name vary. Tests that store twice under one key therefore give the
// items different names, so that filename() shows which write survived.
TessraItemPtr makeItem(const QString& id, const QString& name)
{
    return std::make_shared<const TessraItem>(
        Entry::projectFolder(Entry::Fields { id, Entry::rootIdentifier(), name, {}, {}, {}, {} },
            common::VolumeRole::owner));
}

} // namespace

TEST(TessraItemCache, LastWriteWinsAndRemovalsMiss)
{
    TessraItemCache cache;
    cache.set("a", makeItem("a", "first"));
    cache.set("a", makeItem("a", "second"));
    // A miss converts to false, so this is asserted before the pointer is dereferenced on the next
    // line.
    ASSERT_TRUE(cache.item("a"));
    EXPECT_EQ(cache.item("a")->filename(), "second");
    cache.set("b", makeItem("b", "b"));
    cache.remove("a");
    EXPECT_FALSE(cache.item("a"));
    EXPECT_TRUE(cache.item("b"));
    cache.removeAll();
    EXPECT_FALSE(cache.item("b"));
}

// One process serves every domain: the same identifier in two domains names two items.
TEST(TessraItemCache, EachDomainHasItsOwn)
{
    TessraItemCache& first = TessraItemCache::forDomain("first.example:1");
    TessraItemCache& second = TessraItemCache::forDomain("second.example:1");
    // The same domain text must lead to the same object, not to an equal copy; otherwise items set
    // through one reference would be missing through another.
    EXPECT_EQ(&first, &TessraItemCache::forDomain("first.example:1"));
    first.set("7", makeItem("7", "in first"));
    second.set("7", makeItem("7", "in second"));
    ASSERT_TRUE(first.item("7") && second.item("7"));
    EXPECT_EQ(first.item("7")->filename(), "in first");
    EXPECT_EQ(second.item("7")->filename(), "in second");
    second.removeAll();
    EXPECT_TRUE(first.item("7")) << "emptying one domain's cache keeps the other's";
    // forDomain hands the same object to later callers in this process, so both caches are left
    // empty.
    first.removeAll();
}

// A listing of any size leaves at most the capacity: the items set last stay,
// the oldest go, and an item set again is among the newest.
TEST(TessraItemCache, HoldsAtMostItsCapacity)
{
    TessraItemCache cache(100);
    cache.set("kept", makeItem("kept", "kept"));
    for (int n = 0; n < 1'000; ++n) {
        const QString key = QString::number(n);
        cache.set(key, makeItem(key, key));
        // The last refresh falls at n = 960, after which only the 39 keys 961 to 999 are new.
        // Without refreshes "kept" would be the oldest key of all and long evicted.
        if (n % 40 == 0)
            cache.set("kept", makeItem("kept", "kept"));
        ASSERT_LE(cache.size(), 100u);
    }
    EXPECT_TRUE(cache.item("999"));
    // Key 950 has 50 newer keys (951 to 999 and "kept") and must survive, while key 800 has 200
    // newer ones and cannot fit. Keys 801 to 949 are not checked, which leaves the cache free to
    // evict in batches rather than one at a time.
    EXPECT_TRUE(cache.item("950"));
    EXPECT_FALSE(cache.item("0"));
    EXPECT_FALSE(cache.item("800"));
    EXPECT_TRUE(cache.item("kept")) << "set again within the last half";
    std::vector<TessraItemPtr> page;
    for (int n = 0; n < 300; ++n)
        page.push_back(makeItem(QString("page-%1").arg(n), "x"));
    // The whole page is set in one call, each item filed under its own identifier. With 300 items
    // against a capacity of 100, the limit has to hold inside a single call too, and nothing set
    // before the page can remain.
    cache.set(page);
    EXPECT_LE(cache.size(), 100u);
    EXPECT_TRUE(cache.item("page-299"));
    EXPECT_FALSE(cache.item("999"));
}

TEST(TessraItemCache, ManyThreadsReadAndWriteTogether)
{
    TessraItemCache cache;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 500; ++i) {
                const QString key = QString::number(i % 50);
                cache.set(key, makeItem(key, QString::number(t)));
                // Another thread may remove the key right after the set, so a null result is legal
                // here. The pointer is fetched once and then used, because a second lookup could
                // miss.
                if (const TessraItemPtr item = cache.item(key)) {
                    EXPECT_EQ(item->itemIdentifier().text(), key);
                }
                // At i = 0 both conditions hold and removeAll wins; no later i below 500 is a
                // multiple of both 97 and 13.
                if (i % 97 == 0) {
                    cache.removeAll();
                } else if (i % 13 == 0) {
                    cache.remove(key);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // What is left is whole and follows the last operations: after the last
    // removeAll of all (some thread's i = 485) every thread only sets keys 36
    // to 49, and removes key 44 right after setting it (i = 494).
    const QStringList writers { "0", "1", "2", "3", "4", "5", "6", "7" };
    for (int i = 0; i < 50; ++i) {
        const QString key = QString::number(i);
        const TessraItemPtr item = cache.item(key);
        // The thread that ran the last removeAll goes on to set 36 to 49 itself, so those keys
        // exist however the others were timed. Each set of key 44 is followed by a remove from the
        // same thread, so the last operation on it is a remove.
        EXPECT_EQ(item != nullptr, i >= 36 && i != 44) << key.toStdString();
        if (item) {
            EXPECT_EQ(item->itemIdentifier().text(), key);
            EXPECT_TRUE(writers.contains(item->filename())) << item->filename().toStdString();
        }
    }
}

// The store files an item under the key passed to set, whatever the item's own identifier: item
// "m" is found under "01". Removing an absent key changes nothing.
TEST(TessraVolumeStore, ReadsSeeEarlierWritesOfTheirThread)
{
    TessraVolumeStore store;
    EXPECT_TRUE(store.isEmpty());
    store.set(makeItem("p1", "Plans"), ItemIdentifier("p1"));
    EXPECT_FALSE(store.isEmpty());
    store.set(makeItem("p1", "Plans 2"), ItemIdentifier("p1"));
    ASSERT_EQ(store.items().size(), 1u);
    EXPECT_EQ(store.item(ItemIdentifier("p1"))->filename(), "Plans 2");
    store.remove(ItemIdentifier("nothing"));
    EXPECT_EQ(store.items().size(), 1u);
    EXPECT_FALSE(store.item(ItemIdentifier("01")));
    store.set(makeItem("m", "My Folder"), ItemIdentifier("01"));
    EXPECT_EQ(store.item(ItemIdentifier("01"))->filename(), "My Folder");
    store.remove(ItemIdentifier("p1"));
    EXPECT_FALSE(store.item(ItemIdentifier("p1")));
    EXPECT_EQ(&TessraVolumeStore::shared(), &TessraVolumeStore::shared());

    std::vector<std::thread> threads;
    std::atomic<int> seen { 0 };
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&store, &seen, t] {
            for (int i = 0; i < 200; ++i) {
                // The thread number is part of the key (t = 3, i = 27 gives "t3-7"), so no thread
                // touches another's entries and each can count on its own writes and removals.
                const ItemIdentifier key(QStringLiteral("t%1-%2").arg(t).arg(i % 20));
                store.set(makeItem(key.text(), key.text()), key);
                // Its own write is visible at once, whatever the others do.
                if (store.item(key) && store.key(key.text()) && !store.isEmpty()) {
                    ++seen;
                }
                if (i % 7 == 0) {
                    store.remove(key);
                    if (!store.item(key)) {
                        ++seen;
                    }
                }
                (void)store.items();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Each thread counts 200 visible writes plus 29 removals, at i = 0, 7, ... 196, which makes
    // 1832 in all. A single stale read would lower the sum.
    EXPECT_EQ(seen.load(), 8 * (200 + 29));
}

TEST(TessraVolumeStore, FileNamesMatchComposedAndDecomposed)
{
    TessraVolumeStore store;
    const QString composed = QString::fromUtf8("Caf\u00e9 Pl\u00e4ne");
    const QString decomposed = QString::fromUtf8("Cafe\u0301 Pla\u0308ne");
    // QString compares code units, so the two spellings differ although they display alike.
    // Without this check the lookups below could pass on plain equality.
    ASSERT_NE(composed, decomposed);
    store.set(makeItem("p1", decomposed), ItemIdentifier("p1"));
    store.set(makeItem("p2", composed + "2"), ItemIdentifier("p2"));
    // Both directions are covered: p1 is stored decomposed and p2 composed, and each is found by
    // the other spelling. "Cafe" finds nothing, since the start of a name is not a match.
    EXPECT_EQ(store.key(composed), ItemIdentifier("p1"));
    EXPECT_EQ(store.key(decomposed), ItemIdentifier("p1"));
    EXPECT_EQ(store.key(decomposed + "2"), ItemIdentifier("p2"));
    EXPECT_EQ(store.key("Cafe"), std::nullopt);

    store.set(makeItem("p3", composed), ItemIdentifier("p3"));
    // Two items now share one name, and the store may answer with either key; callers cannot rely
    // on which.
    const auto either = store.key(composed);
    ASSERT_TRUE(either);
    EXPECT_TRUE(*either == ItemIdentifier("p1") || *either == ItemIdentifier("p3"));
}
