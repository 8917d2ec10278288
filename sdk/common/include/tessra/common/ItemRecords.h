#pragma once

#include "tessra/common/Entry.h"
#include "tessra/common/VolumeRole.h"

#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

// The service's records of items, volumes, listings and events as the File
// Provider client reads them (JSON in docs/service-api.md). Every decode
// fails with an EntryError on a missing identifier or a mistyped field.
namespace tessra::common {

// A project or the user's My Folder.
struct ZVWVolume {
    enum class Kind { project, myFolder };

    std::int64_t id = 0;
    Kind kind = Kind::project;
    QString name;
    QString rootFolderID;
    VolumeRole role = VolumeRole::member;
    fileprovider::ItemCapabilities capabilities;

    static foundation::Result<ZVWVolume> decode(const foundation::Dictionary& json);
    // A project's root folder, or My Folder as "01"; both under the root.
    Entry entry() const;
};

// One item looked up alone.
struct ZVWItem {
    QString id;
    std::optional<QString> parentID; // none for a volume's root folder
    QString name;
    bool isFolder = false;
    std::optional<std::int64_t> size;
    std::optional<QDateTime> updatedAt;
    bool isTrashed = false;
    ZVWVolume volume;
    fileprovider::ItemCapabilities capabilities;

    static foundation::Result<ZVWItem> decode(const foundation::Dictionary& json);
    // A project's root folder keeps the root as its parent; My Folder and the
    // parent of its children are "01".
    Entry entry() const;
    // The name's part after its last dot; none when there is no dot, or only
    // a leading or a trailing one.
    std::optional<QString> fileExtension() const;
};

// One page of a keyword search over the user's items, in the service's order.
struct ZVWSearchResponse {
    std::int64_t totalCount = 0;
    std::vector<ZVWItem> items;

    static foundation::Result<ZVWSearchResponse> decode(const foundation::Dictionary& json);
};

// One child in a folder's listing.
struct LSItem {
    QString id;
    QString name;
    bool isFolder = false;
    std::optional<std::int64_t> size;
    std::optional<QDateTime> updatedAt;
    fileprovider::ItemCapabilities capabilities;

    static foundation::Result<LSItem> decode(const foundation::Dictionary& json);
    // The parent is the listed folder's identifier as the system knows it
    // ("01" for My Folder); the role is the one of the project above.
    Entry entry(const QString& parentIdentifier, std::optional<VolumeRole> inheritedVolumeRole) const;
};

enum class ZVWEventActionType { copy, create, modify, move, rename, restore, trash, unknown };
QString eventActionText(ZVWEventActionType action);
// Actions the client does not tell apart are `unknown`.
ZVWEventActionType eventActionFromText(const QString& text);

// One entry of the enterprise's activity log.
struct ZVWEvent {
    struct Target {
        std::optional<QString> id;
        std::optional<QString> path;
        std::optional<QString> type;
    };

    QString actionID;
    ZVWEventActionType action = ZVWEventActionType::unknown;
    QDateTime performedAt;
    QString accessApp;
    std::int64_t userID = 0;
    Target item;
    std::optional<Target> toItem;

    static foundation::Result<ZVWEvent> decode(const foundation::Dictionary& json);
    // For the log: action, item path and date.
    QString description() const;
};

// A running upload of a new file as the extension records it.
struct Transfer {
    QString transferID;
    QString parentID;
    QString name;
    QString action;

    friend bool operator==(const Transfer&, const Transfer&) = default;
    foundation::Dictionary toDictionary() const;
    static foundation::Result<Transfer> fromDictionary(const foundation::Dictionary& dictionary);
};

// A started multipart upload: its storage key.
struct MultiPartUpload {
    QString key;
    static foundation::Result<MultiPartUpload> decode(const foundation::Dictionary& json);
};

// The address one part is sent to. The text is a secret (its query signs the
// request): never logged.
struct PresignedURL {
    QString url;
    static foundation::Result<PresignedURL> decode(const foundation::Dictionary& json);
};

} // namespace tessra::common
