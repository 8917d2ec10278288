/*
 * Decodes JSON literals into QRVItem values and checks what comes out: plain fields, nested
 * records, warnings for mistyped keys, and the values derived from them, such as paths,
 * permissions, byte counts and comparisons. Most tests follow one route, from json() through
 * QRVItem::fromDictionary to the field or method under test. The path tests also need an account
 * manager, which holds the signed-in user, and a volumes root. That root and Qt's default locale
 * are process-wide, so the tests set them before building any text and must not leave a surprising
 * value for later ones.
 */
#include "RecordsTestSupport.h"

#include <tessra/classic_records/ByteCountFormatter.h>
#include <tessra/classic_records/QRVItem.h>
#include <tessra/classic_records/VolumesRoot.h>

#include <QLocale>
#include <QTimeZone>

namespace tessra::classic_records {
namespace {

using foundation::Dictionary;
using foundation::Number;
using foundation::Value;
using testing::json;
using testing::WarningCapture;

TEST(QRVItemTest, ReadsScalarsAndNestedRecords)
{
    // The item's own id is a string while the uploader's id is a number. Both spellings are
    // intended, since an item id given as a number is dropped with a warning, as ListKeyRules
    // shows.
    const QRVItem item = QRVItem::fromDictionary(json(R"({
        "id": "100", "type": "file", "home": true, "name": "a.txt", "size": 1500, "in_shares": 1,
        "shared": false, "streamable": true, "streamable_audio": true, "pdf_viewable": true,
        "modified_at": "2024-05-01T12:30:45.000Z",
        "parent": {"id": "9", "name": "docs", "type": "folder"},
        "uploader": {"id": 3, "user_name": "Hana"}, "extra": {"page_count": 4},
        "item_collection": {"entries": [{"id": "c"}], "total_count": 1},
        "comments": {"entries": [{"id": 1, "message": "hi"}]},
        "tags": [{"id": 1, "word": "red"}],
        "properties": [{"id": 5, "name": "Due", "type": "date"}],
        "property_values": [{"id": 8, "property_id": 5, "date_value": "2024-01-02"}]})"));
    EXPECT_EQ(item.identifier, "100");
    // in_shares arrives as the number 1 and still reads as true, so flags accept 1 as well as a
    // JSON boolean.
    EXPECT_TRUE(item.home && item.inShares && item.streamable && item.streamableAudio && item.pdfViewable);
    EXPECT_FALSE(item.shared);
    EXPECT_EQ(item.size->toInt64(), 1500);
    EXPECT_EQ(item.modifiedAt, QDateTime(QDate(2024, 5, 1), QTime(12, 30, 45), QTimeZone::utc()));
    EXPECT_EQ(item.parent->name, "docs");
    EXPECT_EQ(item.uploader->name, "Hana");
    EXPECT_EQ(item.extra->pageCount->toInt64(), 4);
    EXPECT_EQ(item.itemCollection->entries->front().identifier, "c");
    // The comments come from the "entries" list inside the "comments" dictionary, while tags and
    // properties are plain arrays at the top level.
    EXPECT_EQ(item.comments->front().message, "hi");
    EXPECT_EQ(item.tags->front().word, "red");
    // The type name "date" maps to type number 2.
    EXPECT_EQ(item.propertyTypes->front().typeID(), 2u);
    EXPECT_EQ(item.propertyValues->front().dateValue, "2024-01-02");
}

TEST(QRVItemTest, ListKeyRules)
{
    // The four flags say whether the optional list holds a value after decoding, not whether its
    // key was present. The last number is how many warnings the decode must log.
    struct Case {
        const char* name;
        const char* json;
        bool volumes, pathCollection, comments, tags;
        int warnings;
    };
    // An empty list decodes to an absent one, so callers have one state to test for "nothing
    // there". A bad element is dropped with one warning and the rest are kept: tags [1, "x"] log
    // two and leave no tags, volumes [2, {}] log one and keep one volume, three warnings in total.
    const std::vector<Case> cases {
        { "empty arrays leave lists absent",
            R"({"volumes": [], "path_collection": {"entries": []}, "comments": {"entries": []}, "tags": []})", false,
            false, false, false, 0 },
        { "filled lists",
            R"({"volumes": [{}], "path_collection": {"entries": [{}]}, "comments": {"entries": [{}]},
                "tags": [{}]})",
            true, true, true, true, 0 },
        { "path collection must be a dictionary", R"({"path_collection": [{}]})", false, false, false, false, 1 },
        { "comments entries of another kind: no warning", R"({"comments": {"entries": "x"}})", false, false, false,
            false, 0 },
        { "comments not a dictionary warns", R"({"comments": [1]})", false, false, false, false, 1 },
        { "non-dictionary elements are skipped", R"({"tags": [1, "x"], "volumes": [2, {}]})", true, false, false, false,
            3 },
        { "mistyped id warns once", R"({"id": 12})", false, false, false, false, 1 },
        { "null values are silent", R"({"id": null, "volumes": null, "tags": null, "parent": null})", false, false,
            false, false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row and before the decode, so that the count covers this row alone.
        WarningCapture capture;
        const QRVItem item = QRVItem::fromDictionary(json(c.json));
        EXPECT_EQ(item.volumes.has_value(), c.volumes);
        EXPECT_EQ(item.pathCollection.has_value(), c.pathCollection);
        EXPECT_EQ(item.comments.has_value(), c.comments);
        EXPECT_EQ(item.tags.has_value(), c.tags);
        EXPECT_EQ(capture.warnings().size(), c.warnings) << capture.warnings().join('\n').toStdString();
    }
    // A missing dictionary is accepted too and gives an item without an identifier.
    EXPECT_FALSE(QRVItem::fromDictionary(std::nullopt).identifier);
}

TEST(QRVItemTest, SimpleDerivedProperties)
{
    // Sets the name and nothing else, so the results below can depend on no other field.
    const auto named = [](const char* name) {
        QRVItem item;
        item.name = QString::fromUtf8(name);
        return item;
    };
    // Just one leading dot is removed: "..a" becomes ".a", not "a". An item with no name has no
    // display name at all, rather than an empty one.
    EXPECT_EQ(named(".profile").displayName(), "profile");
    EXPECT_EQ(named("..a").displayName(), ".a");
    EXPECT_FALSE(QRVItem {}.displayName());
    // A zipped Pages or Numbers document keeps both parts of its extension, and the result is in
    // lower case whatever the case of the name.
    EXPECT_EQ(named("Report.Pages.ZIP").actualPathExtension(), "pages.zip");
    EXPECT_EQ(named("x.numbers.zip").actualPathExtension(), "numbers.zip");
    EXPECT_EQ(named("a.TXT").actualPathExtension(), "txt");
    // A name without a dot yields an empty extension here but an absent MIME type below, so
    // callers must test the two results differently.
    EXPECT_EQ(named("README").actualPathExtension(), "");
    EXPECT_EQ(named("a.pdf").mimeType(), "application/pdf");
    EXPECT_FALSE(named("README").mimeType());
    EXPECT_FALSE(QRVItem {}.mimeType());

    // With no volumes left after decoding, the volume type falls back to 0 and the item is not a
    // shared folder.
    const QRVItem empty = QRVItem::fromDictionary(json(R"({"volumes": []})"));
    EXPECT_EQ(empty.volumeType(), 0u);
    EXPECT_FALSE(empty.isSharedFolder());
    // The type 3 expected below comes from the first volume, the only one of the two that states a
    // volume_type.
    const QRVItem shared = QRVItem::fromDictionary(json(R"({"volumes": [{"relationship": 0, "volume_type": 3},
        {"relationship": 1}]})"));
    EXPECT_TRUE(shared.isSharedFolder());
    // Being a shared folder goes with losing all three rights, so moving, renaming and deleting
    // are refused together.
    EXPECT_FALSE(shared.isMovable() || shared.isRenamable() || shared.isDeletable());
    EXPECT_EQ(shared.volumeType(), 3u);
}

TEST(QRVItemTest, ByteCountString)
{
    struct Case {
        qint64 bytes;
        const char* text;
    };
    // The default locale decides the decimal separator. Without a fixed one, "1.5 MB" could come
    // out with a comma on some machines.
    QLocale::setDefault(QLocale::c());
    // Units step by 1000, with no decimals for KB, one for MB and two for GB, and trailing zeros
    // are dropped. So 1234567890 gives 1.23 GB and 2000000 gives 2 MB. Rounding can push a value
    // into the next unit: 999999 bytes would round to 1000 KB and is shown as 1 MB.
    for (const Case& c : std::vector<Case> { { 0, "Zero KB" }, { 1, "1 byte" }, { 999, "999 bytes" }, { 1000, "1 KB" },
             { 1500, "2 KB" }, { 999999, "1 MB" }, { 1500000, "1.5 MB" }, { 2000000, "2 MB" },
             { 1234567890, "1.23 GB" }, { 3000000000000, "3 TB" } }) {
        QRVItem item;
        item.type = "file";
        item.size = Number::integer(c.bytes);
        EXPECT_EQ(item.byteCountString(), c.text) << c.bytes;
    }
    // A folder gives no text even when it carries a size, and neither does an item with no type
    // and no size.
    QRVItem folder;
    folder.type = "folder";
    folder.size = Number::integer(10);
    EXPECT_FALSE(folder.byteCountString());
    EXPECT_FALSE(QRVItem {}.byteCountString());
}

// The set-up the download engine logs with: digits for zero, padded fractions,
// the exact count after the rounded one.
TEST(QRVItemTest, ByteCountOptions)
{
    // US English groups digits with commas, which the exact counts below rely on, as in "1,500
    // bytes".
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Each option shows in a row below: padding turns "2 MB" into "2.0 MB", switching off the
    // non-numeric form turns "Zero KB" into "0 bytes", and the actual count adds the figure in
    // parentheses.
    const ByteCountFormatOptions logged { .zeroPadsFractionDigits = true,
        .allowsNonnumericFormatting = false,
        .includesActualByteCount = true };
    struct Case {
        qint64 bytes;
        const char* text;
    };
    // The exact count is added only where a larger unit was used. For 999 bytes the first figure
    // is already exact, so it is not repeated.
    for (const Case& c : std::vector<Case> { { 0, "0 bytes" }, { 999, "999 bytes" }, { 1500, "2 KB (1,500 bytes)" },
             { 2000000, "2.0 MB (2,000,000 bytes)" }, { 3000000000, "3.00 GB (3,000,000,000 bytes)" } }) {
        EXPECT_EQ(fileByteCountString(c.bytes, logged), c.text) << c.bytes;
    }
    EXPECT_EQ(fileByteCountString(2000000), "2 MB") << "the defaults drop trailing zeros";
    // The memory style counts in 1024s.
    const ByteCountFormatOptions binary { .countStyle = ByteCountFormatOptions::CountStyle::binary };
    // The same rules for decimals apply after dividing by powers of 1024: 1000000000 / 1048576 is
    // about 953.67, shown with one decimal as 953.7 MB. The step to KB comes at 1024, so 1023 is
    // still written in bytes.
    for (const Case& c : std::vector<Case> { { 1023, "1,023 bytes" }, { 1024, "1 KB" }, { 1536 * 1024, "1.5 MB" },
             { 10LL * 1024 * 1024 * 1024, "10 GB" }, { 1000000000, "953.7 MB" } }) {
        EXPECT_EQ(fileByteCountString(c.bytes, binary), c.text) << c.bytes;
    }
    // Puts back the C locale that ByteCountString also leaves behind, so that comma grouping does
    // not reach tests that run later in the process.
    QLocale::setDefault(QLocale::c());
}

// A project P ("abc-P\u30ac" in full) with the path /, P, docs, f.txt.
const char* const projectItem = R"({
    "id": "f", "name": "f.txt", "type": "file",
    "volumes": [{"id": 4, "name": "abc-P\u30ac", "name_without_prefix": "P\u30ac", "volume_type": 1,
                 "volume_users": [{"user_id": 42, "role": 0}]}],
    "path_collection": {"entries": [
        {"name": "/", "type": "folder"}, {"id": "v4", "name": "P\u30ac", "type": "folder", "isVolume": true},
        {"name": "docs", "type": "folder"}, {"name": "f.txt", "type": "file"}]}})";

// Gives each path test its own account manager, with nobody signed in, and a fixed volumes root.
// GoogleTest builds a new fixture object for every test, so a sign-in in one test cannot be seen
// in another.
class QRVItemPathTest : public ::testing::Test {
protected:
    // Must run before any call that needs the user. The id decides whether a project counts as the
    // user's own, and the cloud home names the personal folder. The login turns up as the name
    // without prefix in volumeForSearchResult.
    void signIn(qint64 id, const char* cloudHome = "cloud-home")
    {
        QRVUser user;
        user.identifier = Number::integer(id);
        user.cloudHome = cloudHome;
        user.login = "hana";
        accounts.setMe(user);
    }
    // Destroyed with the fixture, which ends the override of the process-wide root.
    ScopedVolumesRoot root { "/Volumes" };
    QRVUsersManager accounts;
};

// User 42 is listed in the project's volume_users with role 0, which makes the project their own,
// so its folder takes the name without the "abc-" prefix.
TEST_F(QRVItemPathTest, OwnProject)
{
    signIn(42);
    const QRVItem item = QRVItem::fromDictionary(json(projectItem));
    EXPECT_EQ(item.localVolumePath(accounts), QString::fromUtf8("/Volumes/P\u30ab\u3099"));
    EXPECT_EQ(item.localFullPath(accounts), QString::fromUtf8("/Volumes/P\u30ac/docs/f.txt"));
    EXPECT_EQ(item.parentFolderPath(accounts), QString::fromUtf8("/P\u30ac/docs"));
    // The volume id is that of the path entry marked isVolume, "v4". It is not the number 4 of the
    // volume record, which the search result below returns.
    EXPECT_EQ(item.volumeID(), "v4");
    EXPECT_EQ(item.volumeForSearchResult(accounts)->identifier->toInt64(), 4);
}

// User 7 is not among the project's volume_users, so the local folder takes the full name with its
// "abc-" prefix, again in decomposed form.
TEST_F(QRVItemPathTest, SomeoneElsesProject)
{
    signIn(7);
    const QRVItem item = QRVItem::fromDictionary(json(projectItem));
    EXPECT_EQ(item.localVolumePath(accounts), QString::fromUtf8("/Volumes/abc-P\u30ab\u3099"));
    EXPECT_EQ(item.localFullPath(accounts), QString::fromUtf8("/Volumes/abc-P\u30ab\u3099/P\u30ac/docs/f.txt"));
    EXPECT_EQ(item.parentFolderPath(accounts), QString::fromUtf8("/P\u30ac/P\u30ac/docs"));
}

// Volume type 0 with a path that has no isVolume entry is the personal folder, whose local name is
// the signed-in user's cloud home, "home-7".
TEST_F(QRVItemPathTest, PersonalFolderAndHiddenElements)
{
    signIn(7, "home-7");
    const QRVItem item = QRVItem::fromDictionary(json(R"({"volumes": [{"volume_type": 0}],
        "path_collection": {"entries": [{"name": "/", "type": "folder"}, {"name": "home-7", "type": "folder"},
            {"name": ".hidden", "type": "folder"}, {"name": "a", "type": "folder"}, {"name": "x.txt", "type": "file"},
            {"name": "b", "type": "folder"}, {"name": ".last", "type": "file"}]}})"));
    EXPECT_EQ(item.localVolumePath(accounts), "/Volumes/home-7");
    // The entries ".hidden" and ".last" are left out. That makes the folder "b" the final one, and
    // the path ends in a slash, while in OwnProject the last entry is a file and no slash follows
    // it.
    EXPECT_EQ(item.localFullPath(accounts), "/Volumes/home-7/home-7/a/x.txt/b/");
    EXPECT_EQ(item.parentFolderPath(accounts), "/My Folder/home-7/a");
    EXPECT_FALSE(item.volumeID());

    // No volume record supplies these names, so the result is made up from the account: its name
    // is the cloud home and its short name the login. It has no identifier, so a caller must check
    // homeVolume before using one.
    const std::optional<QRVVolume> home = item.volumeForSearchResult(accounts);
    // Stops the test here when the volume is absent, since the lines below dereference it.
    ASSERT_TRUE(home);
    EXPECT_TRUE(home->homeVolume);
    EXPECT_EQ(home->name, "home-7");
    EXPECT_EQ(home->nameWithoutPrefix, "hana");
    EXPECT_FALSE(home->identifier);
}

// Where a name or the user is missing, the path methods return an absent value instead of a
// partial path that might point somewhere else.
TEST_F(QRVItemPathTest, MissingNamesGiveNoPath)
{
    const QRVItem item = QRVItem::fromDictionary(json(R"({"path_collection": {"entries": [{"name": "/"}]}})"));
    EXPECT_FALSE(item.localVolumePath(accounts)) << "nobody signed in";
    EXPECT_FALSE(item.localFullPath(accounts));
    EXPECT_FALSE(QRVItem {}.localVolumePath(accounts));
    EXPECT_FALSE(QRVItem {}.parentFolderPath(accounts));
}

TEST_F(QRVItemPathTest, FollowsTheVolumesRoot)
{
    signIn(42);
    // Overrides the fixture's root for this test and is destroyed before it, so the two overrides
    // end in reverse order. The trailing slash is deliberate: the expected path shows that it is
    // not doubled.
    ScopedVolumesRoot other("/run/user/1000/tessra/Volumes/");
    const QRVItem item = QRVItem::fromDictionary(json(projectItem));
    EXPECT_EQ(item.localFullPath(accounts), QString::fromUtf8("/run/user/1000/tessra/Volumes/P\u30ac/docs/f.txt"));
}

TEST(VolumesRootTest, DefaultsToTheRuntimeFolder)
{
    // An empty root stands for "no override" and selects the default folder.
    setVolumesRoot(QString());
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The variable may be unset where the tests run. The full path is then not predictable, and
    // only its ending is checked.
    if (!runtime.isEmpty()) {
        EXPECT_EQ(volumesRoot(), runtime + "/tessra/Volumes");
    }
    EXPECT_TRUE(volumesRoot().endsWith("/tessra/Volumes"));
    {
        // The braces limit the override, so the check after them proves that the destructor brings
        // the earlier setting back.
        ScopedVolumesRoot scoped("/Volumes");
        EXPECT_EQ(volumesRoot(), "/Volumes");
    }
    EXPECT_TRUE(volumesRoot().endsWith("/tessra/Volumes"));
}

// Covers the three sources of permissions. A path without a volume entry is personal and may be
// shared but not invited to. A path with one takes its rights from the volume record, and without
// such a record sharing is refused.
TEST(QRVItemTest, Permissions)
{
    const QRVItem personal = QRVItem::fromDictionary(json(R"({"path_collection": {"entries": [{"name": "/"}]}})"));
    EXPECT_TRUE(personal.permissions().canShare);
    EXPECT_FALSE(personal.permissions().canInvite);

    const QRVItem noVolumes = QRVItem::fromDictionary(
        json(R"({"path_collection": {"entries": [{"name": "/"}, {"id": "v", "isVolume": true}]}})"));
    EXPECT_FALSE(noVolumes.permissions().canShare);

    // Only can_invite is given, so can_share counts as false: a right the record does not mention
    // is not granted.
    const QRVItem project = QRVItem::fromDictionary(json(R"({"volumes": [{"my_permissions": {"can_invite": true}}],
        "path_collection": {"entries": [{"name": "/"}, {"id": "v", "isVolume": true}]}})"));
    EXPECT_TRUE(project.permissions().canInvite);
    EXPECT_FALSE(project.permissions().canShare);
}

TEST(QRVItemTest, EqualityRules)
{
    const char* const base
        = R"({"id": "1", "name": "n", "type": "%1", "size": %2, "modified_at": "2024-05-01T12:30:45.000Z"})";
    // Each arg() call fills the lowest numbered marker left, so the type goes into %1 and the size
    // into %2. The bytes are kept in a named variable because constData() points into them while
    // json() reads.
    const auto item = [&](const char* type, int size) {
        const QByteArray text = QString::fromLatin1(base).arg(QLatin1String(type)).arg(size).toUtf8();
        return QRVItem::fromDictionary(json(text.constData()));
    };
    // Size matters for files but is ignored for folders: 1 against 2 is equal for a folder and
    // different for a file.
    EXPECT_TRUE(item("folder", 1).isEqual(item("folder", 2)));
    EXPECT_FALSE(item("file", 1).isEqual(item("file", 2)));
    EXPECT_TRUE(item("file", 1).isEqual(item("file", 1)));
    QRVItem renamed = item("file", 1);
    renamed.name = "m";
    EXPECT_FALSE(item("file", 1).isEqual(renamed));
    QRVItem withVolume = item("file", 1);
    // One blank volume against no volumes is enough to make the items differ.
    withVolume.volumes = std::vector { QRVVolume {} };
    EXPECT_FALSE(item("file", 1).isEqual(withVolume));
    QRVItem noDate = item("folder", 1);
    noDate.modifiedAt.reset();
    // A folder without a modification date does not even equal itself, so isEqual is not reflexive
    // and does not suit code that has to find an item again in a list.
    EXPECT_FALSE(noDate.isEqual(noDate));
}

// The comparison ignores order but respects case. The number of words must match as well, so "red"
// alone does not equal the tags red and blue.
TEST(QRVItemTest, TagComparison)
{
    EXPECT_TRUE(QRVItem {}.isEqualToTagStrings({}));
    const QRVItem item = QRVItem::fromDictionary(json(R"({"tags": [{"word": "red"}, {"word": "blue"}]})"));
    EXPECT_TRUE(item.isEqualToTagStrings({ "blue", "red" }));
    EXPECT_FALSE(item.isEqualToTagStrings({ "red" }));
    EXPECT_FALSE(item.isEqualToTagStrings({ "red", "Blue" }));
    // Two words meet two tags and "red" is found both times, so the result is true although "blue"
    // was never asked for.
    EXPECT_TRUE(item.isEqualToTagStrings({ "red", "red" })) << "words are not matched one to one";
}

TEST(QRVItemTest, PropertyComparison)
{
    const QRVItem item = QRVItem::fromDictionary(json(R"({"property_values": [
        {"id": 8, "property_id": 5, "string_value": "abc"},
        {"id": 9, "property_id": 6, "integer_value": 12}]})"));
    // The lookup goes by property_id, not by the value's own id: property 6 leads to the value
    // whose id is 9.
    EXPECT_EQ(item.propertyValueWithPropertyID(Number::integer(6))->identifier->toInt64(), 9);
    EXPECT_FALSE(item.propertyValueWithPropertyID(Number::integer(7)));

    using P = QRVPropertyValueRequestParameter;
    const P same = P::typePutWithParameters(json(R"({"id": 8, "string_value": "abc"})"));
    const P changed = P::typePutWithParameters(json(R"({"id": 8, "string_value": "abd"})"));
    // The number is passed as text here and still matches the stored integer 12.
    const P integerText = P::typePutWithParameters(json(R"({"id": 9, "integer_value": "12"})"));
    // Carries a property_id but no id of an existing value, so it counts as a change even though
    // its text equals the stored "abc".
    const P create = P::typePostWithParameters(json(R"({"property_id": 5, "string_value": "abc"})"));
    EXPECT_TRUE(item.isEqualToPropertyValueRequestParameter(same));
    EXPECT_FALSE(item.isEqualToPropertyValueRequestParameter(changed));
    EXPECT_TRUE(item.isEqualToPropertyValueRequestParameter(integerText));
    EXPECT_FALSE(item.isEqualToPropertyValueRequestParameter(create)) << "a value not yet created";
    // An empty list means nothing to change, so it is equal although the item has two values. This
    // differs from the tag comparison, where the counts must agree.
    EXPECT_TRUE(item.isEqualToProperties({}));
    EXPECT_TRUE(item.isEqualToProperties({ same, integerText }));
    // One differing parameter makes the whole list unequal.
    EXPECT_FALSE(item.isEqualToProperties({ same, changed }));
}

TEST(QRVItemTest, Description)
{
    const QRVItem item = QRVItem::fromDictionary(json(R"({"id": "1", "name": "n", "type": "file", "shared": true,
        "tags": [{"id": 2, "word": "w"}], "comments": {"entries": [{"message": "not described"}]}})"));
    // Absent values print as (null) and absent flags as NO. The tags are added as a block of their
    // own, whereas the comments are left out although they were decoded. Addresses differ from run
    // to run, so they are replaced before comparing.
    EXPECT_EQ(testing::withoutAddresses(item.description()),
        "<QRVItem ADDR:{identifier=1; home=NO; modifiedAt=(null); name=n; shared=YES; size=(null); type=file; "
        "inShares=NO; streamable=NO; streamable_audio=NO; pdfViewable=NO; \ntags={\n\t<QRVItemTag ADDR:{id=2; "
        "word=w; }>\n\t} }>");
}

TEST(QRVItemTest, CopiesAreIndependent)
{
    const QRVItem original = QRVItem::fromDictionary(json(projectItem));
    // Changes both an element and the length of the copied lists, since sharing either with the
    // original would let edits leak between items.
    QRVItem copy = original;
    copy.volumes->front().name = "changed";
    copy.pathCollection->pop_back();
    EXPECT_EQ(original.volumes->front().name, QString::fromUtf8("abc-P\u30ac"));
    EXPECT_EQ(original.pathCollection->size(), 4u);
}

} // namespace
} // namespace tessra::classic_records
