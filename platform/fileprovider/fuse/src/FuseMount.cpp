/*
 * Turns an empty folder into a FUSE file system answered from the engine, and takes it down again.
 * Mounting clears a leftover mount, prepares the folder, builds the session around a shared
 * context, then starts the notifier, the engine's item observer and the request threads in that
 * order. Both observers write into the context: one renames inodes, the other queues notices for
 * the kernel. Unmounting silences those sources and joins the threads before the session goes,
 * then settles the handles still open.
 */
#include "tessra/fileprovider_fuse/FuseMount.h"

#include "DirectoryListing.h"
#include "FileHandles.h"
#include "MountContext.h"
#include "Operations.h"
#include "ReplicaChanges.h"
#include "RequestLoop.h"

#include <tessra/logging/Logger.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fuse3/fuse_lowlevel.h>

#include <chrono>
#include <mutex>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace tessra::fileprovider {

namespace {

// At most this many requests answered at once; one answered for longer than
// `handOverAfter` leaves the reading of the next ones to another thread.
constexpr int maxRequestThreads = 16;
constexpr std::chrono::microseconds handOverAfter(500);

foundation::Error mountError(FuseMount::ErrorCode code, const QString& text)
{
    return foundation::Error::withDescription(FuseMount::errorDomain, qint64(code), text);
}

} // namespace

// Looks for the path in the fifth field of each line of the kernel's mount table. An unreadable
// table counts as "not mounted".
bool FuseMount::isMountPoint(const QString& path)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QString cleaned = QDir::cleanPath(path);
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        // Octal escapes (\040 for a space) as the kernel writes them.
        QByteArray point = fields[4];
        // "/a\040b" has its backslash at 2: the digits "040" give 32, and the four bytes become
        // one space. The search resumes after the decoded byte, so a backslash that came from \134
        // does not start another escape.
        for (qsizetype at = point.indexOf('\\'); at >= 0 && at + 3 < point.size(); at = point.indexOf('\\', at + 1))
            point.replace(at, 4, QByteArray(1, char(point.mid(at + 1, 3).toInt(nullptr, 8))));
        if (QString::fromUtf8(point) == cleaned)
            return true;
    }
    return false;
}

// Success is judged by the mount table, not by the helper's exit code. A plain unmount is tried
// first, then a lazy one (-uz), which detaches a mount that is still busy.
bool FuseMount::cleanStaleMount(const QString& path, const QString& fusermount)
{
    if (!isMountPoint(path))
        return true;
    for (const QStringList& arguments : { QStringList { QStringLiteral("-u"), path }, QStringList { QStringLiteral("-uz"), path } }) {
        QProcess process;
        process.start(fusermount, arguments);
        process.waitForFinished(30'000);
        if (!isMountPoint(path))
            return true;
    }
    return !isMountPoint(path);
}

FuseMount::FuseMount(Options options)
    : options_(std::move(options))
    , context_(std::make_unique<Context>())
{
    // Read from the member: the parameter has been moved from by now.
    context_->engine = options_.engine;
    context_->timeout = options_.requestTimeout;
    context_->folderOpened = options_.folderOpened;
    context_->errorNumber = options_.errorNumber;
}

foundation::Result<std::unique_ptr<FuseMount>> FuseMount::mount(Options options)
{
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
        return mountError(ErrorCode::NoFuse, QStringLiteral("/dev/fuse is missing: the kernel offers no FUSE here"));
    const QString point = QDir::cleanPath(options.mountPoint);
    options.mountPoint = point;
    // Comes before the folder is looked at, because a FUSE mount whose process died fails every
    // stat and would seem not to exist.
    if (!cleanStaleMount(point, options.fusermount))
        return mountError(ErrorCode::CannotMount, QStringLiteral("An earlier mount at %1 cannot be removed").arg(point));
    const QDir folder(point);
    if (folder.exists()) {
        // Hidden and System make dot files, sockets and broken links count as contents too.
        if (!folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty())
            return mountError(ErrorCode::NotEmpty, QStringLiteral("%1 exists and is not empty; nothing is mounted over it").arg(point));
    } else if (!QDir().mkpath(point) || ::chmod(QFile::encodeName(point).constData(), 0700) != 0) {
        return mountError(ErrorCode::CannotMount, QStringLiteral("%1 cannot be made").arg(point));
    }

    std::unique_ptr<FuseMount> made(new FuseMount(std::move(options)));
    auto* self = made.get();
    // The rename comes first, since the new identifier finds the inode only afterwards; the cached
    // item still carries the old identifier and is dropped.
    self->options_.engine->setIdentifierObserver([context = self->context_.get()](const ItemIdentifier& from, const ItemIdentifier& to) {
        context->inodes.rename(from, to);
        if (const auto inode = context->inodes.find(to))
            context->items.drop(*inode);
    });
    // Fixed options only: a name put in them (the domain's identifier) could
    // add options of its own ("x,allow_other,suid").
    const char* argv[] = { "TessraFileProvider", "-o", "default_permissions,nosuid,nodev,subtype=tessra,fsname=tessra" };
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    const fuse_lowlevel_ops ops = fuse::operations();
    self->session_ = fuse_session_new(&args, &ops, sizeof ops, self->context_.get());
    fuse_opt_free_args(&args);
    if (!self->session_)
        return mountError(ErrorCode::CannotMount, QStringLiteral("The FUSE session cannot be made"));
    if (fuse_session_mount(self->session_, QFile::encodeName(point).constData()) != 0) {
        fuse_session_destroy(self->session_);
        self->session_ = nullptr;
        return mountError(ErrorCode::CannotMount, QStringLiteral("%1 cannot be mounted").arg(point));
    }
    // From here a failure is undone by unmount(), which does nothing while this is false; the
    // earlier failures destroy the session themselves.
    self->mounted_ = true;
    self->context_->notifier.start(self->session_);
    // In place before the first request is read, so that a change to something the kernel was told
    // about is noticed.
    self->options_.engine->setItemObserver(
        [context = self->context_.get()](const std::optional<ReplicaItem>& before, const std::optional<ReplicaItem>& after) {
            fuse::forgetInKernel(*context, before, after);
        });
    self->loop_ = RequestLoop::start(self->session_, maxRequestThreads, handOverAfter);
    if (!self->loop_) {
        self->unmount();
        return mountError(ErrorCode::CannotMount, QStringLiteral("%1 cannot be served").arg(point));
    }
    TESSRA_LOG_INFO(self->context_->logger, "mount", QStringLiteral("mounted at %1").arg(point));
    return made;
}

void FuseMount::unmount()
{
    if (!mounted_)
        return;
    mounted_ = false;
    context_->stopping.store(true, std::memory_order_release);
    // No new notices first, then the notifier's thread is joined while requests are still
    // answered: a notice may be waiting for a folder lock the kernel holds for one of them.
    options_.engine->setItemObserver({});
    context_->notifier.stop();
    fuse_session_exit(session_);
    // The readers end before the unmount closes the device: its descriptor's
    // number, free again, would be read as the device by a reader that was
    // about to (another file's bytes, or a read that never returns).
    if (loop_)
        loop_->stop();
    fuse_session_unmount(session_);
    fuse_session_destroy(session_);
    session_ = nullptr;
    // What the kernel never released: written bytes go to the engine first.
    std::set<OpenFile*> handles;
    std::set<void*> listings;
    {
        // Only the swap happens under the lock; the slow syncing and closing below work on sets
        // nobody else sees.
        std::lock_guard lock(context_->handlesMutex);
        handles.swap(context_->handles);
        listings.swap(context_->listings);
        context_->olderReaders.clear();
        context_->olderReaderCount.store(0);
    }
    for (void* listing : listings)
        delete static_cast<fuse::DirectoryListing*>(listing);
    for (OpenFile* handle : handles) {
        if (handle->writer) {
            ::fsync(handle->fd);
            // Asked by inode, which keeps its number when the item's identifier changes after the
            // open.
            if (const auto identifier = context_->inodes.identifier(handle->inode))
                options_.engine->closeWritten(*identifier);
        }
        ::close(handle->fd);
        if (handle->arriving)
            context_->arrivals->leave(handle->identifier, handle->arriving);
        delete handle;
    }
    // Kept until now so that an identifier changing while the handles are closed still reaches the
    // inode table used above.
    options_.engine->setIdentifierObserver({});
    TESSRA_LOG_INFO(context_->logger, "unmount", QStringLiteral("unmounted %1").arg(options_.mountPoint));
}

FuseMount::~FuseMount()
{
    unmount();
}

} // namespace tessra::fileprovider
