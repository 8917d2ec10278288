// The content cache: clean copies fetched and evicted, dirty copies made and cleaned.
#include "ContentCache.h"

#include "DirtyCopyMarks.h"
#include "DirtyFolders.h"
#include "EngineSupport.h"

#include <tessra/fileprovider/Errors.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <numeric>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::fileprovider {

namespace {

// The first name (in name order, as a sorted listing gives it) of what is no
// folder in `folder`, else nothing.
QString firstFileIn(const QString& folder)
{
    DIR* listing = ::opendir(QFile::encodeName(folder).constData());
    if (!listing)
        return {};
    QString first;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_type == DT_DIR)
            continue;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st = {};
            if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
                continue;
        }
        const QString name = QFile::decodeName(entry->d_name);
        if (first.isEmpty() || name.compare(first, Qt::CaseInsensitive) < 0)
            first = name;
    }
    ::closedir(listing);
    return first;
}

} // namespace

using namespace enginesupport;

namespace contentcache {

std::vector<std::size_t> copiesToEvict(const std::vector<CleanCopy>& copies, std::int64_t limit)
{
    std::int64_t total = 0;
    for (const CleanCopy& copy : copies)
        total += copy.size;
    if (total <= limit || copies.empty())
        return {};
    std::vector<std::size_t> order(copies.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::sort(order.begin(), order.end(),
        [&](std::size_t a, std::size_t b) { return copies[a].lastUsed < copies[b].lastUsed; });
    // The newest copy (the one just asked for) stays, whatever its size.
    order.pop_back();
    std::vector<std::size_t> evicted;
    for (const std::size_t index : order) {
        if (total <= limit)
            break;
        if (copies[index].open)
            continue;
        evicted.push_back(index);
        total -= copies[index].size;
    }
    return evicted;
}

} // namespace contentcache

namespace {

foundation::Error engineError(SyncEngine::ErrorCode code, const QString& text)
{
    return foundation::Error::withDescription(SyncEngine::errorDomain, static_cast<qint64>(code), text);
}

} // namespace

ContentCache::ContentCache(QString domainFolder, std::int64_t limit, const std::unique_ptr<ReplicaStore>& store,
    std::shared_ptr<DirtyFolders> dirtyFolders)
    : folder_(std::move(domainFolder))
    , limit_(limit)
    , store_(store)
    , dirtyFolders_(std::move(dirtyFolders))
{
}

ContentCache::~ContentCache() = default;

QString ContentCache::cleanPath(const ReplicaItem& item) const
{
    return filesFolder() + u'/' + item.contentFile;
}

QString ContentCache::dirtyFolder(const ReplicaItem& item) const
{
    return dirtyFolders_->folderOf(item.contentFile);
}

QString ContentCache::dirtyPath(const ReplicaItem& item) const
{
    // The one file in the item's dirty folder keeps the name it had then, so
    // that a set-aside replica still shows what each file was.
    // Mostly that is still its name: no listing of the folder then.
    const QString folder = dirtyFolder(item);
    const QString named = folder + u'/' + item.localName;
    if (::access(QFile::encodeName(named).constData(), F_OK) == 0)
        return named;
    // Renamed since (a copier's temporary): the folder's one file, found by
    // one reading of the folder (the sending asks for it once per file).
    const QString other = firstFileIn(folder);
    return other.isEmpty() ? named : folder + u'/' + other;
}

QString ContentCache::contentPath(const ReplicaItem& item) const
{
    return item.dirty ? dirtyPath(item) : cleanPath(item);
}

qint64 ContentCache::contentSize(const ReplicaItem& item) const
{
    // One stat where the bytes mostly are; a dirty copy under an older name is looked for after.
    const QString likely = item.dirty ? dirtyFolder(item) + u'/' + item.localName : cleanPath(item);
    struct stat st = {};
    if (::stat(QFile::encodeName(likely).constData(), &st) == 0)
        return st.st_size;
    return item.dirty ? QFileInfo(dirtyPath(item)).size() : 0;
}

foundation::Result<QString> ContentCache::keepFetched(const ItemIdentifier& identifier, const FetchedContents& fetched)
{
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
        return engineError(SyncEngine::ErrorCode::Storage, QStringLiteral("The contents of %1 cannot be kept").arg(identifier.text()));
    ::chmod(QFile::encodeName(target).constData(), 0600);
    if (fetched.item)
        item->version = fetched.item->itemVersion();
    item->materialised = true;
    item->size = QFileInfo(target).size();
    if (!store_->putItem(*item))
        return engineError(SyncEngine::ErrorCode::Storage, store_->lastError());
    noteUsed(identifier);
    evictPastLimit();
    return target;
}

foundation::Result<void> ContentCache::evict(const ItemIdentifier& identifier)
{
    auto item = store_->item(identifier);
    if (!item)
        return errors::nonExistentItem(identifier);
    if (item->dirty)
        return engineError(SyncEngine::ErrorCode::DirtyItem, QStringLiteral("%1 has unsent changes").arg(identifier.text()));
    QFile::remove(cleanPath(*item)); // also a copy kept from an older version
    if (!item->materialised)
        return {};
    item->materialised = false;
    if (!store_->putItem(*item))
        return engineError(SyncEngine::ErrorCode::Storage, store_->lastError());
    return {};
}

void ContentCache::noteUsed(const ItemIdentifier& identifier)
{
    lastUsed_[identifier.text()] = ++uses_;
}

void ContentCache::beginReading(const ItemIdentifier& identifier)
{
    ++readers_[identifier.text()];
    noteUsed(identifier);
}

void ContentCache::endReading(const ItemIdentifier& identifier)
{
    const auto readers = readers_.find(identifier.text());
    if (readers != readers_.end() && --readers->second <= 0)
        readers_.erase(readers);
}

bool ContentCache::endWriting(const ItemIdentifier& identifier)
{
    auto writers = writers_.find(identifier.text());
    if (writers == writers_.end() || --writers->second > 0)
        return false;
    writers_.erase(writers);
    return true;
}

void ContentCache::moveWriters(const ItemIdentifier& from, const ItemIdentifier& to)
{
    if (const auto writers = writers_.find(from.text()); writers != writers_.end()) {
        const int count = writers->second;
        writers_.erase(writers);
        writers_[to.text()] += count;
    }
}

void ContentCache::evictPastLimit()
{
    std::vector<ReplicaItem> copies = store_->cleanCopies();
    std::vector<contentcache::CleanCopy> seen;
    seen.reserve(copies.size());
    for (const ReplicaItem& copy : copies) {
        const QString identifier = copy.identifier.text();
        const auto used = lastUsed_.find(identifier);
        seen.push_back({ identifier, copy.size, used == lastUsed_.end() ? std::uint64_t(0) : used->second,
            readers_.count(identifier) != 0 || writers_.count(identifier) != 0 });
    }
    for (const std::size_t index : contentcache::copiesToEvict(seen, limit_)) {
        ReplicaItem& copy = copies[index];
        QFile::remove(cleanPath(copy));
        copy.materialised = false;
        if (!store_->putItem(copy))
            return;
        lastUsed_.erase(seen[index].identifier);
    }
}

std::optional<QString> ContentCache::sharedCopyOf(const ItemIdentifier& identifier,
    const std::function<ItemIdentifier(const ItemIdentifier&)>& current) const
{
    for (const QString& shared : sharedCopies_) {
        if (current(ItemIdentifier(shared)) == identifier)
            return shared;
    }
    return std::nullopt;
}

std::vector<QString> ContentCache::takeEmptiedFolders()
{
    std::vector<QString> folders;
    folders.swap(emptiedFolders_);
    return folders;
}

void ContentCache::removeFolders(const std::vector<QString>& folders)
{
    // One the item took again meanwhile is not empty, and stays.
    for (const QString& folder : folders)
        ::rmdir(QFile::encodeName(folder).constData());
}

bool ContentCache::inDirtyFolder(const ReplicaItem& item, const std::function<bool()>& make)
{
    // No new file takes the folder from now on; it may be going at this
    // very moment (removeFolders): made again, and tried again.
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

bool ContentCache::makeDirty(ReplicaItem& item)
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

bool ContentCache::makeClean(ReplicaItem& item)
{
    const QString dirty = dirtyPath(item);
    // The service has the file, so its row was committed before it was
    // sent: the creation's mark is done with, and the clean copy would keep
    // it (beside a mode's mark it takes an attribute block of its own).
    dirtycopy::unmarkCreated(dirty);
    if (!linkFile(dirty, cleanPath(item)))
        return false;
    cleaned_.push_back({ dirty, dirtyFolder(item) });
    item.dirty = false;
    item.materialised = true;
    return true;
}

void ContentCache::settleCleaned(bool committed)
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
