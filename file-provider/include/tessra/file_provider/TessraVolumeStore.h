#pragma once

#include "tessra/file_provider/TessraItem.h"

#include <tessra/fileprovider/Identifiers.h>
#include <tessra/foundation/DispatchQueue.h>

#include <QString>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tessra::file_provider {

// The root-level items (projects, and My Folder under "01") as the first root
// listing found them; kept in memory until a domain is added (again). A reader-
// writer queue guards them: a read waits for the writes submitted before it,
// a write returns at once and runs alone.
class TessraVolumeStore {
public:
    static inline const QString queueLabel = QStringLiteral("com.harrowfield.tessra.macos.TessraVolumeStore");

    static TessraVolumeStore& shared();

    TessraVolumeStore();
    // Waits for the writes still queued.
    ~TessraVolumeStore();
    TessraVolumeStore(const TessraVolumeStore&) = delete;
    TessraVolumeStore& operator=(const TessraVolumeStore&) = delete;

    bool isEmpty() const;
    // In no particular order.
    std::vector<TessraItemPtr> items() const;
    void set(TessraItemPtr item, const fileprovider::ItemIdentifier& key);
    TessraItemPtr item(const fileprovider::ItemIdentifier& key) const;
    void remove(const fileprovider::ItemIdentifier& key);
    // Forgets every item (another account, or the same one signed in again).
    void removeAll();
    // The key of an item whose file name equals `filename` under canonical
    // equivalence (composed and decomposed forms match).
    std::optional<fileprovider::ItemIdentifier> key(const QString& filename) const;

private:
    using Items = std::unordered_map<fileprovider::ItemIdentifier, TessraItemPtr>;

    std::shared_ptr<Items> m_items;
    mutable foundation::DispatchQueue m_queue;
};

} // namespace tessra::file_provider
