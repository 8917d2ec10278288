/*
 * Checks which queued changes may be sent now, when a failed one is tried again and when a new
 * change is merged into a queued one. The schedule reads the queue and the folder tree through two
 * callbacks, which a small in-memory queue supplies here. The tests report back what happened to
 * each change by its id, then ask again what is ready. Time comes from a clock moved by hand, so
 * the retry delays are checked to the millisecond without waiting.
 */
#include "../src/ChangeSchedule.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace tessra::fileprovider;
using namespace std::chrono_literals;
namespace foundation = tessra::foundation;

namespace {

// A tree (child, parent; the root's identifier is the root container's) and
// its queue of changes, by id.
struct Queue {
    std::map<QString, QString> parents;
    std::vector<PendingChange> changes;

    // Returns at most limit changes with an id above after, in the order they are stored. Keep
    // changes sorted by id, or reading on from the last id would skip some. The callback refers to
    // this queue, so it sees later edits and must not outlive it.
    ChangeSchedule::ChangeReader reader() const
    {
        return [this](int limit, std::int64_t after) {
            std::vector<PendingChange> read;
            for (const PendingChange& change : changes) {
                if (change.id > after && int(read.size()) < limit)
                    read.push_back(change);
            }
            return read;
        };
    }
    ChangeSchedule::ParentReader parentOf() const
    {
        // The root has no entry and gives no parent, which ends a walk up the tree. An item
        // missing from the map looks the same. The return type is spelled out because the two
        // returns differ in type.
        return [this](const ItemIdentifier& identifier) -> std::optional<ItemIdentifier> {
            const auto found = parents.find(identifier.text());
            if (found == parents.end())
                return std::nullopt;
            return ItemIdentifier(found->second);
        };
    }
};

const QString root = ItemIdentifier::rootContainer().text();

// docs/ and photos/ in the root; docs/a, docs/sub/b, photos/c.
Queue tree()
{
    Queue queue;
    queue.parents = { { "docs", root }, { "photos", root }, { "a", "docs" }, { "sub", "docs" }, { "b", "sub" }, { "c", "photos" } };
    return queue;
}

PendingChange change(std::int64_t id, const char* identifier, ChangeKind kind = ChangeKind::Modify)
{
    // The field is the same for each kind, deletions included, as the tests using this compare ids
    // only.
    return PendingChange { id, ItemIdentifier(identifier), kind, ItemField::Contents };
}

std::vector<std::int64_t> ids(const std::vector<PendingChange>& changes)
{
    std::vector<std::int64_t> result;
    for (const PendingChange& change : changes)
        result.push_back(change.id);
    return result;
}

TEST(ChangeSchedule, ChangesThatDependOnAnEarlierOneWaitAndUnrelatedOnesGoSideBySide)
{
    const auto modify = ChangeKind::Modify;
    const auto remove = ChangeKind::Delete;
    // Each case lists the queue, the ids already on their way and the ids expected next. In the
    // case of an item and then a folder above it, b lies in sub and sub in docs, so change 2 waits
    // for change 1. A deletion waits for everything before it and holds up everything after it,
    // related or not.
    const struct {
        const char* name;
        std::vector<PendingChange> queued;
        std::vector<std::int64_t> inFlight;
        std::vector<std::int64_t> ready;
    } cases[] = {
        { "unrelated items", { change(1, "a"), change(2, "c") }, {}, { 1, 2 } },
        { "the same item twice", { change(1, "a"), change(2, "a"), change(3, "c") }, {}, { 1, 3 } },
        { "a folder, then an item below it", { change(1, "docs"), change(2, "b"), change(3, "c") }, {}, { 1, 3 } },
        { "an item, then a folder above it", { change(1, "b"), change(2, "docs"), change(3, "c") }, {}, { 1, 3 } },
        { "a sibling folder is unrelated", { change(1, "sub"), change(2, "a") }, {}, { 1, 2 } },
        { "a deletion holds up what follows", { change(1, "a", remove), change(2, "c"), change(3, "photos") }, {}, { 1 } },
        { "a deletion waits for what came before", { change(1, "c"), change(2, "a", remove), change(3, "b") }, {}, { 1 } },
        { "one in flight holds up its dependants only", { change(1, "a"), change(2, "a"), change(3, "c") }, { 1 }, { 3 } },
        { "items in sibling folders are unrelated, their folders wait",
            { change(1, "a"), change(2, "b"), change(3, "c"), change(4, "sub", modify), change(5, "photos") }, { 1 }, { 2, 3 } },
        { "the room left by those on their way", { change(1, "a"), change(2, "c"), change(3, "x") }, { 10, 11, 12 }, { 1 } },
        { "room for four", { change(1, "a"), change(2, "c"), change(3, "x"), change(4, "y"), change(5, "z") }, {}, { 1, 2, 3, 4 } },
        { "an item the replica no longer has", { change(1, "gone"), change(2, "a") }, {}, { 1, 2 } },
    };
    foundation::ManualClock clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Queue queue = tree();
        // Placed directly in the root, so that they depend on none of the others and only the
        // limit can hold them back.
        queue.parents.insert({ { "x", root }, { "y", root }, { "z", root } });
        queue.changes = c.queued;
        // At most four on their way, a first retry after 2 s and no delay above 5 min. With 10, 11
        // and 12 on their way one place is left, so only change 1 is ready although change 2 is
        // unrelated.
        ChangeSchedule schedule({ 4, 2s, 5min });
        for (const std::int64_t id : c.inFlight)
            schedule.sent(id);
        EXPECT_EQ(ids(schedule.ready(queue.reader(), queue.parentOf(), clock)), c.ready);
    }
}

TEST(ChangeSchedule, AFailedChangeWaitsForItsRetryAndHoldsUpOnlyThoseThatDependOnIt)
{
    foundation::ManualClock clock;
    Queue queue = tree();
    // docs is the folder of a, so change 2 depends on change 1, while c lies in photos and is free
    // to go.
    queue.changes = { change(1, "a"), change(2, "docs"), change(3, "c") };
    ChangeSchedule schedule({ 4, 2s, 5min });
    EXPECT_EQ(ids(schedule.ready(queue.reader(), queue.parentOf(), clock)), (std::vector<std::int64_t> { 1, 3 }));
    schedule.sent(1);
    schedule.sent(3);
    schedule.landed(1);
    // landed ends the time on its way, and failedAt then starts the wait for the retry.
    schedule.failedAt(1, clock.monotonicNow());
    schedule.landed(3);
    // Change 3 succeeded and leaves the queue; change 1 failed and stays in it, still ahead of
    // docs.
    queue.changes = { change(1, "a"), change(2, "docs") };
    EXPECT_TRUE(schedule.ready(queue.reader(), queue.parentOf(), clock).empty()) << "docs waits for a below it";
    // One millisecond short of the 2 s delay, so that the next step shows the change becoming
    // ready exactly when the delay is over.
    clock.advance(1999ms);
    EXPECT_TRUE(schedule.ready(queue.reader(), queue.parentOf(), clock).empty());
    clock.advance(1ms);
    EXPECT_EQ(ids(schedule.ready(queue.reader(), queue.parentOf(), clock)), (std::vector<std::int64_t> { 1 }));
    // The second failure waits twice as long.
    EXPECT_EQ(schedule.failedAt(1, clock.monotonicNow()) - clock.monotonicNow(), std::chrono::milliseconds(4s));
    schedule.settled(1);
    EXPECT_EQ(schedule.failedAt(1, clock.monotonicNow()) - clock.monotonicNow(), std::chrono::milliseconds(2s))
        << "settled: its attempts start again";
}

TEST(ChangeSchedule, TheRetryDelayDoublesUpToItsMaximum)
{
    // Attempt n waits 2 s doubled n - 1 times: attempt 8 gives 2 s x 128 = 256 s, and attempt 9
    // would give 512 s but is cut to 300 s. Attempt 100 checks that the limit also holds where
    // plain doubling would overflow.
    const struct {
        int attempt;
        std::chrono::milliseconds delay;
    } cases[] = { { 1, 2s }, { 2, 4s }, { 3, 8s }, { 8, 256s }, { 9, 300s }, { 100, 300s } };
    for (const auto& c : cases)
        EXPECT_EQ(ChangeSchedule::retryDelay(c.attempt, 2s, 5min), c.delay) << c.attempt;
}

TEST(ChangeSchedule, PendingFieldsSentAgainWaitForARetryFromTheSecondTimeInARow)
{
    ChangeSchedule schedule({ 4, 2s, 5min });
    EXPECT_EQ(schedule.resendsOf(1), 0);
    // The new id comes first, then the one it replaces. The count moves on with the new id, and
    // the result says whether to wait: not for the first resend, but for the second in a row.
    EXPECT_FALSE(schedule.resentAs(2, 1));
    EXPECT_EQ(schedule.resendsOf(2), 1);
    EXPECT_TRUE(schedule.resentAs(3, 2));
    foundation::ManualClock clock;
    // Its attempts count from the resends: the next failure waits 4 s, not 2.
    EXPECT_EQ(schedule.failedAt(3, clock.monotonicNow()) - clock.monotonicNow(), std::chrono::milliseconds(4s));
    schedule.forgetResends(3);
    EXPECT_EQ(schedule.resendsOf(3), 0);
}

} // namespace

namespace {

TEST(ChangeSchedule, ANewChangeJoinsTheItemsLastUnsentOneUnlessThatIsOnItsWayOrADeletion)
{
    // The changes share one item, because joining looks at the earlier changes of a single item.
    // New changes have id 0, as they are not queued yet, and a joined one has to keep the id of
    // the queued change.
    const ItemIdentifier item("a");
    const ItemFields contents = ItemField::Contents;
    const ItemFields renamed = ItemField::Filename;
    const PendingChange create { 1, item, ChangeKind::Create, {} };
    const PendingChange modify { 2, item, ChangeKind::Modify, contents };
    const PendingChange remove { 3, item, ChangeKind::Delete, {} };
    // An empty joined means the change is to be queued on its own. A modification gathers the
    // fields of both, whereas a creation comes back as it was, with its own id and no added
    // fields.
    const struct {
        const char* name;
        std::vector<PendingChange> changes;
        std::set<std::int64_t> inFlight;
        PendingChange change;
        std::optional<PendingChange> joined;
    } cases[] = {
        { "none before: added", {}, {}, { 0, item, ChangeKind::Modify, renamed }, std::nullopt },
        { "a modification takes the new fields", { modify }, {}, { 0, item, ChangeKind::Modify, renamed },
            PendingChange { 2, item, ChangeKind::Modify, contents | renamed } },
        { "a creation takes a modification as it is", { create }, {}, { 0, item, ChangeKind::Modify, renamed }, create },
        { "only the last one counts", { create, modify }, {}, { 0, item, ChangeKind::Modify, renamed },
            PendingChange { 2, item, ChangeKind::Modify, contents | renamed } },
        { "the last one on its way: added after it", { modify }, { 2 }, { 0, item, ChangeKind::Modify, renamed }, std::nullopt },
        { "one on its way before the last does not matter", { create, modify }, { 1 }, { 0, item, ChangeKind::Modify, renamed },
            PendingChange { 2, item, ChangeKind::Modify, contents | renamed } },
        { "after a deletion: added", { remove }, {}, { 0, item, ChangeKind::Create, {} }, std::nullopt },
        { "a deletion joins nothing", { modify }, {}, { 0, item, ChangeKind::Delete, {} }, std::nullopt },
    };
    for (const auto& test : cases) {
        // The default limits will do, since only the ids marked as sent matter to joining.
        ChangeSchedule schedule({});
        for (const std::int64_t id : test.inFlight)
            schedule.sent(id);
        const auto joined = schedule.joinedChange(test.changes, test.change);
        // Has to stop the test on a mismatch, as the lines below read both values.
        ASSERT_EQ(joined.has_value(), test.joined.has_value()) << test.name;
        if (!joined)
            continue;
        EXPECT_EQ(joined->id, test.joined->id) << test.name;
        EXPECT_EQ(joined->kind, test.joined->kind) << test.name;
        EXPECT_EQ(joined->fields, test.joined->fields) << test.name;
    }
}

} // namespace
