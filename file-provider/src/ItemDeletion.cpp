/*
 * Moves an item to the service's trash after checking that this is allowed. The item comes from
 * the cache or, on a miss, from the service; its capabilities are checked first, then, for
 * anything but a folder, its version, and only then is the trash request sent. The deletion is
 * announced to the local changes before the work starts and closed with its outcome before the
 * system is answered. Success also drops the item from the cache.
 */
#include "tessra/file_provider/EntryPoint.h"
#include "tessra/file_provider/Extension.h"
#include "tessra/file_provider/LookupErrors.h"
#include "tessra/file_provider/TessraItem.h"
#include "tessra/file_provider/TessraItemCache.h"

#include <tessra/common/ItemParameters.h>

namespace tessra::file_provider {

namespace fp = fileprovider;

// The service keeps deleted items in its trash: one request moves a file or
// a whole folder there. A file edited elsewhere since the version the
// deletion saw stays: that edit was never seen here. The options change nothing.
fp::ProgressPtr Extension::deleteItem(const fp::ItemIdentifier& identifier, const fp::ItemVersion& baseVersion,
    fp::DeleteItemOptions, const fp::Request&, fp::Handler<void> completion)
{
    const QString function = QStringLiteral("deleteItem(identifier:baseVersion:options:request:completionHandler:)");
    common::info(m_logger, QStringLiteral("Called"), source, function, __LINE__);
    const logging::Logger logger = m_logger;
    // begin runs while the captures are built, so the change is open before any request goes out.
    // The value it returns must go back to end together with the same identifier.
    return runEntryPoint<void>(EntryPointLog { m_logger, source, function }, foundation::Progress::create(),
        std::move(completion),
        [self = shared_from_this(), connection = m_connection, localChanges = m_localChanges, identifier, baseVersion,
            logger, function, request = m_localChanges->begin(identifier.text())](
            std::shared_ptr<OnceAnswer<void>> answer) -> foundation::Task<void> {
            const QString id = identifier.text();
            // The item is needed for its capabilities, its content type and the rejection errors,
            // so a cache miss costs one extra request.
            TessraItemPtr item = self->m_itemCache->item(id);
            if (!item) {
                common::debug(logger, QStringLiteral("identifier: ") + id + QStringLiteral(" miss!"), source, function,
                    __LINE__);
                std::optional<foundation::Error> failure;
                try {
                    // An id that cannot stand in a request path is treated as a missing item.
                    // Throwing inside the try sends it through the same mapping as a failed
                    // lookup.
                    if (!common::WebService::isSendablePathSegment(id)) {
                        throw foundation::TaskError(fp::errors::nonExistentItem(identifier));
                    }
                    auto call = connection.makeAPICall(common::WebService::ZVWItemParameter(id), std::nullopt, true);
                    item = std::make_shared<TessraItem>((co_await std::move(call)).entry());
                } catch (const foundation::TaskError& error) {
                    failure = error.error();
                }
                if (failure) {
                    common::error(logger, failure->localizedDescription(), source, function, __LINE__);
                    // Only a missing item is answered as missing; any other
                    // failure leaves the deletion to be tried again.
                    localChanges->end(id, request, false);
                    answer->answer(mapLookupError(*failure, identifier).error);
                    co_return;
                }
            }
            // Checked before the trash request, so an item without this right is rejected with
            // nothing changed on the service.
            if (!item->capabilities().testFlag(fp::ItemCapability::Deleting)) {
                common::error(logger, QStringLiteral("Could not delete because of a permission problem"), source, function,
                    __LINE__);
                localChanges->end(id, request, false);
                answer->answer(fp::errors::rejectedDeletion(*item));
                co_return;
            }
            // An item without a content type is sent with the general item type.
            const QString contentType = item->contentType().value_or(fp::UTType::item()).identifier();
            std::optional<foundation::Error> failure;
            try {
                // A missing content type also differs from folder, so such an item has its version
                // checked too. The check has to finish before the trash request: if it throws, the
                // request is never sent.
                if (item->contentType() != fp::UTType::folder()) {
                    auto checked = self->serviceStillAt(id, baseVersion);
                    co_await std::move(checked);
                }
                auto trash = connection.makeAPICall(
                    common::WebService::TrashParameter { id, contentType, {} }, std::nullopt, true);
                co_await std::move(trash);
            } catch (const foundation::TaskError& error) {
                failure = error.error();
            }
            if (failure) {
                common::error(logger, failure->localizedDescription(), source, function, __LINE__);
                localChanges->end(id, request, false);
                // ChangedElsewhere is passed on as it is, so the system can tell a newer edit from
                // a refusal. Every other TaskError from the check or the request becomes a
                // rejected deletion that carries the item.
                answer->answer(fp::errors::is(*failure, fp::errors::FileProviderCode::ChangedElsewhere)
                        ? *failure
                        : fp::errors::rejectedDeletion(*item));
                co_return;
            }
            // Also after a cancellation has answered: the item is in the trash.
            self->m_itemCache->remove(id);
            // Cache and local changes are both brought up to date before the answer, so whoever
            // acts on the answer finds the deletion already recorded.
            localChanges->end(id, request, true);
            answer->answer(foundation::Result<void>());
        });
}

} // namespace tessra::file_provider
