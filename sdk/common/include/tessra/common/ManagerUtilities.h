#pragma once

#include <tessra/fileprovider/Manager.h>
#include <tessra/foundation/Task.h>

namespace tessra::common {

// The root-level item (a project folder, or My Folder as "01") under which
// `identifier` lies, as the volume store keys it. The system's replica holds
// the root-level items under the identifiers the root listing gave them, so
// its answer is that key; its failure is passed on unchanged.
void folderIdentifierForTessraVolume(const fileprovider::Manager& manager,
    const fileprovider::ItemIdentifier& identifier, fileprovider::Handler<fileprovider::ItemIdentifier> completion);
foundation::Task<fileprovider::ItemIdentifier> folderIdentifierForTessraVolume(
    const fileprovider::Manager& manager, fileprovider::ItemIdentifier identifier);

} // namespace tessra::common
