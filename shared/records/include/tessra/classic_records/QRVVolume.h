#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/KeyedArchive.h>
#include <tessra/foundation/Value.h>

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tessra::classic_records {

struct QRVUser;
struct QRVEnterprise;
class QRVUsersManager;

// The signed-in user's permission flags on a volume; all false in a new record.
struct QRVVolumePermissions {
    bool canComment = false;
    bool canCopy = false;
    bool canDelete = false;
    bool canDeleteVolume = false;
    bool canDownload = false;
    bool canEditContents = false;
    bool canEditMetadata = false;
    bool canInvite = false;
    bool canMove = false;
    bool canPreview = false;
    bool canRename = false;
    bool canRenameVolume = false;
    bool canSendItemBox = false;
    bool canShare = false;
    bool canUpload = false;

    // Flags from "can_comment" … "can_upload"; absent gives all false.
    static QRVVolumePermissions fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    // The permissions on the user's personal folder: everything but deleting,
    // renaming and inviting to the volume, editing contents and sending boxes.
    static QRVVolumePermissions myFolderPermissions();

    // Item mail follows canShare, except that a visitor or partner may not
    // send it when the enterprise's visitor settings ban it. With an account
    // cache (null: the shared one), its signed-in user and current enterprise.
    bool canSendItemMail(const QRVUser* me, const QRVEnterprise* enterprise) const;
    bool canSendItemMail(const QRVUsersManager* cache = nullptr) const;
    // Share links need item mail and the enterprise's share-link setting.
    bool canCreateSharableLink(const QRVUser* me, const QRVEnterprise* enterprise) const;
    bool canCreateSharableLink(const QRVUsersManager* cache = nullptr) const;

    QString description() const;

    static QString archiveClassName() { return QStringLiteral("QRVVolumePermissions"); }
    static QStringList archiveClassChain();
    void encode(foundation::KeyedEncoder& encoder) const;
    static QRVVolumePermissions decode(const foundation::KeyedDecoder& decoder);
};

// One member of a volume.
struct QRVVolumeUser {
    std::optional<QString> avatarURL;
    std::optional<foundation::Number> identifier; // the membership's identifier
    std::optional<QString> name;
    std::optional<foundation::Number> role; // 0 is the owner
    std::optional<foundation::Number> userID;
    std::optional<foundation::Number> volumeID;

    // "id", "user_id", "volume_id", "role"; "name" and "avatar_url" inside "user".
    static QRVVolumeUser fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    // Absent for an absent or empty array; otherwise sorted ascending by role
    // (stable; members without a role first).
    static std::optional<std::vector<QRVVolumeUser>> volumeUsersFromArray(
        const std::optional<foundation::Array>& array);

    // The last path component of avatarURL.
    std::optional<QString> login() const;
    // A field by its name ("identifier", "userID", "volumeID", "role", "name",
    // "avatarURL", "login"); absent for an absent value or another name.
    std::optional<foundation::Value> valueForKey(const QString& key) const;

    QString description() const;

    static QString archiveClassName() { return QStringLiteral("QRVVolumeUser"); }
    static QStringList archiveClassChain();
    void encode(foundation::KeyedEncoder& encoder) const;
    static QRVVolumeUser decode(const foundation::KeyedDecoder& decoder);
};

// One level of a sort: a field name of the sorted record and the direction.
struct SortDescriptor {
    QString key;
    bool ascending = true;
};

// A project (or the personal folder) of the service.
struct QRVVolume {
    bool homeVolume = false; // the record stands for the personal folder; no JSON key
    bool quickAccess = false;
    bool hideUserName = false;
    std::optional<foundation::Number> identifier;
    std::optional<foundation::Number> volumeType; // 0 the personal folder
    std::optional<std::vector<QRVVolumeUser>> volumeUsers;
    std::optional<QString> name;
    std::optional<QString> nameWithoutPrefix;
    std::optional<QString> itemID;
    std::optional<foundation::Number> relationship; // 1: shared with the user
    std::optional<foundation::Number> spaceAmount;
    std::optional<foundation::Number> spaceUsed;
    std::optional<foundation::Number> myRole;
    std::optional<QRVVolumePermissions> myPermissions;

    static QRVVolume fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    // Absent for an absent or empty array.
    static std::optional<std::vector<QRVVolume>> volumesWithEntries(const std::optional<foundation::Array>& array);

    // The names with Japanese kana decomposed, as the mounted folder is named.
    std::optional<QString> nameByNFD() const;
    std::optional<QString> nameWithoutPrefixByNFD() const;
    // The localized home-folder text for the personal folder, else nameWithoutPrefix.
    std::optional<QString> displayName() const;

    // Some member has this user id and the owner's role 0. An absent id, or a
    // member without a role, matches nothing.
    bool isOwnVolumeWithUserID(const std::optional<foundation::Number>& userID) const;
    // The members of `role` in member order, sorted by the descriptors when
    // there are any (absent values sort first); absent when none has the role.
    std::optional<std::vector<QRVVolumeUser>> volumeUsersWithRole(
        qint64 role, const std::vector<SortDescriptor>& sortDescriptors = {}) const;

    // Same identifier (numerically) when both have one, and the same name; an
    // absent name on this volume is never equal.
    bool isEqual(const QRVVolume& other) const;

    QString description() const;

    static QString archiveClassName() { return QStringLiteral("QRVVolume"); }
    static QStringList archiveClassChain();
    void encode(foundation::KeyedEncoder& encoder) const;
    static QRVVolume decode(const foundation::KeyedDecoder& decoder);

    // The volume history's form: one keyed archive of a list of volumes.
    static QByteArray archivedVolumes(const std::vector<QRVVolume>& volumes);
    // Refuses archives with classes other than the volume records and the
    // platform's value classes, and malformed or oversized ones.
    static foundation::Result<std::vector<QRVVolume>> unarchivedVolumes(const QByteArray& data);
    static QStringList archiveAllowedClasses();
};

// The conversion of a video for streaming.
struct QRVStreamingContentConvertStatus {
    std::optional<QString> status;
    std::optional<QString> channel;

    // Absent for an absent dictionary.
    static std::optional<QRVStreamingContentConvertStatus> fromDictionary(
        const std::optional<foundation::Dictionary>& dictionary);

    bool isConverting() const { return status == QStringLiteral("converting"); }
    bool cached() const { return status == QStringLiteral("cached"); }

    QString description() const;
};

} // namespace tessra::classic_records
