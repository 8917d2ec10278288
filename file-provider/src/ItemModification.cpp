/*
 * Carries a change the system made to an item over to the service and answers with the resulting
 * item. modifyItem notes the change in m_localChanges, runs modifyItemInternal as a task and turns
 * a failure into an error for the system. modifyItemInternal sends one kind of change per call and
 * hands back what is still to be sent as pending, so a change of several fields takes several
 * calls. Before new contents are uploaded, serviceStillAt asks whether the service's copy is still
 * the one the edit began from. Items built from the service's records go into the item cache.
 */
#include "tessra/file_provider/EntryPoint.h"
#include "tessra/file_provider/Extension.h"
#include "tessra/file_provider/ItemFieldsDescription.h"
#include "tessra/file_provider/LookupErrors.h"
#include "tessra/file_provider/Stamps.h"
#include "tessra/file_provider/TessraItem.h"
#include "tessra/file_provider/TessraItemCache.h"
#include "tessra/file_provider/TessraItemIdentifier.h"

#include <tessra/common/ItemParameters.h>
#include <tessra/common/ZazizoruError.h>

namespace tessra::file_provider {

namespace fp = fileprovider;

namespace {

const QString kFunction = QStringLiteral("modifyItem(_:baseVersion:changedFields:contents:options:request:completionHandler:)");

// Turns a failed result into a thrown TaskError, so that a request body that cannot be built ends
// the coroutine in the same way as a request that fails.
template <class T> T orThrow(foundation::Result<T> result)
{
    if (!result.ok()) {
        throw foundation::TaskError(result.error());
    }
    return std::move(result).value();
}

// Stores the item under its own identifier and returns the same pointer, so that a branch can
// cache and answer in one expression.
fp::ItemPtr cached(TessraItemCache& cache, TessraItemPtr item)
{
    cache.set(item->itemIdentifier().text(), item);
    return item;
}

} // namespace

// Ends quietly when the upload may go ahead and throws when it must not. If the edit began from
// content version A and the record now yields B, ChangedElsewhere is thrown; if it still yields A,
// the coroutine just returns.
foundation::Task<void> Extension::serviceStillAt(QString id, fp::ItemVersion baseVersion) const
{
    // Without a content version there is nothing to compare, so no request is made and the upload
    // goes ahead.
    if (baseVersion.contentVersion.isEmpty())
        co_return;
    std::optional<common::ZVWItem> record;
    std::optional<foundation::Error> failure;
    try {
        auto fetched = m_connection.makeAPICall(common::WebService::ZVWItemParameter(id), std::nullopt, true);
        record.emplace(co_await std::move(fetched));
    } catch (const foundation::TaskError& error) {
        failure = error.error();
    }
    if (failure) {
        // Gone: the change's own request tells. Not asked (unreachable, a
        // refusal): the change waits, for a link back between the question
        // and the upload would let it write over an edit made meanwhile.
        const MappedError mapped = mapLookupError(*failure, fp::ItemIdentifier(id));
        if (fp::errors::is(mapped.error, fp::errors::FileProviderCode::NoSuchItem))
            co_return;
        throw foundation::TaskError(mapped.error);
    }
    // Wrapped in a TessraItem so that the version is derived from the entry's date exactly as for
    // the items handed to the system. Versions made in two different ways could differ where
    // nothing has changed.
    const TessraItem current(record->entry());
    // A trashed record passes whatever its version, which leaves the outcome to the upload's own
    // request.
    if (!record->isTrashed && current.itemVersion().contentVersion != baseVersion.contentVersion) {
        common::info(m_logger, QStringLiteral("identifier: ") + id + QStringLiteral(" changed on the service since ")
                + debugDescription(baseVersion), source, kFunction, __LINE__);
        throw foundation::TaskError(fp::errors::fileProviderError(fp::errors::FileProviderCode::ChangedElsewhere));
    }
}

// At most one change per call: new contents, else a move, else a rename;
// the rest is handed back as pending or acknowledged (see the branches).
foundation::Task<fp::ItemAnswer> Extension::modifyItemInternal(fp::ItemPtr item, fp::ItemVersion baseVersion,
    fp::ItemFields changedFields, std::optional<QString> contents, std::shared_ptr<foundation::Progress> progress) const
{
    // Held in the coroutine's frame, this keeps the extension alive across the suspensions below.
    const std::shared_ptr<const Extension> self = shared_from_this();
    const logging::Logger logger = m_logger;
    const QString id = TessraItemIdentifier(item->itemIdentifier()).id();
    const QString parent = TessraItemIdentifier(item->parentItemIdentifier()).id();
    const fp::UTType contentType = item->contentType().value_or(fp::UTType::item());
    // The composed form (NFC), in which an e followed by a combining accent becomes one character.
    // It serves the upload and the log line; the rename branch reads the item's filename again,
    // uncomposed.
    const QString backendName = item->filename().normalized(QString::NormalizationForm_C);
    const QString stateLine = QStringLiteral("filename: ") + backendName + QStringLiteral(" version: ")
        + debugDescription(baseVersion) + QStringLiteral(" changedFields: ") + describe(changedFields);
    common::debug(logger, stateLine, source, kFunction, __LINE__);

    if (changedFields.testFlag(fp::ItemField::Contents)) {
        if (contentType == fp::UTType::symbolicLink()) {
            common::fault(logger, QStringLiteral("Symbolic links are not supported"), source, kFunction, __LINE__);
            // The item is answered as it came and the contents are struck off: with Contents and
            // Filename changed, Filename alone stays pending.
            co_return fp::ItemAnswer { item, changedFields & ~fp::ItemFields(fp::ItemField::Contents), false };
        }
        // The system never sends these; answered as errors rather than
        // ending the process.
        if (contentType == fp::UTType::folder() || !contents) {
            const QString fault = contentType == fp::UTType::folder()
                ? QStringLiteral("Folders should never get a modifyItem with .contents set")
                : QStringLiteral("The .contents set in changedFields, but no contents URL passed");
            common::fault(logger, fault, source, kFunction, __LINE__);
            // An error of the Cocoa domain, which modifyItem passes on as it is instead of mapping
            // it like a failed look-up.
            throw foundation::TaskError(fp::errors::cocoaError(fp::errors::CocoaCode::FeatureUnsupported));
        }
        std::optional<foundation::Error> failure;
        std::optional<common::ZVWItem> uploaded;
        common::VolumeRole role = common::VolumeRole::member;
        try {
            // The role is found first, so that the version check stands directly before the upload
            // and little time is left between the question and the sending.
            auto looked = self->volumeRole(item, parent);
            role = co_await std::move(looked);
            // Edited elsewhere since this edit began: sending it would put
            // these bytes over the other computer's.
            auto checked = self->serviceStillAt(id, baseVersion);
            co_await std::move(checked);
            auto sent = self->uploadFile(*contents, id, backendName, item->contentModificationDate(),
                std::make_shared<uploading::ModifyingMultiPartUploadParameter>(), progress);
            uploaded.emplace(co_await std::move(sent));
        } catch (const foundation::TaskError& error) {
            failure = error.error();
        }
        if (failure) {
            common::error(logger, failure->localizedDescription(), source, kFunction, __LINE__);
            throw foundation::TaskError(*failure);
        }
        // The parent is the one the system gave and the role the one found above. TessraItem reads
        // both from the entry, the role for its user info.
        common::Entry entry = uploaded->entry();
        entry.setParentIdentifier(parent);
        entry.setVolumeRole(role);
        // Only the contents are done. If Contents, ParentItemIdentifier and Filename changed
        // together and the pending fields are sent again, that makes three calls: this one leaves
        // the last two, the move leaves Filename, the rename leaves nothing.
        co_return fp::ItemAnswer { cached(*self->m_itemCache, std::make_shared<TessraItem>(entry)),
            changedFields & ~fp::ItemFields(fp::ItemField::Contents), false };
    }

    // Reached when no new contents are flagged. After a move at most Filename stays pending; other
    // fields changed with it count as acknowledged.
    if (changedFields.testFlag(fp::ItemField::ParentItemIdentifier)) {
        if (item->parentItemIdentifier() == fp::ItemIdentifier::trashContainer()) {
            common::fault(logger, QStringLiteral("Not supported to move to the trash"), source, kFunction, __LINE__);
            co_return fp::ItemAnswer { item, changedFields & ~fp::ItemFields(fp::ItemField::ParentItemIdentifier), false };
        }
        // Sent as it comes: the engine hands a move over only once the changes
        // below the folder made before it are answered (its scheduler orders them).
        auto moved = m_connection.makeAPICall(
            common::WebService::MoveParameter { id, {} }, orThrow(common::WebService::MoveParameter::bodyData(id, parent)), true);
        // The move's own answer is dropped, and the item is built from the record fetched next.
        // The fetch has to wait for the move, or it could still show the old parent.
        co_await std::move(moved);
        auto fetched = m_connection.makeAPICall(common::WebService::ZVWItemParameter(id), std::nullopt, true);
        const common::ZVWItem record = co_await std::move(fetched);
        progress->setCompletedUnitCount(100);
        // A new name sent with the move stays pending, so that the rename
        // follows instead of the name being lost.
        co_return fp::ItemAnswer { cached(*self->m_itemCache, std::make_shared<TessraItem>(record.entry())),
            changedFields & fp::ItemFields(fp::ItemField::Filename), false };
    }

    // The last kind of change that reaches the service, so nothing is left pending. The request
    // answers with the item's record, which saves the second fetch a move needs.
    if (changedFields.testFlag(fp::ItemField::Filename)) {
        // The name as the system gives it, not composed.
        auto renamed = m_connection.makeAPICall(common::WebService::RenameParameter { id, contentType.identifier(), {} },
            orThrow(common::WebService::RenameParameter::bodyData(item->filename())), true);
        const common::ZVWItem record = co_await std::move(renamed);
        progress->setCompletedUnitCount(100);
        co_return fp::ItemAnswer { cached(*self->m_itemCache, std::make_shared<TessraItem>(record.entry())), {}, false };
    }

    // Fields that come this far are not sent to the service. The system gets the item as last
    // known, from the cache or, on a miss, from one request, and the empty pending set
    // acknowledges the change.
    if (TessraItemPtr known = self->m_itemCache->item(id)) {
        common::debug(logger, stateLine, source, kFunction, __LINE__);
        co_return fp::ItemAnswer { known, {}, false };
    }
    common::debug(logger, QStringLiteral("identifier: ") + id + QStringLiteral(" miss!"), source, kFunction, __LINE__);
    std::optional<foundation::Error> failure;
    std::optional<common::ZVWItem> record;
    try {
        auto fetched = m_connection.makeAPICall(common::WebService::ZVWItemParameter(id), std::nullopt, true);
        record.emplace(co_await std::move(fetched));
    } catch (const foundation::TaskError& error) {
        failure = error.error();
    }
    if (failure) {
        common::error(logger, failure->localizedDescription(), source, kFunction, __LINE__);
        throw foundation::TaskError(*failure);
    }
    common::debug(logger, stateLine, source, kFunction, __LINE__);
    co_return fp::ItemAnswer { cached(*self->m_itemCache, std::make_shared<TessraItem>(record->entry())), {}, false };
}

// Starts the work and reports through the completion; the options and the request are not looked
// at. The task may outlive this call, so baseVersion, which comes as a reference, is captured as a
// copy.
fp::ProgressPtr Extension::modifyItem(fp::ItemPtr item, const fp::ItemVersion& baseVersion, fp::ItemFields changedFields,
    std::optional<QString> contents, fp::ModifyItemOptions, const fp::Request&, fp::Handler<fp::ItemAnswer> completion)
{
    common::info(m_logger, QStringLiteral("Called"), source, kFunction, __LINE__);
    const auto progress = foundation::Progress::create(100);
    const std::shared_ptr<const Extension> self = shared_from_this();
    return runEntryPoint<fp::ItemAnswer>(EntryPointLog { m_logger, source, kFunction }, progress, std::move(completion),
        [self, item, baseVersion, changedFields, contents, progress,
            // Only what the service records as an event holds one: a change of
            // times or attributes alone makes none, and would hold on to the next.
            request = changedFields.testAnyFlags(fp::ItemFields(fp::ItemField::Contents) | fp::ItemField::Filename
                          | fp::ItemField::ParentItemIdentifier)
                ? self->m_localChanges->begin(item->itemIdentifier().text())
                : 0](
            std::shared_ptr<OnceAnswer<fp::ItemAnswer>> answer) -> foundation::Task<void> {
            std::optional<foundation::Error> failure;
            std::optional<fp::ItemAnswer> result;
            try {
                auto modified = self->modifyItemInternal(item, baseVersion, changedFields, contents, progress);
                result.emplace(co_await std::move(modified));
            } catch (const foundation::TaskError& error) {
                failure = error.error();
            }
            // Closes what begin() opened, after a failure as after a success, and before the
            // system is answered. The test of failure must come first in the last argument,
            // because result is empty after a failure.
            self->m_localChanges->end(item->itemIdentifier().text(), request, !failure && result->item);
            // Cocoa errors and ChangedElsewhere already say what the system has to hear, so these
            // two skip the mapping.
            if (failure) {
                // Mapped as a look-up's failure: a network fault must not
                // tell the system that the item (and an unsent edit) is gone.
                answer->answer(failure->domain() == fp::errors::cocoaDomain
                        || fp::errors::is(*failure, fp::errors::FileProviderCode::ChangedElsewhere)
                        ? *failure
                        : mapLookupError(*failure, item->itemIdentifier()).error);
                co_return;
            }
            answer->answer(std::move(*result));
        });
}

} // namespace tessra::file_provider
