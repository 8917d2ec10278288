#pragma once

#include "tessra/file_provider/TessraItem.h"

#include <QHash>
#include <QString>

#include <cstddef>
#include <mutex>
#include <vector>

namespace tessra::file_provider {

// The items of one domain handed out last, by identifier text, for every
// thread. It holds at most `capacity` items: once the newer half is full,
// the older half goes, so a listing of any size keeps only its last items.
// Every user copes with a miss by asking the service; the replica is what
// keeps every item.
class TessraItemCache {
public:
    static constexpr std::size_t defaultCapacity = 20'000;
    explicit TessraItemCache(std::size_t capacity = defaultCapacity);

    // The cache of the domain with this identifier: one process serves
    // every domain, and an identifier names an item in one domain only.
    static TessraItemCache& forDomain(const QString& domainIdentifier);

    void set(const QString& identifier, TessraItemPtr item);
    // Each item under its own identifier, in one hold of the lock.
    void set(const std::vector<TessraItemPtr>& items);
    TessraItemPtr item(const QString& identifier) const;
    void remove(const QString& identifier);
    void removeAll();
    std::size_t size() const;

private:
    void setLocked(const QString& identifier, TessraItemPtr item);

    const std::size_t m_half;
    mutable std::mutex m_mutex;
    QHash<QString, TessraItemPtr> m_newer;
    QHash<QString, TessraItemPtr> m_older; // dropped when m_newer fills again
};

} // namespace tessra::file_provider
