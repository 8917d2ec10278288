/*
 * Parses volumes, their members and the permissions on them from dictionaries, answers questions
 * about ownership, roles and sharing, and moves volumes to and from keyed archives.
 * QRVVolume::fromDictionary drives the nested parsing: permissions become one record, members a
 * list sorted by role. A single flag table serves the parsing, description and archiving of
 * permissions, while volumes and members spell out their archive keys in paired encode and decode
 * methods that must stay in step. Sharing checks combine the volume's own flags with the current
 * user and enterprise settings, taken from a users manager when not passed in.
 */
#include "tessra/classic_records/QRVVolume.h"

#include "Describe.h"
#include "RecordLists.h"
#include "tessra/classic_records/QRVEnterprise.h"
#include "tessra/classic_records/QRVUser.h"
#include "tessra/classic_records/QRVUsersManager.h"
#include <tessra/values/QRVValueTransformer.h>

#include <tessra/classic_util/QRVLocalizedString.h>
#include <tessra/classic_util/StringOperations.h>

#include <algorithm>
#include <array>

namespace tessra::classic_records {

using foundation::Dictionary;
using foundation::Number;
using foundation::Value;
using T = values::QRVValueTransformer;

namespace {

// Ties one boolean member to its two spellings: snake case in JSON, camel case in archives. Code
// that loops over the table picks up a new flag from its row alone, with no further edits.
struct PermissionFlag {
    bool QRVVolumePermissions::*flag;
    const char* jsonKey;
    const char* archiveKey;
};

// Table order is the order of descriptions and archives.
const std::array<PermissionFlag, 15>& permissionFlags()
{
    // The array size must match the number of rows. Raising it without adding a row would leave a
    // value-initialised entry with null pointers, which the loops below would dereference.
    static const std::array<PermissionFlag, 15> flags { {
        { &QRVVolumePermissions::canComment, "can_comment", "canComment" },
        { &QRVVolumePermissions::canCopy, "can_copy", "canCopy" },
        { &QRVVolumePermissions::canDelete, "can_delete", "canDelete" },
        { &QRVVolumePermissions::canDeleteVolume, "can_delete_volume", "canDeleteVolume" },
        { &QRVVolumePermissions::canDownload, "can_download", "canDownload" },
        { &QRVVolumePermissions::canEditContents, "can_edit_contents", "canEditContents" },
        { &QRVVolumePermissions::canEditMetadata, "can_edit_metadata", "canEditMetadata" },
        { &QRVVolumePermissions::canInvite, "can_invite", "canInvite" },
        { &QRVVolumePermissions::canMove, "can_move", "canMove" },
        { &QRVVolumePermissions::canPreview, "can_preview", "canPreview" },
        { &QRVVolumePermissions::canRename, "can_rename", "canRename" },
        { &QRVVolumePermissions::canRenameVolume, "can_rename_volume", "canRenameVolume" },
        { &QRVVolumePermissions::canSendItemBox, "can_send_item_box", "canSendItemBox" },
        { &QRVVolumePermissions::canShare, "can_share", "canShare" },
        { &QRVVolumePermissions::canUpload, "can_upload", "canUpload" },
    } };
    return flags;
}

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

// Absent sorts before present; numbers numerically, strings by code units.
int compareValues(const std::optional<Value>& left, const std::optional<Value>& right)
{
    if (!left || !right) {
        // Two absent values compare equal, which keeps the ordering consistent for sorting.
        return left ? 1 : (right ? -1 : 0);
    }
    const Number* leftNumber = left->asNumber();
    const Number* rightNumber = right->asNumber();
    // Numeric comparison puts 2 before 10; as text, "10" would come first. If just one side is a
    // number, both fall through to the text comparison.
    if (leftNumber && rightNumber) {
        const double a = leftNumber->toDouble();
        const double b = rightNumber->toDouble();
        return a < b ? -1 : (b < a ? 1 : 0);
    }
    // The comparison is case-sensitive, so "B" (66) sorts before "a" (97).
    return QString::compare(left->description(), right->description());
}

void sortByRole(std::vector<QRVVolumeUser>& users)
{
    // Stability keeps members with the same role in their incoming order. Members without a role
    // come first: roles 2, absent, 0 end up as absent, 0, 2.
    std::stable_sort(users.begin(), users.end(), [](const QRVVolumeUser& a, const QRVVolumeUser& b) {
        return compareValues(a.valueForKey(QStringLiteral("role")), b.valueForKey(QStringLiteral("role"))) < 0;
    });
}

} // namespace

// MARK: QRVVolumePermissions

QRVVolumePermissions QRVVolumePermissions::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    QRVVolumePermissions permissions;
    if (!dictionary) {
        return permissions;
    }
    // Every flag in the table is assigned, including those whose key is missing; the transformer
    // decides what a missing or oddly typed value becomes.
    for (const PermissionFlag& entry : permissionFlags()) {
        permissions.*entry.flag = T::boolFromObject(dictionary->find(key(entry.jsonKey)));
    }
    return permissions;
}

bool QRVVolumePermissions::canSendItemMail(const QRVUser* me, const QRVEnterprise* enterprise) const
{
    // canShare is a hard requirement. When it is set but the user, enterprise or settings are
    // unknown, the flag alone decides and the answer is true.
    if (!canShare || !enterprise || !enterprise->settings || !me) {
        return canShare;
    }
    // Enterprise restrictions concern only visitors and partners; everyone else is done here.
    if (!me->isVisitor() && !me->isPartner()) {
        return true;
    }
    // The ban applies only if visitor settings exist and banItemMail is set. Without visitor
    // settings, a visitor or partner may send.
    const auto& visitor = enterprise->settings->visitor;
    return !(visitor && visitor->banItemMail);
}

bool QRVVolumePermissions::canSendItemMail(const QRVUsersManager* account) const
{
    // A null account means the shared manager, not "no user".
    const QRVUsersManager& cache = account != nullptr ? *account : QRVUsersManager::sharedManager();
    // Temporaries returned by me() and currentEnterprise() live until the end of this full
    // expression, so the raw pointers last through the call. Storing them in locals first would
    // lose that guarantee.
    return canSendItemMail(cache.me().get(), cache.currentEnterprise().get());
}

bool QRVVolumePermissions::canCreateSharableLink(const QRVUser* me, const QRVEnterprise* enterprise) const
{
    // Builds on the mail check but is stricter about missing context. With canShare set and no
    // enterprise, canSendItemMail gives true while this gives false, because link creation needs
    // an explicit setting.
    if (!canSendItemMail(me, enterprise) || !enterprise || !enterprise->settings) {
        return false;
    }
    const auto& shareLink = enterprise->settings->shareLink;
    // Missing shareLink settings mean no, the opposite of how missing visitor settings are read
    // above.
    return shareLink && shareLink->createShareLink;
}

bool QRVVolumePermissions::canCreateSharableLink(const QRVUsersManager* account) const
{
    const QRVUsersManager& cache = account != nullptr ? *account : QRVUsersManager::sharedManager();
    return canCreateSharableLink(cache.me().get(), cache.currentEnterprise().get());
}

QRVVolumePermissions QRVVolumePermissions::myFolderPermissions()
{
    // Ten of the fifteen flags are granted. Left out are can_delete_volume, can_rename_volume,
    // can_edit_contents, can_invite and can_send_item_box.
    static const char* const granted[] = { "can_comment", "can_copy", "can_delete", "can_download", "can_edit_metadata",
        "can_move", "can_preview", "can_rename", "can_upload", "can_share" };
    Dictionary::Storage entries;
    for (const char* name : granted) {
        entries.emplace(key(name), Value::boolean(true));
    }
    // Goes through the normal parser, so these names must match the table's JSON keys exactly. A
    // misspelt one would be ignored without any error.
    return fromDictionary(Dictionary(std::move(entries)));
}

QString QRVVolumePermissions::description() const
{
    QString text = detail::opening("QRVVolumePermissions", this);
    for (const PermissionFlag& entry : permissionFlags()) {
        text += QStringLiteral("%1=%2; ").arg(key(entry.archiveKey), detail::yesNo(this->*entry.flag));
    }
    return text + QStringLiteral("}>");
}

QStringList QRVVolumePermissions::archiveClassChain()
{
    // Runs from the record's own class up to the root; the order matters because it describes
    // inheritance.
    return { archiveClassName(), QStringLiteral("QRVObject"), QStringLiteral("NSObject") };
}

void QRVVolumePermissions::encode(foundation::KeyedEncoder& encoder) const
{
    // Writes all flags, false ones included, under the archive keys that decode reads. Changing a
    // key in the table would stop existing archives from matching.
    for (const PermissionFlag& entry : permissionFlags()) {
        encoder.encodeBool(key(entry.archiveKey), this->*entry.flag);
    }
}

QRVVolumePermissions QRVVolumePermissions::decode(const foundation::KeyedDecoder& decoder)
{
    QRVVolumePermissions permissions;
    for (const PermissionFlag& entry : permissionFlags()) {
        permissions.*entry.flag = decoder.decodeBool(key(entry.archiveKey));
    }
    return permissions;
}

// MARK: QRVVolumeUser

QRVVolumeUser QRVVolumeUser::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    QRVVolumeUser user;
    if (!dictionary) {
        return user;
    }
    user.identifier = T::numberFromObject(dictionary->find(QStringLiteral("id")));
    user.userID = T::numberFromObject(dictionary->find(QStringLiteral("user_id")));
    user.volumeID = T::numberFromObject(dictionary->find(QStringLiteral("volume_id")));
    user.role = T::numberFromObject(dictionary->find(QStringLiteral("role")));
    // Name and avatar belong to the nested "user" dictionary, while the identifiers and role sit
    // on the membership itself. Without that dictionary both stay unset and the rest of the record
    // is still filled.
    if (const std::optional<Dictionary> member = T::dictionaryFromObject(dictionary->find(QStringLiteral("user")))) {
        user.name = T::stringFromObject(member->find(QStringLiteral("name")));
        user.avatarURL = T::stringFromObject(member->find(QStringLiteral("avatar_url")));
    }
    return user;
}

std::optional<std::vector<QRVVolumeUser>> QRVVolumeUser::volumeUsersFromArray(
    const std::optional<foundation::Array>& array)
{
    // An engaged result is never empty: nullopt covers absent input, an empty array and one whose
    // elements were all skipped.
    std::optional<std::vector<QRVVolumeUser>> users = detail::nonEmptyRecords<QRVVolumeUser>(array);
    if (users) {
        sortByRole(*users);
    }
    return users;
}

// Derives the login from the last path segment of the avatar URL. "/avatars/u42//" is trimmed to
// "/avatars/u42" and gives "u42".
std::optional<QString> QRVVolumeUser::login() const
{
    if (!avatarURL) {
        return std::nullopt;
    }
    QString path = *avatarURL;
    // The size check leaves a lone "/" in place, which then gives an empty string.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    // Without any slash lastIndexOf returns -1, so mid(0) returns the whole string.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Gives sorting its access to fields by name. Sort descriptors pass their keys here, so a misspelt
// key gives nullopt for every member and that level sorts nothing.
std::optional<Value> QRVVolumeUser::valueForKey(const QString& field) const
{
    const auto wrap = [](const auto& optional) -> std::optional<Value> {
        return optional ? std::optional<Value>(Value(*optional)) : std::nullopt;
    };
    if (field == QLatin1String("identifier")) {
        return wrap(identifier);
    }
    if (field == QLatin1String("userID")) {
        return wrap(userID);
    }
    if (field == QLatin1String("volumeID")) {
        return wrap(volumeID);
    }
    if (field == QLatin1String("role")) {
        return wrap(role);
    }
    if (field == QLatin1String("name")) {
        return wrap(name);
    }
    if (field == QLatin1String("avatarURL")) {
        return wrap(avatarURL);
    }
    if (field == QLatin1String("login")) {
        // Computed on each call from avatarURL, not stored; sorting by "login" repeats the work
        // for every comparison.
        return wrap(login());
    }
    return std::nullopt;
}

QString QRVVolumeUser::description() const
{
    using detail::describe;
    return detail::opening("QRVVolumeUser", this)
        + QStringLiteral("identifier=%1 userID=%2 volumeID=%3 role=%4 name=%5 avatarURL=%6 }>")
              .arg(describe(identifier), describe(userID), describe(volumeID), describe(role), describe(name),
                  describe(avatarURL));
}

QStringList QRVVolumeUser::archiveClassChain()
{
    return { archiveClassName(), QStringLiteral("QRVObject"), QStringLiteral("NSObject") };
}

void QRVVolumeUser::encode(foundation::KeyedEncoder& encoder) const
{
    // Unset fields are handed over as empty optionals. The login is not archived, since it can be
    // derived again from avatarURL.
    encoder.encodeString(QStringLiteral("avatarURL"), avatarURL);
    encoder.encodeNumber(QStringLiteral("identifier"), identifier);
    encoder.encodeString(QStringLiteral("name"), name);
    encoder.encodeNumber(QStringLiteral("role"), role);
    encoder.encodeNumber(QStringLiteral("userID"), userID);
    encoder.encodeNumber(QStringLiteral("volumeID"), volumeID);
}

QRVVolumeUser QRVVolumeUser::decode(const foundation::KeyedDecoder& decoder)
{
    QRVVolumeUser user;
    // Key names and value kinds must mirror encode; the order of the calls follows it too, though
    // lookup is by key.
    user.avatarURL = decoder.decodeString(QStringLiteral("avatarURL"));
    user.identifier = decoder.decodeNumber(QStringLiteral("identifier"));
    user.name = decoder.decodeString(QStringLiteral("name"));
    user.role = decoder.decodeNumber(QStringLiteral("role"));
    user.userID = decoder.decodeNumber(QStringLiteral("userID"));
    user.volumeID = decoder.decodeNumber(QStringLiteral("volumeID"));
    return user;
}

// MARK: QRVVolume

QRVVolume QRVVolume::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    // homeVolume is not read from the dictionary, so a freshly parsed volume keeps the default
    // until it is set elsewhere.
    QRVVolume volume;
    if (!dictionary) {
        return volume;
    }
    const auto find = [&](const char* name) { return dictionary->find(key(name)); };
    volume.identifier = T::numberFromObject(find("id"));
    volume.itemID = T::stringFromObject(find("item_id"));
    volume.name = T::stringFromObject(find("name"));
    volume.nameWithoutPrefix = T::stringFromObject(find("name_without_prefix"));
    volume.spaceAmount = T::numberFromObject(find("space_amount"));
    volume.spaceUsed = T::numberFromObject(find("space_used"));
    volume.relationship = T::numberFromObject(find("relationship"));
    volume.volumeType = T::numberFromObject(find("volume_type"));
    volume.myRole = T::numberFromObject(find("my_role"));
    volume.quickAccess = T::boolFromObject(find("my_quick_access"));
    volume.hideUserName = T::boolFromObject(find("hide_user_name"));
    // myPermissions stays unset if the entry is not a dictionary, which callers can tell apart
    // from permissions with all flags off.
    if (const std::optional<Dictionary> permissions = T::dictionaryFromObject(find("my_permissions"))) {
        volume.myPermissions = QRVVolumePermissions::fromDictionary(*permissions);
    }
    const Value* members = find("volume_users");
    // Members may arrive as a plain array or as a dictionary wrapping it under "entries". Both are
    // reduced to one pointer, which may end up null.
    if (members != nullptr && members->isDictionary()) {
        members = members->asDictionary()->find(QStringLiteral("entries"));
    }
    // Once a member array is found, the sizes come from vol_size_limit and vol_size. This replaces
    // what was read above: with space_amount 100 and no vol_size_limit, the 100 is not kept.
    if (const std::optional<foundation::Array> array = T::arrayFromObject(members)) {
        volume.volumeUsers = QRVVolumeUser::volumeUsersFromArray(*array);
        volume.spaceAmount = T::numberFromObject(find("vol_size_limit"));
        volume.spaceUsed = T::numberFromObject(find("vol_size"));
    }
    return volume;
}

std::optional<std::vector<QRVVolume>> QRVVolume::volumesWithEntries(const std::optional<foundation::Array>& array)
{
    // Gives nullopt rather than an empty vector, even when the array had elements but none was
    // usable.
    return detail::nonEmptyRecords<QRVVolume>(array);
}

std::optional<QString> QRVVolume::nameByNFD() const
{
    return name ? std::optional(classic_util::convertToNFD(*name)) : std::nullopt;
}

std::optional<QString> QRVVolume::nameWithoutPrefixByNFD() const
{
    return nameWithoutPrefix ? std::optional(classic_util::convertToNFD(*nameWithoutPrefix)) : std::nullopt;
}

std::optional<QString> QRVVolume::displayName() const
{
    // The home volume shows a localised label whatever its stored name. For others the result can
    // be nullopt, as there is no fallback to name.
    if (homeVolume) {
        return classic_util::QRVLocalizedString::localizedStringWithKey(QStringLiteral("project.label.home_folder"));
    }
    return nameWithoutPrefix;
}

// A user owns a volume when its member list holds an entry with that userID and role 0.
bool QRVVolume::isOwnVolumeWithUserID(const std::optional<Number>& userID) const
{
    // An unknown user or a missing member list counts as not own, which sends the volume to
    // notOwnVolumes.
    if (!userID || !volumeUsers) {
        return false;
    }
    return std::any_of(volumeUsers->begin(), volumeUsers->end(), [&](const QRVVolumeUser& member) {
        // The role must be present. A member without one is not taken for role 0, although the
        // numbers would look alike after defaulting.
        return member.userID && *member.userID == *userID && member.role && member.role->toInt64() == 0;
    });
}

std::optional<std::vector<QRVVolumeUser>> QRVVolume::volumeUsersWithRole(
    qint64 role, const std::vector<SortDescriptor>& sortDescriptors) const
{
    // A volume without members and a role nobody holds both give nullopt, so an engaged result has
    // at least one member.
    if (!volumeUsers) {
        return std::nullopt;
    }
    std::vector<QRVVolumeUser> members;
    std::copy_if(volumeUsers->begin(), volumeUsers->end(), std::back_inserter(members),
        [&](const QRVVolumeUser& member) { return member.role && member.role->toInt64() == role; });
    if (members.empty()) {
        return std::nullopt;
    }
    // Without descriptors the members keep the order of volumeUsers.
    if (!sortDescriptors.empty()) {
        // Descriptors act as successive tie-breakers. With name ascending, then userID descending,
        // members (a, 5), (b, 1), (a, 9) come out as (a, 9), (a, 5), (b, 1).
        std::stable_sort(members.begin(), members.end(), [&](const QRVVolumeUser& a, const QRVVolumeUser& b) {
            for (const SortDescriptor& level : sortDescriptors) {
                const int order = compareValues(a.valueForKey(level.key), b.valueForKey(level.key));
                if (order != 0) {
                    // Testing for strictly greater, rather than negating the ascending result,
                    // keeps the comparator a strict ordering.
                    return level.ascending ? order < 0 : order > 0;
                }
            }
            // A full tie must return false, as std::stable_sort requires; the two members then
            // keep their relative order.
            return false;
        });
    }
    return members;
}

bool QRVVolume::isEqual(const QRVVolume& other) const
{
    // Identifiers can only rule equality out, and only when both are present. Matching identifiers
    // are not enough, since the names must agree as well.
    if (identifier && other.identifier && !(*identifier == *other.identifier)) {
        return false;
    }
    // Two unnamed volumes are never equal. As a missing identifier is tolerated, the relation is
    // not transitive: (1, "x") and (2, "x") both equal an "x" without identifier, yet not each
    // other.
    return name && other.name && *name == *other.name;
}

QString QRVVolume::description() const
{
    using detail::describe;
    QString text = detail::opening("QRVVolume", this);
    // The first nine fields are substituted in one pass, so percent signs in names stay untouched;
    // later fields are appended in separate pieces.
    text += QStringLiteral("identifier=%1 name=%2 nameWithoutPrefix=%3 itemID=%4 homeVolume=%5 quickAccess=%6 "
                           "hideUserName=%7 spaceAmount=%8 spaceUsed=%9 ")
                .arg(describe(identifier), describe(name), describe(nameWithoutPrefix), describe(itemID),
                    detail::yesNo(homeVolume), detail::yesNo(quickAccess), detail::yesNo(hideUserName),
                    describe(spaceAmount), describe(spaceUsed));
    // Role, permissions and members are left out when unset, whereas volumeType is printed in any
    // case.
    if (myRole) {
        text += QStringLiteral("myRole=%1 ").arg(myRole->description());
    }
    if (myPermissions) {
        text += QStringLiteral("myPermissions=%1 ").arg(myPermissions->description());
    }
    text += QStringLiteral("volumeType=%1 ").arg(describe(volumeType));
    if (volumeUsers && !volumeUsers->empty()) {
        text += QStringLiteral("\nvolumeUsers={\n");
        for (const QRVVolumeUser& member : *volumeUsers) {
            text += QStringLiteral("\t") + member.description() + QStringLiteral("\n");
        }
        text += QStringLiteral("} ");
    }
    return text + QStringLiteral(" }>");
}

QStringList QRVVolume::archiveClassChain()
{
    return { archiveClassName(), QStringLiteral("QRVObject"), QStringLiteral("NSObject") };
}

void QRVVolume::encode(foundation::KeyedEncoder& encoder) const
{
    // Each key here is read back by decode under the same name and kind, so a new field needs a
    // line in both.
    encoder.encodeNumber(QStringLiteral("identifier"), identifier);
    encoder.encodeNumber(QStringLiteral("volumeType"), volumeType);
    encoder.encodeString(QStringLiteral("name"), name);
    encoder.encodeString(QStringLiteral("nameWithoutPrefix"), nameWithoutPrefix);
    encoder.encodeString(QStringLiteral("itemID"), itemID);
    encoder.encodeNumber(QStringLiteral("relationship"), relationship);
    encoder.encodeNumber(QStringLiteral("spaceAmount"), spaceAmount);
    encoder.encodeNumber(QStringLiteral("spaceUsed"), spaceUsed);
    encoder.encodeNumber(QStringLiteral("myRole"), myRole);
    // Permissions and members are nested records that bring their own encode methods, unlike the
    // scalar fields around them.
    encoder.encodeRecord(QStringLiteral("myPermissions"), myPermissions);
    encoder.encodeRecords(QStringLiteral("volumeUsers"), volumeUsers);
    encoder.encodeBool(QStringLiteral("homeVolume"), homeVolume);
    encoder.encodeBool(QStringLiteral("quickAccess"), quickAccess);
    encoder.encodeBool(QStringLiteral("hideUserName"), hideUserName);
}

QRVVolume QRVVolume::decode(const foundation::KeyedDecoder& decoder)
{
    QRVVolume volume;
    volume.identifier = decoder.decodeNumber(QStringLiteral("identifier"));
    volume.volumeType = decoder.decodeNumber(QStringLiteral("volumeType"));
    volume.name = decoder.decodeString(QStringLiteral("name"));
    volume.nameWithoutPrefix = decoder.decodeString(QStringLiteral("nameWithoutPrefix"));
    volume.itemID = decoder.decodeString(QStringLiteral("itemID"));
    volume.relationship = decoder.decodeNumber(QStringLiteral("relationship"));
    volume.spaceAmount = decoder.decodeNumber(QStringLiteral("spaceAmount"));
    volume.spaceUsed = decoder.decodeNumber(QStringLiteral("spaceUsed"));
    volume.myRole = decoder.decodeNumber(QStringLiteral("myRole"));
    // Nested records are decoded by type, so these classes have to appear in
    // archiveAllowedClasses.
    volume.myPermissions = decoder.decodeRecord<QRVVolumePermissions>(QStringLiteral("myPermissions"));
    volume.volumeUsers = decoder.decodeRecords<QRVVolumeUser>(QStringLiteral("volumeUsers"));
    volume.homeVolume = decoder.decodeBool(QStringLiteral("homeVolume"));
    volume.quickAccess = decoder.decodeBool(QStringLiteral("quickAccess"));
    volume.hideUserName = decoder.decodeBool(QStringLiteral("hideUserName"));
    return volume;
}

// Names the volume class and the two record types nested in it. Archiving a further record type
// inside a volume means adding its class name here.
QStringList QRVVolume::archiveAllowedClasses()
{
    // The unarchiver always admits the plain value classes; only records need naming.
    return { QRVVolume::archiveClassName(), QRVVolumePermissions::archiveClassName(),
        QRVVolumeUser::archiveClassName() };
}

QByteArray QRVVolume::archivedVolumes(const std::vector<QRVVolume>& volumes)
{
    // Writes the list as the archive's root, the form unarchivedVolumes expects.
    return foundation::KeyedArchiver::archiveRecords(volumes);
}

foundation::Result<std::vector<QRVVolume>> QRVVolume::unarchivedVolumes(const QByteArray& data)
{
    // Failure is reported through the Result, so callers have to check it before using the list.
    return foundation::KeyedUnarchiver(data, archiveAllowedClasses()).decodeRootRecords<QRVVolume>();
}

// MARK: QRVStreamingContentConvertStatus

std::optional<QRVStreamingContentConvertStatus> QRVStreamingContentConvertStatus::fromDictionary(
    const std::optional<Dictionary>& dictionary)
{
    // Unlike the other records in this file, a missing dictionary gives no record at all. A
    // dictionary without the two keys still gives one, with its fields left to the transformer.
    if (!dictionary) {
        return std::nullopt;
    }
    QRVStreamingContentConvertStatus record;
    record.status = T::stringFromObject(dictionary->find(QStringLiteral("status")));
    record.channel = T::stringFromObject(dictionary->find(QStringLiteral("channel")));
    return record;
}

QString QRVStreamingContentConvertStatus::description() const
{
    // Both values are substituted in one pass, so a "%2" inside status is not replaced by the
    // channel.
    return detail::opening("QRVStreamingContentConvertStatus", this)
        + QStringLiteral("status=%1; channel=%2; }>").arg(detail::describe(status), detail::describe(channel));
}

} // namespace tessra::classic_records
