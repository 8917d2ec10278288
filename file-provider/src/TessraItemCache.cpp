/*
 * Shares items across the process by identifier text, with one mutex around each access to the
 * map.
 */
#include "tessra/file_provider/TessraItemCache.h"

namespace tessra::file_provider {

TessraItemCache& TessraItemCache::shared()
{
    static TessraItemCache cache;
    return cache;
}

void TessraItemCache::set(const QString& identifier, TessraItemPtr item)
{
    const std::lock_guard lock(m_mutex);
    m_items.insert(identifier, std::move(item));
}

void TessraItemCache::set(const std::vector<TessraItemPtr>& items)
{
    const std::lock_guard lock(m_mutex);
    // The pointers must not be null, and of two items with the same identifier the later one
    // stays.
    for (const TessraItemPtr& item : items)
        m_items.insert(item->itemIdentifier().text(), item);
}

TessraItemPtr TessraItemCache::item(const QString& identifier) const
{
    const std::lock_guard lock(m_mutex);
    return m_items.value(identifier);
}

void TessraItemCache::remove(const QString& identifier)
{
    const std::lock_guard lock(m_mutex);
    m_items.remove(identifier);
}

void TessraItemCache::removeAll()
{
    // Declared before the lock, this is destroyed after it, so the items are released with the
    // mutex free and their destructors cannot block on it.
    QHash<QString, TessraItemPtr> dropped;
    const std::lock_guard lock(m_mutex);
    dropped.swap(m_items);
}

} // namespace tessra::file_provider
