// The content cache: clean copies fetched and evicted, dirty folders made ready and cleaned.
#include "tessra/fileprovider_replica/SyncEngine.h"

#include "DirtyFolders.h"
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

ProgressPtr SyncEngine::materialise(
    const ItemIdentifier& staleIdentifier, Handler<QString> completion, std::shared_ptr<ArrivingContents> arriving)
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
    Request request;
    request.arriving = std::move(arriving);
    progress = options_.extension->fetchContents(identifier, version, request,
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
    QFile::remove(cleanPath(*item)); // also a copy kept from an older version
    if (!item->materialised)
        return {};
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

std::optional<QString> SyncEngine::sharedCopyLocked(const ItemIdentifier& identifier) const
{
    // Noted under the identifier the item had when it was sent.
    for (const QString& shared : sharedCopies_) {
        if (currentLocked(ItemIdentifier(shared)) == identifier)
            return shared;
    }
    return std::nullopt;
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
    dirtyFolders_->takeBack(dirtyFolder(item));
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
        if (!dirtyFolders_->keepAsSpare(done.folder))
            emptiedFolders_.push_back(done.folder);
    }
}

} // namespace tessra::fileprovider
