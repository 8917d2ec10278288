// Importing folders: the first synchronisation and folder listings, page by page into the replica.
#include "tessra/fileprovider_replica/SyncEngine.h"

#include "EngineSupport.h"
#include "UserInfo.h"
#include "FolderImporter.h"

#include "tessra/fileprovider_replica/LocalNames.h"

#include <tessra/fileprovider/Errors.h>
#include <tessra/fileprovider/Item.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <numeric>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::fileprovider {

using namespace enginesupport;

namespace {

// Hands every report to the engine's queue; the first end counts.
class ListingObserver final : public EnumerationObserver {
public:
    using Finish = std::function<void(std::vector<ItemPtr>, std::optional<Page>, std::optional<foundation::Error>)>;
    explicit ListingObserver(Finish finish)
        : finish_(std::move(finish))
    {
    }
    void didEnumerateItems(std::vector<ItemPtr> items) override
    {
        std::lock_guard lock(mutex_);
        for (auto& item : items)
            items_.push_back(std::move(item));
    }
    void finishEnumeratingUpToPage(std::optional<Page> nextPage) override { end(std::move(nextPage), std::nullopt); }
    void finishEnumeratingWithError(const foundation::Error& error) override { end(std::nullopt, error); }

private:
    void end(std::optional<Page> next, std::optional<foundation::Error> error)
    {
        if (ended_.exchange(true))
            return;
        std::vector<ItemPtr> items;
        {
            std::lock_guard lock(mutex_);
            items.swap(items_);
        }
        finish_(std::move(items), std::move(next), std::move(error));
    }
    Finish finish_;
    std::mutex mutex_;
    std::vector<ItemPtr> items_;
    std::atomic<bool> ended_ { false };
};

} // namespace

void SyncEngine::observeStore()
{
    importer_->clearGathered();
    // Without an observer the store reads no item before it changes one:
    // the children of a folder just listed are then read from it again.
    if (!itemObserver_) {
        store_->setItemObserver({});
        return;
    }
    store_->setItemObserver([this](const std::optional<ReplicaItem>& before, const std::optional<ReplicaItem>& after) {
        noticeStored(before, after);
    });
}

void SyncEngine::noticeStored(const std::optional<ReplicaItem>& before, const std::optional<ReplicaItem>& after)
{
    importer_->noticeStored(before, after);
    itemObserver_(before, after);
}

// ---- Sync

void SyncEngine::synchronise(Handler<void> caller)
{
    auto self = shared_from_this();
    // However it ends, the service's changes were asked for.
    Handler<void> completion = [self, caller = std::move(caller)](foundation::Result<void> result) {
        self->remoteAsked();
        if (caller)
            caller(std::move(result));
    };
    queue_.async([self, completion = std::move(completion)]() mutable {
        std::optional<SyncAnchor> anchor;
        bool stopped = false;
        QString reason;
        {
            std::lock_guard lock(self->mutex_);
            stopped = self->isStopped();
            reason = self->disconnectReason_;
            anchor = self->store_->anchor();
        }
        if (stopped) {
            completion(self->error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected: %1").arg(reason)));
            return;
        }
        if (anchor)
            self->startChanges(*anchor, std::move(completion));
        else
            self->startInitial(std::move(completion));
    });
}

void SyncEngine::startInitial(Handler<void> completion)
{
    auto enumerator = options_.extension->enumerator(ItemIdentifier::workingSet(), Request {});
    if (!enumerator.ok()) {
        completion(enumerator.error());
        return;
    }
    auto self = shared_from_this();
    auto workingSet = enumerator.value();
    workingSet->currentSyncAnchor([self, workingSet, completion = std::move(completion)](std::optional<SyncAnchor> anchor) mutable {
        self->queue_.async([self, workingSet, anchor, completion = std::move(completion)]() mutable {
            workingSet->invalidate();
            if (!anchor) {
                completion(self->error(ErrorCode::NoAnswer, QStringLiteral("The extension gave no sync anchor")));
                return;
            }
            auto root = self->options_.extension->enumerator(ItemIdentifier::rootContainer(), Request {});
            if (!root.ok()) {
                completion(root.error());
                return;
            }
            auto state = std::make_shared<ListingState>();
            state->folder = ItemIdentifier::rootContainer();
            state->enumerator = root.value();
            state->anchor = anchor;
            state->completion = std::move(completion);
            self->listPage(state, Page::initialSortedByName());
        });
    });
}

void SyncEngine::reimportItemsBelow(const ItemIdentifier& folder, Handler<void> completion)
{
    auto self = shared_from_this();
    queue_.async([self, folder, completion = std::move(completion)]() mutable {
        foundation::Result<void> marked;
        {
            std::lock_guard lock(self->mutex_);
            const auto item = self->store_->item(folder);
            if (self->isStopped())
                marked = self->error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected"));
            else if (!item)
                marked = self->error(ErrorCode::NoSuchItem, QStringLiteral("No item %1").arg(folder.text()));
            else if (!item->isFolder())
                marked = self->error(ErrorCode::NotAFolder, QStringLiteral("%1 is no folder").arg(folder.text()));
            else
                marked = self->store_->transaction([&] { return self->importer_->forgetListed(folder, true); });
        }
        if (!marked.ok()) {
            completion(marked.error());
            return;
        }
        self->listFolder(folder, std::move(completion));
    });
}

void SyncEngine::relistFolder(const ItemIdentifier& folder, Handler<void> completion)
{
    auto self = shared_from_this();
    queue_.async([self, folder, completion = std::move(completion)]() mutable {
        {
            std::lock_guard lock(self->mutex_);
            self->importer_->forgetListed(folder, false);
        }
        self->listFolder(folder, std::move(completion));
    });
}

void SyncEngine::listFolder(const ItemIdentifier& folder, Handler<void> completion)
{
    startListing(folder, std::move(completion), false);
}

void SyncEngine::startListing(const ItemIdentifier& folder, Handler<void> completion, bool ahead)
{
    auto self = shared_from_this();
    // Counted from here to the end of its answers' handling: what a listing
    // starts (its next page, folders ahead) is counted before it is off.
    ++listingsUnderWay_;
    auto start = [self, folder, ahead, completion = std::move(completion)]() mutable {
        std::optional<foundation::Result<void>> early;
        {
            std::lock_guard lock(self->mutex_);
            const auto item = self->store_->item(folder);
            if (!item)
                early.emplace(self->error(ErrorCode::NoSuchItem, QStringLiteral("No item %1").arg(folder.text())));
            else if (!item->isFolder())
                early.emplace(self->error(ErrorCode::NotAFolder, QStringLiteral("%1 is no folder").arg(folder.text())));
            else if (item->listed || isLocal(folder))
                early.emplace();
            else if (self->isStopped())
                early.emplace(self->error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected")));
            else {
                // One listing per folder; later askers wait for it.
                if (!self->importer_->join(folder, std::move(completion), ahead)) {
                    --self->listingsUnderWay_;
                    return;
                }
            }
        }
        if (early) {
            completion(*early);
            --self->listingsUnderWay_;
            return;
        }
        auto state = std::make_shared<ListingState>();
        std::weak_ptr<ListingState> listing = state;
        auto done = [self, folder, listing](foundation::Result<void> result) {
            std::vector<Handler<void>> waiting;
            {
                std::lock_guard lock(self->mutex_);
                // Its children are read ahead only for a caller's listing
                // (one level: a folder listed ahead is not walked yet).
                const auto ended = listing.lock();
                if (result.ok() && ended && self->options_.foldersListedAhead > 0 && self->importer_->askedFor(folder))
                    self->importer_->queueAhead(ended->childFolders);
                waiting = self->importer_->finish(folder);
            }
            for (auto& handler : waiting)
                handler(result);
            self->listAhead();
            --self->listingsUnderWay_;
        };
        Request request;
        if (const auto listed = self->item(folder))
            request.containerUserInfo = userInfoOf(listed->attributes);
        auto enumerator = self->options_.extension->enumerator(folder, request);
        if (!enumerator.ok()) {
            done(enumerator.error());
            return;
        }
        state->folder = folder;
        state->ahead = ahead;
        state->enumerator = enumerator.value();
        state->completion = std::move(done);
        self->listPage(state, Page::initialSortedByName());
    };
    // A listing ahead starts at once from the pool: on the engine's queue it
    // would wait behind the pages being stored, and its first page come late.
    if (ahead)
        foundation::globalQueue().post(std::move(start));
    else
        queue_.async(std::move(start));
}

void SyncEngine::listAhead()
{
    std::vector<ItemIdentifier> starting;
    {
        std::lock_guard lock(mutex_);
        if (isStopped()) {
            importer_->forgetAhead();
            return;
        }
        starting = importer_->startAhead(options_.foldersListedAhead);
    }
    auto self = shared_from_this();
    for (const ItemIdentifier& folder : starting) {
        startListing(folder, [self](foundation::Result<void>) {
            {
                std::lock_guard lock(self->mutex_);
                self->importer_->endedAhead();
            }
            self->listAhead();
        }, true);
    }
}

// Each page is stored as it comes; the next one is asked for as soon as a
// page arrived (its rows are made on the pool while the next is fetched and
// the one before is stored), unless several already wait for the store,
// which then asks for it as it takes them. Reading ahead is the extension's:
// it knows how its pages follow one another, and has the next ones on their
// way already. The folder counts as listed, and what the service no longer
// holds is removed, only once the last page is in. A page is asked for only
// once the one before it ended, so `pages` and `asked` are only ever touched
// by one answer at a time.
void SyncEngine::listPage(std::shared_ptr<ListingState> state, Page page)
{
    auto self = shared_from_this();
    const int at = state->asked++;
    auto observer = std::make_shared<ListingObserver>(
        [self, state, at](
            std::vector<ItemPtr> items, std::optional<Page> next, std::optional<foundation::Error> failure) {
            const bool more = !failure && next && ++state->pages < self->options_.maximumPages && !state->cancelled;
            if (more && state->askNowOrDefer(*next))
                self->listPage(state, *next);
            // What an item's row holds when it is new here is made on the
            // extension's thread, out of the engine's lock.
            std::vector<PreparedRow> rows;
            if (!failure) {
                rows.reserve(items.size());
                for (const ItemPtr& item : items)
                    rows.push_back(item ? FolderImporter::prepareRow(*item) : PreparedRow {});
            }
            state->arrive(self->queue_, at,
                { std::move(items), std::move(rows), more, std::move(failure) },
                [self, state] { self->storeArrivedPages(state); });
        });
    if (at == 0) {
        state->enumerator->enumerateItems(observer, page);
        return;
    }
    // A later page from the pool: one the extension has ready is answered at
    // once, in the caller's thread, and its rows are best made beside the store.
    foundation::globalQueue().post([state, observer, page] { state->enumerator->enumerateItems(observer, page); });
}

void SyncEngine::storeArrivedPages(const std::shared_ptr<ListingState>& listing)
{
    ListingState& state = *listing;
    std::optional<Page> askNext;
    std::vector<ArrivedPage> pages = state.take(FolderImporter::pagesStoredTogether, askNext);
    if (pages.empty() || state.ended)
        return; // stored with the pages before it, or dropped
    if (state.ahead && droppedAhead(state)) {
        // Nobody asked for it and the domain stopped: a page still on its
        // way is let go, and the folder stays unlisted.
        state.ended = true;
        state.cancelled = true;
        state.enumerator->invalidate();
        {
            std::lock_guard lock(mutex_);
            importer_->failed(state);
        }
        state.completion(error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected")));
        return;
    }
    if (askNext)
        listPage(listing, *askNext);
    // The child folders, for reading ahead once the listing ends.
    for (const ArrivedPage& page : pages) {
        for (std::size_t n = 0; n < page.rows.size(); ++n) {
            if (page.items[n] && page.rows[n].fields.isFolder() && page.rows[n].fields.parent == state.folder)
                state.childFolders.push_back(page.rows[n].fields.identifier);
        }
    }
    if (pages.back().failure) {
        // A failure ends the listing: what came before it is stored first.
        const foundation::Error failure = *pages.back().failure;
        pages.pop_back();
        if (!pages.empty())
            storePages(state, pages, false);
        state.ended = true;
        state.enumerator->invalidate();
        {
            std::lock_guard lock(mutex_);
            importer_->failed(state);
        }
        state.completion(failure);
        return;
    }
    const bool last = !pages.back().more;
    if (last) {
        state.ended = true;
        state.enumerator->invalidate();
    }
    const foundation::Result<void> stored = storePages(state, pages, last);
    if (!last)
        return;
    tellNotices();
    if (state.storeFailure) {
        state.completion(*state.storeFailure);
        return;
    }
    state.completion(stored);
    pump();
}

bool SyncEngine::droppedAhead(const ListingState& state)
{
    std::lock_guard lock(mutex_);
    return isStopped() && !importer_->askedFor(state.folder);
}

foundation::Result<void> SyncEngine::storePages(ListingState& state, std::vector<ArrivedPage>& pages, bool last)
{
    std::lock_guard lock(mutex_);
    return importer_->storePages(state, pages, last, bool(itemObserver_));
}

} // namespace tessra::fileprovider
