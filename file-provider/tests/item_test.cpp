/*
 * Builds entries by hand and reads them back through TessraItem, without a service or a running
 * extension. An item takes its identifiers, name, size, dates and version from its entry, while
 * flags and user info are the same for files and the root. The decoration test shows that the kind
 * of entry decides whether there are decorations and the role decides which.
 */
#include <tessra/file_provider/Decorations.h>
#include <tessra/file_provider/Stamps.h>
#include <tessra/file_provider/TessraItem.h>

#include <tessra/common/Utilities.h>

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace tessra;
using namespace tessra::file_provider;
using common::Entry;
using common::VolumeRole;
using fileprovider::ItemCapability;

namespace {

// Date and size may be left out, which gives an item without them. The volume role starts empty
// and the only capability is reading; a test that needs a role sets it afterwards.
Entry::Fields fields(const char* id, const char* parent, const char* name, std::optional<QDateTime> date = {},
    std::optional<std::int64_t> size = {})
{
    return Entry::Fields { id, parent, name, std::move(date), size, std::nullopt, ItemCapability::Reading };
}

} // namespace

TEST(TessraItem, AnswersFromTheEntryAndFixedValues)
{
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1714555800123, QTimeZone::utc());
    const TessraItem file(Entry::file(fields("f1", "01", "report.pdf", date, 12)));
    EXPECT_EQ(file.itemIdentifier().text(), "f1");
    EXPECT_EQ(file.parentItemIdentifier().text(), "01");
    EXPECT_EQ(file.filename(), "report.pdf");
    EXPECT_EQ(file.contentType(), fileprovider::UTType::item());
    EXPECT_EQ(file.documentSize(), 12);
    EXPECT_EQ(file.creationDate(), date);
    EXPECT_EQ(file.contentModificationDate(), date);
    // The version's content number is the date in milliseconds since 1970. The odd 123 at the end
    // would be lost if the date were cut to whole seconds.
    EXPECT_EQ(contentNumber(file.itemVersion()), 1714555800123);
    EXPECT_EQ(file.itemVersion().contentVersion, file.itemVersion().metadataVersion);
    EXPECT_EQ(file.capabilities(), fileprovider::ItemCapabilities(ItemCapability::Reading));
    EXPECT_EQ(file.typeAndCreator(), fileprovider::TypeAndCreator {});
    EXPECT_TRUE(file.extendedAttributes().isEmpty());
    // Joined with "or", so a single value being present fails the check.
    EXPECT_FALSE(file.childItemCount() || file.lastUsedDate() || file.tagData() || file.symlinkTargetPath());

    const TessraItem undated(Entry::file(fields("f2", "p1", "a")));
    EXPECT_EQ(undated.documentSize(), std::nullopt);
    EXPECT_EQ(undated.creationDate(), std::nullopt);
    // Without a date the version falls back to that of a default Version, so an undated item still
    // has one that can be compared.
    EXPECT_EQ(undated.itemVersion(), itemVersion(common::Version {}));
    EXPECT_EQ(undated.itemVersion().contentVersion, undated.itemVersion().metadataVersion);

    const TessraItem root(Entry::root());
    EXPECT_EQ(root.itemIdentifier(), fileprovider::ItemIdentifier::rootContainer());
    for (const TessraItem* item : { &file, &undated, &root }) {
        EXPECT_EQ(item->fileSystemFlags(), fileprovider::FileSystemFlags(7));
        EXPECT_EQ(item->userInfo(), (foundation::Dictionary { { "linkable", foundation::Value::boolean(false) } }));
    }
    EXPECT_EQ(root.contentType(), fileprovider::UTType::folder());
}

TEST(TessraItem, DecorationsByRole)
{
    const QString bundle = common::bundleIdentifier();
    struct Case {
        VolumeRole role;
        const char* suffix;
    };
    const Case cases[] = {
        { VolumeRole::member, ".project" },
        { VolumeRole::owner, ".projectWithOwner" },
        { VolumeRole::manager, ".projectWithManager" },
        { VolumeRole::editor, ".projectWithEditor" },
        { VolumeRole::viewer, ".projectWithViewer" },
        { VolumeRole::previewer, ".projectWithPreviewer" },
        { VolumeRole::uploader, ".projectWithUploader" },
    };
    for (const Case& c : cases) {
        const TessraItem project(Entry::projectFolder(fields("p1", "r", "Plans"), c.role));
        // The order counts: first the decoration shared by all project folders, then the one for
        // the role. A plain member gets ".project" with no role in its name.
        EXPECT_EQ(project.decorations(), QStringList({ bundle + ".projectFolder", bundle + c.suffix }));
        EXPECT_EQ(project.contentType(), fileprovider::UTType::folder());
    }

    Entry::Fields myFolderFields = fields("01", "r", "My Folder");
    // Has the owner's role but is built as a plain folder, so it must stay undecorated. This
    // catches code that looks at the role alone.
    myFolderFields.volumeRole = VolumeRole::owner;
    for (const Entry& plain : { Entry::root(), Entry::folder(myFolderFields), Entry::folder(fields("d", "p", "d")),
             Entry::file(fields("f", "p", "f")) }) {
        EXPECT_TRUE(TessraItem(plain).decorations().isEmpty());
    }
    // Built once: later readers get the same text object.
    EXPECT_EQ(&projectFolderDecoration(), &projectFolderDecoration());
}
