#define FUSE_USE_VERSION 35
#include "tessra/fileprovider_fuse/FuseMount.h"

#include "RequestLoop.h"

#include <tessra/fileprovider/Errors.h>
#include <tessra/fileprovider_replica/LocalNames.h>
#include <tessra/foundation/ElasticPool.h>
#include <tessra/logging/Logger.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fuse3/fuse_lowlevel.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tessra::fileprovider {

// Inode numbers for identifiers, for as long as the mount lives; an item
// keeps its number when it gets its service identifier. Inodes are handed
// out in order from the root's and never reused, so an inode's identifier
// is an index; an identifier's inode is found in an open-addressed table of
// (hash, inode) that compares the text only when the hashes match (each
// listing and each item the replica stores asks it).
class InodeTable {
public:
    InodeTable()
    {
        byInode_.resize(FUSE_ROOT_ID); // the root is the first handed out
        slots_.resize(1024);
        insertLocked(ItemIdentifier::rootContainer().text());
    }
    fuse_ino_t inodeFor(const ItemIdentifier& identifier)
    {
        std::lock_guard lock(mutex_);
        return insertLocked(identifier.text());
    }
    // The inodes of a folder's children, in one hold of the lock.
    std::vector<fuse_ino_t> inodesFor(const std::vector<ReplicaItem>& items)
    {
        std::vector<fuse_ino_t> inodes;
        inodes.reserve(items.size());
        std::lock_guard lock(mutex_);
        for (const ReplicaItem& item : items)
            inodes.push_back(insertLocked(item.identifier.text()));
        return inodes;
    }
    // The inode the kernel may know for the identifier (none is made).
    std::optional<fuse_ino_t> find(const ItemIdentifier& identifier) const
    {
        std::lock_guard lock(mutex_);
        const Slot& slot = slots_[slotOf(identifier.text(), qHash(identifier.text()))];
        if (slot.inode == 0)
            return std::nullopt;
        return slot.inode;
    }
    std::optional<ItemIdentifier> identifier(fuse_ino_t inode) const
    {
        std::lock_guard lock(mutex_);
        if (inode >= byInode_.size() || byInode_[inode].isNull())
            return std::nullopt;
        return ItemIdentifier(byInode_[inode]);
    }
    void rename(const ItemIdentifier& from, const ItemIdentifier& to)
    {
        std::lock_guard lock(mutex_);
        const std::size_t at = slotOf(from.text(), qHash(from.text()));
        const fuse_ino_t inode = slots_[at].inode;
        if (inode == 0)
            return;
        eraseLocked(at);
        // The new identifier may have had an inode of its own: it names this one now.
        const std::size_t hash = qHash(to.text());
        if (const std::size_t taken = slotOf(to.text(), hash); slots_[taken].inode != 0)
            eraseLocked(taken);
        growIfFull();
        slots_[slotOf(to.text(), hash)] = Slot { hash, inode };
        ++used_;
        byInode_[inode] = to.text();
    }

private:
    struct Slot {
        std::size_t hash = 0;
        fuse_ino_t inode = 0; // 0: empty
    };

    // The slot holding `text`, or the empty one where it would go.
    std::size_t slotOf(const QString& text, std::size_t hash) const
    {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.inode == 0 || (slot.hash == hash && byInode_[slot.inode] == text))
                return at;
        }
    }
    fuse_ino_t insertLocked(const QString& text)
    {
        const std::size_t hash = qHash(text);
        std::size_t at = slotOf(text, hash);
        if (slots_[at].inode != 0)
            return slots_[at].inode;
        if (growIfFull())
            at = slotOf(text, hash);
        const fuse_ino_t inode = byInode_.size();
        byInode_.push_back(text);
        slots_[at] = Slot { hash, inode };
        ++used_;
        return inode;
    }
    // At most half full, so that a probe stays short.
    bool growIfFull()
    {
        if ((used_ + 1) * 2 <= slots_.size())
            return false;
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.inode == 0)
                continue;
            std::size_t at = slot.hash & mask;
            while (slots_[at].inode != 0)
                at = (at + 1) & mask;
            slots_[at] = slot;
        }
        return true;
    }
    // Linear probing's deletion: the slots after the hole that may not
    // stay past it move back into it.
    void eraseLocked(std::size_t at)
    {
        const std::size_t mask = slots_.size() - 1;
        slots_[at] = Slot {};
        --used_;
        std::size_t hole = at;
        for (std::size_t next = (at + 1) & mask; slots_[next].inode != 0; next = (next + 1) & mask) {
            const std::size_t home = slots_[next].hash & mask;
            const bool staysPast = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
            if (staysPast)
                continue;
            slots_[hole] = slots_[next];
            slots_[next] = Slot {};
            hole = next;
        }
    }

    mutable std::mutex mutex_;
    std::vector<Slot> slots_; // a power of two in size
    std::size_t used_ = 0;
    std::vector<QString> byInode_;
};

// Tells the kernel which of its cached entries and attributes the replica
// has changed, from a thread of its own: a notice must never wait inside a
// request (the kernel may hold the folder's lock for it) nor under the
// engine's lock.
class KernelNotifier {
public:
    struct Notice {
        fuse_ino_t inode = 0;
        std::string name; // empty: the inode's attributes (and cached pages)
        bool contents = false;
    };
    void start(fuse_session* session)
    {
        session_ = session;
        thread_ = std::thread([this] { run(); });
    }
    void post(Notice notice)
    {
        bool first = false;
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || !waiting_.insert({ notice.inode, notice.name, notice.contents }).second)
                return;
            first = pending_.empty();
            pending_.push_back(std::move(notice));
        }
        // Only the first of a burst wakes the thread (it waits for an empty
        // queue to fill); the engine calls this with its lock held.
        if (first)
            wake_.notify_one();
    }
    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            pending_.clear();
            waiting_.clear();
        }
        wake_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            // A burst (a folder being listed) becomes one notice per inode.
            wake_.wait_for(lock, std::chrono::milliseconds(1), [this] { return stopping_; });
            if (stopping_)
                return;
            std::deque<Notice> notices;
            notices.swap(pending_);
            waiting_.clear();
            lock.unlock();
            // The kernel may not know the inode or name any more: nothing to drop then.
            for (const Notice& notice : notices) {
                if (notice.name.empty())
                    fuse_lowlevel_notify_inval_inode(session_, notice.inode, notice.contents ? 0 : -1, 0);
                else
                    fuse_lowlevel_notify_inval_entry(session_, notice.inode, notice.name.data(), notice.name.size());
            }
            lock.lock();
        }
    }
    fuse_session* session_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Notice> pending_;
    std::set<std::tuple<fuse_ino_t, std::string, bool>> waiting_;
    bool stopping_ = false;
    std::thread thread_;
};

// The items the kernel asked about last, by inode, so that its questions
// (attributes, look-ups in a folder) seldom wait for the engine's lock. The
// item observer drops an entry, under the engine's lock, whenever the
// replica changes the item; an item read before a drop is not kept.
class ItemCache {
public:
    std::optional<ReplicaItem> find(fuse_ino_t inode) const
    {
        std::shared_lock lock(mutex_);
        const auto found = items_.find(inode);
        if (found == items_.end())
            return std::nullopt;
        return found->second;
    }
    std::uint64_t generation() const
    {
        std::shared_lock lock(mutex_);
        return generation_;
    }
    // Kept unless something was dropped since `seen` (the generation before it was read).
    void keep(fuse_ino_t inode, const ReplicaItem& item, std::uint64_t seen)
    {
        std::unique_lock lock(mutex_);
        if (seen != generation_)
            return;
        if (items_.size() >= limit)
            items_.clear();
        items_.insert_or_assign(inode, item);
    }
    void drop(fuse_ino_t inode)
    {
        std::unique_lock lock(mutex_);
        items_.erase(inode);
        ++generation_;
    }

private:
    static constexpr std::size_t limit = 4096;
    mutable std::shared_mutex mutex_;
    std::unordered_map<fuse_ino_t, ReplicaItem> items_;
    std::uint64_t generation_ = 0;
};

// The names ever stored in folders made through the mount, which the
// replica knows whole from their start: a name never stored there needs no
// look-up in the replica (a copier looks up each name before it makes it).
// Names are never taken out (an item gone or renamed, a change rolled
// back): a name here is asked of the replica, a name missing here is missing.
class MadeFolders {
public:
    void made(fuse_ino_t folder)
    {
        std::unique_lock lock(mutex_);
        if (folders_.size() < folderLimit)
            folders_.try_emplace(folder);
    }
    void stored(fuse_ino_t folder, const QString& name)
    {
        {
            // Mostly a folder listed from the service: nothing to keep.
            std::shared_lock lock(mutex_);
            if (!folders_.count(folder))
                return;
        }
        std::unique_lock lock(mutex_);
        const auto found = folders_.find(folder);
        if (found == folders_.end())
            return;
        found->second.insert(name.toStdString());
        // A folder this large is asked of the replica like any other.
        if (found->second.size() > namesLimit)
            folders_.erase(found);
    }
    // Whether the name was never stored in a folder made through the mount.
    bool neverStored(fuse_ino_t folder, const char* name) const
    {
        std::shared_lock lock(mutex_);
        const auto found = folders_.find(folder);
        return found != folders_.end() && !found->second.count(name);
    }

private:
    static constexpr std::size_t folderLimit = 4096;
    static constexpr std::size_t namesLimit = 20'000;
    mutable std::shared_mutex mutex_;
    std::unordered_map<fuse_ino_t, std::unordered_set<std::string>> folders_;
};

struct OpenFile {
    int fd = -1;
    bool writer = false;
    fuse_ino_t inode = 0;
};

struct FuseMount::Context {
    std::shared_ptr<SyncEngine> engine;
    // Handles the kernel has not released yet; closed at unmount.
    std::mutex handlesMutex;
    std::set<OpenFile*> handles;
    std::set<void*> listings; // open folders (DirectoryListing), freed at unmount too
    InodeTable inodes;
    ItemCache items;
    MadeFolders madeFolders;
    KernelNotifier notifier;
    std::chrono::milliseconds timeout;
    std::function<void(const ItemIdentifier&, pid_t)> folderOpened;
    std::function<std::optional<int>(const foundation::Error&)> errorNumber;
    // Every item is the mounting user's: asked once, not per entry listed.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    logging::Logger logger { QStringLiteral("com.harrowfield.tessra.fileprovider"), QStringLiteral("FuseMount") };
};

namespace {

using Context = FuseMount::Context;

Context& context(fuse_req_t request)
{
    return *static_cast<Context*>(fuse_req_userdata(request));
}

int standardErrno(const foundation::Error& error)
{
    if (error.domain() == errors::fileProviderDomain) {
        switch (error.code()) {
        case qint64(errors::FileProviderCode::NoSuchItem):
            return ENOENT;
        case qint64(errors::FileProviderCode::NotAuthenticated):
            return EACCES;
        case qint64(errors::FileProviderCode::InsufficientQuota):
            return ENOSPC;
        case qint64(errors::FileProviderCode::DeletionRejected):
            return EACCES;
        default:
            return EIO;
        }
    }
    if (error.domain() == errors::cocoaDomain) {
        if (error.code() == qint64(errors::CocoaCode::UserCancelled))
            return EINTR;
        if (error.code() == qint64(errors::CocoaCode::FileReadNoPermission))
            return EACCES;
        if (error.code() == qint64(errors::CocoaCode::FeatureUnsupported))
            return ENOTSUP;
        return EIO;
    }
    if (error.domain() == SyncEngine::errorDomain) {
        switch (SyncEngine::ErrorCode(error.code())) {
        case SyncEngine::ErrorCode::Disconnected:
            return EROFS;
        case SyncEngine::ErrorCode::NoSuchItem:
            return ENOENT;
        case SyncEngine::ErrorCode::NameTaken:
            return EEXIST;
        case SyncEngine::ErrorCode::NotAFolder:
            return ENOTDIR;
        case SyncEngine::ErrorCode::FolderNotEmpty:
            return ENOTEMPTY;
        case SyncEngine::ErrorCode::InvalidName:
            return EINVAL;
        case SyncEngine::ErrorCode::NoSpace:
            return ENOSPC;
        default:
            return EIO;
        }
    }
    return EIO;
}

// The program may know the service's refusals better (403, quota, ...).
int errnoFor(Context& ctx, const foundation::Error& error)
{
    if (ctx.errorNumber) {
        if (const auto known = ctx.errorNumber(error))
            return *known;
    }
    return standardErrno(error);
}

// Waits for an engine answer; an interrupted request cancels the work.
template <class T> foundation::Result<T> await(fuse_req_t request, std::chrono::milliseconds timeout,
    const std::function<ProgressPtr(Handler<T>)>& start)
{
    struct State {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<foundation::Result<T>> result;
        ProgressPtr progress;
    };
    auto state = std::make_shared<State>();
    ProgressPtr progress = start([state](foundation::Result<T> result) {
        std::lock_guard lock(state->mutex);
        state->result.emplace(std::move(result));
        state->answered.notify_all();
    });
    if (progress && request) {
        {
            std::lock_guard lock(state->mutex);
            state->progress = progress;
        }
        fuse_req_interrupt_func(request, [](fuse_req_t, void* data) {
            auto* waiting = static_cast<State*>(data);
            std::lock_guard lock(waiting->mutex);
            if (waiting->progress)
                waiting->progress->cancel();
        }, state.get());
    }
    // While it waits for the engine, the request leaves the engine's work its turn.
    const SyncEngine* engine = request ? context(request).engine.get() : nullptr;
    if (engine)
        engine->endServing();
    std::unique_lock lock(state->mutex);
    const bool done = state->answered.wait_for(lock, timeout, [&] { return state->result.has_value(); });
    if (engine)
        engine->beginServing();
    state->progress.reset();
    lock.unlock();
    if (request)
        fuse_req_interrupt_func(request, nullptr, nullptr);
    if (!done)
        return errors::fileProviderError(errors::FileProviderCode::ServerUnreachable);
    return *state->result;
}

foundation::Result<void> ensureListed(fuse_req_t request, Context& ctx, const ItemIdentifier& folder)
{
    // Most look-ups are in folders listed before: no trip through the engine's queue.
    if (ctx.engine->isListed(folder))
        return {};
    return await<void>(request, ctx.timeout, [&](Handler<void> done) {
        ctx.engine->listFolder(folder, std::move(done));
        return ProgressPtr {};
    });
}

// Longer than Linux's 255 bytes: ENAMETOOLONG, as a local file system answers.
bool nameTooLong(fuse_req_t request, const char* name)
{
    if (std::strlen(name) <= 255)
        return false;
    fuse_reply_err(request, ENAMETOOLONG);
    return true;
}

bool isTrashName(fuse_ino_t parent, const char* name)
{
    if (parent != FUSE_ROOT_ID)
        return false;
    const std::string text(name);
    return text == ".Trash" || text == ".Trash-" + std::to_string(::getuid());
}

struct stat attributesOf(Context& ctx, const ReplicaItem& item, fuse_ino_t inode)
{
    struct stat st = {};
    st.st_ino = inode;
    st.st_uid = ctx.uid;
    st.st_gid = ctx.gid;
    const bool writable = item.capabilities.testFlag(ItemCapability::Writing) && !item.localOnly;
    // Bits a program set are shown as set, less the write bits the service refuses.
    const auto mode = [&](mode_t standard, bool canWrite) {
        const mode_t bits = item.localMode ? mode_t(*item.localMode) & 0777 : standard;
        return canWrite ? bits : bits & ~mode_t(0222);
    };
    switch (item.kind) {
    case ReplicaKind::Folder:
        st.st_mode = S_IFDIR | mode(0700, writable || item.identifier == ItemIdentifier::rootContainer());
        st.st_nlink = 2;
        break;
    case ReplicaKind::Symlink:
        st.st_mode = S_IFLNK | 0777;
        st.st_nlink = 1;
        st.st_size = item.symlinkTarget.toUtf8().size();
        break;
    case ReplicaKind::File:
        // Never executable unless a program made it so: a document must not
        // run on a double click.
        st.st_mode = S_IFREG | mode(0600, writable);
        st.st_nlink = 1;
        // Local bytes are measured where they are (no request); the rest as the service said.
        st.st_size = item.dirty || item.materialised ? QFileInfo(ctx.engine->contentPath(item)).size() : item.size;
        break;
    }
    st.st_blksize = 4096;
    st.st_blocks = (st.st_size + 511) / 512;
    const std::int64_t ns = item.localModified.value_or(item.modified * 1'000'000);
    const std::int64_t seconds = ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0);
    st.st_mtim.tv_sec = time_t(seconds);
    st.st_mtim.tv_nsec = long(ns - seconds * 1'000'000'000);
    st.st_ctim = st.st_mtim;
    st.st_atim = st.st_mtim;
    return st;
}

struct stat attributesOf(Context& ctx, const ReplicaItem& item)
{
    return attributesOf(ctx, item, ctx.inodes.inodeFor(item.identifier));
}

// The kernel keeps entries and attributes until the replica changes them
// (the notifier then drops them), as it would for a local file system.
constexpr double attributeTimeout = 365.0 * 24 * 3600;
// At most this many requests answered at once; one answered for longer than
// `handOverAfter` leaves the reading of the next ones to another thread.
constexpr int maxRequestThreads = 16;
constexpr std::chrono::microseconds handOverAfter(500);

fuse_entry_param entryOf(Context& ctx, const ReplicaItem& item, fuse_ino_t inode)
{
    fuse_entry_param entry = {};
    entry.attr = attributesOf(ctx, item, inode);
    entry.ino = entry.attr.st_ino;
    entry.attr_timeout = attributeTimeout;
    entry.entry_timeout = attributeTimeout;
    return entry;
}

fuse_entry_param entryOf(Context& ctx, const ReplicaItem& item)
{
    return entryOf(ctx, item, ctx.inodes.inodeFor(item.identifier));
}

void replyEntry(fuse_req_t request, Context& ctx, const ReplicaItem& item)
{
    const fuse_entry_param entry = entryOf(ctx, item);
    fuse_reply_entry(request, &entry);
}

bool showsDifferently(const ReplicaItem& before, const ReplicaItem& after)
{
    return before.kind != after.kind || before.size != after.size || before.modified != after.modified
        || before.capabilities.toInt() != after.capabilities.toInt() || before.localOnly != after.localOnly
        || before.dirty != after.dirty || before.materialised != after.materialised
        || before.symlinkTarget != after.symlinkTarget || before.attributes != after.attributes
        || before.version.contentVersion != after.version.contentVersion || before.localMode != after.localMode
        || before.localModified != after.localModified;
}

// Set while a request makes an item the kernel asked for: the kernel adds
// that entry to its caches itself.
thread_local bool kernelMakesIt = false;

// What the kernel (and the mount) may cache of an item the replica has just changed.
void forgetInKernel(Context& ctx, const std::optional<ReplicaItem>& before, const std::optional<ReplicaItem>& after)
{
    // A folder whose names change loses the listing the kernel keeps of it.
    const auto listingChanged = [&ctx](const ItemIdentifier& folder) {
        if (const auto inode = ctx.inodes.find(folder))
            ctx.notifier.post({ *inode, {}, true });
    };
    if (!before) {
        // New: the kernel caches no missing names, only the folder's listing,
        // which it drops itself when it made the entry.
        if (after && !after->deleting) {
            if (const auto folder = ctx.inodes.find(after->parent)) {
                ctx.madeFolders.stored(*folder, after->localName);
                if (!kernelMakesIt)
                    ctx.notifier.post({ *folder, {}, true });
            }
        }
        return;
    }
    if (after && !after->deleting && (before->deleting || before->parent != after->parent || before->localName != after->localName)) {
        if (const auto folder = ctx.inodes.find(after->parent))
            ctx.madeFolders.stored(*folder, after->localName);
    }
    if (const auto inode = ctx.inodes.find(before->identifier))
        ctx.items.drop(*inode);
    if (after && after->identifier != before->identifier) {
        if (const auto inode = ctx.inodes.find(after->identifier))
            ctx.items.drop(*inode);
    }
    const bool gone = !after || after->deleting || after->parent != before->parent || after->localName != before->localName;
    if (gone) {
        if (const auto parent = ctx.inodes.find(before->parent))
            ctx.notifier.post({ *parent, before->localName.toStdString(), false });
        listingChanged(before->parent);
        if (after && !after->deleting && after->parent != before->parent)
            listingChanged(after->parent);
    } else if (before->deleting) {
        listingChanged(after->parent); // a refused deletion: it is back
    }
    if (!after || showsDifferently(*before, *after)) {
        if (const auto inode = ctx.inodes.find(before->identifier)) {
            const bool contents = !after || after->version.contentVersion != before->version.contentVersion
                || after->dirty != before->dirty || after->materialised != before->materialised;
            ctx.notifier.post({ *inode, {}, contents });
        }
    }
}

std::optional<ReplicaItem> itemOf(Context& ctx, fuse_ino_t inode)
{
    // A cached item that an answer has since given its service identifier
    // is read again: the engine's calls take the identifier it has now.
    if (auto cached = ctx.items.find(inode); cached && ctx.inodes.identifier(inode) == cached->identifier)
        return cached;
    const std::uint64_t seen = ctx.items.generation();
    // An answer may give the item its service identifier between the two
    // look-ups; the table then already has the new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto identifier = ctx.inodes.identifier(inode);
        if (!identifier)
            return std::nullopt;
        if (auto item = ctx.engine->item(*identifier)) {
            ctx.items.keep(inode, *item, seen);
            return item;
        }
        if (ctx.inodes.identifier(inode) == identifier)
            break;
    }
    return std::nullopt;
}

// Lists the folder first when the replica does not have its children yet;
// mostly the mount's cache knows it has them.
foundation::Result<void> ensureListed(fuse_req_t request, Context& ctx, fuse_ino_t inode, const ItemIdentifier& folder)
{
    if (const auto cached = ctx.items.find(inode); cached && cached->isFolder() && cached->listed)
        return {};
    return ensureListed(request, ctx, folder);
}

OpenFile* keep(Context& ctx, OpenFile open)
{
    auto* handle = new OpenFile(open);
    std::lock_guard lock(ctx.handlesMutex);
    ctx.handles.insert(handle);
    return handle;
}

// One open folder. Its entries are read when the kernel first asks for them
// (and again at a rewind), never at open: the kernel caches what it reads,
// and a change after this reading invalidates it.
// The children are kept as read and made into entries only as the kernel
// asks for them (attributes only for readdirplus); they are let go with the
// listing, after the program has closed the folder.
struct DirectoryListing {
    fuse_ino_t inode = 0;
    bool read = false;
    fuse_entry_param self = {}; // "." and ".."
    std::vector<ReplicaItem> children;
    std::vector<fuse_ino_t> inodes;
    std::size_t size() const { return children.size() + 2; }
};

// ---- Operations

void opLookup(fuse_req_t request, fuse_ino_t parent, const char* name)
{
    Context& ctx = context(request);
    if (nameTooLong(request, name))
        return;
    const auto folder = ctx.inodes.identifier(parent);
    if (!folder || isTrashName(parent, name) || ctx.madeFolders.neverStored(parent, name)) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    if (const auto listed = ensureListed(request, ctx, parent, *folder); !listed.ok()) {
        fuse_reply_err(request, errnoFor(ctx, listed.error()));
        return;
    }
    const auto child = ctx.engine->childNamed(*folder, QString::fromUtf8(name));
    if (!child) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    replyEntry(request, ctx, *child);
}

void opGetattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*)
{
    Context& ctx = context(request);
    const auto item = itemOf(ctx, inode);
    if (!item) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    const struct stat st = attributesOf(ctx, *item);
    fuse_reply_attr(request, &st, attributeTimeout);
}

void opSetattr(fuse_req_t request, fuse_ino_t inode, struct stat* attributes, int toSet, fuse_file_info* file)
{
    Context& ctx = context(request);
    auto item = itemOf(ctx, inode);
    if (!item) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    // The owner is this user's; a change to it is refused, a no-op (rsync -a as root) is not.
    if (((toSet & FUSE_SET_ATTR_UID) && attributes->st_uid != ::getuid())
        || ((toSet & FUSE_SET_ATTR_GID) && attributes->st_gid != ::getgid())) {
        fuse_reply_err(request, EPERM);
        return;
    }
    if (toSet & FUSE_SET_ATTR_MODE) {
        if (const auto moded = ctx.engine->setMode(item->identifier, int(attributes->st_mode & 0777)); !moded.ok()) {
            fuse_reply_err(request, errnoFor(ctx, moded.error()));
            return;
        }
    }
    if (toSet & FUSE_SET_ATTR_SIZE) {
        if (item->kind != ReplicaKind::File) {
            fuse_reply_err(request, EISDIR);
            return;
        }
        if (file && file->fh) {
            auto* open = reinterpret_cast<OpenFile*>(file->fh);
            if (!open->writer || ::ftruncate(open->fd, attributes->st_size) != 0) {
                fuse_reply_err(request, open->writer ? errno : EBADF);
                return;
            }
        } else {
            if (attributes->st_size != 0 && !item->dirty && !item->materialised) {
                const auto fetched = await<QString>(request, ctx.timeout,
                    [&](Handler<QString> done) { return ctx.engine->materialise(item->identifier, std::move(done)); });
                if (!fetched.ok()) {
                    fuse_reply_err(request, errnoFor(ctx, fetched.error()));
                    return;
                }
            }
            const auto path = ctx.engine->openForWriting(item->identifier);
            if (!path.ok()) {
                fuse_reply_err(request, errnoFor(ctx, path.error()));
                return;
            }
            if (::truncate(QFile::encodeName(path.value()).constData(), attributes->st_size) != 0) {
                fuse_reply_err(request, errno);
                return;
            }
            if (const auto closed = ctx.engine->closeWritten(item->identifier); !closed.ok()) {
                fuse_reply_err(request, errnoFor(ctx, closed.error()));
                return;
            }
        }
    }
    if (toSet & (FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_MTIME_NOW)) {
        timespec when = attributes->st_mtim;
        if (toSet & FUSE_SET_ATTR_MTIME_NOW)
            ::clock_gettime(CLOCK_REALTIME, &when);
        const std::int64_t ns = std::int64_t(when.tv_sec) * 1'000'000'000 + when.tv_nsec;
        if (const auto dated = ctx.engine->setModificationTime(item->identifier, ns); !dated.ok()) {
            fuse_reply_err(request, errnoFor(ctx, dated.error()));
            return;
        }
    }
    item = itemOf(ctx, inode);
    if (!item) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    const struct stat st = attributesOf(ctx, *item);
    fuse_reply_attr(request, &st, attributeTimeout);
}

void opReadlink(fuse_req_t request, fuse_ino_t inode)
{
    Context& ctx = context(request);
    const auto item = itemOf(ctx, inode);
    if (!item || item->kind != ReplicaKind::Symlink) {
        fuse_reply_err(request, item ? EINVAL : ENOENT);
        return;
    }
    fuse_reply_readlink(request, item->symlinkTarget.toUtf8().constData());
}

void makeItem(fuse_req_t request, fuse_ino_t parent, const char* name, ReplicaKind kind, const QString& target,
    fuse_file_info* file)
{
    Context& ctx = context(request);
    if (nameTooLong(request, name))
        return;
    const auto folder = ctx.inodes.identifier(parent);
    if (!folder) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    if (isTrashName(parent, name)) {
        // No trash here: file managers then offer deletion, which moves items to the service's trash.
        fuse_reply_err(request, EPERM);
        return;
    }
    if (const auto listed = ensureListed(request, ctx, parent, *folder); !listed.ok()) {
        fuse_reply_err(request, errnoFor(ctx, listed.error()));
        return;
    }
    if (const auto parentItem = itemOf(ctx, parent);
        parentItem && !parentItem->capabilities.testFlag(ItemCapability::Writing) && *folder != ItemIdentifier::rootContainer()) {
        fuse_reply_err(request, EACCES);
        return;
    }
    // The new item is kept as made, unless the replica changes it meanwhile.
    const std::uint64_t seen = ctx.items.generation();
    struct Making {
        Making() { kernelMakesIt = true; }
        ~Making() { kernelMakesIt = false; }
    };
    if (!file) {
        const auto created = [&] {
            const Making making;
            return ctx.engine->createItem(*folder, QString::fromUtf8(name), kind, target);
        }();
        const auto item = created.ok() ? ctx.engine->item(created.value()) : std::nullopt;
        if (!item) {
            fuse_reply_err(request, created.ok() ? EIO : errnoFor(ctx, created.error()));
            return;
        }
        const fuse_ino_t inode = ctx.inodes.inodeFor(item->identifier);
        ctx.items.keep(inode, *item, seen);
        // Nothing can be in it before the kernel hears of it.
        if (item->isFolder())
            ctx.madeFolders.made(inode);
        replyEntry(request, ctx, *item);
        return;
    }
    // Made and opened in one go: a copier's every file comes this way.
    auto created = [&] {
        const Making making;
        return ctx.engine->createFileForWriting(*folder, QString::fromUtf8(name));
    }();
    if (!created.ok()) {
        fuse_reply_err(request, errnoFor(ctx, created.error()));
        return;
    }
    const ReplicaItem& item = created.value().item;
    const fuse_ino_t inode = ctx.inodes.inodeFor(item.identifier);
    ctx.items.keep(inode, item, seen);
    file->fh = reinterpret_cast<uint64_t>(keep(ctx, OpenFile { created.value().fd, true, inode }));
    fuse_entry_param entry = entryOf(ctx, item);
    fuse_reply_create(request, &entry, file);
}

void opMkdir(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t)
{
    makeItem(request, parent, name, ReplicaKind::Folder, {}, nullptr);
}

void opCreate(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t, fuse_file_info* file)
{
    makeItem(request, parent, name, ReplicaKind::File, {}, file);
}

void opSymlink(fuse_req_t request, const char* target, fuse_ino_t parent, const char* name)
{
    makeItem(request, parent, name, ReplicaKind::Symlink, QString::fromUtf8(target), nullptr);
}

void removeNamed(fuse_req_t request, fuse_ino_t parent, const char* name, bool folder)
{
    Context& ctx = context(request);
    if (nameTooLong(request, name))
        return;
    const auto parentIdentifier = ctx.inodes.identifier(parent);
    if (!parentIdentifier) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    if (const auto listed = ensureListed(request, ctx, *parentIdentifier); !listed.ok()) {
        fuse_reply_err(request, errnoFor(ctx, listed.error()));
        return;
    }
    const auto item = ctx.engine->childNamed(*parentIdentifier, QString::fromUtf8(name));
    if (!item) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    if (folder != item->isFolder()) {
        fuse_reply_err(request, folder ? ENOTDIR : EISDIR);
        return;
    }
    if (folder) {
        if (const auto listed = ensureListed(request, ctx, item->identifier); !listed.ok()) {
            fuse_reply_err(request, errnoFor(ctx, listed.error()));
            return;
        }
        if (!ctx.engine->children(item->identifier).empty()) {
            fuse_reply_err(request, ENOTEMPTY);
            return;
        }
    }
    if (!item->capabilities.testFlag(ItemCapability::Deleting) && !item->capabilities.testFlag(ItemCapability::Trashing)
        && !item->localOnly) {
        fuse_reply_err(request, EACCES);
        return;
    }
    const auto removed = ctx.engine->removeItem(item->identifier);
    fuse_reply_err(request, removed.ok() ? 0 : errnoFor(ctx, removed.error()));
}

// The service has no hard links: EPERM, as file systems without them answer
// (vfat). cp -a and rsync -H report the link and go on with the rest.
void opLink(fuse_req_t request, fuse_ino_t, fuse_ino_t, const char* name)
{
    if (nameTooLong(request, name))
        return;
    fuse_reply_err(request, EPERM);
}

void opUnlink(fuse_req_t request, fuse_ino_t parent, const char* name)
{
    removeNamed(request, parent, name, false);
}

void opRmdir(fuse_req_t request, fuse_ino_t parent, const char* name)
{
    removeNamed(request, parent, name, true);
}

void opRename(fuse_req_t request, fuse_ino_t parent, const char* name, fuse_ino_t newParent, const char* newName,
    unsigned int flags)
{
    Context& ctx = context(request);
    if (flags & RENAME_EXCHANGE) {
        fuse_reply_err(request, EINVAL);
        return;
    }
    if (nameTooLong(request, name) || nameTooLong(request, newName))
        return;
    const auto from = ctx.inodes.identifier(parent);
    const auto to = ctx.inodes.identifier(newParent);
    if (!from || !to) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    if (isTrashName(newParent, newName)) {
        fuse_reply_err(request, EPERM);
        return;
    }
    for (const auto& folder : { *from, *to }) {
        if (const auto listed = ensureListed(request, ctx, folder); !listed.ok()) {
            fuse_reply_err(request, errnoFor(ctx, listed.error()));
            return;
        }
    }
    const auto item = ctx.engine->childNamed(*from, QString::fromUtf8(name));
    if (!item) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    if (const auto existing = ctx.engine->childNamed(*to, QString::fromUtf8(newName));
        existing && existing->identifier != item->identifier) {
        if (flags & RENAME_NOREPLACE) {
            fuse_reply_err(request, EEXIST);
            return;
        }
        if (existing->isFolder() != item->isFolder()) {
            fuse_reply_err(request, existing->isFolder() ? EISDIR : ENOTDIR);
            return;
        }
        if (existing->isFolder() && !ctx.engine->children(existing->identifier).empty()) {
            fuse_reply_err(request, ENOTEMPTY);
            return;
        }
        // New bytes saved over a file (an editor's temporary, a copier's
        // part file): one new version of that file, not a deletion and a
        // creation.
        if (item->kind == ReplicaKind::File && existing->kind == ReplicaKind::File && item->dirty) {
            const auto replaced = ctx.engine->replaceItem(item->identifier, existing->identifier);
            fuse_reply_err(request, replaced.ok() ? 0 : errnoFor(ctx, replaced.error()));
            return;
        }
        // Replacing: the old item goes first, as rename(2) does at once.
        if (const auto removed = ctx.engine->removeItem(existing->identifier); !removed.ok()) {
            fuse_reply_err(request, errnoFor(ctx, removed.error()));
            return;
        }
    }
    const auto moved = ctx.engine->moveItem(item->identifier, *to, QString::fromUtf8(newName));
    fuse_reply_err(request, moved.ok() ? 0 : errnoFor(ctx, moved.error()));
}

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
    if (!writer || !truncating) {
        // Reading, or writing into what is there: the contents first.
        const auto fetched = await<QString>(request, ctx.timeout,
            [&](Handler<QString> done) { return ctx.engine->materialise(item->identifier, std::move(done)); });
        if (!fetched.ok()) {
            fuse_reply_err(request, errnoFor(ctx, fetched.error()));
            return;
        }
        if (!writer) {
            const int fd = ::open(QFile::encodeName(fetched.value()).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                fuse_reply_err(request, errno);
                return;
            }
            ctx.engine->beginReading(item->identifier);
            file->fh = reinterpret_cast<uint64_t>(keep(ctx, OpenFile { fd, false, inode }));
            fuse_reply_open(request, file);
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
    file->fh = reinterpret_cast<uint64_t>(keep(ctx, OpenFile { fd, true, inode }));
    fuse_reply_open(request, file);
}

void opRead(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info* file)
{
    auto* open = reinterpret_cast<OpenFile*>(file->fh);
    fuse_bufvec buffer = FUSE_BUFVEC_INIT(size);
    buffer.buf[0].flags = fuse_buf_flags(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    buffer.buf[0].fd = open->fd;
    buffer.buf[0].pos = offset;
    fuse_reply_data(request, &buffer, FUSE_BUF_SPLICE_MOVE);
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
        if (closed.ok())
            return 0;
        if (ctx.inodes.identifier(open.inode) == identifier)
            return errnoFor(ctx, closed.error());
    }
    return EIO;
}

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
    }
    ::close(open->fd);
    if (const auto identifier = context(request).inodes.identifier(open->inode)) {
        if (open->writer)
            context(request).engine->endWriting(*identifier);
        else
            context(request).engine->endReading(*identifier);
    }
    fuse_reply_err(request, 0);
}

void opOpendir(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file)
{
    Context& ctx = context(request);
    const auto item = itemOf(ctx, inode);
    if (!item) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    if (!item->isFolder()) {
        fuse_reply_err(request, ENOTDIR);
        return;
    }
    if (const auto listed = ensureListed(request, ctx, item->identifier); !listed.ok()) {
        fuse_reply_err(request, errnoFor(ctx, listed.error()));
        return;
    }
    auto* listing = new DirectoryListing();
    listing->inode = inode;
    {
        std::lock_guard lock(ctx.handlesMutex);
        ctx.listings.insert(listing);
    }
    file->fh = reinterpret_cast<uint64_t>(listing);
    // The kernel keeps the entries it read until the notifier says the folder changed.
    file->cache_readdir = 1;
    file->keep_cache = 1;
    // Told before the answer: the opener waits for it, so a short-lived one
    // is still there to be asked who it is.
    if (ctx.folderOpened)
        ctx.folderOpened(item->identifier, fuse_req_ctx(request)->pid);
    fuse_reply_open(request, file);
}

bool readListing(Context& ctx, DirectoryListing& listing)
{
    const auto item = itemOf(ctx, listing.inode);
    if (!item)
        return false;
    listing.self = entryOf(ctx, *item);
    listing.children = ctx.engine->children(item->identifier);
    listing.inodes = ctx.inodes.inodesFor(listing.children);
    listing.read = true;
    return true;
}

mode_t typeBits(ReplicaKind kind)
{
    switch (kind) {
    case ReplicaKind::Folder:
        return S_IFDIR;
    case ReplicaKind::Symlink:
        return S_IFLNK;
    case ReplicaKind::File:
        break;
    }
    return S_IFREG;
}

// Names, with their attributes for readdirplus: a walk then needs no look-up per entry.
void replyListing(fuse_req_t request, size_t size, off_t offset, fuse_file_info* file, bool plus)
{
    Context& ctx = context(request);
    auto* listing = reinterpret_cast<DirectoryListing*>(file->fh);
    if ((offset == 0 || !listing->read) && !readListing(ctx, *listing)) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    std::vector<char> buffer(size);
    size_t used = 0;
    QByteArray name;
    for (size_t n = size_t(offset); n < listing->size(); ++n) {
        fuse_entry_param entry;
        if (n < 2) {
            name = n == 0 ? QByteArrayLiteral(".") : QByteArrayLiteral("..");
            entry = listing->self;
        } else {
            const ReplicaItem& child = listing->children[n - 2];
            name = child.localName.toUtf8();
            if (plus) {
                entry = entryOf(ctx, child, listing->inodes[n - 2]);
            } else {
                // A plain entry carries only the inode and the type.
                entry = {};
                entry.attr.st_ino = listing->inodes[n - 2];
                entry.attr.st_mode = typeBits(child.kind);
            }
        }
        const size_t room = size - used;
        const size_t length = plus
            ? fuse_add_direntry_plus(request, buffer.data() + used, room, name.constData(), &entry, off_t(n + 1))
            : fuse_add_direntry(request, buffer.data() + used, room, name.constData(), &entry.attr, off_t(n + 1));
        if (length > room)
            break;
        used += length;
    }
    fuse_reply_buf(request, buffer.data(), used);
}

void opReaddir(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info* file)
{
    replyListing(request, size, offset, file, false);
}

void opReaddirplus(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info* file)
{
    replyListing(request, size, offset, file, true);
}

void opReleasedir(fuse_req_t request, fuse_ino_t, fuse_file_info* file)
{
    std::shared_ptr<DirectoryListing> listing(reinterpret_cast<DirectoryListing*>(file->fh));
    {
        std::lock_guard lock(context(request).handlesMutex);
        context(request).listings.erase(listing.get());
    }
    fuse_reply_err(request, 0);
    // A large folder's copy takes about a millisecond to free: not on the
    // thread that reads the next request (a walk's next opendir).
    foundation::globalQueue(foundation::QualityOfService::Background).post([listing = std::move(listing)] {});
}

void opGetxattr(fuse_req_t request, fuse_ino_t inode, const char* name, size_t size)
{
    Context& ctx = context(request);
    // Only "user." names are kept: the kernel's question before every
    // first write (security.capability) needs no item.
    if (std::strncmp(name, "user.", 5) != 0) {
        fuse_reply_err(request, ctx.inodes.identifier(inode) ? ENODATA : ENOENT);
        return;
    }
    const auto item = itemOf(ctx, inode);
    if (!item) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    const auto found = item->attributes.find(QString::fromUtf8(name));
    if (found == item->attributes.end()) {
        fuse_reply_err(request, ENODATA);
        return;
    }
    if (size == 0)
        fuse_reply_xattr(request, size_t(found.value().size()));
    else if (size < size_t(found.value().size()))
        fuse_reply_err(request, ERANGE);
    else
        fuse_reply_buf(request, found.value().constData(), size_t(found.value().size()));
}

void opListxattr(fuse_req_t request, fuse_ino_t inode, size_t size)
{
    Context& ctx = context(request);
    const auto item = itemOf(ctx, inode);
    if (!item) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    QByteArray names;
    for (auto it = item->attributes.begin(); it != item->attributes.end(); ++it)
        names += it.key().toUtf8() + '\0';
    if (size == 0)
        fuse_reply_xattr(request, size_t(names.size()));
    else if (size < size_t(names.size()))
        fuse_reply_err(request, ERANGE);
    else
        fuse_reply_buf(request, names.constData(), size_t(names.size()));
}

void opSetxattr(fuse_req_t request, fuse_ino_t, const char*, const char*, size_t, int)
{
    fuse_reply_err(request, ENOTSUP);
}

// The service's space where it sets a limit, else the replica's disk (what
// the local copies can take).
void opStatfs(fuse_req_t request, fuse_ino_t)
{
    Context& ctx = context(request);
    struct statvfs st = {};
    if (::statvfs(QFile::encodeName(ctx.engine->folder()).constData(), &st) != 0) {
        fuse_reply_err(request, errno);
        return;
    }
    if (const auto space = ctx.engine->storageSpace(std::chrono::seconds(3)); space && space->limit > 0) {
        constexpr std::int64_t block = 4096;
        st.f_bsize = st.f_frsize = block;
        st.f_blocks = fsblkcnt_t((space->limit + block - 1) / block);
        st.f_bfree = st.f_bavail = fsblkcnt_t(std::max<std::int64_t>(0, space->limit - space->used) / block);
    }
    st.f_namemax = 255;
    fuse_reply_statfs(request, &st);
}

// A request is served from its start to its answer: the engine's uploads
// wait for a pause between a program's requests.
template <auto operation, class... Arguments> void served(fuse_req_t request, Arguments... arguments)
{
    const SyncEngine& engine = *context(request).engine;
    engine.beginServing();
    operation(request, arguments...);
    engine.endServing();
}

fuse_lowlevel_ops operations()
{
    fuse_lowlevel_ops ops = {};
    ops.lookup = served<opLookup>;
    ops.getattr = served<opGetattr>;
    ops.setattr = served<opSetattr>;
    ops.readlink = served<opReadlink>;
    ops.mkdir = served<opMkdir>;
    ops.unlink = served<opUnlink>;
    ops.link = served<opLink>;
    ops.rmdir = served<opRmdir>;
    ops.symlink = served<opSymlink>;
    ops.rename = served<opRename>;
    ops.open = served<opOpen>;
    ops.read = served<opRead>;
    ops.write = served<opWrite>;
    ops.fsync = served<opFsync>;
    ops.flush = served<opFlush>;
    ops.release = served<opRelease>;
    ops.opendir = served<opOpendir>;
    ops.readdir = served<opReaddir>;
    ops.readdirplus = served<opReaddirplus>;
    ops.releasedir = served<opReleasedir>;
    ops.statfs = served<opStatfs>;
    ops.setxattr = served<opSetxattr>;
    ops.getxattr = served<opGetxattr>;
    ops.listxattr = served<opListxattr>;
    ops.create = served<opCreate>;
    return ops;
}

foundation::Error mountError(FuseMount::ErrorCode code, const QString& text)
{
    return foundation::Error::withDescription(FuseMount::errorDomain, qint64(code), text);
}

} // namespace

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
        for (qsizetype at = point.indexOf('\\'); at >= 0 && at + 3 < point.size(); at = point.indexOf('\\', at + 1))
            point.replace(at, 4, QByteArray(1, char(point.mid(at + 1, 3).toInt(nullptr, 8))));
        if (QString::fromUtf8(point) == cleaned)
            return true;
    }
    return false;
}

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
    if (!cleanStaleMount(point, options.fusermount))
        return mountError(ErrorCode::CannotMount, QStringLiteral("An earlier mount at %1 cannot be removed").arg(point));
    const QDir folder(point);
    if (folder.exists()) {
        if (!folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty())
            return mountError(ErrorCode::NotEmpty, QStringLiteral("%1 exists and is not empty; nothing is mounted over it").arg(point));
    } else if (!QDir().mkpath(point) || ::chmod(QFile::encodeName(point).constData(), 0700) != 0) {
        return mountError(ErrorCode::CannotMount, QStringLiteral("%1 cannot be made").arg(point));
    }

    std::unique_ptr<FuseMount> made(new FuseMount(std::move(options)));
    auto* self = made.get();
    self->options_.engine->setIdentifierObserver([context = self->context_.get()](const ItemIdentifier& from, const ItemIdentifier& to) {
        context->inodes.rename(from, to);
        if (const auto inode = context->inodes.find(to))
            context->items.drop(*inode);
    });
    // Fixed options only: a name put in them (the domain's identifier) could
    // add options of its own ("x,allow_other,suid").
    const char* argv[] = { "TessraFileProvider", "-o", "default_permissions,nosuid,nodev,subtype=tessra,fsname=tessra" };
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    const fuse_lowlevel_ops ops = operations();
    self->session_ = fuse_session_new(&args, &ops, sizeof ops, self->context_.get());
    fuse_opt_free_args(&args);
    if (!self->session_)
        return mountError(ErrorCode::CannotMount, QStringLiteral("The FUSE session cannot be made"));
    if (fuse_session_mount(self->session_, QFile::encodeName(point).constData()) != 0) {
        fuse_session_destroy(self->session_);
        self->session_ = nullptr;
        return mountError(ErrorCode::CannotMount, QStringLiteral("%1 cannot be mounted").arg(point));
    }
    self->mounted_ = true;
    self->context_->notifier.start(self->session_);
    self->options_.engine->setItemObserver(
        [context = self->context_.get()](const std::optional<ReplicaItem>& before, const std::optional<ReplicaItem>& after) {
            forgetInKernel(*context, before, after);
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
    options_.engine->setItemObserver({});
    context_->notifier.stop();
    fuse_session_exit(session_);
    fuse_session_unmount(session_);
    if (loop_)
        loop_->stop();
    fuse_session_destroy(session_);
    session_ = nullptr;
    // What the kernel never released: written bytes go to the engine first.
    std::set<OpenFile*> handles;
    std::set<void*> listings;
    {
        std::lock_guard lock(context_->handlesMutex);
        handles.swap(context_->handles);
        listings.swap(context_->listings);
    }
    for (void* listing : listings)
        delete static_cast<DirectoryListing*>(listing);
    for (OpenFile* handle : handles) {
        if (handle->writer) {
            ::fsync(handle->fd);
            if (const auto identifier = context_->inodes.identifier(handle->inode))
                options_.engine->closeWritten(*identifier);
        }
        ::close(handle->fd);
        delete handle;
    }
    options_.engine->setIdentifierObserver({});
    TESSRA_LOG_INFO(context_->logger, "unmount", QStringLiteral("unmounted %1").arg(options_.mountPoint));
}

FuseMount::~FuseMount()
{
    unmount();
}

} // namespace tessra::fileprovider
