/*
 * Checks two rules for items that come from the service: whether a modification time set by a
 * local program outlives new data, and whether a file found there is one this replica created.
 * keepLocalTime works in place on an item that already carries the service's version and time,
 * while isOwnCreation compares a candidate with the facts of the local file.
 */
#include "../src/ServiceItem.h"

#include <gtest/gtest.h>

using namespace tessra::fileprovider;

namespace {

// The local time is bound to the contents version it was set on. Going from v1 to v2 drops it for
// a file, unless the new version answers our own change; a folder keeps it either way.
TEST(ServiceItem, ATimeAProgramSetLastsWhileTheContentsItWasSetOnStand)
{
    constexpr std::int64_t set = 1'700'000'000'123'456'789; // nanoseconds
    constexpr std::int64_t serviceTime = 1'600'000'000'000;  // milliseconds
    const struct {
        const char* name;
        ReplicaKind kind;
        bool hasLocalTime;
        const char* setOnVersion;
        const char* version;
        bool ours;
        bool kept;
    } cases[] = {
        { "no time set: the service's stands", ReplicaKind::File, false, "", "v2", false, false },
        { "the same contents", ReplicaKind::File, true, "v1", "v1", false, true },
        { "new contents from the service", ReplicaKind::File, true, "v1", "v2", false, false },
        { "new contents, the answer to our own change", ReplicaKind::File, true, "v1", "v2", true, true },
        { "a folder keeps it whatever its contents", ReplicaKind::Folder, true, "v1", "v2", false, true },
    };
    for (const auto& test : cases) {
        ReplicaItem item;
        item.kind = test.kind;
        item.modified = serviceTime;
        item.version.contentVersion = test.version;
        if (test.hasLocalTime) {
            item.localModified = set;
            item.localModifiedVersion = test.setOnVersion;
        }
        keepLocalTime(item, test.ours);
        if (test.kept) {
            EXPECT_EQ(item.localModified, set) << test.name;
            // The kept time also becomes the item's ordinary one, cut to milliseconds:
            // 1'700'000'000'123'456'789 gives 1'700'000'000'123.
            EXPECT_EQ(item.modified, set / 1'000'000) << test.name;
            // The time is bound anew to the current version. After our own change from v1 to v2 it
            // must say v2, or the next look would find a mismatch and drop the time.
            EXPECT_EQ(item.localModifiedVersion, QByteArray(test.version)) << test.name;
        } else {
            EXPECT_FALSE(item.localModified) << test.name;
            EXPECT_TRUE(item.localModifiedVersion.isEmpty()) << test.name;
            EXPECT_EQ(item.modified, serviceTime) << test.name;
        }
    }
}

// Each row after the first spoils one fact, so a rule that ignores that fact fails there.
TEST(ServiceItem, TheServicesFileIsOurOwnCreationOnlyWithTheSameFolderNameSizeAndTime)
{
    ReplicaItem local;
    local.kind = ReplicaKind::File;
    local.parent = ItemIdentifier("F");
    local.filename = QStringLiteral("a.txt");
    local.size = 5;
    local.modified = 1000;
    const ItemIdentifier folder("F");
    const QString name = QStringLiteral("a.txt");
    const struct {
        const char* name;
        ItemIdentifier parent;
        QString filename;
        std::int64_t size;
        std::int64_t modified;
        ReplicaKind kind;
        bool own;
    } cases[] = {
        { "all the same", folder, name, 5, 1000, ReplicaKind::File, true },
        { "another folder", ItemIdentifier("G"), name, 5, 1000, ReplicaKind::File, false },
        { "another name", folder, QStringLiteral("b.txt"), 5, 1000, ReplicaKind::File, false },
        { "another size", folder, name, 6, 1000, ReplicaKind::File, false },
        { "another time", folder, name, 5, 1001, ReplicaKind::File, false },
        { "no time says nothing", folder, name, 5, 0, ReplicaKind::File, false },
        { "a folder is never one", folder, name, 5, 1000, ReplicaKind::Folder, false },
    };
    for (const auto& test : cases) {
        ReplicaItem candidate = local;
        candidate.kind = test.kind;
        // Only a zero is copied to the candidate, so that row has equal times and must still be
        // refused. In the 1001 row the candidate stays at 1000 and the times differ.
        if (test.modified == 0)
            candidate.modified = 0;
        EXPECT_EQ(isOwnCreation(candidate, test.parent, test.filename, test.size, test.modified), test.own) << test.name;
    }
}

} // namespace
