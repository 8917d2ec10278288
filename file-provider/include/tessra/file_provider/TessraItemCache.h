#pragma once

#include "tessra/file_provider/TessraItem.h"

#include <QHash>
#include <QString>

#include <mutex>
#include <vector>

namespace tessra::file_provider {

// The items handed out last, by identifier text, for every thread. It may
// drop entries (dropAll when memory is short), so every user copes with a
// miss by asking the service.
class TessraItemCache {
public:
    static TessraItemCache& shared();

    void set(const QString& identifier, TessraItemPtr item);
    // Each item under its own identifier, in one hold of the lock.
    void set(const std::vector<TessraItemPtr>& items);
    TessraItemPtr item(const QString& identifier) const;
    void remove(const QString& identifier);
    void removeAll();

private:
    mutable std::mutex m_mutex;
    QHash<QString, TessraItemPtr> m_items;
};

} // namespace tessra::file_provider
