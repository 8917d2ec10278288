#pragma once

#include <tessra/fileprovider_replica/SyncEngine.h>
#include <tessra/foundation/Error.h>

#include <QString>

#include <chrono>
#include <memory>

#include <sys/types.h>

struct fuse_session;

namespace tessra::fileprovider {

class InodeTable;
class RequestLoop;

// The replica of one domain as a real folder: a libfuse3 mount whose
// look-ups and listings are answered from the replica (a folder never listed
// is listed first), whose reads open materialised files and whose writes go
// to the engine's dirty copies. Folders show 0700, files 0600, without the
// write bit when the item may not be written; no regular file is ever
// executable.
class FuseMount {
public:
    static inline const QString errorDomain = QStringLiteral("com.harrowfield.tessra.fileprovider.mount");
    enum class ErrorCode : qint64 { NotEmpty = 1, CannotMount = 2, NoFuse = 3 };

    struct Options {
        QString mountPoint;
        std::shared_ptr<SyncEngine> engine;
        QString fusermount = QStringLiteral("fusermount3");
        // How long one request may wait for the extension (a large download).
        std::chrono::milliseconds requestTimeout = std::chrono::minutes(30);
        // Told (on a request thread) when a folder is opened, with the
        // process that opens it, before the open is answered.
        std::function<void(const ItemIdentifier& folder, pid_t opener)> folderOpened = {};
        // The errno for an error the extension answered, when the program
        // knows better than the mount (none: the mount's own mapping).
        std::function<std::optional<int>(const foundation::Error&)> errorNumber = {};
    };

    // Cleans a mount a crash left behind, refuses a folder that exists and is
    // not empty, and mounts; the mount serves requests on its own threads.
    static foundation::Result<std::unique_ptr<FuseMount>> mount(Options options);
    ~FuseMount();
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    const QString& mountPoint() const { return options_.mountPoint; }
    // Ends the mount (also done by the destructor); safe to call twice.
    void unmount();

    // Unmounts `path` when a mount sits there (one left stale by a crash
    // answers "not connected"); true when nothing is mounted there after.
    static bool cleanStaleMount(const QString& path, const QString& fusermount = QStringLiteral("fusermount3"));
    static bool isMountPoint(const QString& path);

    struct Context; // the request handlers' state

private:
    explicit FuseMount(Options options);

    Options options_;
    std::unique_ptr<Context> context_;
    fuse_session* session_ = nullptr;
    std::unique_ptr<RequestLoop> loop_;
    bool mounted_ = false;
};

} // namespace tessra::fileprovider
