#pragma once

#include "tessra/fileprovider_replica/ReplicaStore.h"

#include <tessra/fileprovider/Item.h>

#include <optional>

namespace tessra::fileprovider {

// The service's item as a replica row: `existing`'s local state kept, what
// the extension said of it before kept unless it says more now. The local
// name is left to the caller (it depends on the folder's other names); no
// row is read, so it may be made on any thread.
ReplicaItem fieldsFrom(const Item& item, const std::optional<ReplicaItem>& existing);

} // namespace tessra::fileprovider
