#pragma once

#include <tessra/classic_records/QRVComment.h>
#include <tessra/classic_records/QRVItemParts.h>
#include <tessra/classic_records/QRVItemProperty.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/classic_records/QRVVolume.h>
#include <tessra/foundation/Value.h>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tessra::classic_records {

struct QRVItem;

// One page of a folder's children as the service returns it inside an item.
struct QRVItemCollection {
    // Present (even empty) when "entries" held an array.
    std::optional<std::vector<QRVItem>> entries;
    std::optional<foundation::Number> totalCount;

    QRVItemCollection();
    ~QRVItemCollection();
    QRVItemCollection(const QRVItemCollection& other);
    QRVItemCollection(QRVItemCollection&& other) noexcept;
    QRVItemCollection& operator=(const QRVItemCollection& other);
    QRVItemCollection& operator=(QRVItemCollection&& other) noexcept;

    // Absent for an absent dictionary.
    static std::optional<QRVItemCollection> fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    QString description() const;
};

// A file or folder of the service. Built once from its dictionary; the derived
// paths read the account cache when they are asked.
struct QRVItem {
    bool home = false;
    bool inShares = false;
    bool pdfViewable = false;
    bool shared = false;
    bool streamable = false;
    bool streamableAudio = false;
    std::optional<QString> identifier;
    std::optional<QDateTime> modifiedAt;
    std::optional<QString> name;
    std::optional<foundation::Number> size; // bytes
    std::optional<QString> type; // "file" or "folder"
    // The lists are absent, never empty, when the answer held no records.
    std::optional<std::vector<QRVComment>> comments;
    std::optional<QRVParentItem> parent;
    std::optional<QRVItemExtra> extra;
    std::optional<QRVItemUploader> uploader;
    std::optional<std::vector<QRVVolume>> volumes;
    std::optional<QRVItemCollection> itemCollection;
    // The ancestry: "/" first, then the project (or personal folder), then folders.
    std::optional<std::vector<QRVPath>> pathCollection;
    std::optional<std::vector<QRVItemTag>> tags;
    std::optional<std::vector<QRVItemPropertyType>> propertyTypes;
    std::optional<std::vector<QRVItemPropertyValue>> propertyValues;

    static QRVItem fromDictionary(const std::optional<foundation::Dictionary>& dictionary);

    // The name without one leading ".".
    std::optional<QString> displayName() const;
    bool isFolder() const { return type == QStringLiteral("folder"); }
    // Some volume has relationship 1.
    bool isSharedFolder() const;
    // The first volume's type, 0 without volumes.
    unsigned volumeType() const;
    bool isMovable() const { return !isSharedFolder(); }
    bool isRenamable() const { return !isSharedFolder(); }
    bool isDeletable() const { return !isSharedFolder(); }
    // The MIME type of the name's extension; absent when none is known.
    std::optional<QString> mimeType() const;
    // Lower case; "pages.zip", "numbers.zip" and "key.zip" are kept whole.
    std::optional<QString> actualPathExtension() const;
    // The size in the file-count style ("1.5 MB"); absent for folders.
    std::optional<QString> byteCountString() const;

    // Paths under the volumes root. Absent without a path collection, and when
    // the name they need (the user's cloud home, the volume's name) is absent.
    std::optional<QString> localVolumePathForFullPath(
        bool fullPath, const QRVUsersManager& accounts = QRVUsersManager::sharedManager()) const;
    std::optional<QString> localVolumePath(const QRVUsersManager& accounts = QRVUsersManager::sharedManager()) const;
    std::optional<QString> localFullPath(const QRVUsersManager& accounts = QRVUsersManager::sharedManager()) const;
    // The volume of a search result; for the personal folder a volume made from
    // the signed-in user (names absent without one).
    std::optional<QRVVolume> volumeForSearchResult(
        const QRVUsersManager& accounts = QRVUsersManager::sharedManager()) const;
    // The parent folder as shown: "/<volume label>/<folders>".
    std::optional<QString> parentFolderPath(const QRVUsersManager& accounts = QRVUsersManager::sharedManager()) const;

    // The project's identifier from path element 1; absent in the personal folder.
    std::optional<QString> volumeID() const;
    // The user's permissions on the item; never absent.
    QRVVolumePermissions permissions() const;

    // Same identifier, volume count, date, name and type, and for files size.
    bool isEqual(const QRVItem& other) const;
    // As many tags as words, and every word is the word of some tag.
    bool isEqualToTagStrings(const QStringList& words) const;
    std::optional<QRVItemPropertyValue> propertyValueWithPropertyID(const std::optional<foundation::Number>& id) const;
    // The value with the parameter's "id" exists and answers unchanged.
    bool isEqualToPropertyValueRequestParameter(const QRVPropertyValueRequestParameter& parameter) const;
    bool isEqualToProperties(const std::vector<QRVPropertyValueRequestParameter>& parameters) const;

    QString description() const;
};

} // namespace tessra::classic_records
