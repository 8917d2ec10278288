// The replica's fields of an item as the service reports it.
#include "ServiceItem.h"

#include "EngineSupport.h"
#include "UserInfo.h"

#include "tessra/fileprovider_replica/LocalNames.h"

#include <tessra/fileprovider/Item.h>

namespace tessra::fileprovider {

using namespace enginesupport;

ReplicaItem fieldsFrom(const Item& item, const std::optional<ReplicaItem>& existing)
{
    ReplicaItem replica = existing.value_or(ReplicaItem {});
    replica.identifier = item.itemIdentifier();
    replica.parent = item.parentItemIdentifier();
    replica.filename = item.filename();
    const auto type = item.contentType();
    replica.kind = type == UTType::folder() ? ReplicaKind::Folder
        : type == UTType::symbolicLink() || item.symlinkTargetPath() ? ReplicaKind::Symlink
                                                                      : ReplicaKind::File;
    replica.version = item.itemVersion();
    replica.capabilities = item.capabilities();
    replica.size = item.documentSize().value_or(replica.size);
    if (const auto date = item.contentModificationDate())
        replica.modified = date->toMSecsSinceEpoch();
    // An answer without the target keeps the one made here.
    replica.symlinkTarget = item.symlinkTargetPath().value_or(existing ? existing->symlinkTarget : QString());
    if (replica.contentFile.isEmpty())
        replica.contentFile = newContentFile();
    // An item reported without more to say keeps what was said of it before.
    const QByteArray saidBefore = replica.attributes.value(userInfoAttribute);
    replica.attributes.clear();
    const auto attributes = item.extendedAttributes();
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        replica.attributes.insert(QStringLiteral("user.") + it.key(), it.value());
    if (!item.decorations().isEmpty())
        replica.attributes.insert(QStringLiteral("user.tessra.decorations"), item.decorations().join(u',').toUtf8());
    const foundation::Dictionary userInfo = item.userInfo();
    if (const auto linkable = userInfo.value(QStringLiteral("linkable")); linkable && linkable->asNumber())
        replica.attributes.insert(QStringLiteral("user.tessra.linkable"), linkable->asNumber()->toBool() ? "true" : "false");
    if (const auto said = storedUserInfo(userInfo))
        replica.attributes.insert(userInfoAttribute, *said);
    else if (!saidBefore.isEmpty())
        replica.attributes.insert(userInfoAttribute, saidBefore);
    // Most items of a listing carry the same attributes: they share one map
    // (per thread), which the queue storing the rows then need not free each time.
    thread_local QMap<QString, QByteArray> lastAttributes;
    if (replica.attributes == lastAttributes)
        replica.attributes = lastAttributes;
    else
        lastAttributes = replica.attributes;
    return replica;
}

QString uniqueLocalName(const ReplicaStore& store, const ItemIdentifier& parent, const QString& filename,
    const ItemIdentifier& identifier)
{
    return localNameFor(filename, identifier.text(),
        [&](const QString& name) { return store.isNameTaken(parent, name, identifier); });
}

ReplicaItem fromItem(const ReplicaStore& store, const Item& item, const std::optional<ReplicaItem>& existing)
{
    ReplicaItem replica = fieldsFrom(item, existing);
    replica.localName = uniqueLocalName(store, replica.parent, replica.filename, replica.identifier);
    return replica;
}

void keepLocalTime(ReplicaItem& item, bool ours)
{
    if (!item.localModified)
        return;
    // A folder's date follows its children on the service; a file's, its contents.
    if (ours || item.isFolder() || item.version.contentVersion == item.localModifiedVersion) {
        item.localModifiedVersion = item.version.contentVersion;
        item.modified = *item.localModified / 1'000'000;
    } else {
        item.localModified.reset();
        item.localModifiedVersion.clear();
    }
}

bool isOwnCreation(const ReplicaItem& local, const ItemIdentifier& parent, const QString& filename, std::int64_t size,
    std::int64_t modified)
{
    return local.kind == ReplicaKind::File && local.parent == parent && local.filename == filename && local.size == size
        && local.modified == modified && modified != 0;
}

} // namespace tessra::fileprovider
