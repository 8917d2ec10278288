#pragma once

#include "tessra/file_provider/TessraItemIdentifier.h"

#include <tessra/common/ItemRecords.h>
#include <tessra/common/WebConnection.h>
#include <tessra/foundation/Task.h>

namespace tessra::file_provider {

// The service's record of a node: My Folder ("01") by its own request, any
// other by its identifier. An identifier that cannot be one path segment
// ("." or "..") is no node's: no such item, unsent. Throws TaskError.
foundation::Task<common::ZVWItem> fetchItemRecord(common::WebConnection connection, TessraItemIdentifier identifier);

} // namespace tessra::file_provider
