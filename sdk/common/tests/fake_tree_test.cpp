/*
 * Checks that the JSON made by the in-memory FakeDirectory is what the client's record types can
 * read. It builds a project and a user's My Folder with items in them, passes their JSON through
 * the foundation parser and compares the decoded entries with what was put in. The volume and
 * listing forms go through their own record types and must agree on the identifiers. It works on
 * the directory directly, without starting a service.
 */
#include <tessra/common/ItemRecords.h>

#include <tessra/fileprovider/Identifiers.h>
#include <tessra/testing/FakeDirectory.h>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTimeZone>

using namespace tessra;
using namespace tessra::common;

namespace {

// Goes through text, so the decoders get values as the foundation parser makes them and not Qt's
// own JSON types.
foundation::Dictionary dictionary(const QJsonObject& json)
{
    const auto value = foundation::parseJson(QJsonDocument(json).toJson());
    EXPECT_TRUE(value.ok() && value.value().asDictionary());
    return *value.value().asDictionary();
}

} // namespace

// The fake's objects are what the client reads: a tree of a project and My
// Folder decodes to entries with the system's identifiers.
TEST(FakeItemTree, DecodesToEntriesWithTheSystemsIdentifiers)
{
    tessra::testing::FakeDirectory directory;
    const qint64 enterprise = directory.addEnterprise({}).id;
    tessra::testing::FakeUser account;
    account.enterpriseId = enterprise;
    const qint64 user = directory.addUser(account).id;
    tessra::testing::FakeVolume plans;
    plans.name = QStringLiteral("Plans");
    // Role 3 is read as viewer, and with can_download as the only permission the folder inside
    // ends up with Reading alone, as checked below.
    plans.myRole = 3;
    plans.permissions = QJsonObject { { QStringLiteral("can_download"), true } };
    const tessra::testing::FakeVolume project = directory.addProject(user, plans);
    const tessra::testing::FakeVolume mine = directory.myFolder(user);
    // My Folder is one per user: asking again must give the same volume, not make another.
    EXPECT_EQ(directory.myFolder(user).id, mine.id);

    // The 123 ms at the end make the date check below fail if any step rounds to whole seconds.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1714555800123, QTimeZone::utc());
    // The content has five bytes, which is the size expected below. The flag before it tells a
    // folder from a file.
    const QString file = directory.addChild(mine.itemId, QStringLiteral("a.txt"), false, "hello", date);
    const QString folder = directory.addChild(project.itemId, QStringLiteral("Drafts"), true);
    ASSERT_FALSE(file.isEmpty());
    ASSERT_FALSE(folder.isEmpty());
    // A file cannot hold children; the refusal is an empty id.
    EXPECT_TRUE(directory.addChild(file, QStringLiteral("x"), false).isEmpty());

    const auto entryOf = [&](const QString& id) {
        tessra::testing::FakeItem* item = directory.itemById(id);
        EXPECT_TRUE(item);
        // The JSON form needs the volume an item lies in, looked up for this user. It is built
        // anew on each call, so it shows the directory's present state.
        const auto decoded = ZVWItem::decode(dictionary(item->toItemJson(*directory.volumeOf(user, *item))));
        EXPECT_TRUE(decoded.ok()) << decoded.error().description().toStdString();
        return decoded.value().entry();
    };
    const QString root = fileprovider::ItemIdentifier::rootContainer().text();
    // My Folder's own item has the fixed identifier 01 and its children name that as their parent,
    // whereas a project is known by its item id. Both sit directly under the root container.
    EXPECT_EQ(entryOf(mine.itemId).identifier(), "01");
    EXPECT_EQ(entryOf(mine.itemId).parentIdentifier(), root);
    EXPECT_EQ(entryOf(file).parentIdentifier(), "01");
    EXPECT_EQ(entryOf(file).size(), 5);
    EXPECT_EQ(entryOf(file).date(), date);
    EXPECT_EQ(entryOf(file).volumeRole(), VolumeRole::owner);
    const Entry projectEntry = entryOf(project.itemId);
    EXPECT_TRUE(projectEntry.isProjectFolder());
    EXPECT_EQ(projectEntry.parentIdentifier(), root);
    EXPECT_EQ(projectEntry.volumeRole(), VolumeRole::viewer);
    EXPECT_EQ(entryOf(folder).parentIdentifier(), project.itemId);
    EXPECT_EQ(entryOf(folder).capabilities(), fileprovider::ItemCapabilities(fileprovider::ItemCapability::Reading));

    const auto volume = ZVWVolume::decode(dictionary(project.toJson()));
    ASSERT_TRUE(volume.ok()) << volume.error().description().toStdString();
    // A project can be reached as a volume or as an item, and both ways must lead to one
    // identifier.
    EXPECT_EQ(volume.value().entry().identifier(), project.itemId);

    const auto children = directory.children(mine.itemId);
    ASSERT_EQ(children.size(), 1);
    const auto listed = LSItem::decode(dictionary(children.front()->toListingJson(mine)));
    ASSERT_TRUE(listed.ok()) << listed.error().description().toStdString();
    // A listed item is given its parent and role by the caller, here My Folder and its owner.
    EXPECT_EQ(listed.value().entry("01", VolumeRole::owner).identifier(), file);

    // Trashing a folder takes its contents along: the file is marked and no longer listed, but can
    // still be found by its id.
    EXPECT_TRUE(directory.trash(mine.itemId));
    EXPECT_TRUE(directory.itemById(file)->trashed);
    EXPECT_TRUE(directory.children(mine.itemId).isEmpty());
    EXPECT_FALSE(directory.trash(QStringLiteral("nothing")));
}
