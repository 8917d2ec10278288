#include "tessra/file_provider/enumerator/ItemEnumerator.h"

#include "tessra/file_provider/ItemRecordRequest.h"
#include "tessra/file_provider/TessraItemCache.h"
#include "tessra/file_provider/TessraVolumeStore.h"

#include <tessra/common/ListingParameters.h>
#include <tessra/common/ManagerUtilities.h>
#include <tessra/common/Utilities.h>

#include <limits>

namespace tessra::file_provider {

namespace fp = fileprovider;

std::int64_t pageOffset(const fp::Page& page)
{
    return page.isInitial() ? 0 : toInt64(page.data);
}

fp::Page pageAt(std::int64_t offset)
{
    return fp::Page { dataFromInt64(offset) };
}

std::optional<fp::Page> nextPage(std::int64_t offset, std::int64_t pageSize, std::int64_t totalCount)
{
    const bool pastTheLargest = offset > std::numeric_limits<std::int64_t>::max() - pageSize;
    if (offset >= totalCount || pageSize >= totalCount || pastTheLargest) {
        return std::nullopt;
    }
    return pageAt(offset + pageSize);
}

foundation::Task<void> ItemEnumerator::enumerateRootItems(std::shared_ptr<fp::EnumerationObserver> observer) const
{
    const QString function = QStringLiteral("enumerateRootItems(for:startingAt:)");
    common::info(m_logger, QStringLiteral("identifier: ") + m_enumeratedItemIdentifier.platformIdentifier().text(),
        source, function, __LINE__);
    TessraVolumeStore& store = TessraVolumeStore::shared();
    const auto report = [&store, &observer] {
        std::vector<fp::ItemPtr> items;
        for (TessraItemPtr item : store.items()) {
            items.push_back(std::move(item));
        }
        observer->didEnumerateItems(std::move(items));
        observer->finishEnumeratingUpToPage(std::nullopt);
    };
    // Another listing may be filling the store right now: projects first,
    // My Folder after its own request. Only a store holding both is whole.
    const fp::ItemIdentifier myFolderKey(TessraItemIdentifier::myFolder.id());
    if (!store.isEmpty() && (m_context.user.isVisitor() || store.item(myFolderKey))) {
        report();
        co_return;
    }
    TessraItemCache::shared().removeAll();
    std::optional<foundation::Error> failure;
    try {
        auto projects = m_context.connection.makeAPICall(common::WebService::MyVolumesParameter {}, std::nullopt, true);
        const std::vector<common::ZVWVolume> volumes = co_await std::move(projects);
        for (const common::ZVWVolume& volume : volumes) {
            // My Folder is asked for on its own below, and not of a visitor.
            if (volume.kind == common::ZVWVolume::Kind::myFolder) {
                continue;
            }
            auto item = std::make_shared<const TessraItem>(volume.entry());
            const fp::ItemIdentifier key = item->itemIdentifier();
            store.set(item, key);
            TessraItemCache::shared().set(key.text(), item);
        }
        if (!m_context.user.isVisitor() && !store.item(fp::ItemIdentifier(TessraItemIdentifier::myFolder.id()))) {
            auto myFolder = m_context.connection.makeAPICall(common::WebService::MyFolderParameter {}, std::nullopt, true);
            const common::ZVWItem record = co_await std::move(myFolder);
            auto item = std::make_shared<const TessraItem>(record.entry());
            const fp::ItemIdentifier key(TessraItemIdentifier::myFolder.id());
            store.set(item, key);
            TessraItemCache::shared().set(key.text(), item);
        }
    } catch (const foundation::TaskError& error) {
        failure = error.error();
    }
    if (failure) {
        common::error(m_logger, failure->localizedDescription(), source, function, __LINE__);
        observer->finishEnumeratingWithError(*failure);
        co_return;
    }
    report();
}

foundation::Task<common::VolumeRole> ItemEnumerator::inheritedRole() const
{
    const QString function = QStringLiteral("enumerateChildItems(for:startingAt:)");
    auto ancestor
        = common::folderIdentifierForTessraVolume(*m_context.manager, m_enumeratedItemIdentifier.platformIdentifier());
    const fp::ItemIdentifier key = co_await std::move(ancestor);
    if (const TessraItemPtr stored = TessraVolumeStore::shared().item(key)) {
        if (const std::optional<common::VolumeRole> role = stored->entry().volumeRole()) {
            common::debug(m_logger, QStringLiteral("Found role in cache"), source, function, __LINE__);
            co_return *role;
        }
    }
    common::error(m_logger, QStringLiteral("Not found role in cache!"), source, function, __LINE__);
    auto request = fetchItemRecord(m_context.connection, TessraItemIdentifier(key));
    const common::ZVWItem record = co_await std::move(request);
    if (record.volume.kind == common::ZVWVolume::Kind::myFolder) {
        common::debug(m_logger, QStringLiteral("Found my folder role"), source, function, __LINE__);
        co_return common::VolumeRole::owner;
    }
    common::debug(m_logger, QStringLiteral("Found item role"), source, function, __LINE__);
    co_return record.volume.role;
}

foundation::Task<common::VolumeRole> ItemEnumerator::pageRole(bool laterPage) const
{
    // The folder's project does not change between the pages of one
    // listing: asking the system again for every page only adds a wait.
    if (laterPage) {
        std::lock_guard lock(m_roleMutex);
        if (m_firstPageRole)
            co_return *m_firstPageRole;
    }
    auto asked = inheritedRole();
    const common::VolumeRole role = co_await std::move(asked);
    std::lock_guard lock(m_roleMutex);
    if (!laterPage)
        m_firstPageRole = role;
    co_return role;
}

foundation::Task<void> ItemEnumerator::enumerateChildItems(
    std::shared_ptr<fp::EnumerationObserver> observer, fp::Page page) const
{
    const QString function = QStringLiteral("enumerateChildItems(for:startingAt:)");
    common::info(m_logger, QStringLiteral("identifier: ") + m_enumeratedItemIdentifier.platformIdentifier().text(),
        source, function, __LINE__);
    const std::int64_t offset = pageOffset(page);
    const std::optional<std::int64_t> suggested = observer->suggestedPageSize();
    common::debug(m_logger, QStringLiteral("suggestedPageSize: ") + QString::number(suggested.value_or(0)), source,
        function, __LINE__);
    // A size of 0 or less would never advance the listing.
    const std::int64_t pageSize = suggested && *suggested > 0 ? *suggested : defaultPageSize;

    std::optional<common::WebService::LSPage> listed;
    std::optional<foundation::Error> failure;
    try {
        auto role = pageRole(offset > 0);
        const common::VolumeRole inherited = co_await std::move(role);
        auto request = m_context.connection.makeAPICall(
            common::WebService::LSParameter { m_enumeratedItemIdentifier.id(), offset, pageSize }, std::nullopt, true);
        common::WebService::LSPage answer = co_await std::move(request);
        listed = std::move(answer);
        std::vector<fp::ItemPtr> items;
        items.reserve(listed->items.size());
        for (const common::LSItem& child : listed->items) {
            auto item = std::make_shared<const TessraItem>(child.entry(m_enumeratedItemIdentifier.id(), inherited));
            // Cached before the page is reported: whoever the report wakes
            // finds the page's items there.
            TessraItemCache::shared().set(item->itemIdentifier().text(), item);
            items.push_back(std::move(item));
        }
        observer->didEnumerateItems(std::move(items));
        common::debug(m_logger,
            QStringLiteral("totalCount: ") + QString::number(listed->totalCount) + QStringLiteral(" offset: ")
                + QString::number(offset),
            source, function, __LINE__);
        observer->finishEnumeratingUpToPage(nextPage(offset, pageSize, listed->totalCount));
    } catch (const foundation::TaskError& error) {
        failure = error.error();
    }
    if (failure) {
        common::error(m_logger, failure->localizedDescription(), source, function, __LINE__);
        observer->finishEnumeratingWithError(*failure);
    }
}

} // namespace tessra::file_provider
