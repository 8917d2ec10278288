/*
 * Looks up single items and the role that governs a folder. item answers the trash and the root
 * directly and fetches any other identifier from the service, caching what it finds. volumeRole
 * prefers a role that the given item already carries and makes a request only without one. Both
 * fetch through record, which chooses the request that fits the identifier.
 */
#include "tessra/file_provider/EntryPoint.h"
#include "tessra/file_provider/Extension.h"
#include "tessra/file_provider/LookupErrors.h"
#include "tessra/file_provider/TessraItem.h"
#include "tessra/file_provider/TessraItemCache.h"
#include "tessra/file_provider/TessraItemIdentifier.h"

#include <tessra/common/EntryError.h>
#include <tessra/common/ItemParameters.h>

namespace tessra::file_provider {

namespace fp = fileprovider;

namespace {

// The record of a node: My Folder by its own request, any other by its id.
foundation::Task<common::ZVWItem> record(common::WebConnection connection, TessraItemIdentifier identifier)
{
    // Both parameters are taken by value because the callers start this task in one statement and
    // await it in the next. The temporary identifier they pass is gone by then, so a reference to
    // it would dangle.
    if (identifier == TessraItemIdentifier::myFolder) {
        auto call = connection.makeAPICall(common::WebService::MyFolderParameter {}, std::nullopt, true);
        co_return co_await std::move(call);
    }
    auto call = connection.makeAPICall(common::WebService::ZVWItemParameter(identifier.id()), std::nullopt, true);
    co_return co_await std::move(call);
}

} // namespace

fp::ProgressPtr Extension::item(
    const fp::ItemIdentifier& identifier, const fp::Request&, fp::Handler<fp::ItemPtr> completion)
{
    const QString function = QStringLiteral("item(for:request:completionHandler:)");
    common::info(m_logger, QStringLiteral("identifier: ") + identifier.text(), source, function, __LINE__);
    fp::ProgressPtr progress = foundation::Progress::create();
    // The trash is never shown as an item. The completion is called before this method returns,
    // and the returned progress has no work behind it.
    if (identifier == fp::ItemIdentifier::trashContainer()) {
        completion(fp::errors::fileProviderError(fp::errors::FileProviderCode::NoSuchItem));
        return progress;
    }
    if (identifier == fp::ItemIdentifier::rootContainer()) {
        // Not cached: the root is always answered from here.
        completion(fp::ItemPtr(std::make_shared<TessraItem>(common::Entry::root())));
        return progress;
    }
    const logging::Logger logger = m_logger;
    // The task captures copies of the connection, identifier and logger and not the extension, so
    // it does not depend on this object while it waits.
    return runEntryPoint<fp::ItemPtr>(
        EntryPointLog { m_logger, source, function }, progress, std::move(completion),
        [connection = m_connection, identifier, logger, function](
            std::shared_ptr<OnceAnswer<fp::ItemPtr>> answer) -> foundation::Task<void> {
            if (!common::WebService::isSendablePathSegment(identifier.text())) {
                // "." and ".." would be taken as the path's own steps: no
                // node is named so.
                const foundation::Error missing = fp::errors::nonExistentItem(identifier);
                // Answered without a request, with the same kind of error that volumeRole throws
                // for such an identifier.
                answer->answer(missing);
                common::error(logger,
                    QStringLiteral("item(for: ") + identifier.text() + QStringLiteral(") ")
                        + missing.localizedDescription() + QStringLiteral(" error: (noSuchItem)"),
                    source, function, __LINE__);
                co_return;
            }
            // After the try, either found or failure is set. The failure is read further down
            // without a test, which holds because a found item has returned by then.
            std::optional<common::ZVWItem> found;
            std::optional<foundation::Error> failure;
            try {
                auto lookup = record(connection, TessraItemIdentifier(identifier));
                found = co_await std::move(lookup);
            } catch (const foundation::TaskError& error) {
                failure = error.error();
            }
            if (found) {
                // The cache key is the identifier in the fetched record and not the one asked for,
                // so later lookups by the item's own identifier will hit.
                auto item = std::make_shared<const TessraItem>(found->entry());
                // A cancelled lookup still leaves what it learnt.
                TessraItemCache::shared().set(item->itemIdentifier().text(), item);
                answer->answer(fp::ItemPtr(item));
                co_return;
            }
            // The mapping gives the error for the system and a short tag for the log; the log line
            // also keeps the text of the original failure.
            const MappedError mapped = mapLookupError(*failure, identifier);
            answer->answer(mapped.error);
            common::error(logger,
                QStringLiteral("item(for: ") + identifier.text() + QStringLiteral(") ") + failure->localizedDescription()
                    + QStringLiteral(" error: ") + mapped.tag,
                source, function, __LINE__);
        },
        [logger, identifier, function] {
            // Only notes the cancellation in the log; it neither answers nor touches the cache.
            common::info(logger, QStringLiteral("Cancel: ") + identifier.text(), source, function, __LINE__);
        });
}

// createItemInternal calls this for the rights check and again before an upload. The logger member
// may be read after the wait, so the caller must keep the extension alive until the task ends, as
// createItemInternal does.
foundation::Task<common::VolumeRole> Extension::volumeRole(fp::ItemPtr carrier, QString identifier) const
{
    const QString function = QStringLiteral("volumeRole(with:)");
    // A null carrier, or one without a role in its user info, falls through to the request. A
    // carried role is returned as it stands, without asking the service.
    if (carrier) {
        if (const std::optional<common::VolumeRole> carried = carriedVolumeRole(carrier->userInfo()))
            co_return *carried;
    }
    // The failure is thrown to the awaiting caller, as this method has no completion to answer.
    if (!common::WebService::isSendablePathSegment(identifier)) {
        throw foundation::TaskError(fp::errors::nonExistentItem(fp::ItemIdentifier(identifier)));
    }
    // My Folder ("01") has a request of its own.
    auto lookup = record(m_connection, TessraItemIdentifier(identifier));
    const common::ZVWItem found = co_await std::move(lookup);
    const std::optional<common::VolumeRole> role = TessraItem(found.entry()).entry().volumeRole();
    // A record without a role is an error and gets no default, because the caller decides from the
    // role whether items may be added. Any assumed value could wrongly allow or forbid that.
    if (!role) {
        const foundation::Error missing
            = common::entryError(common::EntryErrorCode::missingField, QStringLiteral("entry"), QStringLiteral("volumeRole"));
        common::error(m_logger, missing.localizedDescription() + QStringLiteral(": ") + identifier, source, function, __LINE__);
        throw foundation::TaskError(missing);
    }
    co_return *role;
}

} // namespace tessra::file_provider
