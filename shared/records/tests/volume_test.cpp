/*
 * Feeds small JSON dictionaries to the volume, member, permission and conversion-status records
 * and checks what comes out of them. Most tests go from the json helper through a record's
 * fromDictionary and then look at fields, queries or the description text; a few build records by
 * hand to reach states more directly. Table-driven tests hold their expectations in a local Case
 * list and name the failing row. The archive tests send volumes through the archiver and back,
 * then offer input that must be refused. No test depends on another, so they can run in any order.
 */
#include "RecordsTestSupport.h"

#include <tessra/classic_records/QRVEnterprise.h>
#include <tessra/classic_records/QRVUser.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/classic_records/QRVVolume.h>
#include <tessra/foundation/KeyedArchive.h>

namespace tessra::classic_records {
namespace {

using foundation::Number;
using testing::json;
using testing::WarningCapture;

// Keeps an absent number absent instead of turning it into 0, so one comparison checks both
// presence and value.
std::optional<qint64> integer(const std::optional<Number>& number)
{
    return number ? std::optional(number->toInt64()) : std::nullopt;
}

TEST(QRVVolumeTest, ReadsEveryKey)
{
    // Flags come in three forms on purpose: true and the number 1 must read as set, while the
    // string "yes" must read as unset. There is no volume_users key, so the sizes come from
    // space_amount and space_used.
    const QRVVolume volume = QRVVolume::fromDictionary(json(R"({
        "id": 7, "item_id": "i7", "name": "abc-Project", "name_without_prefix": "Project",
        "space_amount": 100, "space_used": 40, "relationship": 1, "volume_type": 2, "my_role": 3,
        "my_quick_access": true, "hide_user_name": 1,
        "my_permissions": {"can_comment": true, "can_upload": 1, "can_share": "yes"}})"));
    EXPECT_EQ(integer(volume.identifier), 7);
    EXPECT_EQ(volume.itemID, "i7");
    EXPECT_EQ(volume.name, "abc-Project");
    EXPECT_EQ(volume.nameWithoutPrefix, "Project");
    EXPECT_EQ(integer(volume.spaceAmount), 100);
    EXPECT_EQ(integer(volume.spaceUsed), 40);
    EXPECT_EQ(integer(volume.relationship), 1);
    EXPECT_EQ(integer(volume.volumeType), 2);
    EXPECT_EQ(integer(volume.myRole), 3);
    EXPECT_TRUE(volume.quickAccess);
    EXPECT_TRUE(volume.hideUserName);
    EXPECT_FALSE(volume.homeVolume);
    // ASSERT rather than EXPECT, because the next lines dereference the optional and must not run
    // when it is empty.
    ASSERT_TRUE(volume.myPermissions);
    EXPECT_TRUE(volume.myPermissions->canComment);
    EXPECT_TRUE(volume.myPermissions->canUpload);
    EXPECT_FALSE(volume.myPermissions->canShare);
    EXPECT_FALSE(volume.volumeUsers);
}

TEST(QRVVolumeTest, MemberKeyRules)
{
    // An empty optional in the size columns means that the field must be absent, not that it goes
    // unchecked.
    struct Case {
        const char* name;
        const char* json;
        std::vector<qint64> roles; // empty: volumeUsers absent
        std::optional<qint64> spaceAmount;
        std::optional<qint64> spaceUsed;
        int warnings;
    };
    // The form of volume_users decides which size keys count. An array or a dictionary, even an
    // empty array, switches to vol_size_limit and vol_size: space_amount 5 beside [] leaves no
    // amount, while vol_size_limit 9 gives 9. With no such key, or with a string there, the
    // space_* values stay. Members are ordered by role, so 3, 0, 1 becomes 0, 1, 3. An unusable
    // entry costs one warning and is dropped, and the rest are kept.
    const std::vector<Case> cases {
        { "no members key keeps space_*", R"({"space_amount": 5, "space_used": 2})", {}, 5, 2, 0 },
        { "empty array: absent members, vol_size_*", R"({"space_amount": 5, "space_used": 2, "volume_users": []})", {},
            std::nullopt, std::nullopt, 0 },
        { "empty array with vol sizes",
            R"({"space_amount": 5, "volume_users": [], "vol_size_limit": 9, "vol_size": 3})", {}, 9, 3, 0 },
        { "bare array sorted by role", R"({"volume_users": [{"role": 3}, {"role": 0}, {"role": 1}]})", { 0, 1, 3 },
            std::nullopt, std::nullopt, 0 },
        { "dictionary with entries", R"({"volume_users": {"entries": [{"role": 2}, {"role": 1}]}, "vol_size": 4})",
            { 1, 2 }, std::nullopt, 4, 0 },
        { "string warns, sizes stay", R"({"space_amount": 5, "volume_users": "x"})", {}, 5, std::nullopt, 1 },
        { "non-dictionary member skipped", R"({"volume_users": [1, {"role": 4}]})", { 4 }, std::nullopt, std::nullopt,
            1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made afresh for each row and before the parsing, so that the count below covers this
        // row's warnings alone.
        WarningCapture capture;
        const QRVVolume volume = QRVVolume::fromDictionary(json(c.json));
        std::vector<qint64> roles;
        // An absent list and an empty one would both leave roles empty, so the check inside tells
        // them apart: a list that is present must have members.
        if (volume.volumeUsers) {
            EXPECT_FALSE(volume.volumeUsers->empty());
            for (const QRVVolumeUser& member : *volume.volumeUsers) {
                // The role is dereferenced unchecked, so a new row whose members are kept must
                // give each of them a role.
                roles.push_back(member.role->toInt64());
            }
        }
        EXPECT_EQ(roles, c.roles);
        EXPECT_EQ(integer(volume.spaceAmount), c.spaceAmount);
        EXPECT_EQ(integer(volume.spaceUsed), c.spaceUsed);
        EXPECT_EQ(capture.warnings().size(), c.warnings);
    }
}

TEST(QRVVolumeUserTest, ReadsNestedUserAndLogin)
{
    // The outer "name" must lose to the one in the nested user. The login comes from the end of
    // the avatar URL, which is why it is "hana" in lower case while the name is "Hana".
    const QRVVolumeUser member = QRVVolumeUser::fromDictionary(json(R"({"id": 1, "user_id": 2, "volume_id": 3,
        "role": 4, "name": "ignored", "user": {"name": "Hana", "avatar_url": "https://h/avatars/hana"}})"));
    EXPECT_EQ(integer(member.identifier), 1);
    EXPECT_EQ(integer(member.userID), 2);
    EXPECT_EQ(integer(member.volumeID), 3);
    EXPECT_EQ(integer(member.role), 4);
    EXPECT_EQ(member.name, "Hana");
    EXPECT_EQ(member.login(), "hana");
    EXPECT_FALSE(QRVVolumeUser::fromDictionary(json(R"({"id": 1})")).login());
    // Empty and missing arrays both give no list, which is what lets a volume treat an empty
    // member array as absent members.
    EXPECT_FALSE(QRVVolumeUser::volumeUsersFromArray(foundation::Array()));
    EXPECT_FALSE(QRVVolumeUser::volumeUsersFromArray(std::nullopt));
}

TEST(QRVVolumeTest, MemberQueries)
{
    // User 10 is listed twice, with roles 1 and 0, and must count as owner; user 11 has only role
    // 2 and must not. Users 11 and 12 share role 2 but have names in reverse order, so that input
    // order, name order and descending user order can be told apart.
    const QRVVolume volume = QRVVolume::fromDictionary(json(R"({"volume_users": [
        {"user_id": 10, "role": 1, "user": {"name": "b"}},
        {"user_id": 11, "role": 2, "user": {"name": "z"}},
        {"user_id": 12, "role": 2, "user": {"name": "a"}},
        {"user_id": 10, "role": 0, "user": {"name": "b"}},
        {"user_id": 13}]})"));
    EXPECT_TRUE(volume.isOwnVolumeWithUserID(Number::integer(10)));
    EXPECT_FALSE(volume.isOwnVolumeWithUserID(Number::integer(11)));
    EXPECT_FALSE(volume.isOwnVolumeWithUserID(Number::integer(13))) << "a member without a role owns nothing";
    EXPECT_FALSE(volume.isOwnVolumeWithUserID(std::nullopt));
    EXPECT_FALSE(QRVVolume {}.isOwnVolumeWithUserID(Number::integer(10)));

    // A role that nobody holds gives no list at all, not an empty one, so callers must test the
    // result before using it.
    EXPECT_FALSE(volume.volumeUsersWithRole(5));
    const auto editors = volume.volumeUsersWithRole(2);
    ASSERT_TRUE(editors);
    ASSERT_EQ(editors->size(), 2u);
    // Both members have role 2, so ordering by role must leave them as they came: "z" before "a".
    EXPECT_EQ((*editors)[0].name, "z") << "member order without descriptors";
    // A descriptor pairs a field name with an ascending flag. Ascending by name puts "a" first;
    // descending by userID puts 12 before 11.
    const auto byName = volume.volumeUsersWithRole(2, { { "name", true } });
    EXPECT_EQ((*byName)[0].name, "a");
    const auto byUserDescending = volume.volumeUsersWithRole(2, { { "userID", false } });
    EXPECT_EQ(integer((*byUserDescending)[0].userID), 12);
}

TEST(QRVVolumeTest, EqualityRules)
{
    const auto volume = [](std::optional<qint64> id, std::optional<QString> name) {
        QRVVolume v;
        if (id) {
            v.identifier = Number::integer(*id);
        }
        v.name = std::move(name);
        return v;
    };
    struct Case {
        const char* name;
        QRVVolume left;
        QRVVolume right;
        bool equal;
    };
    // Names must be present and equal, and identifiers count only when both sides have one. This
    // is not a true equivalence: 5/"P" and 6/"P" each equal a volume "P" without an identifier,
    // yet differ from each other, and a volume without a name does not even equal an identical
    // one. Code that groups or hashes volumes must not rely on it.
    const std::vector<Case> cases {
        { "same id and name", volume(5, "P"), volume(5, "P"), true },
        { "same id, different names", volume(5, "P"), volume(5, "Q"), false },
        { "different ids, same name", volume(5, "P"), volume(6, "P"), false },
        { "no ids, same name", volume(std::nullopt, "P"), volume(std::nullopt, "P"), true },
        { "one id missing, same name", volume(5, "P"), volume(std::nullopt, "P"), true },
        { "no name on receiver", volume(5, std::nullopt), volume(5, std::nullopt), false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.left.isEqual(c.right), c.equal) << c.name;
    }
    // The same value held as a real, 5.0 against the integer 5, must not make two volumes differ.
    QRVVolume real = volume(std::nullopt, "P");
    real.identifier = Number::real(5.0);
    EXPECT_TRUE(volume(5, "P").isEqual(real)) << "identifiers compare numerically";
}

TEST(QRVVolumeTest, NamesAndDisplayName)
{
    const QRVVolume volume
        = QRVVolume::fromDictionary(json(R"({"name": "x-\u30ac\u30a4\u30c9", "name_without_prefix": "\u30ac"})"));
    // Decomposition splits U+30AC into U+30AB and U+3099, and U+30C9 into U+30C8 and U+3099;
    // U+30A4 has no decomposition and stays. Three characters after the prefix thus become five.
    EXPECT_EQ(volume.nameByNFD(), QString::fromUtf8("x-\u30ab\u3099\u30a4\u30c8\u3099"));
    EXPECT_EQ(volume.nameWithoutPrefixByNFD(), QString::fromUtf8("\u30ab\u3099"));
    // The display name keeps the composed form; only the ByNFD methods decompose.
    EXPECT_EQ(volume.displayName(), QString::fromUtf8("\u30ac"));
    QRVVolume home = volume;
    // The copy still has its name without prefix, so this shows that the home flag takes
    // precedence over it.
    home.homeVolume = true;
    // No table is installed in this test program, so the key stands for the text.
    EXPECT_EQ(home.displayName(), "My Folder");
}

TEST(QRVStreamingContentConvertStatusTest, StatusFlags)
{
    EXPECT_FALSE(QRVStreamingContentConvertStatus::fromDictionary(std::nullopt));
    const auto cached = QRVStreamingContentConvertStatus::fromDictionary(json(R"({"status": "cached"})"));
    EXPECT_TRUE(cached->cached());
    EXPECT_FALSE(cached->isConverting());
    const auto converting
        = QRVStreamingContentConvertStatus::fromDictionary(json(R"({"status": "converting", "channel": "c"})"));
    EXPECT_TRUE(converting->isConverting());
    EXPECT_FALSE(converting->cached());
    EXPECT_EQ(testing::withoutAddresses(converting->description()),
        "<QRVStreamingContentConvertStatus ADDR:{status=converting; channel=c; }>");
}

TEST(QRVVolumePermissionsTest, MyFolderPermissions)
{
    const QRVVolumePermissions p = QRVVolumePermissions::myFolderPermissions();
    for (bool flag : { p.canComment, p.canCopy, p.canDelete, p.canDownload, p.canEditMetadata, p.canMove, p.canPreview,
             p.canRename, p.canUpload, p.canShare }) {
        EXPECT_TRUE(flag);
    }
    for (bool flag : { p.canDeleteVolume, p.canEditContents, p.canInvite, p.canRenameVolume, p.canSendItemBox }) {
        EXPECT_FALSE(flag);
    }
    // The loops above report a failure only as "flag"; this text lists all fifteen permissions by
    // name and so shows which one changed.
    EXPECT_EQ(testing::withoutAddresses(p.description()),
        "<QRVVolumePermissions ADDR:{canComment=YES; canCopy=YES; canDelete=YES; canDeleteVolume=NO; "
        "canDownload=YES; canEditContents=NO; canEditMetadata=YES; canInvite=NO; canMove=YES; canPreview=YES; "
        "canRename=YES; canRenameVolume=NO; canSendItemBox=NO; canShare=YES; canUpload=YES; }>");
}

TEST(QRVVolumePermissionsTest, ItemMailAndShareLinksFollowRoleAndEnterprise)
{
    const QRVUser visitor = QRVUser::fromDictionary(json(R"({"role": "visitor"})"));
    const QRVUser member = QRVUser::fromDictionary(json(R"({"role": "member"})"));
    // The three enterprises differ in what they leave out. A missing "visitor" section must mean
    // no ban, and a missing "share_link" section must mean that links are off.
    QRVEnterprise banning;
    banning.settings = QRVEnterpriseSettings::fromDictionary(
        json(R"({"visitor": {"ban_item_mail": true}, "share_link": {"create_share_link": true}})"));
    QRVEnterprise open;
    open.settings = QRVEnterpriseSettings::fromDictionary(json(R"({"share_link": {"create_share_link": true}})"));
    QRVEnterprise noLinks;
    noLinks.settings = QRVEnterpriseSettings::fromDictionary(json(R"({"visitor": {"ban_item_mail": false}})"));
    QRVVolumePermissions sharing;
    sharing.canShare = true;
    const QRVVolumePermissions closed;

    // Rows refer to the locals above without copying them, so those must outlive the table.
    struct Case {
        const char* name;
        const QRVVolumePermissions& permissions;
        const QRVUser* me;
        const QRVEnterprise* enterprise;
        bool itemMail;
        bool shareLink;
    };
    // Without canShare both answers are no. A ban stops a visitor from both, even with link
    // creation switched on, but leaves a member alone. Links also need the enterprise's setting,
    // so with no enterprise a member may send mail but not create a link.
    for (const Case& c : std::vector<Case> {
             { "visitor, ban", sharing, &visitor, &banning, false, false },
             { "visitor, no ban", sharing, &visitor, &open, true, true },
             { "visitor, no ban, links off", sharing, &visitor, &noLinks, true, false },
             { "member, ban", sharing, &member, &banning, true, true },
             { "member, no enterprise yet", sharing, &member, nullptr, true, false },
             { "no share permission", closed, &member, &open, false, false },
         }) {
        EXPECT_EQ(c.permissions.canSendItemMail(c.me, c.enterprise), c.itemMail) << c.name;
        EXPECT_EQ(c.permissions.canCreateSharableLink(c.me, c.enterprise), c.shareLink) << c.name;
        // The same through an account cache holding the user and enterprise.
        QRVUsersManager cache;
        cache.setMe(c.me ? std::optional<QRVUser>(*c.me) : std::nullopt);
        cache.setCurrentEnterprise(c.enterprise ? std::optional<QRVEnterprise>(*c.enterprise) : std::nullopt);
        EXPECT_EQ(c.permissions.canSendItemMail(&cache), c.itemMail) << c.name;
        EXPECT_EQ(c.permissions.canCreateSharableLink(&cache), c.shareLink) << c.name;
    }
}

TEST(QRVVolumeTest, Description)
{
    QRVVolume volume = QRVVolume::fromDictionary(json(R"({"id": 1, "name": "N", "volume_type": 2,
        "volume_users": [{"id": 9, "role": 0}]})"));
    // Absent values print as (null), except myRole, which is left out entirely; the member list is
    // printed as a nested block.
    EXPECT_EQ(testing::withoutAddresses(volume.description()),
        "<QRVVolume ADDR:{identifier=1 name=N nameWithoutPrefix=(null) itemID=(null) homeVolume=NO quickAccess=NO "
        "hideUserName=NO spaceAmount=(null) spaceUsed=(null) volumeType=2 \nvolumeUsers={\n\t<QRVVolumeUser "
        "ADDR:{identifier=9 userID=(null) volumeID=(null) role=0 name=(null) avatarURL=(null) }>\n}  }>");
    volume.volumeUsers.reset();
    // Once set, myRole appears just before volumeType. With the list gone its block vanishes, but
    // both spaces before the closing brace remain.
    volume.myRole = Number::integer(4);
    EXPECT_TRUE(volume.description().endsWith("myRole=4 volumeType=2  }>"));
}

TEST(QRVVolumeTest, ArchiveRoundTrip)
{
    // The size limit is 1.5 so that a number that is not whole has to survive the archive too.
    const QRVVolume volume = QRVVolume::fromDictionary(json(R"({
        "id": 7, "item_id": "i7", "name": "abc-Project", "name_without_prefix": "Project", "relationship": 1,
        "volume_type": 2, "my_role": 3, "my_quick_access": true, "vol_size_limit": 1.5, "vol_size": 1,
        "my_permissions": {"can_comment": true, "can_invite": true},
        "volume_users": [{"id": 1, "user_id": 2, "volume_id": 7, "role": 0,
                          "user": {"name": "Hana", "avatar_url": "https://h/a/hana"}}]})"));
    // A nearly empty second volume checks that absent fields come back absent rather than as zeros
    // or empty records, and that the order of volumes is kept.
    QRVVolume home;
    home.homeVolume = true;
    home.name = "cloud";

    const foundation::Result<std::vector<QRVVolume>> decoded
        = QRVVolume::unarchivedVolumes(QRVVolume::archivedVolumes({ volume, home }));
    ASSERT_TRUE(decoded.ok()) << decoded.error().description().toStdString();
    ASSERT_EQ(decoded->size(), 2u);
    const QRVVolume& back = (*decoded)[0];
    // Descriptions cover every field of the volume, its permissions and members.
    EXPECT_EQ(testing::withoutAddresses(back.description()), testing::withoutAddresses(volume.description()));
    EXPECT_EQ(back.hideUserName, volume.hideUserName);
    EXPECT_EQ(back.relationship, volume.relationship);
    EXPECT_EQ(back.volumeUsers->front().avatarURL, "https://h/a/hana");
    EXPECT_EQ(back.volumeUsers->front().volumeID, volume.volumeUsers->front().volumeID);
    EXPECT_TRUE((*decoded)[1].homeVolume);
    EXPECT_FALSE((*decoded)[1].identifier);
    EXPECT_FALSE((*decoded)[1].myPermissions);
    EXPECT_FALSE((*decoded)[1].volumeUsers);
}

// Offers the archiver just what it needs from a record, a class name and an encode method, but
// under a name that does not belong to a volume.
struct Intruder {
    static QString archiveClassName() { return QStringLiteral("NSTask"); }
    void encode(foundation::KeyedEncoder& encoder) const { encoder.encodeString("name", QStringLiteral("x")); }
};

TEST(QRVVolumeTest, ArchiveRefusesUnknownClassesAndGarbage)
{
    // This archive is well formed, so the refusal must come from the class name. The two below
    // fail earlier, as bytes that are no archive; empty data is an error as well, not an empty
    // list of volumes.
    EXPECT_FALSE(
        QRVVolume::unarchivedVolumes(foundation::KeyedArchiver::archiveRecords(std::vector { Intruder {} })).ok());
    EXPECT_FALSE(QRVVolume::unarchivedVolumes(QByteArray("not an archive")).ok());
    EXPECT_FALSE(QRVVolume::unarchivedVolumes(QByteArray()).ok());
}

} // namespace
} // namespace tessra::classic_records
