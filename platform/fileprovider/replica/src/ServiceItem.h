#pragma once

#include "tessra/fileprovider_replica/ReplicaStore.h"

#include <tessra/fileprovider/Item.h>

#include <cstdint>
#include <optional>

namespace tessra::fileprovider {

// The service's item as a replica row: `existing`'s local state kept, what
// the extension said of it before kept unless it says more now. The local
// name is left to the caller (it depends on the folder's other names); no
// row is read, so it may be made on any thread.
ReplicaItem fieldsFrom(const Item& item, const std::optional<ReplicaItem>& existing);
// A name the local tree can hold and the folder has free for the item.
QString uniqueLocalName(const ReplicaStore& store, const ItemIdentifier& parent, const QString& filename,
    const ItemIdentifier& identifier);
// fieldsFrom, under a unique local name.
ReplicaItem fromItem(const ReplicaStore& store, const Item& item, const std::optional<ReplicaItem>& existing);
// The time a program set survives an answer or a listing while the
// contents it was set on stand (`ours`: the answer to our own change).
void keepLocalTime(ReplicaItem& item, bool ours);
// Whether the service's file (parent, name, size, time) is the local file
// this computer created and never had the answer for.
bool isOwnCreation(const ReplicaItem& local, const ItemIdentifier& parent, const QString& filename, std::int64_t size,
    std::int64_t modified);

} // namespace tessra::fileprovider
