#pragma once

#include <tessra/classic_records/QRVVolume.h>
#include <tessra/foundation/Value.h>

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tessra::classic_records {

class GroupsManager;

// One user group of the enterprise.
struct QRVGroup {
    std::optional<foundation::Number> identifier;
    std::optional<QString> name;
    std::optional<QString> commonName; // shown beside user names
    std::optional<foundation::Number> parentID;
    bool icon = false;

    static QRVGroup fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    // Absent for an absent or empty list.
    static std::optional<std::vector<QRVGroup>> groupsWithEntries(const std::optional<foundation::Array>& entries);

    QString description() const;
};

// One member of the signed-in user's enterprise (or the signed-in user).
struct QRVUser {
    std::optional<foundation::Number> identifier;
    std::optional<foundation::Number> accountID;
    std::optional<QString> login;
    std::optional<QString> name;
    std::optional<QString> role; // "partner" and "visitor" are interpreted
    std::optional<QString> avatarURL;
    std::optional<QString> cloudHome; // the personal folder's volume name
    std::optional<foundation::Number> groupID;
    std::optional<foundation::Number> spaceAmount;
    std::optional<foundation::Number> spaceUsed;
    std::optional<QString> email;
    std::optional<QString> familyName;
    std::optional<QString> firstName;
    // From "volumes" → "entries"; absent unless that list has elements.
    std::optional<std::vector<QRVVolume>> volumes;

    static QRVUser fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    // Absent for an absent or empty list.
    static std::optional<std::vector<QRVUser>> usersWithEntries(const std::optional<foundation::Array>& entries);

    // The volumes this user owns, and the others, in order.
    std::vector<QRVVolume> ownVolumes() const;
    std::vector<QRVVolume> notOwnVolumes() const;
    // The common name of the user's group in the groups manager; the empty
    // text when the group is unknown, absent when it has no common name.
    std::optional<QString> commonPostName(const GroupsManager& groups) const;
    std::optional<QString> commonPostName() const;
    bool isPartner() const { return role == QStringLiteral("partner"); }
    bool isVisitor() const { return role == QStringLiteral("visitor"); }
    bool hasMyFolder() const { return !isPartner() && !isVisitor(); }

    // A field by its name, for bindings and sorting; absent for an absent
    // value or a name that is not a field.
    std::optional<foundation::Value> valueForKey(const QString& key) const;

    QString description() const;
};

// The enterprise's groups, as the project browser last stored them. One
// shared instance; the list is read and replaced as a whole. Thread-safe.
class GroupsManager {
public:
    GroupsManager() = default;
    GroupsManager(const GroupsManager&) = delete;
    GroupsManager& operator=(const GroupsManager&) = delete;

    static GroupsManager& shared();

    std::vector<QRVGroup> groups() const;
    void setGroups(std::vector<QRVGroup> groups);

    // The first group whose identifier as an integer (absent counts 0) equals `identifier`.
    std::optional<QRVGroup> groupByID(qint64 identifier) const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const std::vector<QRVGroup>> groups_ = std::make_shared<const std::vector<QRVGroup>>();
};

} // namespace tessra::classic_records
