#pragma once

#include "tessra/fileprovider/Identifiers.h"
#include "tessra/fileprovider/ItemFields.h"
#include "tessra/fileprovider/UTType.h"

#include <tessra/foundation/Value.h>

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tessra::fileprovider {

struct TypeAndCreator {
    std::uint32_t type = 0;
    std::uint32_t creator = 0;
    friend bool operator==(const TypeAndCreator&, const TypeAndCreator&) = default;
};

// An item as the system and the extension see it. The three identifying
// properties are required; every other one has the default an item gets when
// it does not provide the property (std::nullopt where "absent" differs from
// any value, as for a template without a content type). Items are immutable
// and shared: a changed item is a new object.
class Item {
public:
    virtual ~Item() = default;

    virtual ItemIdentifier itemIdentifier() const = 0;
    virtual ItemIdentifier parentItemIdentifier() const = 0;
    virtual QString filename() const = 0;

    virtual std::optional<UTType> contentType() const { return std::nullopt; }
    virtual ItemVersion itemVersion() const { return {}; }
    virtual TypeAndCreator typeAndCreator() const { return {}; }
    virtual ItemCapabilities capabilities() const;
    virtual std::optional<std::int64_t> documentSize() const { return std::nullopt; }
    virtual std::optional<std::int64_t> childItemCount() const { return std::nullopt; }
    virtual std::optional<QDateTime> lastUsedDate() const { return std::nullopt; }
    virtual std::optional<QByteArray> tagData() const { return std::nullopt; }
    virtual std::optional<QDateTime> creationDate() const { return std::nullopt; }
    virtual std::optional<QDateTime> contentModificationDate() const { return std::nullopt; }
    virtual QMap<QString, QByteArray> extendedAttributes() const { return {}; }
    // Badge identifiers the file manager shows on the item.
    virtual QStringList decorations() const { return {}; }
    virtual foundation::Dictionary userInfo() const { return {}; }
    virtual std::optional<QString> symlinkTargetPath() const { return std::nullopt; }
    virtual FileSystemFlags fileSystemFlags() const;
};

// One hit of a string search.
class SearchResult {
public:
    virtual ~SearchResult() = default;

    virtual ItemIdentifier itemIdentifier() const = 0;
    virtual QString filename() const = 0;
    virtual std::optional<UTType> contentType() const { return std::nullopt; }
    virtual std::optional<std::int64_t> documentSize() const { return std::nullopt; }
    virtual std::optional<QDateTime> creationDate() const { return std::nullopt; }
    virtual std::optional<QDateTime> contentModificationDate() const { return std::nullopt; }
    virtual std::optional<QDateTime> lastUsedDate() const { return std::nullopt; }
};

// The properties of a plain item, for templates the system makes (a new file
// in the mount, a changed one) and for tests.
struct ItemProperties {
    ItemIdentifier identifier;
    ItemIdentifier parent;
    QString filename;
    std::optional<UTType> contentType;
    ItemVersion version;
    std::optional<ItemCapabilities> capabilities;
    std::optional<std::int64_t> documentSize;
    std::optional<QDateTime> creationDate;
    std::optional<QDateTime> contentModificationDate;
    std::optional<QString> symlinkTargetPath;
    foundation::Dictionary userInfo;
};

class PlainItem final : public Item {
public:
    explicit PlainItem(ItemProperties properties)
        : properties_(std::move(properties))
    {
    }

    const ItemProperties& properties() const { return properties_; }

    ItemIdentifier itemIdentifier() const override { return properties_.identifier; }
    ItemIdentifier parentItemIdentifier() const override { return properties_.parent; }
    QString filename() const override { return properties_.filename; }
    std::optional<UTType> contentType() const override { return properties_.contentType; }
    ItemVersion itemVersion() const override { return properties_.version; }
    ItemCapabilities capabilities() const override { return properties_.capabilities.value_or(Item::capabilities()); }
    std::optional<std::int64_t> documentSize() const override { return properties_.documentSize; }
    std::optional<QDateTime> creationDate() const override { return properties_.creationDate; }
    std::optional<QDateTime> contentModificationDate() const override { return properties_.contentModificationDate; }
    std::optional<QString> symlinkTargetPath() const override { return properties_.symlinkTargetPath; }
    foundation::Dictionary userInfo() const override { return properties_.userInfo; }

private:
    ItemProperties properties_;
};

} // namespace tessra::fileprovider
