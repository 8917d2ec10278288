/*
 * Fetches the service's record of one item, using a separate call for My Folder and sending other
 * ids only once they pass the path-segment check.
 */
#include "tessra/file_provider/ItemRecordRequest.h"

#include <tessra/common/ItemParameters.h>
#include <tessra/fileprovider/Errors.h>

namespace tessra::file_provider {

foundation::Task<common::ZVWItem> fetchItemRecord(common::WebConnection connection, TessraItemIdentifier identifier)
{
    if (identifier == TessraItemIdentifier::myFolder) {
        auto call = connection.makeAPICall(common::WebService::MyFolderParameter {}, std::nullopt, true);
        co_return co_await std::move(call);
    }
    // An id that fails this check causes no network call; the caller gets a nonexistent-item error
    // with the identifier in its platform form.
    if (!common::WebService::isSendablePathSegment(identifier.id())) {
        throw foundation::TaskError(fileprovider::errors::nonExistentItem(identifier.platformIdentifier()));
    }
    auto call = connection.makeAPICall(common::WebService::ZVWItemParameter(identifier.id()), std::nullopt, true);
    co_return co_await std::move(call);
}

} // namespace tessra::file_provider
