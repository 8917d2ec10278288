#pragma once

#include <tessra/foundation/DispatchQueue.h>

#include <QString>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tessra::fileprovider {

// The replica's "dirty" folder: one folder per file with local bytes, named
// as its content file. Making a folder (and an empty file in it) costs a new
// file's request as much as the rest of its creation (the file system looks
// for a free inode), so some are made ahead on a queue of their own, and
// folders a file emptied are kept as spares for the next new file. Its own
// lock: new files take folders without the engine's.
class DirtyFolders : public std::enable_shared_from_this<DirtyFolders> {
public:
    // `root`: the dirty folder, ending in '/'; `label`: the queue's.
    DirtyFolders(QString root, const QString& label);
    ~DirtyFolders();
    DirtyFolders(const DirtyFolders&) = delete;
    DirtyFolders& operator=(const DirtyFolders&) = delete;

    QString folderOf(const QString& contentFile) const { return root_ + contentFile; }

    // A folder made ahead (named as the new item's content file), and an
    // empty file in it, open and not named yet.
    struct ReadyFile {
        QString folder;
        int fd = -1;
    };
    // One made ahead, if one is ready; more are made once a quarter are used.
    std::optional<ReadyFile> takeReady();
    // No more are made; the ready ones go. Before the replica's folder goes.
    void stop();

    // A spare takes the name `folder`; false when none is left.
    bool reuseSpare(const QString& folder);
    // The folder is an item's again, no spare.
    void takeBack(const QString& folder);
    // An emptied folder kept for the next new file; false past the spares
    // kept (the caller removes it).
    bool keepAsSpare(const QString& folder);

private:
    void makeReady(); // on queue_
    static constexpr std::size_t readyKept = 64;
    static constexpr std::size_t sparesKept = 64;

    const QString root_;
    std::mutex mutex_;
    std::vector<QString> spares_;
    std::vector<ReadyFile> ready_;
    bool making_ = false;
    bool stopped_ = false;
    foundation::DispatchQueue queue_;
};

} // namespace tessra::fileprovider
