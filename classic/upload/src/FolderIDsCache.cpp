/*
 * Remembers folder ids by path under a lock that is passed in from outside. Paths are normalised
 * before they are stored or looked up, so different encodings of the same text meet in one entry.
 * Since the mutex is recursive, a caller that already holds it can still use the cache and so join
 * several calls into one step.
 */
#include <tessra/classic_upload/FolderIDsCache.h>

#include "UploadLog.h"

#include <tessra/classic_util/FileUtilities.h>

#include <QStringView>

namespace tessra::classic_upload {

namespace {

const logging::Logger& logger()
{
    static const logging::Logger instance = uploadLogger(QStringLiteral("FolderIDsCache"));
    return instance;
}

} // namespace

bool ScalarOrder::operator()(const QString& left, const QString& right) const
{
    // UTF-16 code units sort U+E000-U+FFFF after the surrogates; scalar
    // values do not, so compare decoded scalars.
    const QList<uint> a = left.toUcs4();
    const QList<uint> b = right.toUcs4();
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// An "e" followed by U+0301 and the single character U+00E9 give the same key.
QString pathKey(const QString& path)
{
    return path.normalized(QString::NormalizationForm_C);
}

// Holds the cache's lock for one operation, with the lines around it.
class FolderIDsCache::Locked {
public:
    // Logged before locking, so a thread that is stuck waiting still leaves a line. The name is
    // kept as a bare pointer and must outlive the object, as string literals do.
    Locked(std::recursive_mutex& mutex, const char* function)
        : mutex_(mutex)
        , function_(function)
    {
        TESSRA_LOG_DEBUG(logger(), function_, QStringLiteral("🔐 lock %1").arg(classic_util::threadNumber()));
        mutex_.lock();
    }
    ~Locked()
    {
        TESSRA_LOG_DEBUG(logger(), function_, QStringLiteral("🔓 unlock %1").arg(classic_util::threadNumber()));
        mutex_.unlock();
    }
    // A copy would unlock the mutex a second time.
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    std::recursive_mutex& mutex_;
    const char* function_;
};

// The mutex must not be null, as every operation dereferences it.
FolderIDsCache::FolderIDsCache(std::shared_ptr<std::recursive_mutex> mutex)
    : mutex_(std::move(mutex))
{
}

std::optional<QString> FolderIDsCache::get(const QString& path) const
{
    const Locked locked(*mutex_, "get(_:)");
    const auto found = folderIDs_.find(pathKey(path));
    if (found == folderIDs_.end()) {
        return std::nullopt;
    }
    // The id is copied out while the lock is still held.
    return found->second;
}

void FolderIDsCache::set(const QString& path, const QString& folderID)
{
    const Locked locked(*mutex_, "set(path:folderID:)");
    folderIDs_.insert_or_assign(pathKey(path), folderID);
}

void FolderIDsCache::reset()
{
    const Locked locked(*mutex_, "reset()");
    folderIDs_.clear();
}

// Gives the normalised keys, which may differ in encoding from the paths passed to set().
QStringList FolderIDsCache::paths() const
{
    const Locked locked(*mutex_, "paths()");
    QStringList keys;
    keys.reserve(static_cast<qsizetype>(folderIDs_.size()));
    for (const auto& entry : folderIDs_) {
        keys.append(entry.first);
    }
    return keys;
}

} // namespace tessra::classic_upload
