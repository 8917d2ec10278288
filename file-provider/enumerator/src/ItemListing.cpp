#include "tessra/file_provider/enumerator/ItemEnumerator.h"

#include "tessra/file_provider/ItemRecordRequest.h"
#include "tessra/file_provider/TessraItemCache.h"
#include "tessra/file_provider/TessraVolumeStore.h"

#include <tessra/common/ListingParameters.h>
#include <tessra/common/Utilities.h>

#include <tessra/network/URLError.h>

#include <chrono>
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

// A page asked for before the system asked for it: its answer waits here for
// the listing that takes it.
struct ItemEnumerator::PageAhead {
    std::mutex mutex;
    std::optional<foundation::Result<ChildPage>> answer;
    std::function<void(foundation::Result<ChildPage>)> taker;
    common::WebCall call;
    bool dropped = false; // by the listing before its request went out: it never does
    foundation::Clock::TimePoint asked;
    std::optional<common::VolumeRole> role;

    // A role found after the page was asked for, for its items.
    void offer(common::VolumeRole found)
    {
        std::lock_guard lock(mutex);
        if (!role)
            role = found;
    }
};

namespace {

// A page asked for ahead and not taken within this time is asked for again:
// the listing that wanted it has gone, and the folder may have changed since.
constexpr std::chrono::seconds pageAheadLifetime { 10 };

// A page's items, inheriting `role`, cached as they are made: whoever the
// page's report wakes finds them there.
std::vector<TessraItemPtr> itemsOf(
    const common::WebService::LSPage& page, const QString& parentIdentifier, common::VolumeRole role)
{
    std::vector<TessraItemPtr> items;
    items.reserve(page.items.size());
    for (const common::LSItem& child : page.items)
        items.push_back(std::make_shared<const TessraItem>(child.entry(parentIdentifier, role)));
    TessraItemCache::shared().set(items);
    return items;
}

// A page is held to what was asked for: at most `pageSize` entries (the
// paging stops at the folder's declared total). A service that answers more
// is broken or hostile; taking it whole (and moving on by the page size)
// would let one folder grow without bound, so the folder fails.
foundation::Result<common::WebService::LSPage> heldToItsSize(
    foundation::Result<common::WebService::LSPage> answer, std::int64_t offset, std::int64_t pageSize)
{
    if (!answer.ok() || answer.value().entryCount <= pageSize)
        return answer;
    const common::WebService::LSPage& page = answer.value();
    return foundation::Error::withDescription(network::kURLErrorDomain, network::URLErrorBadServerResponse,
        QStringLiteral("The service answered %1 entries for a page of %2 from %3 (of %4 in the folder); the folder is not listed.")
            .arg(page.entryCount)
            .arg(pageSize)
            .arg(offset)
            .arg(page.totalCount));
}

} // namespace

void ItemEnumerator::readAhead(std::int64_t offset, std::int64_t pageSize, std::int64_t totalCount,
    std::optional<common::VolumeRole> role, bool sendFromThePool) const
{
    // Each page is noted at once, so that the listing takes it rather than
    // asking for it again, whenever its request goes out.
    std::vector<std::pair<std::int64_t, std::shared_ptr<PageAhead>>> noted;
    std::optional<fp::Page> next = nextPage(offset, pageSize, totalCount);
    for (int ahead = 0; ahead < readAheadPages && next; ++ahead) {
        const std::int64_t at = pageOffset(*next);
        next = nextPage(at, pageSize, totalCount);
        if (auto page = notePage(at, pageSize, role))
            noted.emplace_back(at, std::move(page));
    }
    if (noted.empty())
        return;
    if (!sendFromThePool) {
        for (const auto& [at, page] : noted)
            sendPage(page, at, pageSize);
        return;
    }
    foundation::globalQueue().post([self = shared_from_this(), noted = std::move(noted), pageSize] {
        for (const auto& [at, page] : noted)
            self->sendPage(page, at, pageSize);
    });
}

void ItemEnumerator::askForPage(std::int64_t at, std::int64_t pageSize, std::optional<common::VolumeRole> role) const
{
    if (auto page = notePage(at, pageSize, role))
        sendPage(page, at, pageSize);
}

std::shared_ptr<ItemEnumerator::PageAhead> ItemEnumerator::notePage(
    std::int64_t at, std::int64_t pageSize, std::optional<common::VolumeRole> role) const
{
    auto page = std::make_shared<PageAhead>();
    std::shared_ptr<PageAhead> onItsWay;
    {
        std::lock_guard lock(m_aheadMutex);
        const auto [found, added] = m_pagesAhead.emplace(PageKey { at, pageSize }, page);
        if (added) {
            page->asked = foundation::defaultClock().monotonicNow();
            page->role = role;
        } else {
            onItsWay = found->second;
        }
    }
    if (!onItsWay)
        return page;
    if (role)
        onItsWay->offer(*role);
    return nullptr;
}

void ItemEnumerator::sendPage(const std::shared_ptr<PageAhead>& page, std::int64_t at, std::int64_t pageSize) const
{
    {
        std::lock_guard lock(page->mutex);
        if (page->dropped)
            return;
    }
    common::WebCall call = m_context.connection.makeAPICall(
        common::WebService::LSParameter { m_enumeratedItemIdentifier.id(), at, pageSize }, std::nullopt, true,
        foundation::globalQueue(),
        [page, parent = m_enumeratedItemIdentifier.id(), self = weak_from_this(), at, pageSize](
            foundation::Result<common::WebService::LSPage> answer) {
            // Made here, on the pool: the pages asked for together are made
            // side by side, not one after another where they are taken.
            std::optional<common::VolumeRole> role;
            {
                std::lock_guard lock(page->mutex);
                role = page->role;
            }
            answer = heldToItsSize(std::move(answer), at, pageSize);
            foundation::Result<ChildPage> made = answer.ok()
                ? foundation::Result<ChildPage>(ChildPage { std::move(answer).value(), role, {} })
                : foundation::Result<ChildPage>(answer.error());
            // The first page's total names the pages after it: they are asked
            // for now, not once the role is found and the page taken. Later
            // pages ask for theirs as they are taken, which keeps the pages
            // ahead within reach of the listing.
            if (at == 0 && made.ok()) {
                if (const auto enumerator = self.lock())
                    enumerator->readAhead(at, pageSize, made.value().answer.totalCount, role, true);
            }
            if (made.ok() && role)
                made.value().items = itemsOf(made.value().answer, parent, *role);
            std::function<void(foundation::Result<ChildPage>)> taker;
            {
                std::lock_guard lock(page->mutex);
                if (!page->taker) {
                    page->answer.emplace(std::move(made));
                    return;
                }
                taker = std::move(page->taker);
            }
            taker(std::move(made));
        });
    // Its own lock: the answer may come before the call is kept. A page
    // dropped meanwhile found no call to cancel.
    bool dropped = false;
    {
        std::lock_guard lock(page->mutex);
        page->call = call;
        dropped = page->dropped;
    }
    if (dropped)
        call.cancel();
}

void ItemEnumerator::giveRole(std::int64_t offset, std::int64_t pageSize, common::VolumeRole role) const
{
    std::shared_ptr<PageAhead> page;
    {
        std::lock_guard lock(m_aheadMutex);
        const auto found = m_pagesAhead.find(PageKey { offset, pageSize });
        if (found == m_pagesAhead.end())
            return;
        page = found->second;
    }
    page->offer(role);
}

void ItemEnumerator::dropPagesAhead() const
{
    std::map<PageKey, std::shared_ptr<PageAhead>> dropped;
    {
        std::lock_guard lock(m_aheadMutex);
        dropped.swap(m_pagesAhead);
    }
    for (const auto& [key, page] : dropped) {
        common::WebCall call;
        {
            std::lock_guard lock(page->mutex);
            page->dropped = true;
            call = page->call;
        }
        call.cancel();
    }
}

foundation::Task<ItemEnumerator::ChildPage> ItemEnumerator::childPage(std::int64_t offset, std::int64_t pageSize) const
{
    std::shared_ptr<PageAhead> ahead;
    {
        std::lock_guard lock(m_aheadMutex);
        const auto found = m_pagesAhead.find(PageKey { offset, pageSize });
        if (found != m_pagesAhead.end()) {
            ahead = found->second;
            m_pagesAhead.erase(found);
        }
    }
    if (ahead && foundation::defaultClock().monotonicNow() - ahead->asked > pageAheadLifetime) {
        common::WebCall call;
        {
            std::lock_guard lock(ahead->mutex);
            ahead->dropped = true;
            call = ahead->call;
        }
        call.cancel();
        ahead.reset();
    }
    if (!ahead) {
        auto request = m_context.connection.makeAPICall(
            common::WebService::LSParameter { m_enumeratedItemIdentifier.id(), offset, pageSize }, std::nullopt, true);
        common::WebService::LSPage listed = co_await std::move(request);
        auto answer = heldToItsSize(std::move(listed), offset, pageSize);
        if (!answer.ok())
            throw foundation::TaskError(answer.error());
        co_return ChildPage { std::move(answer).value(), std::nullopt, {} };
    }
    auto answer = foundation::awaitResult<ChildPage>(
        [ahead](std::function<void(foundation::Result<ChildPage>)> done) {
            std::optional<foundation::Result<ChildPage>> ready;
            {
                std::lock_guard lock(ahead->mutex);
                if (ahead->answer) {
                    ready = std::move(ahead->answer);
                } else {
                    ahead->taker = std::move(done);
                    return;
                }
            }
            done(std::move(*ready));
        });
    co_return co_await std::move(answer);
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
    // The folder's role came back with it from the system.
    if (m_context.containerRole)
        co_return *m_context.containerRole;
    common::debug(m_logger, QStringLiteral("No role with the folder: its record says"), source, function, __LINE__);
    auto request = fetchItemRecord(m_context.connection, m_enumeratedItemIdentifier);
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
        // The first page is on its way while the system names the folder's project.
        if (offset == 0) {
            askForPage(offset, pageSize, std::nullopt);
        }
        auto role = pageRole(offset > 0);
        const common::VolumeRole inherited = co_await std::move(role);
        if (offset == 0) {
            giveRole(offset, pageSize, inherited);
        }
        auto request = childPage(offset, pageSize);
        ChildPage answer = co_await std::move(request);
        readAhead(offset, pageSize, answer.answer.totalCount, inherited);
        // A page asked for ahead came with its items; another role (a first
        // page found a new one since) makes them again.
        if (answer.role != inherited)
            answer.items = itemsOf(answer.answer, m_enumeratedItemIdentifier.id(), inherited);
        listed = std::move(answer.answer);
        std::vector<fp::ItemPtr> items(
            std::make_move_iterator(answer.items.begin()), std::make_move_iterator(answer.items.end()));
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
