#include "FileHandles.h"

#include "ErrnoMapping.h"
#include "Requests.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::fileprovider::fuse {

OpenFile* keep(Context& ctx, OpenFile open)
{
    auto* handle = new OpenFile(open);
    std::lock_guard lock(ctx.handlesMutex);
    ctx.handles.insert(handle);
    return handle;
}

void markOlderReaders(Context& ctx, fuse_ino_t inode)
{
    std::lock_guard lock(ctx.handlesMutex);
    for (const OpenFile* handle : ctx.handles) {
        if (handle->inode == inode && !handle->writer)
            ctx.olderReaders.insert(handle);
    }
    ctx.olderReaderCount.store(ctx.olderReaders.size(), std::memory_order_release);
}

namespace {

bool readsOlderBytes(Context& ctx, const OpenFile* open)
{
    if (ctx.olderReaderCount.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard lock(ctx.handlesMutex);
    return ctx.olderReaders.count(open) != 0;
}

bool hasOlderReaders(Context& ctx, fuse_ino_t inode)
{
    if (ctx.olderReaderCount.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard lock(ctx.handlesMutex);
    for (const OpenFile* handle : ctx.olderReaders) {
        if (handle->inode == inode)
            return true;
    }
    return false;
}

using Seen = ArrivingContents::Seen;
using State = ArrivingContents::State;

// Waits until the first `end` bytes arrived, the fetch's end, an interrupt,
// or `ctx.timeout` without a new byte; the engine's work has its turn meanwhile.
Seen waitForBytes(fuse_req_t request, Context& ctx, const ArrivingContents& contents, std::int64_t end, bool& interrupted)
{
    using namespace std::chrono_literals;
    Seen seen = contents.seen();
    if (seen.state != State::Arriving || seen.bytes >= end)
        return seen;
    ctx.engine->endServing();
    auto lastProgress = std::chrono::steady_clock::now();
    while (seen.state == State::Arriving && seen.bytes < end) {
        if (fuse_req_interrupted(request) || ctx.stopping.load(std::memory_order_acquire)) {
            interrupted = true;
            break;
        }
        const std::int64_t before = seen.bytes;
        seen = contents.waitFor(end, 100ms);
        const auto now = std::chrono::steady_clock::now();
        if (seen.bytes != before)
            lastProgress = now;
        else if (now - lastProgress >= ctx.timeout)
            break;
    }
    ctx.engine->beginServing();
    return seen;
}

// A file opened for reading answers as soon as its first bytes are in (or
// at once when its local copy is there); its reads follow the download. Every
// reader of a file whose bytes are arriving shares one fetch.
void openForReading(fuse_req_t request, Context& ctx, const ReplicaItem& item, fuse_ino_t inode, fuse_file_info* file)
{
    const QString identifier = item.identifier.text();
    const std::shared_ptr<SyncEngine> engine = ctx.engine;
    const ItemIdentifier itemIdentifier = item.identifier;
    bool joined = false;
    const auto fetch = ctx.arrivals->join(identifier, [engine, itemIdentifier](std::shared_ptr<ArrivingContents> contents, Handler<QString> done) {
        return engine->materialise(itemIdentifier, std::move(done), std::move(contents));
    }, &joined);
    bool interrupted = false;
    const Seen seen = waitForBytes(request, ctx, *fetch->contents, 1, interrupted);
    int fd = -1;
    bool following = false;
    int failure = 0;
    if (seen.state == State::Complete) {
        fd = ::open(QFile::encodeName(seen.path).constData(), O_RDONLY | O_CLOEXEC);
        failure = fd < 0 ? errno : 0;
    } else if (seen.state == State::Failed) {
        const auto error = ctx.arrivals->failure(*fetch);
        failure = error ? errnoFor(ctx, *error) : EIO;
    } else if (interrupted) {
        failure = EINTR;
    } else if (seen.fd < 0) {
        failure = errnoFor(ctx, errors::fileProviderError(errors::FileProviderCode::ServerUnreachable));
    } else {
        fd = ::fcntl(seen.fd, F_DUPFD_CLOEXEC, 0);
        failure = fd < 0 ? errno : 0;
        following = fd >= 0;
    }
    if (!following)
        ctx.arrivals->leave(identifier, fetch);
    if (fd < 0) {
        fuse_reply_err(request, failure);
        return;
    }
    ctx.engine->beginReading(item.identifier);
    OpenFile open { fd, false, inode, {}, 0, {} };
    if (following) {
        // Pages read from this download stay: dropping them would wait for
        // the ones a reader is still waiting on. Not while a reader of the
        // older bytes may have put its pages there, nor for the download's
        // first reader: the pages then are the older bytes' (a writer's,
        // say), and the notice that drops them may not have come yet.
        file->keep_cache = joined && !hasOlderReaders(ctx, inode) ? 1 : 0;
        open.arriving = fetch;
        open.size = item.size;
        open.identifier = identifier;
    }
    // Its close has nothing to hand over: the kernel sends no flush (a
    // copier opens each file again to set its mode).
    file->noflush = 1;
    file->fh = reinterpret_cast<uint64_t>(keep(ctx, std::move(open)));
    fuse_reply_open(request, file);
}

// 0 when the range can be read from the file; else the errno to answer.
// The file's end waits for the check of the whole contents.
int awaitRange(fuse_req_t request, Context& ctx, const OpenFile& open, std::int64_t end)
{
    bool interrupted = false;
    const bool toTheEnd = end >= open.size;
    const Seen seen = waitForBytes(request, ctx, *open.arriving->contents,
        toTheEnd ? std::numeric_limits<std::int64_t>::max() : end, interrupted);
    if (seen.state == State::Complete)
        return 0;
    if (seen.state == State::Failed)
        return EIO;
    if (interrupted)
        return EINTR;
    return !toTheEnd && seen.bytes >= end ? 0 : EIO;
}

} // namespace

void opOpen(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file)
{
    Context& ctx = context(request);
    const auto item = itemOf(ctx, inode);
    if (!item) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    if (item->isFolder()) {
        fuse_reply_err(request, EISDIR);
        return;
    }
    const int access = file->flags & O_ACCMODE;
    const bool writer = access != O_RDONLY;
    const bool truncating = (file->flags & O_TRUNC) != 0;
    if (!writer) {
        openForReading(request, ctx, *item, inode, file);
        return;
    }
    if (!truncating) {
        // Reading, or writing into what is there: the contents first.
        const auto fetched = await<QString>(request, ctx.timeout,
            [&](Handler<QString> done) { return ctx.engine->materialise(item->identifier, std::move(done)); });
        if (!fetched.ok()) {
            fuse_reply_err(request, errnoFor(ctx, fetched.error()));
            return;
        }
    }
    if (!item->capabilities.testFlag(ItemCapability::Writing) || item->localOnly) {
        fuse_reply_err(request, EACCES);
        return;
    }
    const auto path = ctx.engine->openForWriting(item->identifier);
    if (!path.ok()) {
        fuse_reply_err(request, errnoFor(ctx, path.error()));
        return;
    }
    const int fd = ::open(QFile::encodeName(path.value()).constData(), O_RDWR | O_CLOEXEC | (truncating ? O_TRUNC : 0));
    if (fd < 0) {
        fuse_reply_err(request, errno);
        return;
    }
    file->fh = reinterpret_cast<uint64_t>(keep(ctx, OpenFile { fd, true, inode, {}, 0, {} }));
    fuse_reply_open(request, file);
}

void opRead(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info* file)
{
    auto* open = reinterpret_cast<OpenFile*>(file->fh);
    if (open->arriving) {
        if (const int failure = awaitRange(request, context(request), *open, std::int64_t(offset) + std::int64_t(size))) {
            fuse_reply_err(request, failure);
            return;
        }
    }
    fuse_bufvec buffer = FUSE_BUFVEC_INIT(size);
    buffer.buf[0].flags = fuse_buf_flags(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    buffer.buf[0].fd = open->fd;
    buffer.buf[0].pos = offset;
    Context& ctx = context(request); // the reply frees the request
    fuse_reply_data(request, &buffer, FUSE_BUF_SPLICE_MOVE);
    // The reply has put the older bytes into the file's pages.
    if (readsOlderBytes(ctx, open))
        ctx.notifier.post({ open->inode, {}, true });
}

void opWrite(fuse_req_t request, fuse_ino_t, const char* data, size_t size, off_t offset, fuse_file_info* file)
{
    auto* open = reinterpret_cast<OpenFile*>(file->fh);
    if (!open->writer) {
        fuse_reply_err(request, EBADF);
        return;
    }
    // Past the service's space as last reported: ENOSPC, as a full disk answers.
    if (!context(request).engine->serviceHasRoomFor(std::int64_t(size))) {
        struct stat st = {};
        const std::int64_t growth = ::fstat(open->fd, &st) == 0 ? std::int64_t(offset) + std::int64_t(size) - st.st_size : 0;
        if (growth > 0 && !context(request).engine->serviceHasRoomFor(growth)) {
            fuse_reply_err(request, ENOSPC);
            return;
        }
    }
    const ssize_t written = ::pwrite(open->fd, data, size, offset);
    if (written < 0)
        fuse_reply_err(request, errno);
    else
        fuse_reply_write(request, size_t(written));
}

namespace {

// Hands the written bytes to the engine (release and fsync).
// `durable`: fsync(2) asked for the bytes on disk; a close (flush) does
// not, as on a local file system (the engine reads them from the cache).
int handOver(Context& ctx, const OpenFile& open, bool durable)
{
    if (!open.writer)
        return 0;
    if (durable && ::fsync(open.fd) != 0)
        return errno;
    // The identifier may change under us (a creation answered): then again with the new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto identifier = ctx.inodes.identifier(open.inode);
        if (!identifier)
            return ENOENT;
        const auto closed = ctx.engine->closeWritten(*identifier, false);
        if (closed.ok() && durable) {
            // A new file's row too: after fsync nothing rests on its copy's marks.
            const auto committed = ctx.engine->commitAnswered();
            return committed.ok() ? 0 : errnoFor(ctx, committed.error());
        }
        if (closed.ok())
            return 0;
        if (ctx.inodes.identifier(open.inode) == identifier)
            return errnoFor(ctx, closed.error());
    }
    return EIO;
}

} // namespace

void opFsync(fuse_req_t request, fuse_ino_t, int, fuse_file_info* file)
{
    fuse_reply_err(request, handOver(context(request), *reinterpret_cast<OpenFile*>(file->fh), true));
}

// close(2) waits for the flush, not for the release: the bytes go to the
// engine here, so that a writer that has closed its file finds it handed over.
void opFlush(fuse_req_t request, fuse_ino_t, fuse_file_info* file)
{
    fuse_reply_err(request, handOver(context(request), *reinterpret_cast<OpenFile*>(file->fh), false));
}

void opRelease(fuse_req_t request, fuse_ino_t, fuse_file_info* file)
{
    std::unique_ptr<OpenFile> open(reinterpret_cast<OpenFile*>(file->fh));
    {
        std::lock_guard lock(context(request).handlesMutex);
        context(request).handles.erase(open.get());
        if (context(request).olderReaders.erase(open.get()) != 0)
            context(request).olderReaderCount.store(context(request).olderReaders.size(), std::memory_order_release);
    }
    ::close(open->fd);
    if (open->arriving)
        context(request).arrivals->leave(open->identifier, open->arriving);
    if (const auto identifier = context(request).inodes.identifier(open->inode)) {
        if (open->writer)
            context(request).engine->endWriting(*identifier);
        else
            context(request).engine->endReading(*identifier);
    }
    fuse_reply_err(request, 0);
}

} // namespace tessra::fileprovider::fuse
