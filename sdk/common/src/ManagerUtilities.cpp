/*
 * Finds the root-level ancestor of an item through the file provider manager, once with a
 * completion handler and once as a coroutine around the same call.
 */
#include "tessra/common/ManagerUtilities.h"

namespace tessra::common {

void folderIdentifierForTessraVolume(const fileprovider::Manager& manager,
    const fileprovider::ItemIdentifier& identifier, fileprovider::Handler<fileprovider::ItemIdentifier> completion)
{
    manager.rootLevelAncestor(identifier, std::move(completion));
}

foundation::Task<fileprovider::ItemIdentifier> folderIdentifierForTessraVolume(
    const fileprovider::Manager& manager, fileprovider::ItemIdentifier identifier)
{
    // The manager is a handle of its domain: keep a copy across the wait.
    const fileprovider::Manager kept = manager;
    // The callback holds its own copies of manager and identifier, so it does not depend on the
    // caller's references.
    auto result = foundation::awaitResult<fileprovider::ItemIdentifier>(
        [kept, identifier](fileprovider::Handler<fileprovider::ItemIdentifier> done) {
            kept.rootLevelAncestor(identifier, std::move(done));
        });
    co_return co_await std::move(result);
}

} // namespace tessra::common
