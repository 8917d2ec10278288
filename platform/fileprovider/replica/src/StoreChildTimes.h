#pragma once

// What newestChildModified needs of each folder, kept between its reads.

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tessra::fileprovider {

// Per folder: the newest time of its children (but those being deleted) and
// its child folders without a time of their own, so that the newest time
// below a project is found from a few numbers per folder, not by reading
// every row below it. An added row keeps its folder's numbers exact; any
// other write of a row forgets the folders it left and joined, and a
// rollback or a failed write forgets them all (whatever was taken back was
// counted). No lock: the store's caller holds it.
class StoreChildTimes {
public:
    struct Folder {
        std::int64_t newest = 0;
        std::vector<QString> untimedFolders;
    };
    // Reads one folder's children from the store: none when it cannot.
    using Reader = std::function<std::optional<Folder>(const QString& folder)>;

    // The newest time below `folder`, through its untimed folders (each once:
    // a cycle stored earlier ends there); none when the store could not be read.
    std::optional<std::int64_t> newestBelow(const QString& folder, const Reader& read);

    // A row added (no row of that identifier was there).
    void added(const QString& parent, std::int64_t modified, bool isFolder, bool deleting, const QString& identifier);
    // A row written over or removed, in `parent` (before or after).
    void touched(const QString& parent) { folders_.erase(parent); }
    void forgetAll() { folders_.clear(); }
    bool empty() const { return folders_.empty(); }

    // Folders kept at most; past it all are forgotten.
    static constexpr std::size_t foldersKept = 4096;

private:
    std::unordered_map<QString, Folder> folders_;
};

} // namespace tessra::fileprovider
