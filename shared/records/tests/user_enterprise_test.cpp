/*
 * Decodes users, groups and enterprises from JSON and checks their fields, fallbacks and
 * descriptions. A wrong kind of value leaves the field unset or at its default, and the tests
 * count the warnings where that matters. Users are also tested together with their volumes, which
 * are split by ownership, and with a groups manager, which turns a group id into a name.
 */
#include "RecordsTestSupport.h"

#include <tessra/classic_records/QRVEnterprise.h>
#include <tessra/classic_records/QRVUser.h>

namespace tessra::classic_records {
namespace {

using foundation::Number;
using testing::json;
using testing::jsonArray;
using testing::WarningCapture;
using testing::withoutAddresses;

TEST(QRVUserTest, KeyRules)
{
    struct Case {
        const char* name;
        const char* json;
        bool hasIdentifier;
        bool hasVolumes;
        int warnings;
    };
    // A user id must be a number, the reverse of QRVItem, where it must be a string. The volumes
    // sit in an "entries" list inside a dictionary. Having no entries or an empty list is normal
    // and stays silent, while a bare array in place of the dictionary is a warning.
    for (const Case& c : std::vector<Case> {
             { "number id", R"({"id": 12})", true, false, 0 },
             { "string id warns", R"({"id": "12"})", false, false, 1 },
             { "null id is silent", R"({"id": null})", false, false, 0 },
             { "empty volume entries", R"({"volumes": {"entries": []}})", false, false, 0 },
             { "volumes without entries", R"({"volumes": {}})", false, false, 0 },
             { "volume entries", R"({"volumes": {"entries": [{"id": 1}]}})", false, true, 0 },
             { "volumes as an array warns", R"({"volumes": [{"id": 1}]})", false, false, 1 },
         }) {
        SCOPED_TRACE(c.name);
        WarningCapture capture;
        const QRVUser user = QRVUser::fromDictionary(json(c.json));
        EXPECT_EQ(user.identifier.has_value(), c.hasIdentifier);
        EXPECT_EQ(user.volumes.has_value(), c.hasVolumes);
        EXPECT_EQ(capture.warnings().size(), c.warnings);
    }
}

TEST(QRVUserTest, RolesAndFolders)
{
    struct Case {
        const char* json;
        bool partner, visitor, hasMyFolder;
    };
    // Roles are compared with case, so "Partner" is no partner and keeps the personal folder. A
    // user without any role has that folder too.
    for (const Case& c : std::vector<Case> {
             { R"({"role": "partner"})", true, false, false },
             { R"({"role": "visitor"})", false, true, false },
             { R"({"role": "Partner"})", false, false, true },
             { R"({})", false, false, true },
         }) {
        const QRVUser user = QRVUser::fromDictionary(json(c.json));
        EXPECT_EQ(user.isPartner(), c.partner) << c.json;
        EXPECT_EQ(user.isVisitor(), c.visitor) << c.json;
        EXPECT_EQ(user.hasMyFolder(), c.hasMyFolder) << c.json;
    }
}

TEST(QRVUserTest, OwnVolumesAndCopies)
{
    // A volume is the user's own when the entry with their id has role 0. Volume 3 lists another
    // user with role 0 first, so the search must look past the first entry. Volume 2 gives user 7
    // role 1 and therefore lands in the other list.
    const QRVUser user = QRVUser::fromDictionary(json(R"({"id": 7, "volumes": {"entries": [
        {"id": 1, "volume_users": [{"user_id": 7, "role": 0}]},
        {"id": 2, "volume_users": [{"user_id": 7, "role": 1}]},
        {"id": 3, "volume_users": [{"user_id": 8, "role": 0}, {"user_id": 7, "role": 0}]}]}})"));
    // Keeps the order of the volumes, so the checks also prove that the split does not reorder
    // them.
    const auto ids = [](const std::vector<QRVVolume>& volumes) {
        std::vector<qint64> result;
        for (const QRVVolume& v : volumes) {
            result.push_back(v.identifier->toInt64());
        }
        return result;
    };
    EXPECT_EQ(ids(user.ownVolumes()), (std::vector<qint64> { 1, 3 }));
    EXPECT_EQ(ids(user.notOwnVolumes()), (std::vector<qint64> { 2 }));
    // Without volumes both lists are empty vectors, not absent values, and can be looped over
    // directly.
    EXPECT_TRUE(QRVUser {}.ownVolumes().empty());
    EXPECT_TRUE(QRVUser {}.notOwnVolumes().empty());

    QRVUser copy = user;
    copy.volumes->pop_back();
    copy.volumes->front().name = "changed";
    EXPECT_EQ(user.volumes->size(), 3u);
    // The JSON gave this volume no name, so it must still be unset after the copy's was changed.
    EXPECT_FALSE(user.volumes->front().name);
}

TEST(QRVUserTest, ListsAndLookups)
{
    // An empty array and a missing one both give an absent list, so the result must be tested
    // before it is dereferenced.
    EXPECT_FALSE(QRVUser::usersWithEntries(jsonArray("[]")));
    EXPECT_FALSE(QRVUser::usersWithEntries(std::nullopt));
    const auto users = QRVUser::usersWithEntries(jsonArray(R"([{"login": "a"}, {"login": "b"}, {"login": "c"}])"));
    // Ends the test on a wrong count, because the next line indexes the third user.
    ASSERT_EQ(users->size(), 3u);
    EXPECT_EQ((*users)[2].login, "c");

    const QRVUser user = QRVUser::fromDictionary(json(R"({"login": "hana", "space_used": 3})"));
    // Keys are looked up by name at run time. A known field that is not set and a key that does
    // not exist give the same absent result, so a misspelt key goes unnoticed.
    EXPECT_EQ(user.valueForKey("login"), foundation::Value("hana"));
    EXPECT_FALSE(user.valueForKey("name"));
    EXPECT_FALSE(user.valueForKey("noSuchField"));
}

// Tells two kinds of "no name" apart: an unknown group gives an empty string, whereas a known
// group without a common name gives an absent value.
TEST(QRVUserTest, CommonPostName)
{
    GroupsManager groups;
    EXPECT_EQ(QRVUser::fromDictionary(json(R"({"group_id": 2})")).commonPostName(groups), "");
    // Dereferencing is valid only because the array has entries; an empty one would give an absent
    // list. Id 2 appears twice on purpose, to show that the first match wins and "Late" is never
    // returned.
    groups.setGroups(*QRVGroup::groupsWithEntries(
        jsonArray(R"([{"id": 1, "common_name": "Sales"}, {"id": 2}, {"id": 2, "common_name": "Late"}])")));
    EXPECT_EQ(QRVUser::fromDictionary(json(R"({"group_id": 1})")).commonPostName(groups), "Sales");
    EXPECT_FALSE(QRVUser::fromDictionary(json(R"({"group_id": 2})")).commonPostName(groups))
        << "the first group with the id has no common name";
    EXPECT_EQ(QRVUser::fromDictionary(json(R"({"group_id": 9})")).commonPostName(groups), "");
    EXPECT_EQ(groups.groupByID(1)->commonName, "Sales");
    EXPECT_FALSE(groups.groupByID(3));
    // Called without an argument, the method uses a shared manager, so a test that filled that one
    // would affect this check.
    EXPECT_EQ(QRVUser {}.commonPostName(), "") << "the shared manager starts empty";
}

TEST(QRVUserTest, Description)
{
    QRVUser user = QRVUser::fromDictionary(json(R"({"id": 1, "login": "hana", "cloud_home": ""})"));
    EXPECT_EQ(withoutAddresses(user.description()),
        "<QRVUser ADDR:{userID=1 accountID=(null) login=hana name=(null) role=(null) avatarURL=(null) "
        "groupID=(null) email=(null) familyName=(null) firstName=(null)  }>");
    // With a cloud home and a volume set, both now appear in the text: the home right after the
    // first name, the volumes as a block at the end.
    user.cloudHome = "home";
    user.volumes = std::vector { QRVVolume {} };
    const QString text = withoutAddresses(user.description());
    EXPECT_TRUE(text.contains("firstName=(null) cloudHome=home \nvolumes={\n\t<QRVVolume ADDR:{"));
    EXPECT_TRUE(text.endsWith(" }>\n}  }>"));
}

TEST(QRVGroupTest, ReadsAndDescribes)
{
    // A parent_id of 0 is a real value and prints as 0, not as (null).
    const QRVGroup group
        = QRVGroup::fromDictionary(json(R"({"id": 1, "name": "n", "common_name": "c", "parent_id": 0, "icon": true})"));
    EXPECT_EQ(withoutAddresses(group.description()),
        "<QRVGroup ADDR:{identifier=1 name=n commonName=c parentID=0 icon=YES }>");
    // The text "true" is not a boolean and does not switch the flag on.
    EXPECT_FALSE(QRVGroup::fromDictionary(json(R"({"icon": "true"})")).icon);
    EXPECT_FALSE(QRVGroup::groupsWithEntries(jsonArray("[]")));
}

TEST(QRVEnterpriseTest, StorageTypeDefault)
{
    struct Case {
        const char* json;
        const char* storageType;
        int warnings;
    };
    // The default applies when the key is absent and also when it has the wrong type, but only the
    // second case warns. A given string is kept as it is, without a check against known types.
    for (const Case& c : std::vector<Case> {
             { R"({})", "BLOCK STORAGE", 0 },
             { R"({"storage_type": 3})", "BLOCK STORAGE", 1 },
             { R"({"storage_type": ""})", "", 0 },
             { R"({"storage_type": "OBJECT STORAGE"})", "OBJECT STORAGE", 0 },
         }) {
        WarningCapture capture;
        EXPECT_EQ(QRVEnterprise::fromDictionary(json(c.json)).storageType, c.storageType) << c.json;
        EXPECT_EQ(capture.warnings().size(), c.warnings) << c.json;
    }
    // Even with no dictionary the storage type is filled in, while the identifier and settings
    // stay absent.
    const QRVEnterprise blank = QRVEnterprise::fromDictionary(std::nullopt);
    EXPECT_EQ(blank.storageType, "BLOCK STORAGE");
    EXPECT_FALSE(blank.identifier || blank.settings);
}

TEST(QRVEnterpriseTest, SettingsGroups)
{
    WarningCapture capture;
    EXPECT_FALSE(QRVEnterprise::fromDictionary(json(R"({"settings": "x"})")).settings);
    // Counted before the next decode, because the capture is still active and that input contains
    // a mistyped value as well.
    EXPECT_EQ(capture.warnings().size(), 1);

    // Mixes accepted and refused forms: 1 counts as true, the text "yes" does not, and a null
    // group is treated as absent.
    const QRVEnterprise enterprise = QRVEnterprise::fromDictionary(json(R"({"settings": {
        "share_link": {"create_share_link": true, "enabled": 1},
        "entire": {"show_group_icon": 1, "with_sama": "yes"},
        "item_mails": {"dl_restricted": true, "default_limit": 30, "max_limit": 90},
        "visitor": {"ban_item_mail": true}, "security": null}})"));
    // Refers into enterprise, so it is valid only while that object and its settings exist.
    const QRVEnterpriseSettings& settings = *enterprise.settings;
    EXPECT_TRUE(settings.shareLink->createShareLink && settings.shareLink->enabled);
    EXPECT_FALSE(settings.security);
    EXPECT_TRUE(settings.entire->showGroupIcon);
    EXPECT_FALSE(settings.entire->withSama);
    EXPECT_TRUE(settings.itemMail->downloadRestricted);
    EXPECT_TRUE(settings.visitor->banItemMail);
    EXPECT_FALSE(QRVEnterpriseSettings::fromDictionary(json(R"({"security": {}})")).shareLink);

    QRVEnterprise copy = enterprise;
    copy.settings->shareLink.reset();
    EXPECT_TRUE(enterprise.settings->shareLink) << "a copy holds its own settings";
}

TEST(QRVEnterpriseTest, ItemMailDefaults)
{
    struct Case {
        const char* settings;
        bool unlimited;
    };
    // The limit -1 stands for unlimited, and so does a missing one. The text "-1" is not a number
    // and is dropped, which ends at the same answer. Zero is a real limit and therefore not
    // unlimited.
    for (const Case& c : std::vector<Case> {
             { R"({"item_mails": {"default_limit": -1}})", true },
             { R"({"item_mails": {"default_limit": 0}})", false },
             { R"({"item_mails": {"default_limit": 30}})", false },
             { R"({"item_mails": {}})", true },
             { R"({"item_mails": {"default_limit": "-1"}})", true },
             { R"({})", true },
         }) {
        EXPECT_EQ(
            QRVEnterpriseSettings::fromDictionary(json(c.settings)).isItemMailUnlimitExpirationDays(), c.unlimited)
            << c.settings;
    }
    const auto templates = [](const char* text) { return QRVEnterpriseSettings::fromDictionary(json(text)); };
    EXPECT_EQ(
        templates(R"({"templates": {"item_mail_title": "Hi", "item_mail_message": "Body"}})").defaultItemMailTitle(),
        "Hi");
    EXPECT_EQ(templates(R"({"templates": {"item_mail_title": ""}})").defaultItemMailTitle(),
        "You have received files via TESSRA");
    // Without templates the title falls back to a fixed sentence, but the message falls back to an
    // empty string.
    EXPECT_EQ(templates(R"({})").defaultItemMailTitle(), "You have received files via TESSRA");
    EXPECT_EQ(templates(R"({"templates": {"item_mail_message": "Body"}})").defaultItemMailMessage(), "Body");
    EXPECT_EQ(templates(R"({})").defaultItemMailMessage(), "");
}

TEST(QRVEnterpriseTest, Descriptions)
{
    // Only two groups are given, yet the text lists the others too, with flags as 0 and missing
    // values as (null).
    const QRVEnterpriseSettings settings = QRVEnterpriseSettings::fromDictionary(
        json(R"({"addresses": {"params_required": true}, "item_mails": {"default_limit": 7}})"));
    const QString text = withoutAddresses(settings.description());
    EXPECT_TRUE(text.startsWith("<QRVEnterpriseSettings ADDR:{\naddresses\n  paramsRequired=1\nentire\n"
                                "  showGroupIcon=0\n"));
    // The key default_limit appears under the name expirationDays. Flags print as 0 or 1 here, not
    // as YES or NO as in the group and item descriptions.
    EXPECT_TRUE(text.contains("  downloadRestricted=0\n  expirationDays=7\n  expiresAtRequired=0\n  maxLimit=(null)\n"
                              "  passwordRequired=0\nmail\n"));
    EXPECT_TRUE(text.contains("templates\n  itemMailTitle=(null)\n  itemMailMessage=(null)\n"));
    EXPECT_TRUE(text.endsWith("visitor\n  banItemMail=0\n}>"));

    // The given org_type does not appear in the text, while the storage type does, with its
    // default.
    const QRVEnterprise enterprise = QRVEnterprise::fromDictionary(json(R"({"id": 3, "name": "E", "org_type": "o"})"));
    EXPECT_EQ(withoutAddresses(enterprise.description()),
        "<QRVEnterprise ADDR:{identifier=3; account=(null); name=E; domain=(null); authAddress=(null); "
        "authType=(null); storageAddress=(null); storageType=BLOCK STORAGE; logo=(null); afpsURL=(null); "
        "plan=(null); }>");
}

} // namespace
} // namespace tessra::classic_records
