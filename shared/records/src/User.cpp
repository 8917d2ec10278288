/*
 * Turns dictionaries into group and user records, and keeps a shared list of groups guarded by a
 * mutex. Parsing is lenient: each field goes through the value transformer on its own, and a
 * missing dictionary gives a default record. A user's volumes are parsed along with it and later
 * divided by ownership, while its group is only stored as an identifier and resolved against
 * GroupsManager when the post name is asked for. That lookup therefore depends on setGroups having
 * been called first.
 */
#include "tessra/classic_records/QRVUser.h"

#include "Describe.h"
#include "RecordLists.h"
#include <tessra/values/QRVValueTransformer.h>

#include <algorithm>

namespace tessra::classic_records {

using detail::describe;
using foundation::Dictionary;
using foundation::Value;
using T = values::QRVValueTransformer;

// MARK: QRVGroup

QRVGroup QRVGroup::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    QRVGroup group;
    if (!dictionary) {
        return group;
    }
    group.identifier = T::numberFromObject(dictionary->find(QStringLiteral("id")));
    group.name = T::stringFromObject(dictionary->find(QStringLiteral("name")));
    group.commonName = T::stringFromObject(dictionary->find(QStringLiteral("common_name")));
    group.parentID = T::numberFromObject(dictionary->find(QStringLiteral("parent_id")));
    group.icon = T::boolFromObject(dictionary->find(QStringLiteral("icon")));
    return group;
}

std::optional<std::vector<QRVGroup>> QRVGroup::groupsWithEntries(const std::optional<foundation::Array>& entries)
{
    // Absent and empty input both give nullopt. A non-empty array whose elements are all skipped
    // still gives an engaged, empty vector, so callers must not assume at least one group.
    if (!entries || entries->isEmpty()) {
        return std::nullopt;
    }
    return detail::recordsFromArray<QRVGroup>(*entries);
}

QString QRVGroup::description() const
{
    return detail::opening("QRVGroup", this)
        + QStringLiteral("identifier=%1 name=%2 commonName=%3 parentID=%4 icon=%5 }>")
              .arg(describe(identifier), describe(name), describe(commonName), describe(parentID), detail::yesNo(icon));
}

// MARK: QRVUser

QRVUser QRVUser::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    QRVUser user;
    if (!dictionary) {
        return user;
    }
    // The keys are plain ASCII literals, so Latin-1 conversion is exact.
    const auto find = [&](const char* key) { return dictionary->find(QString::fromLatin1(key)); };
    user.identifier = T::numberFromObject(find("id"));
    user.accountID = T::numberFromObject(find("account_id"));
    user.login = T::stringFromObject(find("login"));
    user.name = T::stringFromObject(find("name"));
    user.role = T::stringFromObject(find("role"));
    user.avatarURL = T::stringFromObject(find("avatar_url"));
    user.cloudHome = T::stringFromObject(find("cloud_home"));
    user.groupID = T::numberFromObject(find("group_id"));
    user.spaceAmount = T::numberFromObject(find("space_amount"));
    user.spaceUsed = T::numberFromObject(find("space_used"));
    user.email = T::stringFromObject(find("email"));
    user.familyName = T::stringFromObject(find("family_name"));
    user.firstName = T::stringFromObject(find("first_name"));
    if (const std::optional<Dictionary> volumes = T::dictionaryFromObject(find("volumes"))) {
        const Value* entries = volumes->find(QStringLiteral("entries"));
        // Volumes sit one level down, under "entries". If that is missing, not an array or empty,
        // user.volumes stays unset rather than becoming an empty list.
        if (entries != nullptr && entries->isArray() && !entries->asArray()->isEmpty()) {
            user.volumes = QRVVolume::volumesWithEntries(*entries->asArray());
        }
    }
    return user;
}

std::optional<std::vector<QRVUser>> QRVUser::usersWithEntries(const std::optional<foundation::Array>& entries)
{
    // As with groups, only absent or empty input gives nullopt; skipped elements may leave an
    // engaged, empty vector.
    if (!entries || entries->isEmpty()) {
        return std::nullopt;
    }
    return detail::recordsFromArray<QRVUser>(*entries);
}

// Ownership is decided by each volume's member list, not by a flag on the volume. The result keeps
// the order of volumes and is empty when none were parsed.
std::vector<QRVVolume> QRVUser::ownVolumes() const
{
    std::vector<QRVVolume> result;
    if (volumes) {
        std::copy_if(volumes->begin(), volumes->end(), std::back_inserter(result),
            [&](const QRVVolume& volume) { return volume.isOwnVolumeWithUserID(identifier); });
    }
    return result;
}

// Exact complement of ownVolumes, so every volume lands in one of the two lists. For a user
// without an identifier no volume counts as own, and all of them appear here.
std::vector<QRVVolume> QRVUser::notOwnVolumes() const
{
    std::vector<QRVVolume> result;
    if (volumes) {
        std::copy_if(volumes->begin(), volumes->end(), std::back_inserter(result),
            [&](const QRVVolume& volume) { return !volume.isOwnVolumeWithUserID(identifier); });
    }
    return result;
}

std::optional<QString> QRVUser::commonPostName(const GroupsManager& groups) const
{
    // A user without groupID searches for 0, and groupByID also reads a group's missing identifier
    // as 0, so such a user matches the first group that has identifier 0 or none.
    const std::optional<QRVGroup> group = groups.groupByID(groupID ? groupID->toInt64() : 0);
    if (!group) {
        // An unknown group gives an engaged but null string, whereas a known group without a
        // common name gives nullopt. Callers testing only has_value() will see the two
        // differently.
        return QString();
    }
    return group->commonName;
}

std::optional<QString> QRVUser::commonPostName() const
{
    return commonPostName(GroupsManager::shared());
}

// Looks fields up by property name, not by JSON key: "accountID" works, "account_id" does not. An
// unknown name and an unset field both give nullopt, and volumes cannot be reached this way.
std::optional<Value> QRVUser::valueForKey(const QString& key) const
{
    const auto wrap = [](const auto& optional) -> std::optional<Value> {
        return optional ? std::optional<Value>(Value(*optional)) : std::nullopt;
    };
    if (key == QLatin1String("identifier")) {
        return wrap(identifier);
    }
    if (key == QLatin1String("accountID")) {
        return wrap(accountID);
    }
    if (key == QLatin1String("login")) {
        return wrap(login);
    }
    if (key == QLatin1String("name")) {
        return wrap(name);
    }
    if (key == QLatin1String("role")) {
        return wrap(role);
    }
    if (key == QLatin1String("avatarURL")) {
        return wrap(avatarURL);
    }
    if (key == QLatin1String("cloudHome")) {
        return wrap(cloudHome);
    }
    if (key == QLatin1String("groupID")) {
        return wrap(groupID);
    }
    if (key == QLatin1String("spaceAmount")) {
        return wrap(spaceAmount);
    }
    if (key == QLatin1String("spaceUsed")) {
        return wrap(spaceUsed);
    }
    if (key == QLatin1String("email")) {
        return wrap(email);
    }
    if (key == QLatin1String("familyName")) {
        return wrap(familyName);
    }
    if (key == QLatin1String("firstName")) {
        return wrap(firstName);
    }
    return std::nullopt;
}

QString QRVUser::description() const
{
    // The multi-argument arg() substitutes in one pass, so a login containing "%2" is printed as
    // it is. Chained single calls would expand it.
    QString text = detail::opening("QRVUser", this)
        + QStringLiteral("userID=%1 accountID=%2 login=%3 name=%4 role=%5 avatarURL=%6 groupID=%7 email=%8 "
                         "familyName=%9 ")
              .arg(describe(identifier), describe(accountID), describe(login), describe(name), describe(role),
                  describe(avatarURL), describe(groupID), describe(email), describe(familyName))
        + QStringLiteral("firstName=%1 ").arg(describe(firstName));
    if (cloudHome && !cloudHome->isEmpty()) {
        text += QStringLiteral("cloudHome=%1 ").arg(*cloudHome);
    }
    if (volumes && !volumes->empty()) {
        text += QStringLiteral("\nvolumes={\n");
        for (const QRVVolume& volume : *volumes) {
            text += QStringLiteral("\t") + volume.description() + QStringLiteral("\n");
        }
        text += QStringLiteral("} ");
    }
    return text + QStringLiteral(" }>");
}

// MARK: GroupsManager

GroupsManager& GroupsManager::shared()
{
    // A function-local static is constructed on first use, and C++ makes that initialisation
    // thread-safe.
    static GroupsManager manager;
    return manager;
}

std::vector<QRVGroup> GroupsManager::groups() const
{
    std::lock_guard lock(mutex_);
    // The vector is copied while the lock is held, so the caller owns its result and later
    // setGroups calls do not alter it.
    return *groups_;
}

void GroupsManager::setGroups(std::vector<QRVGroup> groups)
{
    // The new list is allocated before locking to keep the critical section short. It is stored as
    // const and never edited in place, which is what lets groupByID read it unlocked.
    auto stored = std::make_shared<const std::vector<QRVGroup>>(std::move(groups));
    std::lock_guard lock(mutex_);
    groups_ = std::move(stored);
}

std::optional<QRVGroup> GroupsManager::groupByID(qint64 identifier) const
{
    std::shared_ptr<const std::vector<QRVGroup>> groups;
    {
        // Only the pointer is copied under the lock. The scan then runs on a snapshot that stays
        // alive even if setGroups installs another list meanwhile.
        std::lock_guard lock(mutex_);
        groups = groups_;
    }
    for (const QRVGroup& group : *groups) {
        // The first match wins when identifiers repeat.
        if ((group.identifier ? group.identifier->toInt64() : 0) == identifier) {
            return group;
        }
    }
    return std::nullopt;
}

} // namespace tessra::classic_records
