// The content cache: clean copies fetched and evicted, dirty folders made ready and cleaned.
#include "tessra/fileprovider_replica/SyncEngine.h"

#include "EngineSupport.h"

#include "tessra/fileprovider_replica/LocalNames.h"

#include <tessra/fileprovider/Errors.h>
#include <tessra/fileprovider/Item.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <numeric>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::fileprovider {

using namespace enginesupport;

QString SyncEngine::filesFolder() const
{
    return options_.folder + QStringLiteral("/files");
}

QString SyncEngine::cleanPath(const ReplicaItem& item) const
{
    return filesFolder() + u'/' + item.contentFile;
}

QString SyncEngine::dirtyFolder(const ReplicaItem& item) const
{
    return options_.folder + QStringLiteral("/dirty/") + item.contentFile;
}

QString SyncEngine::dirtyPath(const ReplicaItem& item) const
{
    // The one file in the item's dirty folder keeps the name it had then, so
    // that a set-aside replica still shows what each file was.
    // Mostly that is still its name: no listing of the folder then.
    const QString named = dirtyFolder(item) + u'/' + item.localName;
    if (::access(QFile::encodeName(named).constData(), F_OK) == 0)
        return named;
    const QStringList entries = QDir(dirtyFolder(item)).entryList(QDir::Files | QDir::Hidden | QDir::System);
    return entries.isEmpty() ? named : dirtyFolder(item) + u'/' + entries.first();
}

QString SyncEngine::contentPath(const ReplicaItem& item) const
{
    return item.dirty ? dirtyPath(item) : cleanPath(item);
}

// ---- Contents

ProgressPtr SyncEngine::materialise(const ItemIdentifier& staleIdentifier, Handler<QString> completion)
{
    auto progress = foundation::Progress::create();
    auto self = shared_from_this();
    std::optional<ItemVersion> version;
    std::optional<foundation::Result<QString>> early;
    ItemIdentifier identifier = staleIdentifier;
    {
        std::lock_guard lock(mutex_);
        // A caller may still hold the identifier the item had before its creation was answered.
        identifier = currentLocked(staleIdentifier);
        const auto item = store_->item(identifier);
        if (!item || item->deleting)
            early.emplace(errors::nonExistentItem(identifier));
        else if (item->isFolder())
            early.emplace(error(ErrorCode::NotAFolder, QStringLiteral("%1 is a folder").arg(identifier.text())));
        else if (item->dirty || item->materialised || item->kind == ReplicaKind::Symlink) {
            lastUsed_[identifier.text()] = ++uses_;
            early.emplace(contentPath(*item));
        }
        else if (isStopped())
            early.emplace(error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected")));
        else
            version = item->version;
    }
    if (early) {
        completion(*early);
        return progress;
    }
    progress = options_.extension->fetchContents(identifier, version, Request {},
        [self, identifier, completion = std::move(completion)](foundation::Result<FetchedContents> fetched) mutable {
            self->queue_.async([self, identifier, fetched = std::move(fetched), completion = std::move(completion)]() mutable {
                if (!fetched.ok()) {
                    completion(fetched.error());
                    return;
                }
                completion(self->keepFetched(identifier, fetched.value()));
            });
        });
    return progress;
}

foundation::Result<QString> SyncEngine::keepFetched(const ItemIdentifier& staleIdentifier, const FetchedContents& fetched)
{
    std::lock_guard lock(mutex_);
    const ItemIdentifier identifier = currentLocked(staleIdentifier);
    auto item = store_->item(identifier);
    if (!item) {
        QFile::remove(fetched.path);
        return errors::nonExistentItem(identifier);
    }
    if (item->dirty) {
        // Written meanwhile: the local bytes stand.
        QFile::remove(fetched.path);
        return contentPath(*item);
    }
    const QString target = cleanPath(*item);
    if (!moveFile(fetched.path, target))
        return error(ErrorCode::Storage, QStringLiteral("The contents of %1 cannot be kept").arg(identifier.text()));
    ::chmod(QFile::encodeName(target).constData(), 0600);
    if (fetched.item)
        item->version = fetched.item->itemVersion();
    item->materialised = true;
    item->size = QFileInfo(target).size();
    if (!store_->putItem(*item))
        return error(ErrorCode::Storage, store_->lastError());
    lastUsed_[identifier.text()] = ++uses_;
    evictPastLimitLocked();
    return target;
}

foundation::Result<void> SyncEngine::evict(const ItemIdentifier& identifier)
{
    std::lock_guard lock(mutex_);
    auto item = store_->item(identifier);
    if (!item)
        return errors::nonExistentItem(identifier);
    if (item->dirty)
        return error(ErrorCode::DirtyItem, QStringLiteral("%1 has unsent changes").arg(identifier.text()));
    if (!item->materialised)
        return {};
    QFile::remove(cleanPath(*item));
    item->materialised = false;
    if (!store_->putItem(*item))
        return error(ErrorCode::Storage, store_->lastError());
    return {};
}

void SyncEngine::beginReading(const ItemIdentifier& identifier)
{
    std::lock_guard lock(mutex_);
    const QString current = currentLocked(identifier).text();
    ++readers_[current];
    lastUsed_[current] = ++uses_;
}

void SyncEngine::endReading(const ItemIdentifier& identifier)
{
    std::lock_guard lock(mutex_);
    const auto readers = readers_.find(currentLocked(identifier).text());
    if (readers != readers_.end() && --readers->second <= 0)
        readers_.erase(readers);
}

void SyncEngine::evictPastLimitLocked()
{
    std::vector<ReplicaItem> copies = store_->cleanCopies();
    std::int64_t total = 0;
    for (const ReplicaItem& copy : copies)
        total += copy.size;
    if (total <= options_.localCopiesLimit)
        return;
    const auto used = [this](const ReplicaItem& item) {
        const auto found = lastUsed_.find(item.identifier.text());
        return found == lastUsed_.end() ? std::uint64_t(0) : found->second;
    };
    std::sort(copies.begin(), copies.end(), [&](const ReplicaItem& a, const ReplicaItem& b) { return used(a) < used(b); });
    // The newest copy (the one just asked for) stays, whatever its size.
    copies.pop_back();
    for (ReplicaItem& copy : copies) {
        if (total <= options_.localCopiesLimit)
            break;
        const QString identifier = copy.identifier.text();
        if (readers_.count(identifier) || writers_.count(identifier))
            continue;
        QFile::remove(cleanPath(copy));
        copy.materialised = false;
        if (!store_->putItem(copy))
            return;
        lastUsed_.erase(identifier);
        total -= copy.size;
    }
}

std::optional<SyncEngine::ReadyFile> SyncEngine::takeReadyFolder()
{
    std::optional<ReadyFile> taken;
    bool refill = false;
    {
        std::lock_guard lock(spareMutex_);
        if (!readyFolders_.empty()) {
            taken = std::move(readyFolders_.back());
            readyFolders_.pop_back();
        }
        refill = !makingFolders_ && !foldersStopped_ && readyFolders_.size() < readyFoldersKept - readyFoldersKept / 4;
        makingFolders_ = makingFolders_ || refill;
    }
    if (refill) {
        std::weak_ptr<SyncEngine> weak = shared_from_this();
        folderQueue_.async([weak] {
            if (auto self = weak.lock())
                self->makeReadyFolders();
        });
    }
    return taken;
}

void SyncEngine::makeReadyFolders()
{
    // An emptied folder renamed (else a new one), with an empty file in it
    // that has no name yet (gone with its descriptor, were it never named):
    // making either costs a new file's request as much as the rest of its
    // creation (the file system looks for a free inode), so they are made here.
    for (;;) {
        {
            std::lock_guard lock(spareMutex_);
            if (foldersStopped_ || readyFolders_.size() >= readyFoldersKept) {
                makingFolders_ = false;
                return;
            }
        }
        ReplicaItem holder;
        holder.contentFile = newContentFile();
        const QString folder = dirtyFolder(holder);
        int fd = -1;
        if (reuseSpareFolder(folder) || ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0) {
            fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (fd < 0)
                ::rmdir(QFile::encodeName(folder).constData());
        }
        std::lock_guard lock(spareMutex_);
        // A full disk (or a file system without unnamed files): new files
        // make their own, and say so.
        if (fd < 0 || foldersStopped_) {
            if (fd >= 0) {
                ::close(fd);
                ::rmdir(QFile::encodeName(folder).constData());
            }
            makingFolders_ = false;
            return;
        }
        readyFolders_.push_back({ holder.contentFile, fd });
    }
}

void SyncEngine::stopMakingFolders()
{
    {
        std::lock_guard lock(spareMutex_);
        foldersStopped_ = true;
    }
    // What is being made is done before the replica's folder may go.
    folderQueue_.sync([] {});
    std::vector<ReadyFile> ready;
    {
        std::lock_guard lock(spareMutex_);
        ready.swap(readyFolders_);
    }
    ReplicaItem holder;
    for (ReadyFile& made : ready) {
        ::close(made.fd);
        holder.contentFile = std::move(made.folder);
        ::rmdir(QFile::encodeName(dirtyFolder(holder)).constData());
    }
}

std::optional<QString> SyncEngine::sharedCopyLocked(const ItemIdentifier& identifier) const
{
    // Noted under the identifier the item had when it was sent.
    for (const QString& shared : sharedCopies_) {
        if (currentLocked(ItemIdentifier(shared)) == identifier)
            return shared;
    }
    return std::nullopt;
}

bool SyncEngine::reuseSpareFolder(const QString& folder)
{
    // Under the spares' lock: the item that emptied the spare may take it
    // back meanwhile (inDirtyFolder), and must find it either still a spare
    // or gone.
    std::lock_guard lock(spareMutex_);
    while (!spareFolders_.empty()) {
        const QString spare = std::move(spareFolders_.back());
        spareFolders_.pop_back();
        if (::rename(QFile::encodeName(spare).constData(), QFile::encodeName(folder).constData()) == 0)
            return true;
    }
    return false;
}

void SyncEngine::takeBackSpare(const QString& folder)
{
    std::lock_guard lock(spareMutex_);
    spareFolders_.erase(std::remove(spareFolders_.begin(), spareFolders_.end(), folder), spareFolders_.end());
}

void SyncEngine::removeEmptiedFolders()
{
    std::vector<QString> folders;
    {
        std::lock_guard lock(mutex_);
        folders.swap(emptiedFolders_);
    }
    // One the item took again meanwhile is not empty, and stays.
    for (const QString& folder : folders)
        ::rmdir(QFile::encodeName(folder).constData());
}

bool SyncEngine::inDirtyFolder(const ReplicaItem& item, const std::function<bool()>& make)
{
    // No new file takes the folder from now on; it may be going at this
    // very moment (removeEmptiedFolders): made again, and tried again.
    takeBackSpare(dirtyFolder(item));
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!makePrivateFolder(dirtyFolder(item)))
            return false;
        if (make())
            return true;
        if (errno != ENOENT)
            return false;
    }
    return false;
}

bool SyncEngine::makeDirty(ReplicaItem& item)
{
    if (item.dirty)
        return true;
    const QString target = dirtyFolder(item) + u'/' + item.localName;
    const bool made = inDirtyFolder(item, [&] {
        // A name left there by a kill just after the item was committed
        // clean is stale, and may be a second name of the clean bytes.
        ::unlink(QFile::encodeName(target).constData());
        if (item.materialised)
            return snapshot(cleanPath(item), target);
        const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        return fd >= 0 && ::close(fd) == 0;
    });
    if (!made)
        return false;
    ::chmod(QFile::encodeName(target).constData(), 0600);
    item.dirty = true;
    return true;
}

bool SyncEngine::makeClean(ReplicaItem& item)
{
    const QString dirty = dirtyPath(item);
    if (!linkFile(dirty, cleanPath(item)))
        return false;
    cleaned_.push_back({ dirty, dirtyFolder(item) });
    item.dirty = false;
    item.materialised = true;
    return true;
}

void SyncEngine::settleCleanedLocked(bool committed)
{
    std::vector<Cleaned> cleaned;
    cleaned.swap(cleaned_);
    if (!committed)
        return;
    for (const Cleaned& done : cleaned) {
        ::unlink(QFile::encodeName(done.dirtyPath).constData());
        // Its folder is empty now, and is kept for the next new file (which
        // renames it): a file system that makes and frees folders in a burst
        // (ext4 skips inodes freed in the last minutes) slows every creation.
        // Past the spares kept, it goes once the lock is let go.
        bool spared = false;
        {
            std::lock_guard spareLock(spareMutex_);
            spared = spareFolders_.size() < spareFoldersKept;
            if (spared)
                spareFolders_.push_back(done.folder);
        }
        if (!spared)
            emptiedFolders_.push_back(done.folder);
    }
}

} // namespace tessra::fileprovider
