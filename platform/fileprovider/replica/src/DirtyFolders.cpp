#include "DirtyFolders.h"

#include "EngineSupport.h"

#include <QFile>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::fileprovider {

DirtyFolders::DirtyFolders(QString root, const QString& label)
    : root_(std::move(root))
    , queue_(label)
{
}

DirtyFolders::~DirtyFolders()
{
    stop();
}

std::optional<DirtyFolders::ReadyFile> DirtyFolders::takeReady()
{
    std::optional<ReadyFile> taken;
    bool refill = false;
    {
        std::lock_guard lock(mutex_);
        if (!ready_.empty()) {
            taken = std::move(ready_.back());
            ready_.pop_back();
        }
        refill = !making_ && !stopped_ && ready_.size() < readyKept - readyKept / 4;
        making_ = making_ || refill;
    }
    if (refill) {
        std::weak_ptr<DirtyFolders> weak = shared_from_this();
        queue_.async([weak] {
            if (auto self = weak.lock())
                self->makeReady();
        });
    }
    return taken;
}

void DirtyFolders::makeReady()
{
    // An emptied folder renamed (else a new one), with an empty file in it
    // that has no name yet (gone with its descriptor, were it never named).
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_ || ready_.size() >= readyKept) {
                making_ = false;
                return;
            }
        }
        const QString contentFile = enginesupport::newContentFile();
        const QString folder = folderOf(contentFile);
        int fd = -1;
        if (reuseSpare(folder) || ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0) {
            fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (fd < 0)
                ::rmdir(QFile::encodeName(folder).constData());
        }
        std::lock_guard lock(mutex_);
        // A full disk (or a file system without unnamed files): new files
        // make their own, and say so.
        if (fd < 0 || stopped_) {
            if (fd >= 0) {
                ::close(fd);
                ::rmdir(QFile::encodeName(folder).constData());
            }
            making_ = false;
            return;
        }
        ready_.push_back({ contentFile, fd });
    }
}

void DirtyFolders::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    // What is being made is done before the replica's folder may go.
    queue_.sync([] {});
    std::vector<ReadyFile> ready;
    {
        std::lock_guard lock(mutex_);
        ready.swap(ready_);
    }
    for (ReadyFile& made : ready) {
        ::close(made.fd);
        ::rmdir(QFile::encodeName(folderOf(made.folder)).constData());
    }
}

bool DirtyFolders::reuseSpare(const QString& folder)
{
    // Under the lock: the item that emptied the spare may take it back
    // meanwhile (takeBack), and must find it either still a spare or gone.
    std::lock_guard lock(mutex_);
    while (!spares_.empty()) {
        const QString spare = std::move(spares_.back());
        spares_.pop_back();
        if (::rename(QFile::encodeName(spare).constData(), QFile::encodeName(folder).constData()) == 0)
            return true;
    }
    return false;
}

void DirtyFolders::takeBack(const QString& folder)
{
    std::lock_guard lock(mutex_);
    spares_.erase(std::remove(spares_.begin(), spares_.end(), folder), spares_.end());
}

bool DirtyFolders::keepAsSpare(const QString& folder)
{
    std::lock_guard lock(mutex_);
    if (spares_.size() >= sparesKept)
        return false;
    spares_.push_back(folder);
    return true;
}

} // namespace tessra::fileprovider
