// Importing folders: what a listing's pages do to the replica.
#include "FolderImporter.h"

#include "EngineSupport.h"
#include "ServiceItem.h"

#include "tessra/fileprovider_replica/LocalNames.h"

#include <tessra/fileprovider/Item.h>

#include <algorithm>

namespace tessra::fileprovider {

using namespace enginesupport;

FolderImporter::FolderImporter(const std::unique_ptr<ReplicaStore>& store, ServiceEdits edits)
    : store_(store)
    , edits_(std::move(edits))
{
}

bool FolderImporter::join(const ItemIdentifier& folder, Handler<void> completion, bool ahead)
{
    auto& waiting = waiting_[folder.text()];
    waiting.handlers.push_back(std::move(completion));
    waiting.asked = waiting.asked || !ahead;
    return waiting.handlers.size() == 1;
}

bool FolderImporter::askedFor(const ItemIdentifier& folder) const
{
    const auto found = waiting_.find(folder.text());
    return found != waiting_.end() && found->second.asked;
}

std::vector<Handler<void>> FolderImporter::finish(const ItemIdentifier& folder)
{
    std::vector<Handler<void>> waiting;
    if (const auto found = waiting_.find(folder.text()); found != waiting_.end()) {
        waiting.swap(found->second.handlers);
        waiting_.erase(found);
    }
    return waiting;
}

void FolderImporter::queueAhead(const std::vector<ItemIdentifier>& childFolders)
{
    const std::size_t taken = std::min(childFolders.size(), queuedAhead);
    ahead_.insert(ahead_.begin(), childFolders.begin(), childFolders.begin() + std::ptrdiff_t(taken));
    if (ahead_.size() > queuedAhead)
        ahead_.resize(queuedAhead);
}

std::vector<ItemIdentifier> FolderImporter::startAhead(int atOnce)
{
    std::vector<ItemIdentifier> starting;
    while (listingAhead_ < atOnce && !ahead_.empty()) {
        ItemIdentifier next = std::move(ahead_.front());
        ahead_.pop_front();
        if (waiting_.count(next.text()))
            continue;
        const auto item = store_->item(next);
        if (!item || !item->isFolder() || item->listed || isLocal(next))
            continue;
        ++listingAhead_;
        starting.push_back(std::move(next));
    }
    return starting;
}

bool FolderImporter::forgetListed(const ItemIdentifier& folder, bool below)
{
    std::vector<ItemIdentifier> pending { folder };
    while (!pending.empty()) {
        const ItemIdentifier next = pending.back();
        pending.pop_back();
        auto current = store_->item(next);
        if (!current || !current->isFolder())
            continue;
        if (current->listed && !isLocal(next)) {
            current->listed = false;
            if (!store_->putItem(*current))
                return false;
        }
        if (!below)
            continue;
        for (const ReplicaItem& child : store_->children(next)) {
            if (child.isFolder())
                pending.push_back(child.identifier);
        }
    }
    return true;
}

void FolderImporter::noticeStored(const std::optional<ReplicaItem>& before, const std::optional<ReplicaItem>& after)
{
    if (!gathered_.empty())
        gathered_.noticeStored(before, after, storingPageOf_ ? &storingPageOf_->folder : nullptr);
}

void FolderImporter::beginStoringPage(ListingState& state, bool gathering)
{
    if (!gathering)
        return;
    if (!state.gathering) {
        state.gathering = true;
        // Only a folder that starts empty is known whole from its pages.
        if (!store_->hasChildren(state.folder))
            gathered_.begin(state.folder);
    }
    storingPageOf_ = &state;
}

void FolderImporter::endStoringPage(ListingState& state, bool committed, bool last)
{
    storingPageOf_ = nullptr;
    gathered_.endPage(state.folder, committed, last);
}

foundation::Result<void> FolderImporter::storePages(ListingState& state, std::vector<ArrivedPage>& pages, bool last, bool gathering)
{
    foundation::Result<void> stored;
    if (!state.started) {
        state.started = true;
        if (!store_->hasChildren(state.folder)) {
            state.ownNames.emplace();
            state.writesSeen = store_->itemWrites();
        }
    } else if (state.ownNames && store_->itemWrites() != state.writesSeen) {
        state.ownNames.reset(); // another hold of the lock wrote items
    }
    beginStoringPage(state, gathering);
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
                if (!state.listed.contains(child.text()) && !isLocal(child) && !edits_.remove(child))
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

PreparedRow FolderImporter::prepareRow(const Item& item)
{
    PreparedRow row { fieldsFrom(item, std::nullopt), {} };
    row.fields.localName = row.fields.filename;
    row.encoded = ReplicaStore::encode(row.fields);
    row.plain = row.fields.identifier.isWellFormed() && row.fields.identifier != ItemIdentifier::rootContainer()
        && isValidLocalName(row.fields.filename);
    return row;
}

bool FolderImporter::applyPage(ListingState& state, const ArrivedPage& page)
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
            stored = edits_.update(*items[pending[at]], adding[at], true);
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
        if (!edits_.update(*items[n], &fields, !known))
            return false;
        written = written || store_->itemWrites() != before;
    }
    return addPending();
}

std::optional<bool> FolderImporter::applyOwnPage(ListingState& state, const ArrivedPage& page)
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
        if (!edits_.update(*sources[at], adding[at], true))
            return false;
    }
    return true;
}

} // namespace tessra::fileprovider
