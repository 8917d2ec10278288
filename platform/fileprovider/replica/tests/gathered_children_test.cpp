/*
 * Checks when the children gathered while a folder is being listed may stand in for a database
 * read, and in what order they come back. The first test replays one page for folder F from a
 * table: two children are stored, one event happens, the page ends, and the result is taken.
 * Children stored outside F's own listing, a rollback or a dropped listing must leave nothing to
 * take. The second test covers the sort order alone, with no gathering involved.
 */
#include "../src/GatheredChildren.h"

#include <gtest/gtest.h>

using namespace tessra::fileprovider;

namespace {

// The parent defaults to F, the folder the table test lists, so a case has to name G to place a
// child elsewhere.
ReplicaItem child(const char* identifier, const char* name, const char* parent = "F")
{
    ReplicaItem item;
    item.identifier = ItemIdentifier(identifier);
    item.parent = ItemIdentifier(parent);
    item.filename = item.localName = QString::fromUtf8(name);
    return item;
}

// No value and an empty vector both come out as an empty list, so an expected {} matches either.
std::vector<QString> names(const std::optional<std::vector<ReplicaItem>>& children)
{
    std::vector<QString> result;
    if (children) {
        for (const ReplicaItem& item : *children)
            result.push_back(item.localName);
    }
    return result;
}

TEST(GatheredChildren, TheFirstReadingTakesWhatTheListingStoredUnlessSomethingElseTouchedTheFolder)
{
    const ItemIdentifier folder("F");
    const ItemIdentifier other("G");
    // Passed as the earlier row, it marks a child that had none; the last argument of noticeStored
    // names the folder whose listing did the storing, or is null for anything else.
    const std::optional<ReplicaItem> none;
    const std::vector<QString> bc { QStringLiteral("b"), QStringLiteral("c") };
    // The lambdas capture folder, other and none by reference, so those must be declared before
    // the table and outlive it.
    const struct {
        const char* name;
        // After b and c were stored by the listing's page.
        std::function<void(GatheredChildren&)> meanwhile;
        bool committed;
        std::vector<QString> taken; // empty: read from the database
    } cases[] = {
        { "only the listing's pages", [](GatheredChildren&) {}, true, bc },
        { "rolled back", [](GatheredChildren&) {}, false, {} },
        { "a child stored by something else", [&](GatheredChildren& g) { g.noticeStored(none, child("x", "x"), nullptr); }, true, {} },
        { "a child stored by another folder's listing",
            [&](GatheredChildren& g) { g.noticeStored(none, child("x", "x"), &other); }, true, {} },
        { "another folder touched", [&](GatheredChildren& g) { g.noticeStored(none, child("x", "x", "G"), nullptr); }, true, bc },
        { "rows renamed without telling", [](GatheredChildren& g) { g.spoilAll(); }, true, {} },
        { "a child the page stored again", [&](GatheredChildren& g) { g.noticeStored(child("b", "b"), child("b", "b2"), &folder); },
            true, { QStringLiteral("b2"), QStringLiteral("c") } },
        { "a child the page moved out", [&](GatheredChildren& g) { g.noticeStored(child("b", "b"), child("b", "b", "G"), &folder); },
            true, { QStringLiteral("c") } },
        { "the listing failed", [&](GatheredChildren& g) { g.drop(folder); }, true, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GatheredChildren gathered;
        gathered.begin(folder);
        // c goes in before b although bc expects b first, so the order has to come from
        // inStoreOrder and not from arrival.
        gathered.noticeStored(none, child("c", "c"), &folder);
        gathered.noticeStored(none, child("b", "b"), &folder);
        // Runs before endPage, so the event falls inside the page. Storing b again as b2 must
        // replace the entry with identifier b, giving b2 and c rather than three children.
        c.meanwhile(gathered);
        gathered.endPage(folder, c.committed, true);
        const auto taken = gathered.take(folder);
        EXPECT_EQ(names(taken ? std::optional(GatheredChildren::inStoreOrder(*taken)) : std::nullopt), c.taken);
        EXPECT_FALSE(gathered.take(folder)) << "taken once";
    }
}

TEST(GatheredChildren, NamesAreOrderedAsTheDatabaseOrdersThem)
{
    // SQLite compares UTF-8 bytes: a character beyond the basic plane sorts
    // after U+FFxx, where UTF-16 would put its surrogates before them.
    std::vector<ReplicaItem> children { child("1", "\xef\xbd\x81"), child("2", "\xf0\x9f\x98\x80"), child("3", "B"), child("4", "a") };
    // The first bytes decide here: B is 0x42, a is 0x61, then 0xef and 0xf0. A case-insensitive or
    // locale-aware sort would put a before B.
    const auto ordered = GatheredChildren::inStoreOrder(children);
    // Stops the test on a wrong size, since the indexing below would otherwise run past the end.
    ASSERT_EQ(ordered.size(), 4u);
    EXPECT_EQ(ordered[0].localName, QStringLiteral("B"));
    EXPECT_EQ(ordered[1].localName, QStringLiteral("a"));
    EXPECT_EQ(ordered[2].localName, QString::fromUtf8("\xef\xbd\x81"));
    EXPECT_EQ(ordered[3].localName, QString::fromUtf8("\xf0\x9f\x98\x80"));
}

} // namespace
