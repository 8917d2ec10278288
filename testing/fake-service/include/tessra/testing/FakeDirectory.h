#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>
#include <optional>

namespace tessra::testing {

enum class TwoStepVerification {
    None,
    EmailCode, // the service mails a new code on each sign-in without one
    AuthenticatorApp, // the code of an authenticator application
    NotSetUp, // required by the enterprise but not set up yet
};

struct FakeEnterprise {
    qint64 id = 0; // assigned when 0
    QString account {};
    QString name {};
    QString domain {};
    QString storageType = QStringLiteral("BLOCK STORAGE");
    QString plan = QStringLiteral("business");
    qint64 tessraType = 1;
    bool deviceRestriction = false;
    QJsonObject settings {}; // groups given here replace the default groups
    // What the default shared-link password answers: a fresh random one each
    // time when none is set.
    std::optional<QString> defaultLinkPassword {};

    QJsonObject toJson() const;
};

struct FakeVolume {
    qint64 id = 0; // assigned when 0
    QString name {};
    QString nameWithoutPrefix {};
    qint64 volumeType = 1;
    QString itemId {};
    qint64 relationship = 0;
    qint64 myRole = 0;
    qint64 spaceAmount = 0;
    qint64 spaceUsed = 0;
    QJsonObject permissions {}; // keys given here override the all-false permissions

    // The volume object with these `volume_users` entries; FakeDirectory::volumeJson
    // gives it with the volume's members.
    QJsonObject toJson(QJsonArray members = {}) const;
    QJsonObject permissionsJson() const;
};

struct FakeUser {
    qint64 id = 0; // assigned when 0
    qint64 enterpriseId = 0;
    QString login {};
    QString email {};
    QString password {};
    QString name {};
    QString role = QStringLiteral("member");
    bool active = true;
    TwoStepVerification twoStep = TwoStepVerification::None;
    QString authenticatorCode {}; // the code that counts with AuthenticatorApp
    QString firstName {};
    QString familyName {};
    QString cloudHome {};
    qint64 spaceAmount = 0;
    qint64 spaceUsed = 0;
    qint64 groupId = 0; // 0: no group
    QList<FakeVolume> volumes {}; // a volume shared with others is in each member's list, by its id
};

// A user group of an enterprise.
struct FakeGroup {
    qint64 id = 0; // assigned when 0
    qint64 enterpriseId = 0;
    QString name {};
    QString commonName {};

    QJsonObject toJson() const;
};

struct FakeDevice {
    enum class State { WaitingForApproval, Approved, Declined };

    qint64 id = 0; // assigned when 0
    qint64 userId = 0;
    QString uuid {};
    QString digest {}; // generated when empty
    QString description {};
    QString detail {};
    QString os {};
    QString version {};
    State state = State::WaitingForApproval;
    QDateTime permittedAt {};

    QJsonObject toJson() const;
};

// A property defined on a project: "string", "integer", "date" or "text".
struct FakePropertyType {
    qint64 id = 0; // assigned when 0
    qint64 volumeId = 0;
    QString type {};
    QString name {};

    QJsonObject toJson() const;
};

// One value of one property of one item; `value` is a string, or a number
// for an integer property; dates are stored "yyyy-MM-dd".
struct FakePropertyValue {
    qint64 id = 0;
    qint64 propertyId = 0;
    QString fid {};
    QString kind {};
    QJsonValue value {};
    QDateTime createdAt {};
    QDateTime updatedAt {};

    QJsonObject toJson() const;
};

struct FakeItem {
    QString id {};
    qint64 enterpriseId = 0;
    QString path {};
    bool folder = false;
    // The tree: the parent folder (empty for a volume's root folder), the
    // volume, the contents of a file, the last change and the trash mark.
    QString parentId {};
    qint64 volumeId = 0;
    QByteArray contents {};
    // The size of contents served from elsewhere (a local file, an outside
    // address); -1 when `contents` holds them.
    qint64 contentSize = -1;
    QDateTime updatedAt {};
    bool trashed = false;
    QStringList tags {};
    QList<FakePropertyValue> propertyValues {};

    QString name() const;
    qint64 size() const { return contentSize >= 0 ? contentSize : contents.size(); }
    // The path look-up's object.
    QJsonObject toJson() const;
    // The item and the listing item (docs/service-api.md), for a user of `volume`.
    QJsonObject toItemJson(const FakeVolume& volume) const;
    QJsonObject toListingJson(const FakeVolume& volume) const;
    // The same with the volume's permissions made once for a whole page.
    QJsonObject toListingJson(const QJsonObject& permissions) const;
    // The listing item's JSON text (as Qt writes toListingJson compactly),
    // with `permissions` the JSON text of the volume's permissions.
    void appendListingJson(QByteArray& out, const QByteArray& permissions) const;
};

// An entry of an enterprise's shared address book.
struct FakeAddress {
    qint64 id = 0; // assigned when 0
    qint64 enterpriseId = 0;
    QString company {};
    QString department {};
    QString post {};
    QString familyName {};
    QString firstName {};
    QString email {}; // empty: null
    QDateTime createdAt {}; // now when invalid

    QJsonObject toJson() const;
};

// A named set of address-book entries.
struct FakeAddressGroup {
    qint64 id = 0; // assigned when 0
    qint64 enterpriseId = 0;
    QString name {};
    QList<qint64> addressIds {};
};

// One direct item mail the fake received: its form fields and file parts
// in the order sent.
struct FakeDirectItemMail {
    struct Part {
        QString name;
        QByteArray value; // a file's contents
        QString fileName; // empty for a field
        QByteArray contentType; // empty for a field
    };
    qint64 id = 0;
    qint64 userId = 0;
    QList<Part> fields;
    QList<Part> files;
    QUrlQuery query;
    QByteArray contentType; // the request's
    QByteArray body; // the raw body, when at most 8 MiB

    // The first value of a field; none when absent.
    std::optional<QByteArray> field(const QString& name) const;
    QStringList fieldNames() const;
};

// A comment on an item; a reply names its top-level comment.
struct FakeComment {
    qint64 id = 0; // assigned when 0
    QString itemId {};
    qint64 userId = 0;
    QString message {};
    QDateTime createdAt {}; // now when invalid
    qint64 parentId = 0; // 0: a top-level comment
    QList<qint64> readBy {}; // users who marked it read (its author never sees it unread)
};

// The in-memory accounts of the fake service: enterprises, their users and
// devices, items addressed by path, and activity events. Records live in
// deques, so the references the builders return stay valid.
class FakeDirectory {
public:
    FakeEnterprise& addEnterprise(FakeEnterprise enterprise);
    FakeUser& addUser(FakeUser user);
    FakeDevice& addDevice(FakeDevice device);
    FakeGroup& addGroup(FakeGroup group);
    FakeComment& addComment(FakeComment comment);
    // The enterprise's address book, in the order added.
    FakeAddress& addAddress(FakeAddress address);
    FakeAddressGroup& addAddressGroup(FakeAddressGroup group);
    QList<const FakeAddress*> addressesOf(qint64 enterpriseId) const;
    QList<const FakeAddressGroup*> addressGroupsOf(qint64 enterpriseId) const;
    // The group's object with its members' entries.
    QJsonObject addressGroupJson(const FakeAddressGroup& group) const;
    // The item's comments in the order they were made.
    QList<const FakeComment*> comments(const QString& itemId) const;
    FakeComment* comment(qint64 id);
    // Removes the comment and its replies.
    void removeComment(qint64 id);
    // Adds the item at a service path; returns its identifier. Below a folder
    // of the item tree it joins the tree there.
    QString addFolder(qint64 enterpriseId, const QString& path);
    QString addFile(qint64 enterpriseId, const QString& path);
    // An event object as the events endpoint answers it; needs "performed_at".
    void addEvent(qint64 enterpriseId, const QJsonObject& event);
    // An event of a change that `user` made to `item` through the client
    // `app` (the access app), performed now.
    // An event on an item by a user, performed now unless `performedAt` says when.
    void addItemEvent(const QString& action, const FakeUser& user, const FakeItem& item, const QString& app,
        const QDateTime& performedAt = {});

    // The item tree. A project of the user with its root folder "/<name>".
    FakeVolume& addProject(qint64 userId, FakeVolume volume);
    // The user's My Folder (volume type 0, role owner), made on first use.
    FakeVolume& myFolder(qint64 userId);
    // A new item in a folder of the tree; empty when the parent is unknown,
    // trashed or not a folder.
    QString addChild(const QString& parentId, const QString& name, bool folder, QByteArray contents = {},
        QDateTime updatedAt = {});
    // The item to change: its parent's listing is sorted again when next read.
    FakeItem* itemById(const QString& id);
    // The children that are not trashed, by name.
    QList<const FakeItem*> children(const QString& parentId) const;
    // Metadata: properties of a project, and the item object with the item's
    // tags, its project's properties and its values.
    FakePropertyType& addPropertyType(FakePropertyType property);
    const FakePropertyType* propertyType(qint64 id) const;
    QList<const FakePropertyType*> propertyTypes(qint64 volumeId) const;
    QJsonObject itemJsonWithMetadata(const FakeItem& item, const FakeVolume& volume) const;
    // The item that holds the property value, and the value's index there.
    FakeItem* itemWithPropertyValue(qint64 enterpriseId, qint64 valueId, qsizetype* index);
    qint64 newIdentifier() { return nextId(); }
    // Trashes the item and everything below it; false for an unknown item.
    bool trash(const QString& id);
    // Gives the item a new parent folder and name; the paths below it follow.
    void place(const QString& id, const QString& parentId, const QString& name);
    // The items of the user's volumes, not trashed, whose name holds the
    // keyword ignoring case (volume root folders left out), by name.
    QList<const FakeItem*> search(qint64 userId, const QString& keyword) const;
    // The user's volume that holds the item, if the user has it.
    FakeVolume* volumeOf(qint64 userId, const FakeItem& item);
    void approveDevice(qint64 deviceId);
    void declineDevice(qint64 deviceId);

    FakeEnterprise* enterprise(qint64 id);
    FakeUser* user(qint64 id);
    FakeDevice* device(qint64 id);
    QList<FakeUser*> users();
    QList<FakeUser*> usersOf(qint64 enterpriseId);
    QList<const FakeGroup*> groupsOf(qint64 enterpriseId) const;
    // How many users have the volume of this identifier.
    qint64 memberCount(qint64 volumeId) const;
    // The `volume_users` entries of the volume: every user who has it, with the
    // role that user's copy gives, in the order the users were added.
    QJsonArray volumeMembers(qint64 volumeId) const;
    // The volume object with its members, and the user object whose volumes carry theirs.
    QJsonObject volumeJson(const FakeVolume& volume) const;
    QJsonObject userJson(const FakeUser& user) const;
    // A thumbnail of a file in one format ("png", "jpg"); the thumbnail route
    // answers these bytes for that "extension".
    void setThumbnail(const QString& fileId, const QString& extension, QByteArray bytes);
    std::optional<QByteArray> thumbnail(const QString& fileId, const QString& extension) const;
    // Pictures of users by login and icons of groups by identifier, as the
    // avatar and group-icon routes answer them.
    void setAvatar(const QString& login, QByteArray bytes) { m_avatars.insert(login, std::move(bytes)); }
    std::optional<QByteArray> avatar(const QString& login) const;
    void setGroupIcon(qint64 groupId, QByteArray bytes) { m_groupIcons.insert(groupId, std::move(bytes)); }
    std::optional<QByteArray> groupIcon(qint64 groupId) const;
    QList<FakeDevice*> devicesOf(qint64 userId);
    QList<FakeDevice*> devicesInEnterprise(qint64 enterpriseId);
    // The item at a path; trashed items hold no path.
    const FakeItem* item(qint64 enterpriseId, const QString& path, bool folder) const;
    const FakeItem* item(const QString& id) const;
    const FakeItem* itemById(qint64 enterpriseId, const QString& id) const;
    // Every item of the enterprise, in the order they were added.
    QList<const FakeItem*> items(qint64 enterpriseId) const;
    QList<const FakeItem*> allItems() const;
    // The enterprise's events performed after `since` and at or after `from`
    // (either unbounded when invalid), newest first.
    QList<QJsonObject> events(qint64 enterpriseId, const QDateTime& since, const QDateTime& from = {}) const;

    void setAppInformation(qint64 userId, const QJsonObject& report) { m_appInformation.insert(userId, report); }
    std::optional<QJsonObject> appInformation(qint64 userId) const;

    // The path as the service stores it: a leading "/", no trailing "/".
    static QString normalizedPath(const QString& path);

    // What changes while the service runs, for a data folder: the items, the
    // comments, the events and the identifier counter. `keep` stores an
    // item's own contents and answers their name; `fetch` gives them back.
    QJsonObject changingState(const std::function<std::optional<QString>(const QByteArray&)>& keep) const;
    // Replaces those records; false, with nothing changed, when the state is
    // not one or names contents that are gone.
    bool restoreChangingState(const QJsonObject& state,
        const std::function<std::optional<QByteArray>(const QString&)>& fetch, QString* error);

private:
    qint64 nextId() { return ++m_lastId; }
    QString addAtPath(qint64 enterpriseId, const QString& path, bool folder);

    std::deque<FakeEnterprise> m_enterprises;
    std::deque<FakeUser> m_users;
    std::deque<FakeDevice> m_devices;
    std::deque<FakeGroup> m_groups;
    std::deque<FakeComment> m_comments;
    std::deque<FakeAddress> m_addresses;
    std::deque<FakeAddressGroup> m_addressGroups;
    QHash<QString, QByteArray> m_thumbnails; // "<file id>.<extension>"
    QHash<QString, QByteArray> m_avatars;
    QHash<qint64, QByteArray> m_groupIcons;
    std::deque<FakeItem> m_items;
    // Positions in m_items (items are only ever appended, their ids never
    // change): by id (the first of an id), and by parent (every item that
    // has that parent now), so that look-ups and listings need no scan.
    std::unordered_map<QString, std::size_t> m_itemPositions;
    std::unordered_map<QString, std::vector<std::size_t>> m_childPositions;
    // Each parent's listing (not trashed, by name), sorted on the first
    // listing after a change of its children, so that a page costs its size.
    mutable std::unordered_map<QString, QList<const FakeItem*>> m_listings;
    void forgetListing(const QString& parentId) { m_listings.erase(parentId); }
    FakeItem& appendItem(FakeItem item);
    std::deque<FakePropertyType> m_propertyTypes;
    QHash<qint64, QList<QJsonObject>> m_events;
    QHash<qint64, QJsonObject> m_appInformation;
    qint64 m_lastId = 1000;
    // A membership gets its identifier the first time it is served, so volumes
    // copied into a second user's list by hand get one too.
    mutable QHash<QPair<qint64, qint64>, qint64> m_membershipIds; // (volume, user)
    mutable qint64 m_lastMembershipId = 0;
};

} // namespace tessra::testing
