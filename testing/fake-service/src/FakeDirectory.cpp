/*
 * Holds the accounts, volumes, items, devices, comments and events of the fake service in memory
 * and renders them as reply JSON. Items live in one list; appendItem records each position by id
 * and by parent, and children() lists a folder from those positions and keeps the result until
 * forgetListing drops it. Code that changes an item's name, parent or trashed flag must therefore
 * go through itemById, trash or place. A volume is held as one copy per member, each with its own
 * role and permissions, and its root folder is an item tied to it by itemId.
 */
#include "tessra/testing/FakeDirectory.h"

#include "JsonText.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tessra::testing {

namespace {

QJsonValue orNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// The full set of setting groups that a reply carries when an enterprise sets none of its own;
// FakeEnterprise::toJson lays the enterprise's groups over it.
QJsonObject defaultEnterpriseSettings()
{
    // Makes a group whose listed flags are all false, so only settings with another default need
    // to be spelled out below.
    auto flags = [](std::initializer_list<const char*> keys) {
        QJsonObject group;
        for (const char* key : keys) {
            group.insert(QLatin1String(key), false);
        }
        return group;
    };
    QJsonObject itemMails = flags({ "auto_remove", "auto_send_password", "dl_restricted", "expires_at_required",
        "notify_default_off", "password_required" });
    itemMails.insert(QStringLiteral("default_limit"), -1);
    itemMails.insert(QStringLiteral("max_limit"), 365);
    return QJsonObject {
        { QStringLiteral("entire"), flags({ "show_group_icon", "with_sama", "use_archive" }) },
        { QStringLiteral("addresses"), flags({ "params_required" }) },
        { QStringLiteral("files"),
            flags({ "by_group", "can_verify", "high_quality_streaming", "non_cache", "notification_default_off",
                "without_poster" }) },
        { QStringLiteral("item_mails"), itemMails },
        { QStringLiteral("mail"), flags({ "with_group" }) },
        { QStringLiteral("security"), flags({ "onetime_password_required" }) },
        { QStringLiteral("share_link"),
            QJsonObject { { QStringLiteral("create_share_link"), true }, { QStringLiteral("enabled"), true },
                { QStringLiteral("expiration_days"), 0 } } },
        { QStringLiteral("softwares"), QJsonObject { { QStringLiteral("use_osx_app"), true } } },
        { QStringLiteral("templates"),
            QJsonObject { { QStringLiteral("item_mail_title"), QString() },
                { QStringLiteral("item_mail_message"), QString() } } },
        { QStringLiteral("comments"), QJsonObject { { QStringLiteral("deletable"), true } } },
        { QStringLiteral("visitor"), flags({ "ban_item_mail" }) },
    };
}

// permissionsJson starts from these keys, so a permission that a volume does not mention is sent
// as false and not left out.
const char* const permissionKeys[] = {
    "can_comment",
    "can_copy",
    "can_delete",
    "can_delete_volume",
    "can_download",
    "can_edit_contents",
    "can_edit_metadata",
    "can_invite",
    "can_move",
    "can_preview",
    "can_rename",
    "can_rename_volume",
    "can_send_item_box",
    "can_share",
    "can_upload",
};

// Each byte becomes two hex digits, so the 32 bytes asked for by addDevice give a digest of 64
// characters.
QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(raw.toHex());
}

// Seconds from 2001-01-01T00:00:00Z, the reference date of the clients' device decoders.
double secondsSinceReferenceDate(const QDateTime& time)
{
    // Built once, in UTC, so the result does not depend on the local time zone. One day after the
    // reference gives 86400.0, and milliseconds stay as the fraction.
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return static_cast<double>(reference.msecsTo(time)) / 1000.0;
}

// Reads back the text that addItemEvent writes. An event whose performed_at is absent or
// unreadable gives an invalid time, not an error.
QDateTime performedAt(const QJsonObject& event)
{
    return QDateTime::fromString(event.value(QStringLiteral("performed_at")).toString(), Qt::ISODateWithMs);
}

} // namespace

QJsonObject FakeEnterprise::toJson() const
{
    QJsonObject groups = defaultEnterpriseSettings();
    // A group is replaced whole and not merged: settings with "files" holding only by_group send
    // that one flag, and the other five defaults of "files" are gone from the reply.
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        groups.insert(it.key(), it.value());
    }
    return QJsonObject {
        { QStringLiteral("id"), id },
        { QStringLiteral("account"), account },
        { QStringLiteral("name"), name },
        { QStringLiteral("domain"), domain },
        { QStringLiteral("auth_type"), QStringLiteral("password") },
        { QStringLiteral("auth_address"), QJsonValue::Null },
        { QStringLiteral("logo"), QJsonValue::Null },
        { QStringLiteral("afps_url"), QJsonValue::Null },
        { QStringLiteral("org_type"), QStringLiteral("corporation") },
        { QStringLiteral("tessra_type"), tessraType },
        { QStringLiteral("storage_type"), storageType },
        { QStringLiteral("storage_address"), QJsonValue::Null },
        { QStringLiteral("plan"), plan },
        { QStringLiteral("settings"), groups },
    };
}

QJsonObject FakeVolume::permissionsJson() const
{
    QJsonObject flags;
    for (const char* key : permissionKeys) {
        flags.insert(QLatin1String(key), false);
    }
    // The volume's own values come second so that they win over the false defaults; a key outside
    // the default list is sent as well.
    for (auto it = permissions.begin(); it != permissions.end(); ++it) {
        flags.insert(it.key(), it.value());
    }
    return flags;
}

// The members are passed in because a volume knows only its own copy; FakeDirectory::volumeJson
// collects them from all users.
QJsonObject FakeVolume::toJson(QJsonArray members) const
{
    return QJsonObject {
        { QStringLiteral("id"), id },
        { QStringLiteral("name"), name },
        { QStringLiteral("name_without_prefix"), nameWithoutPrefix.isEmpty() ? name : nameWithoutPrefix },
        { QStringLiteral("volume_type"), volumeType },
        { QStringLiteral("item_id"), itemId },
        { QStringLiteral("relationship"), relationship },
        { QStringLiteral("space_amount"), spaceAmount },
        { QStringLiteral("space_used"), spaceUsed },
        { QStringLiteral("my_role"), myRole },
        { QStringLiteral("my_quick_access"), false },
        { QStringLiteral("hide_user_name"), false },
        { QStringLiteral("my_permissions"), permissionsJson() },
        { QStringLiteral("volume_users"), std::move(members) },
    };
}

// The volumes are the user's own copies, so my_role and my_permissions inside them are this
// user's. Each one goes through volumeJson, which walks all users for the member list.
QJsonObject FakeDirectory::userJson(const FakeUser& user) const
{
    QJsonArray entries;
    for (const FakeVolume& volume : user.volumes) {
        entries.append(volumeJson(volume));
    }
    return QJsonObject {
        { QStringLiteral("id"), user.id },
        { QStringLiteral("account_id"), user.enterpriseId },
        { QStringLiteral("login"), user.login },
        { QStringLiteral("name"), user.name.isEmpty() ? user.login : user.name },
        { QStringLiteral("role"), user.role },
        { QStringLiteral("avatar_url"), QJsonValue::Null },
        { QStringLiteral("cloud_home"), orNull(user.cloudHome) },
        { QStringLiteral("group_id"), user.groupId == 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(user.groupId) },
        { QStringLiteral("space_amount"), user.spaceAmount },
        { QStringLiteral("space_used"), user.spaceUsed },
        { QStringLiteral("email"), orNull(user.email) },
        { QStringLiteral("family_name"), orNull(user.familyName) },
        { QStringLiteral("first_name"), orNull(user.firstName) },
        { QStringLiteral("volumes"), QJsonObject { { QStringLiteral("entries"), entries } } },
    };
}

QJsonObject FakeGroup::toJson() const
{
    return QJsonObject {
        { QStringLiteral("id"), id },
        { QStringLiteral("name"), name },
        { QStringLiteral("common_name"), commonName },
    };
}

// The state itself is not in the reply: a client sees only whether permitted_at is a number or
// null.
QJsonObject FakeDevice::toJson() const
{
    // Both conditions are needed, since the state and the time are separate fields; a declined
    // device gives null even if a time is still set on it.
    const bool permitted = state == State::Approved && permittedAt.isValid();
    return QJsonObject {
        { QStringLiteral("id"), id },
        { QStringLiteral("user_id"), userId },
        { QStringLiteral("digest"), digest },
        { QStringLiteral("uuid"), uuid },
        { QStringLiteral("description"), orNull(description) },
        { QStringLiteral("detail"), orNull(detail) },
        { QStringLiteral("os"), orNull(os) },
        { QStringLiteral("version"), orNull(version) },
        { QStringLiteral("permitted_at"),
            permitted ? QJsonValue(secondsSinceReferenceDate(permittedAt)) : QJsonValue(QJsonValue::Null) },
    };
}

// The last segment of the path, so "/Plans/a.txt" gives "a.txt". The root path is returned as it
// stands, because the part after its only slash is empty.
QString FakeItem::name() const
{
    return path == QStringLiteral("/") ? path : path.section(QLatin1Char('/'), -1);
}

// `volume` should be the asking user's copy, as the permissions are taken from it.
QJsonObject FakeItem::toListingJson(const FakeVolume& volume) const
{
    return toListingJson(volume.permissionsJson());
}

// Takes ready permissions, so a caller listing many items of one volume can build them once. A
// folder's size and an unset update time are sent as null.
QJsonObject FakeItem::toListingJson(const QJsonObject& permissions) const
{
    const QJsonValue date = updatedAt.isValid()
        ? QJsonValue(updatedAt.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")))
        : QJsonValue(QJsonValue::Null);
    return QJsonObject {
        { QStringLiteral("id"), id },
        { QStringLiteral("name"), name() },
        { QStringLiteral("type"), folder ? QStringLiteral("folder") : QStringLiteral("file") },
        { QStringLiteral("size"), folder ? QJsonValue(QJsonValue::Null) : QJsonValue(size()) },
        { QStringLiteral("updated_at"), date },
        { QStringLiteral("my_permissions"), permissions },
    };
}

// Writes the same members as toListingJson straight into `out`, without building a QJsonObject.
// `permissions` must already be serialized JSON, because it is copied in unchanged; whatever `out`
// held before stays in front.
void FakeItem::appendListingJson(QByteArray& out, const QByteArray& permissions) const
{
    static constexpr std::string_view idKey = "{\"id\":";
    static constexpr std::string_view permissionsKey = ",\"my_permissions\":";
    static constexpr std::string_view nameKey = ",\"name\":";
    static constexpr std::string_view sizeKey = ",\"size\":";
    static constexpr std::string_view folderTail = ",\"type\":\"folder\",\"updated_at\":";
    static constexpr std::string_view fileTail = ",\"type\":\"file\",\"updated_at\":";
    // Copies the text and returns the position just after it, so that calls can be nested. It
    // checks no bounds and relies on the room made by the resize below.
    const auto put = [](char* cursor, std::string_view text) {
        std::memcpy(cursor, text.data(), text.size());
        return cursor + text.size();
    };
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // A view into the path gives the same text as name() without making a new string for each
    // item.
    const QStringView itemName = path == QLatin1String("/") ? QStringView(path) : QStringView(path).sliced(slash + 1);
    // The members in key order, as Qt writes an object, into room made once.
    const qsizetype start = out.size();
    // The fixed texts take at most 6 + 18 + 8 + 8 + 30 = 70 bytes, the last being the folder tail,
    // so 96 also covers a "null" size. The parts of varying length add their own upper bounds; a
    // new member here needs this sum raised.
    out.resize(start + 96 + permissions.size() + json::stringBound(id) + json::stringBound(itemName)
        + json::integerBound);
    // Taken after the resize, which may move the buffer. Nothing may change the size of `out`
    // while the cursor is in use.
    char* cursor = out.data() + start;
    cursor = json::writeString(put(cursor, idKey), id);
    cursor = put(put(cursor, permissionsKey), std::string_view(permissions.constData(), permissions.size()));
    cursor = json::writeString(put(cursor, nameKey), itemName);
    cursor = put(cursor, sizeKey);
    cursor = folder ? put(cursor, "null") : json::writeInteger(cursor, size());
    cursor = put(cursor, folder ? folderTail : fileTail);
    // Cuts the unused part of the estimate. It has to come before the appends below, which would
    // otherwise land after leftover bytes.
    out.truncate(cursor - out.constData());
    json::appendUtcTime(out, updatedAt);
    out.append('}');
}

// Extends the listing form with the item's place in its volume. The role and permissions come from
// `volume`, so two members may get different replies for one item.
QJsonObject FakeItem::toItemJson(const FakeVolume& volume) const
{
    QJsonObject json = toListingJson(volume);
    json.insert(QStringLiteral("parent_id"), parentId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(parentId));
    json.insert(QStringLiteral("is_trashed"), trashed);
    json.insert(QStringLiteral("volume_id"), volume.id);
    json.insert(QStringLiteral("volume_type"), volume.volumeType);
    json.insert(QStringLiteral("volume_item_id"), volume.itemId);
    json.insert(QStringLiteral("my_role"), volume.myRole);
    return json;
}

// The short form, with the full path and nothing that depends on who asks.
QJsonObject FakeItem::toJson() const
{
    return QJsonObject {
        { QStringLiteral("id"), id },
        { QStringLiteral("name"), name() },
        { QStringLiteral("path"), path },
        { QStringLiteral("type"), folder ? QStringLiteral("folder") : QStringLiteral("file") },
    };
}

// An id of 0 means that the directory picks one; a given id is kept as it is. The other add
// methods for numbered entries treat it the same way.
FakeEnterprise& FakeDirectory::addEnterprise(FakeEnterprise enterprise)
{
    if (enterprise.id == 0) {
        enterprise.id = nextId();
    }
    return m_enterprises.emplace_back(std::move(enterprise));
}

FakeUser& FakeDirectory::addUser(FakeUser user)
{
    if (user.id == 0) {
        user.id = nextId();
    }
    // Volumes that come with the user get ids here but no root folder item; addProject is the call
    // that makes both.
    for (FakeVolume& volume : user.volumes) {
        if (volume.id == 0) {
            volume.id = nextId();
        }
    }
    return m_users.emplace_back(std::move(user));
}

// Fills in what was left open, so a test can add a device by its owner and state alone. The
// returned reference leads to the stored device.
FakeDevice& FakeDirectory::addDevice(FakeDevice device)
{
    if (device.id == 0) {
        device.id = nextId();
    }
    if (device.digest.isEmpty()) {
        device.digest = randomHex(32);
    }
    // Without a time, toJson would show an approved device as not permitted.
    if (device.state == FakeDevice::State::Approved && !device.permittedAt.isValid()) {
        device.permittedAt = QDateTime::currentDateTimeUtc();
    }
    return m_devices.emplace_back(std::move(device));
}

QString FakeDirectory::addFolder(qint64 enterpriseId, const QString& path)
{
    return addAtPath(enterpriseId, path, true);
}

// Adds the item even when the folder above it does not exist; it then simply has no parent and no
// listing shows it. An item already at that path is not looked for, so adding a path twice gives
// two items with different ids.
QString FakeDirectory::addAtPath(qint64 enterpriseId, const QString& path, bool folder)
{
    const QString stored = normalizedPath(path);
    FakeItem added { QString::number(nextId()), enterpriseId, stored, folder };
    const qsizetype slash = stored.lastIndexOf(QLatin1Char('/'));
    // For "/Plans/2025/a.txt" the last slash is at 11, so the parent looked up is "/Plans/2025". A
    // slash at 0 means a top-level item, which has no parent.
    const FakeItem* parent = slash > 0 ? item(enterpriseId, stored.left(slash), true) : nullptr;
    // Only a parent that belongs to a volume is linked, so an item gets its parent and its volume
    // together or neither.
    if (parent != nullptr && parent->volumeId != 0 && !parent->trashed) {
        added.parentId = parent->id;
        added.volumeId = parent->volumeId;
    }
    return appendItem(std::move(added)).id;
}

// New items enter through here, which keeps the two position indexes in step with m_items.
// Positions are plain indices and hold only while nothing is erased or reordered; trash() leaves
// items in place for that reason to stay true.
FakeItem& FakeDirectory::appendItem(FakeItem item)
{
    // Read before the push, when the size is still the index that the new item will get.
    const std::size_t position = m_items.size();
    m_items.push_back(std::move(item));
    FakeItem& added = m_items.back();
    m_itemPositions.emplace(added.id, position);
    if (!added.parentId.isEmpty()) {
        m_childPositions[added.parentId].push_back(position);
        // The parent's kept listing lacks the new item, so the next children() call has to build
        // it again.
        forgetListing(added.parentId);
    }
    return added;
}

// Finds trashed items too, so callers that want live ones must look at the flag. Being const, it
// leaves the kept listings alone, unlike itemById with the same argument.
const FakeItem* FakeDirectory::item(const QString& id) const
{
    const auto found = m_itemPositions.find(id);
    return found != m_itemPositions.end() ? &m_items[found->second] : nullptr;
}

QString FakeDirectory::addFile(qint64 enterpriseId, const QString& path)
{
    return addAtPath(enterpriseId, path, false);
}

void FakeDirectory::addEvent(qint64 enterpriseId, const QJsonObject& event)
{
    m_events[enterpriseId].append(event);
}

// Writes an event in the nested form that events() later returns. An invalid time means now, and a
// valid one is turned to UTC with milliseconds so that performedAt can read it back.
void FakeDirectory::addItemEvent(
    const QString& action, const FakeUser& user, const FakeItem& item, const QString& app, const QDateTime& performedAt)
{
    // Field 0 is the empty text before the leading slash, so field 1 is the top folder:
    // "/Plans/a.txt" gives "Plans".
    const QString project = item.path.section(QLatin1Char('/'), 1, 1);
    const QJsonObject target { { QStringLiteral("id"), item.id }, { QStringLiteral("path"), item.path },
        { QStringLiteral("project_name"), project }, { QStringLiteral("scheme"), QStringLiteral("tessra") },
        { QStringLiteral("type"), item.folder ? QStringLiteral("folder") : QStringLiteral("file") } };
    addEvent(user.enterpriseId,
        QJsonObject { { QStringLiteral("action_id"), QString::number(nextId()) },
            { QStringLiteral("action"), action },
            { QStringLiteral("performed_at"),
                (performedAt.isValid() ? performedAt.toUTC() : QDateTime::currentDateTimeUtc()).toString(Qt::ISODateWithMs) },
            { QStringLiteral("access"), QJsonObject { { QStringLiteral("app"), app } } },
            { QStringLiteral("account"),
                QJsonObject { { QStringLiteral("enterprise_id"), user.enterpriseId },
                    { QStringLiteral("user"),
                        QJsonObject { { QStringLiteral("id"), user.id }, { QStringLiteral("name"), user.name } } } } },
            { QStringLiteral("target"),
                QJsonObject { { QStringLiteral("item"), target }, { QStringLiteral("to_item"), QJsonValue::Null } } } });
}

// Gives the user a volume together with its root folder. The user must exist, as Q_ASSERT checks
// this in debug builds only.
FakeVolume& FakeDirectory::addProject(qint64 userId, FakeVolume volume)
{
    FakeUser* owner = user(userId);
    Q_ASSERT(owner);
    if (volume.id == 0) {
        volume.id = nextId();
    }
    // Replaces any itemId that was passed in, so the volume and the root item made below share the
    // same id.
    volume.itemId = QString::number(nextId());
    // The root has no parentId and so appears in no listing; its contents are reached through
    // children(itemId). It is built before the volume is moved into the user's list.
    FakeItem root { volume.itemId, owner->enterpriseId, normalizedPath(QLatin1Char('/') + volume.name), true };
    root.volumeId = volume.id;
    appendItem(std::move(root));
    owner->volumes.append(std::move(volume));
    return owner->volumes.last();
}

// Returns the user's volume of type 0 and makes it on first use, so a call can add a volume, an
// item and two ids. Later calls find the same one.
FakeVolume& FakeDirectory::myFolder(qint64 userId)
{
    FakeUser* owner = user(userId);
    Q_ASSERT(owner);
    for (FakeVolume& volume : owner->volumes) {
        if (volume.volumeType == 0) {
            return volume;
        }
    }
    FakeVolume mine;
    mine.name = owner->cloudHome.isEmpty() ? QStringLiteral("My Folder") : owner->cloudHome;
    mine.volumeType = 0;
    mine.myRole = 0;
    // The permissions not named here go out as false through permissionsJson.
    mine.permissions = QJsonObject { { QStringLiteral("can_download"), true }, { QStringLiteral("can_upload"), true },
        { QStringLiteral("can_rename"), true }, { QStringLiteral("can_move"), true },
        { QStringLiteral("can_delete"), true }, { QStringLiteral("can_edit_contents"), true } };
    return addProject(userId, std::move(mine));
}

// Adds an item under a known parent id and returns its new id, or an empty string when refused.
// Names already used in the folder are not checked.
QString FakeDirectory::addChild(
    const QString& parentId, const QString& name, bool folder, QByteArray contents, QDateTime updatedAt)
{
    const FakeItem* parent = itemById(parentId);
    // A slash in the name would add path segments that have no items of their own, and a file or a
    // trashed folder can hold no children.
    if (!parent || !parent->folder || parent->trashed || name.isEmpty() || name.contains(QLatin1Char('/'))) {
        return {};
    }
    FakeItem child { QString::number(nextId()), parent->enterpriseId,
        normalizedPath(parent->path + QLatin1Char('/') + name), folder };
    child.parentId = parentId;
    child.volumeId = parent->volumeId;
    child.contents = std::move(contents);
    child.updatedAt = updatedAt;
    return appendItem(std::move(child)).id;
}

// The pointer allows changes, so the parent's kept listing is dropped in advance. Make the change
// before children() runs for that parent again, and fetch the pointer anew for a later one, or the
// listing built in between stays out of date.
FakeItem* FakeDirectory::itemById(const QString& id)
{
    const auto found = m_itemPositions.find(id);
    if (found == m_itemPositions.end()) {
        return nullptr;
    }
    FakeItem& item = m_items[found->second];
    // The caller may trash or rename it by hand.
    forgetListing(item.parentId);
    return &item;
}

// Lists the live items of a folder by name. The result is kept per parent, even when empty, and a
// later call returns it without sorting again. An empty parentId gives nothing, so items without a
// parent are not listed.
QList<const FakeItem*> FakeDirectory::children(const QString& parentId) const
{
    if (parentId.isEmpty()) {
        return {};
    }
    const auto kept = m_listings.find(parentId);
    if (kept != m_listings.end()) {
        return kept->second;
    }
    // Each name is taken from its path once, not at every comparison.
    std::vector<std::pair<QString, const FakeItem*>> named;
    const auto positions = m_childPositions.find(parentId);
    if (positions != m_childPositions.end()) {
        for (const std::size_t position : positions->second) {
            const FakeItem& item = m_items[position];
            // The position index does not follow the trashed flag or a parent changed by hand, so
            // both are checked on the item itself.
            if (item.parentId == parentId && !item.trashed) {
                named.emplace_back(item.name(), &item);
            }
        }
    }
    // Names compare by character code, so "B" comes before "a". Equal names keep the order in
    // which the index holds them.
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<const FakeItem*> found;
    found.reserve(static_cast<qsizetype>(named.size()));
    for (const auto& [name, item] : named) {
        found.append(item);
    }
    m_listings.insert_or_assign(parentId, found);
    return found;
}

// Marks the item and everything below it, and returns false only for an unknown id. The flag is
// set on each descendant because search() and item() look at an item's own flag and not at its
// ancestors.
bool FakeDirectory::trash(const QString& id)
{
    FakeItem* item = itemById(id);
    if (!item) {
        return false;
    }
    item->trashed = true;
    if (!item->parentId.isEmpty()) {
        forgetListing(item->parentId);
    }
    const auto positions = m_childPositions.find(id);
    if (positions != m_childPositions.end()) {
        // A copy: the walk below may touch other parents' entries.
        const std::vector<std::size_t> below = positions->second;
        for (const std::size_t position : below) {
            // Each call handles its own children in turn and drops the listing of the folder that
            // holds the item.
            trash(m_items[position].id);
        }
    }
    return true;
}

// Moves or renames an item, or both, and does nothing if either id is unknown. The new path is put
// together from the parent's path and `name`, and everything below the item follows.
void FakeDirectory::place(const QString& id, const QString& parentId, const QString& name)
{
    FakeItem* item = itemById(id);
    const FakeItem* parent = itemById(parentId);
    if (!item || !parent) {
        return;
    }
    // A copy is needed: the loop below also reaches the item itself and rewrites its path while
    // later items are still compared with the old one.
    const QString before = item->path;
    const QString after = normalizedPath(parent->path + QLatin1Char('/') + name);
    // Both the old and the new parent's listings change; for a rename they are the same. Listings
    // below a moved folder can stay, as names and parents there are unchanged.
    forgetListing(item->parentId);
    forgetListing(parentId);
    // Within the same parent the child index is already right. Otherwise the position moves from
    // the old parent's entry to the new one, and it must do so before parentId is overwritten.
    if (item->parentId != parentId) {
        const std::size_t position = m_itemPositions.at(id);
        if (!item->parentId.isEmpty()) {
            std::vector<std::size_t>& siblings = m_childPositions[item->parentId];
            siblings.erase(std::remove(siblings.begin(), siblings.end(), position), siblings.end());
        }
        m_childPositions[parentId].push_back(position);
    }
    item->parentId = parentId;
    item->volumeId = parent->volumeId;
    for (FakeItem& other : m_items) {
        // The slash after the old path keeps "/A/xy" from matching when "/A/x" is moved.
        if (other.enterpriseId == item->enterpriseId
            && (other.path == before || other.path.startsWith(before + QLatin1Char('/')))) {
            // Swaps only the front of the path: moving "/A/x" to "/B/y" turns "/A/x/n.txt" into
            // "/B/y" plus "/n.txt".
            other.path = after + other.path.mid(before.size());
            other.volumeId = parent->volumeId;
        }
    }
}

// Looks through all the user's volumes for live items whose name, not path, contains the keyword
// in either case. An unknown user or an empty keyword finds nothing.
QList<const FakeItem*> FakeDirectory::search(qint64 userId, const QString& keyword) const
{
    QList<const FakeItem*> found;
    const auto owner = std::find_if(m_users.begin(), m_users.end(), [userId](const FakeUser& u) { return u.id == userId; });
    if (owner == m_users.end() || keyword.isEmpty()) {
        return found;
    }
    for (const FakeItem& item : m_items) {
        // A volume's root folder is left out of the results by its itemId, though it carries the
        // same volumeId as the contents.
        const bool inVolume = std::any_of(owner->volumes.begin(), owner->volumes.end(),
            [&item](const FakeVolume& volume) { return volume.id == item.volumeId && volume.itemId != item.id; });
        if (inVolume && !item.trashed && item.name().contains(keyword, Qt::CaseInsensitive)) {
            found.append(&item);
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const FakeItem* a, const FakeItem* b) { return a->name() < b->name(); });
    return found;
}

// Returns this user's copy of the item's volume, the one with their role and permissions. Null
// means that the user is unknown or not a member, so it also answers whether they can reach the
// item.
FakeVolume* FakeDirectory::volumeOf(qint64 userId, const FakeItem& item)
{
    FakeUser* member = user(userId);
    if (!member) {
        return nullptr;
    }
    for (FakeVolume& volume : member->volumes) {
        if (volume.id == item.volumeId) {
            return &volume;
        }
    }
    return nullptr;
}

// Approving again moves the time to now. An unknown id is ignored.
void FakeDirectory::approveDevice(qint64 deviceId)
{
    if (FakeDevice* found = device(deviceId)) {
        found->state = FakeDevice::State::Approved;
        found->permittedAt = QDateTime::currentDateTimeUtc();
    }
}

void FakeDirectory::declineDevice(qint64 deviceId)
{
    if (FakeDevice* found = device(deviceId)) {
        found->state = FakeDevice::State::Declined;
        // Clears the time as well, so that state and permittedAt keep agreeing after an approved
        // device is declined.
        found->permittedAt = QDateTime();
    }
}

FakeEnterprise* FakeDirectory::enterprise(qint64 id)
{
    auto it = std::find_if(m_enterprises.begin(), m_enterprises.end(), [id](const auto& e) { return e.id == id; });
    return it == m_enterprises.end() ? nullptr : &*it;
}

// Returns null for an unknown id, as enterprise() and device() do; the pointer leads to the stored
// entry, so changes through it take effect.
FakeUser* FakeDirectory::user(qint64 id)
{
    auto it = std::find_if(m_users.begin(), m_users.end(), [id](const auto& u) { return u.id == id; });
    return it == m_users.end() ? nullptr : &*it;
}

FakeDevice* FakeDirectory::device(qint64 id)
{
    auto it = std::find_if(m_devices.begin(), m_devices.end(), [id](const auto& d) { return d.id == id; });
    return it == m_devices.end() ? nullptr : &*it;
}

QList<FakeUser*> FakeDirectory::users()
{
    QList<FakeUser*> found;
    for (FakeUser& user : m_users) {
        found.append(&user);
    }
    return found;
}

// Hands out the stored users for changing, in the order they were added.
QList<FakeUser*> FakeDirectory::usersOf(qint64 enterpriseId)
{
    QList<FakeUser*> found;
    for (FakeUser& user : m_users) {
        if (user.enterpriseId == enterpriseId) {
            found.append(&user);
        }
    }
    return found;
}

FakeGroup& FakeDirectory::addGroup(FakeGroup group)
{
    if (group.id == 0) {
        group.id = nextId();
    }
    return m_groups.emplace_back(std::move(group));
}

// An unset creation time becomes now; a given one is kept, which lets a test place comments in the
// past.
FakeComment& FakeDirectory::addComment(FakeComment comment)
{
    if (comment.id == 0) {
        comment.id = nextId();
    }
    if (!comment.createdAt.isValid()) {
        comment.createdAt = QDateTime::currentDateTimeUtc();
    }
    return m_comments.emplace_back(std::move(comment));
}

// Returns the comments in the order they were added, replies among them; the item does not have to
// exist, and an unknown id gives an empty list.
QList<const FakeComment*> FakeDirectory::comments(const QString& itemId) const
{
    QList<const FakeComment*> found;
    for (const FakeComment& comment : m_comments) {
        if (comment.itemId == itemId) {
            found.append(&comment);
        }
    }
    return found;
}

FakeComment* FakeDirectory::comment(qint64 id)
{
    for (FakeComment& comment : m_comments) {
        if (comment.id == id) {
            return &comment;
        }
    }
    return nullptr;
}

// Takes the comment and its direct replies in one pass. Replies are found by parentId alone, so
// the search goes one level down.
void FakeDirectory::removeComment(qint64 id)
{
    std::erase_if(m_comments, [id](const FakeComment& comment) { return comment.id == id || comment.parentId == id; });
}

QList<const FakeGroup*> FakeDirectory::groupsOf(qint64 enterpriseId) const
{
    QList<const FakeGroup*> found;
    for (const FakeGroup& group : m_groups) {
        if (group.enterpriseId == enterpriseId) {
            found.append(&group);
        }
    }
    return found;
}

// Counts through volumeMembers, so it agrees with the member list in the replies and can also hand
// out membership ids.
qint64 FakeDirectory::memberCount(qint64 volumeId) const
{
    return volumeMembers(volumeId).size();
}

// Membership is not stored as such: a user is a member when their volumes include a copy with this
// id, and the role is read from that copy.
QJsonArray FakeDirectory::volumeMembers(qint64 volumeId) const
{
    QJsonArray members;
    for (const FakeUser& user : m_users) {
        const auto copy = std::find_if(user.volumes.begin(), user.volumes.end(),
            [volumeId](const FakeVolume& volume) { return volume.id == volumeId; });
        if (copy == user.volumes.end()) {
            continue;
        }
        const QPair<qint64, qint64> membership { volumeId, user.id };
        // A membership gets its id when it is first listed and keeps it in later replies. These
        // ids come from a counter of their own and not from nextId.
        auto id = m_membershipIds.constFind(membership);
        if (id == m_membershipIds.constEnd()) {
            id = m_membershipIds.insert(membership, ++m_lastMembershipId);
        }
        members.append(QJsonObject {
            { QStringLiteral("id"), *id },
            { QStringLiteral("user_id"), user.id },
            { QStringLiteral("volume_id"), volumeId },
            { QStringLiteral("role"), copy->myRole },
            { QStringLiteral("user"),
                QJsonObject { { QStringLiteral("name"), user.name.isEmpty() ? user.login : user.name },
                    { QStringLiteral("avatar_url"), QJsonValue::Null } } },
        });
    }
    return members;
}

QJsonObject FakeDirectory::volumeJson(const FakeVolume& volume) const
{
    return volume.toJson(volumeMembers(volume.id));
}

// The key joins both parts with a dot, so file 12 and "png" are kept as "12.png"; thumbnail() must
// build it the same way. A second call for the same pair replaces the bytes.
void FakeDirectory::setThumbnail(const QString& fileId, const QString& extension, QByteArray bytes)
{
    m_thumbnails.insert(fileId + QLatin1Char('.') + extension, std::move(bytes));
}

// No value means that no avatar was set, which differs from one set to empty bytes. groupIcon and
// thumbnail make the same distinction.
std::optional<QByteArray> FakeDirectory::avatar(const QString& login) const
{
    const auto found = m_avatars.constFind(login);
    return found == m_avatars.constEnd() ? std::nullopt : std::optional<QByteArray>(*found);
}

std::optional<QByteArray> FakeDirectory::groupIcon(qint64 groupId) const
{
    const auto found = m_groupIcons.constFind(groupId);
    return found == m_groupIcons.constEnd() ? std::nullopt : std::optional<QByteArray>(*found);
}

std::optional<QByteArray> FakeDirectory::thumbnail(const QString& fileId, const QString& extension) const
{
    const auto found = m_thumbnails.constFind(fileId + QLatin1Char('.') + extension);
    if (found == m_thumbnails.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

QList<FakeDevice*> FakeDirectory::devicesOf(qint64 userId)
{
    QList<FakeDevice*> found;
    for (FakeDevice& device : m_devices) {
        if (device.userId == userId) {
            found.append(&device);
        }
    }
    return found;
}

QList<FakeDevice*> FakeDirectory::devicesInEnterprise(qint64 enterpriseId)
{
    QList<FakeDevice*> found;
    for (FakeDevice& device : m_devices) {
        // A device stores only its user, so the enterprise comes from the owner; a device whose
        // user is unknown is left out.
        const FakeUser* owner = user(device.userId);
        if (owner != nullptr && owner->enterpriseId == enterpriseId) {
            found.append(&device);
        }
    }
    return found;
}

// Finds a live item by path, after bringing the path to its stored form. The kind must match too:
// a file at the path is not found when a folder is asked for. With several matches the one added
// first is returned.
const FakeItem* FakeDirectory::item(qint64 enterpriseId, const QString& path, bool folder) const
{
    const QString wanted = normalizedPath(path);
    // A trashed item holds no name: a new one may take its path.
    for (const FakeItem& item : m_items) {
        if (item.enterpriseId == enterpriseId && item.folder == folder && item.path == wanted && !item.trashed) {
            return &item;
        }
    }
    return nullptr;
}

// Keeps enterprises apart: an id that exists in another one gives null, just like an unknown id.
// Trashed items are found, and kept listings are not dropped.
const FakeItem* FakeDirectory::itemById(qint64 enterpriseId, const QString& id) const
{
    const FakeItem* found = item(id);
    return found != nullptr && found->enterpriseId == enterpriseId ? found : nullptr;
}

// Returns the newest events first, with an invalid limit meaning no limit on that side of the
// test.
QList<QJsonObject> FakeDirectory::events(qint64 enterpriseId, const QDateTime& since, const QDateTime& from) const
{
    QList<QJsonObject> found;
    for (const QJsonObject& event : m_events.value(enterpriseId)) {
        const QDateTime performed = performedAt(event);
        // `since` leaves out its own moment and `from` includes it: with events at 10:00 and
        // 11:00, since 10:00 gives only the later one and from 10:00 gives both.
        if ((!since.isValid() || performed > since) && (!from.isValid() || performed >= from)) {
            found.append(event);
        }
    }
    // Stable, so events with the same time stay in the order they were added.
    std::stable_sort(found.begin(), found.end(),
        [](const QJsonObject& a, const QJsonObject& b) { return performedAt(a) > performedAt(b); });
    return found;
}

// No value tells the caller that nothing was set for this user, as opposed to an empty object.
std::optional<QJsonObject> FakeDirectory::appInformation(qint64 userId) const
{
    const auto it = m_appInformation.constFind(userId);
    if (it == m_appInformation.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

QJsonObject FakePropertyType::toJson() const
{
    return QJsonObject { { QStringLiteral("id"), id }, { QStringLiteral("volume_id"), volumeId },
        { QStringLiteral("type"), type }, { QStringLiteral("name"), name } };
}

// The value's key depends on its kind: a kind of "text" is sent as "text_value".
QJsonObject FakePropertyValue::toJson() const
{
    return QJsonObject { { QStringLiteral("id"), id }, { QStringLiteral("property_id"), propertyId },
        { QStringLiteral("fid"), fid }, { QStringLiteral("created_at"), createdAt.toUTC().toString(Qt::ISODateWithMs) },
        { QStringLiteral("updated_at"), updatedAt.toUTC().toString(Qt::ISODateWithMs) },
        { kind + QStringLiteral("_value"), value } };
}

FakePropertyType& FakeDirectory::addPropertyType(FakePropertyType property)
{
    if (property.id == 0) {
        property.id = nextId();
    }
    return m_propertyTypes.emplace_back(std::move(property));
}

const FakePropertyType* FakeDirectory::propertyType(qint64 id) const
{
    for (const FakePropertyType& property : m_propertyTypes) {
        if (property.id == id) {
            return &property;
        }
    }
    return nullptr;
}

// Types belong to a volume and not to an item, so all items of a volume share this list.
QList<const FakePropertyType*> FakeDirectory::propertyTypes(qint64 volumeId) const
{
    QList<const FakePropertyType*> found;
    for (const FakePropertyType& property : m_propertyTypes) {
        if (property.volumeId == volumeId) {
            found.append(&property);
        }
    }
    return found;
}

// Adds tags and properties to the item form. "properties" lists every type of the item's volume,
// whether or not the item has a value for it; "property_values" holds only the item's own values.
QJsonObject FakeDirectory::itemJsonWithMetadata(const FakeItem& item, const FakeVolume& volume) const
{
    QJsonObject json = item.toItemJson(volume);
    QJsonArray tags;
    for (qsizetype i = 0; i < item.tags.size(); ++i) {
        // Tag ids are just positions counted from 1, so they are unique within one item only and
        // shift when an earlier tag is removed.
        tags.append(QJsonObject { { QStringLiteral("id"), i + 1 }, { QStringLiteral("word"), item.tags.at(i) } });
    }
    QJsonArray properties;
    for (const FakePropertyType* property : propertyTypes(item.volumeId)) {
        properties.append(property->toJson());
    }
    QJsonArray values;
    for (const FakePropertyValue& value : item.propertyValues) {
        values.append(value.toJson());
    }
    json.insert(QStringLiteral("tags"), tags);
    json.insert(QStringLiteral("properties"), properties);
    json.insert(QStringLiteral("property_values"), values);
    return json;
}

// Value ids are looked up across all items of the enterprise, trashed ones included. `index` must
// not be null, and it is written only when a value is found.
FakeItem* FakeDirectory::itemWithPropertyValue(qint64 enterpriseId, qint64 valueId, qsizetype* index)
{
    for (FakeItem& item : m_items) {
        if (item.enterpriseId != enterpriseId) {
            continue;
        }
        for (qsizetype i = 0; i < item.propertyValues.size(); ++i) {
            if (item.propertyValues.at(i).id == valueId) {
                *index = i;
                return &item;
            }
        }
    }
    return nullptr;
}

// Returns everything, including volume roots and trashed items; callers filter as they need.
QList<const FakeItem*> FakeDirectory::items(qint64 enterpriseId) const
{
    QList<const FakeItem*> found;
    for (const FakeItem& item : m_items) {
        if (item.enterpriseId == enterpriseId) {
            found.append(&item);
        }
    }
    return found;
}

// Gives each path one stored form, so that paths can be compared as plain text: "Plans//a.txt/"
// becomes "/Plans/a.txt", and an empty path becomes "/". Form C makes an accented letter match
// whether it was typed as one character or as a letter with a separate mark.
QString FakeDirectory::normalizedPath(const QString& path)
{
    // Empty segments ("//", a trailing "/") name nothing of their own.
    const QStringList segments
        = path.normalized(QString::NormalizationForm_C).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

} // namespace tessra::testing
