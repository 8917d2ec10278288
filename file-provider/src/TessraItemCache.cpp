/*
 * Keeps recently stored items for each domain, bounded by two generations of hash maps. New items
 * enter m_newer; once that is full it becomes m_older, and the previous m_older is dropped.
 * Looking an item up does not move it, so it is kept longer by being set again, not by being read.
 * One mutex guards both maps.
 */
#include "tessra/file_provider/TessraItemCache.h"

#include <algorithm>
#include <map>
#include <memory>

namespace tessra::file_provider {

TessraItemCache::TessraItemCache(std::size_t capacity)
    : m_half(std::max<std::size_t>(1, capacity / 2))
{
}

TessraItemCache& TessraItemCache::forDomain(const QString& domainIdentifier)
{
    // Never freed: a process serves a handful of domains, and an extension
    // may still hold its cache while its domain is removed.
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<TessraItemCache>> caches;
    const std::lock_guard lock(mutex);
    auto& cache = caches[domainIdentifier];
    if (!cache)
        cache = std::make_unique<TessraItemCache>();
    return *cache;
}

void TessraItemCache::setLocked(const QString& identifier, TessraItemPtr item)
{
    // With a capacity of 4 the half is 2: a and b fill m_newer, c pushes them into m_older, d
    // joins c, and e drops a and b. Replacing an identifier already in m_newer does not make it
    // grow, so nothing is swapped.
    if (!m_newer.contains(identifier) && std::size_t(m_newer.size()) >= m_half) {
        m_older.swap(m_newer);
        m_newer.clear();
    }
    // Keeps an identifier in one map at a time, so that size() counts it once.
    m_older.remove(identifier);
    m_newer.insert(identifier, std::move(item));
}

void TessraItemCache::set(const QString& identifier, TessraItemPtr item)
{
    const std::lock_guard lock(m_mutex);
    setLocked(identifier, std::move(item));
}

void TessraItemCache::set(const std::vector<TessraItemPtr>& items)
{
    const std::lock_guard lock(m_mutex);
    for (const TessraItemPtr& item : items)
        setLocked(item->itemIdentifier().text(), item);
}

TessraItemPtr TessraItemCache::item(const QString& identifier) const
{
    const std::lock_guard lock(m_mutex);
    if (const auto found = m_newer.constFind(identifier); found != m_newer.constEnd())
        return *found;
    return m_older.value(identifier);
}

void TessraItemCache::remove(const QString& identifier)
{
    const std::lock_guard lock(m_mutex);
    m_newer.remove(identifier);
    m_older.remove(identifier);
}

void TessraItemCache::removeAll()
{
    // Declared before the lock and so destroyed after it is released: the maps' contents are let
    // go without holding up other threads.
    QHash<QString, TessraItemPtr> newer, older;
    const std::lock_guard lock(m_mutex);
    newer.swap(m_newer);
    older.swap(m_older);
}

std::size_t TessraItemCache::size() const
{
    const std::lock_guard lock(m_mutex);
    return std::size_t(m_newer.size() + m_older.size());
}

} // namespace tessra::file_provider
