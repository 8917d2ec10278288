// Importing folders: the first synchronisation and folder listings, page by page into the replica.
#include "tessra/fileprovider_replica/SyncEngine.h"

#include "EngineSupport.h"
#include "UserInfo.h"
#include "GatheredChildren.h"
#include "ListingState.h"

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
    gathered_->clear();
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
    if (!gathered_->empty())
        gathered_->noticeStored(before, after, storingPageOf_ ? &storingPageOf_->folder : nullptr);
    itemObserver_(before, after);
}

void SyncEngine::beginStoringPage(ListingState& state)
{
    if (!itemObserver_)
        return;
    if (!state.gathering) {
        state.gathering = true;
        // Only a folder that starts empty is known whole from its pages.
        if (!store_->hasChildren(state.folder))
            gathered_->begin(state.folder);
    }
    storingPageOf_ = &state;
}

void SyncEngine::endStoringPage(ListingState& state, bool committed, bool last)
{
    storingPageOf_ = nullptr;
    gathered_->endPage(state.folder, committed, last);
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
                marked = self->store_->transaction([&] {
                    std::vector<ItemIdentifier> pending { folder };
                    while (!pending.empty()) {
                        const ItemIdentifier next = pending.back();
                        pending.pop_back();
                        auto current = self->store_->item(next);
                        if (!current || !current->isFolder())
                            continue;
                        if (current->listed && !isLocal(next)) {
                            current->listed = false;
                            if (!self->store_->putItem(*current))
                                return false;
                        }
                        for (const ReplicaItem& child : self->store_->children(next)) {
                            if (child.isFolder())
                                pending.push_back(child.identifier);
                        }
                    }
                    return true;
                });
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
            auto item = self->store_->item(folder);
            if (item && item->isFolder() && item->listed && !isLocal(folder)) {
                item->listed = false;
                self->store_->putItem(*item);
            }
        }
        self->listFolder(folder, std::move(completion));
    });
}

void SyncEngine::listFolder(const ItemIdentifier& folder, Handler<void> completion)
{
    auto self = shared_from_this();
    queue_.async([self, folder, completion = std::move(completion)]() mutable {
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
                auto& waiting = self->listingsWaiting_[folder.text()];
                waiting.push_back(std::move(completion));
                if (waiting.size() > 1)
                    return;
            }
        }
        if (early) {
            completion(*early);
            return;
        }
        auto done = [self, folder](foundation::Result<void> result) {
            std::vector<Handler<void>> waiting;
            {
                std::lock_guard lock(self->mutex_);
                waiting.swap(self->listingsWaiting_[folder.text()]);
                self->listingsWaiting_.erase(folder.text());
            }
            for (auto& handler : waiting)
                handler(result);
        };
        Request request;
        if (const auto listed = self->item(folder))
            request.containerUserInfo = userInfoOf(listed->attributes);
        auto enumerator = self->options_.extension->enumerator(folder, request);
        if (!enumerator.ok()) {
            done(enumerator.error());
            return;
        }
        auto state = std::make_shared<ListingState>();
        state->folder = folder;
        state->enumerator = enumerator.value();
        state->completion = std::move(done);
        self->listPage(state, Page::initialSortedByName());
    });
}

// Each page is stored as it comes; the next one is asked for as its store
// begins, and taken on the pool (its rows made there) while it is stored.
// Reading ahead is the extension's: it knows how its pages follow one
// another, and has the next ones on their way already. The folder counts as
// listed, and what the service no longer holds is removed, only once the
// last page is in. A page is asked for only once the one before it is taken,
// so `pages` and `asked` are only ever touched by one answer at a time.
void SyncEngine::listPage(std::shared_ptr<ListingState> state, Page page)
{
    auto self = shared_from_this();
    const int at = state->asked++;
    auto observer = std::make_shared<ListingObserver>(
        [self, state, at](
            std::vector<ItemPtr> items, std::optional<Page> next, std::optional<foundation::Error> failure) {
            const bool more = !failure && next && ++state->pages < self->options_.maximumPages;
            // What an item's row holds when it is new here is made on the
            // extension's thread, out of the engine's lock.
            std::vector<PreparedRow> rows;
            if (!failure) {
                rows.reserve(items.size());
                for (const ItemPtr& item : items)
                    rows.push_back(item ? self->prepareRow(*item) : PreparedRow {});
            }
            state->arrive(self->queue_, at,
                { std::move(items), std::move(rows), more, std::move(failure), more ? std::move(next) : std::nullopt },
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
    // The pages that arrived so far, up to the first failure or the last page.
    std::vector<ArrivedPage> pages;
    std::size_t items = 0;
    {
        std::lock_guard lock(state.arrivedMutex);
        while (!state.arrived.empty() && (pages.empty() || items + state.arrived.front().items.size() <= pagesStoredTogether)) {
            const bool ends = !state.arrived.front().more;
            items += state.arrived.front().items.size();
            pages.push_back(std::move(state.arrived.front()));
            state.arrived.pop_front();
            if (ends)
                break;
        }
    }
    if (pages.empty())
        return; // stored with the pages before it
    if (pages.back().failure) {
        // A failure ends the listing: what came before it is stored first.
        const foundation::Error failure = *pages.back().failure;
        pages.pop_back();
        if (!pages.empty())
            storePages(state, pages, false);
        state.enumerator->invalidate();
        {
            std::lock_guard lock(mutex_);
            gathered_->drop(state.folder);
        }
        state.completion(failure);
        return;
    }
    const bool last = !pages.back().more;
    if (last)
        state.enumerator->invalidate();
    else
        listPage(listing, *pages.back().next);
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

foundation::Result<void> SyncEngine::storePages(ListingState& state, std::vector<ArrivedPage>& pages, bool last)
{
    foundation::Result<void> stored;
    std::lock_guard lock(mutex_);
    if (!state.started) {
        state.started = true;
        if (!store_->hasChildren(state.folder)) {
            state.ownNames.emplace();
            state.writesSeen = store_->itemWrites();
        }
    } else if (state.ownNames && store_->itemWrites() != state.writesSeen) {
        state.ownNames.reset(); // another hold of the lock wrote items
    }
    beginStoringPage(state);
    stored = store_->transaction([&] {
        for (const ArrivedPage& page : pages) {
            if (!applyPage(state, page))
                return false;
        }
        if (!last || state.storeFailure)
            return true;
        // What the listing no longer holds is gone, unless it has local bytes:
        // nothing, when every child is one of the listing's own.
        if (!state.ownNames) {
            state.listed.reserve(state.listed.size() + qsizetype(state.ownListed.size()));
            for (QString& identifier : state.ownListed)
                state.listed.insert(std::move(identifier));
            state.ownListed.clear();
            for (const ItemIdentifier& child : store_->childIdentifiers(state.folder)) {
                if (!state.listed.contains(child.text()) && !isLocal(child) && !applyDeletion(child))
                    return false;
            }
        }
        auto folder = store_->item(state.folder);
        if (folder) {
            folder->listed = true;
            if (!store_->putItem(*folder))
                return false;
        }
        return !state.anchor || store_->setAnchor(*state.anchor);
    });
    endStoringPage(state, stored.ok() && !state.storeFailure, last);
    if (stored.ok())
        state.writesSeen = store_->itemWrites();
    else
        state.ownNames.reset();
    if (!stored.ok() && !state.storeFailure)
        state.storeFailure = stored.error();
    return stored;
}

SyncEngine::PreparedRow SyncEngine::prepareRow(const Item& item) const
{
    PreparedRow row { fieldsFrom(item, std::nullopt), {} };
    row.fields.localName = row.fields.filename;
    row.encoded = ReplicaStore::encode(row.fields);
    row.plain = row.fields.identifier.isWellFormed() && row.fields.identifier != ItemIdentifier::rootContainer()
        && isValidLocalName(row.fields.filename);
    return row;
}

bool SyncEngine::applyPage(ListingState& state, const ArrivedPage& page)
{
    if (state.ownNames) {
        if (const auto stored = applyOwnPage(state, page))
            return *stored;
        state.ownNames.reset();
    }
    const ItemIdentifier& folder = state.folder;
    const std::vector<ItemPtr>& items = page.items;
    const std::vector<PreparedRow>& rows = page.rows;
    QSet<QString>& listed = state.listed;
    // Which names of the page are free in the folder is asked once for the
    // page. The answer holds while the store writes nothing but the page's
    // new rows, whose names and identifiers are noted.
    std::vector<QByteArray> names;
    names.reserve(items.size());
    std::vector<int> asked(items.size(), -1);
    for (std::size_t n = 0; n < items.size(); ++n) {
        if (items[n] && rows[n].plain && rows[n].fields.parent == folder) {
            asked[n] = int(names.size());
            names.push_back(rows[n].encoded.localName);
        }
    }
    std::vector<bool> nameIsFree;
    if (!names.empty()) {
        auto answer = store_->freeNames(folder, names);
        if (!answer)
            return false;
        nameIsFree = std::move(*answer);
    }
    bool written = false; // by the page, other than its new rows
    // The rows of items under free names go in together, before any other
    // write of the page. From the first whose identifier is held elsewhere
    // on, they go one by one in their order, the way of any update.
    std::vector<std::size_t> pending;
    std::vector<const ReplicaItem*> adding;
    std::vector<const EncodedItem*> encoded;
    pending.reserve(names.size());
    adding.reserve(names.size());
    encoded.reserve(names.size());
    const auto addPending = [&] {
        if (pending.empty())
            return true;
        const auto added = store_->addNewItems(adding, encoded);
        bool stored = added.has_value();
        for (std::size_t at = added.value_or(pending.size()); stored && at < pending.size(); ++at) {
            written = true;
            stored = applyUpdate(*items[pending[at]], adding[at]);
        }
        pending.clear();
        adding.clear();
        encoded.clear();
        return stored;
    };
    listed.reserve(listed.size() + qsizetype(items.size()));
    QSet<QByteArray> addedNames, addedIdentifiers;
    addedNames.reserve(qsizetype(names.size()));
    addedIdentifiers.reserve(qsizetype(names.size()));
    for (std::size_t n = 0; n < items.size(); ++n) {
        if (!items[n])
            continue;
        const ReplicaItem& fields = rows[n].fields;
        listed.insert(fields.identifier.text());
        const bool known = asked[n] >= 0 && !written && !addedNames.contains(rows[n].encoded.localName)
            && !addedIdentifiers.contains(rows[n].encoded.identifier);
        if (known && nameIsFree[std::size_t(asked[n])]) {
            pending.push_back(n);
            adding.push_back(&fields);
            encoded.push_back(&rows[n].encoded);
            addedNames.insert(rows[n].encoded.localName);
            addedIdentifiers.insert(rows[n].encoded.identifier);
            continue;
        }
        if (!addPending())
            return false;
        const std::uint64_t before = store_->itemWrites();
        if (!applyUpdate(*items[n], &fields, !known))
            return false;
        written = written || store_->itemWrites() != before;
    }
    return addPending();
}

std::optional<bool> SyncEngine::applyOwnPage(ListingState& state, const ArrivedPage& page)
{
    // Every name of the folder is known: a page of new items under names
    // free there goes in at once, without asking the replica. A page with
    // any other item (a name taken, not plain) is left to the common way.
    const std::vector<ItemPtr>& items = page.items;
    std::vector<const ReplicaItem*> adding;
    std::vector<const EncodedItem*> encoded;
    std::vector<const Item*> sources;
    adding.reserve(items.size());
    encoded.reserve(items.size());
    sources.reserve(items.size());
    QSet<QByteArray>& names = *state.ownNames; // dropped by the caller unless every item is added
    names.reserve(names.size() + qsizetype(items.size()));
    for (std::size_t n = 0; n < items.size(); ++n) {
        if (!items[n])
            continue;
        const PreparedRow& row = page.rows[n];
        if (!row.plain || row.fields.parent != state.folder || names.contains(row.encoded.localName))
            return std::nullopt;
        names.insert(row.encoded.localName);
        adding.push_back(&row.fields);
        encoded.push_back(&row.encoded);
        sources.push_back(items[n].get());
    }
    const auto added = store_->addNewItems(adding, encoded);
    if (!added)
        return false;
    for (const ReplicaItem* item : adding)
        state.ownListed.push_back(item->identifier.text());
    if (*added == adding.size())
        return true;
    // An identifier is held elsewhere: the rows of the statement that met it
    // were taken back, and from there the items go one by one.
    state.ownNames.reset();
    for (std::size_t at = *added; at < adding.size(); ++at) {
        if (!applyUpdate(*sources[at], adding[at]))
            return false;
    }
    return true;
}

} // namespace tessra::fileprovider
