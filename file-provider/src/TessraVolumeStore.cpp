/*
 * Keeps items by platform identifier, with a concurrent queue in the role of a reader-writer lock.
 * Reads wait for their result and may overlap; writes are queued as barriers, run alone and do not
 * hold up the caller.
 */
#include "tessra/file_provider/TessraVolumeStore.h"

namespace tessra::file_provider {

TessraVolumeStore& TessraVolumeStore::shared()
{
    static TessraVolumeStore store;
    return store;
}

TessraVolumeStore::TessraVolumeStore()
    : m_items(std::make_shared<Items>())
    , m_queue(queueLabel, foundation::QueueKind::Concurrent)
{
}

TessraVolumeStore::~TessraVolumeStore()
{
    // The empty barrier waits for the writes queued before it, so none is pending when the store
    // goes away.
    m_queue.syncBarrier([] {});
}

bool TessraVolumeStore::isEmpty() const
{
    return m_queue.sync([items = m_items] { return items->empty(); });
}

std::vector<TessraItemPtr> TessraVolumeStore::items() const
{
    return m_queue.sync([items = m_items] {
        std::vector<TessraItemPtr> result;
        result.reserve(items->size());
        for (const auto& [key, item] : *items) {
            result.push_back(item);
        }
        return result;
    });
}

void TessraVolumeStore::set(TessraItemPtr item, const fileprovider::ItemIdentifier& key)
{
    // The block owns the map through its shared pointer and copies the key, so it relies on
    // neither this object nor the caller's arguments.
    m_queue.asyncBarrier([items = m_items, item = std::move(item), key] { (*items)[key] = item; });
}

TessraItemPtr TessraVolumeStore::item(const fileprovider::ItemIdentifier& key) const
{
    return m_queue.sync([items = m_items, &key]() -> TessraItemPtr {
        const auto found = items->find(key);
        return found == items->end() ? nullptr : found->second;
    });
}

void TessraVolumeStore::remove(const fileprovider::ItemIdentifier& key)
{
    m_queue.asyncBarrier([items = m_items, key] { items->erase(key); });
}

void TessraVolumeStore::removeAll()
{
    m_queue.asyncBarrier([items = m_items] { items->clear(); });
}

std::optional<fileprovider::ItemIdentifier> TessraVolumeStore::key(const QString& filename) const
{
    // Both names are brought to composed form, so "é" matches whether stored as one code point or
    // as "e" with a combining accent.
    const QString wanted = filename.normalized(QString::NormalizationForm_C);
    return m_queue.sync([items = m_items, &wanted]() -> std::optional<fileprovider::ItemIdentifier> {
        // This is a linear search; if several items share the name, the first in the map's order
        // wins.
        for (const auto& [key, item] : *items) {
            if (item && item->entry().filename().normalized(QString::NormalizationForm_C) == wanted) {
                return key;
            }
        }
        return std::nullopt;
    });
}

} // namespace tessra::file_provider
