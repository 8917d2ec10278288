#include "tessra/unarchiver/StandardOperations.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::unarchiver {
namespace {

constexpr int folderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the folders along `cursor` (components separated by "/", empty ones
// skipped) one by one from `folder`, never through a symbolic link. `folder`
// is closed unless it is AT_FDCWD or `keep`. Returns the last folder or -1.
int walkFolders(int folder, char* cursor, int keep = -1)
{
    const auto release = [keep](int fd) {
        if (fd != AT_FDCWD && fd != keep) {
            ::close(fd);
        }
    };
    while (*cursor != '\0') {
        char* slash = std::strchr(cursor, '/');
        if (slash) {
            *slash = '\0';
        }
        if (*cursor != '\0') {
            const int next = ::openat(folder, cursor, folderFlags);
            release(folder);
            if (next < 0) {
                return -1;
            }
            folder = next;
        }
        if (!slash) {
            break;
        }
        cursor = slash + 1;
    }
    if (folder == AT_FDCWD) {
        return ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    return folder;
}

// The chain of folders opened for the last parent path, root first, so that the
// next member in the same folder, or in a neighbouring one, opens only the
// components that differ. Each folder was reached with O_NOFOLLOW from the one
// before it, so output never goes through a symbolic link even when the tree
// changes while it is cached. Deeper folders than the chain holds are opened
// for each use. Active only while this thread has an archive open, so that
// nothing cached outlives the extraction that filled it.
class FolderCache {
public:
    FolderCache() = default;
    ~FolderCache() { clear(); }
    FolderCache(const FolderCache&) = delete;
    FolderCache& operator=(const FolderCache&) = delete;

    bool isActive() const { return m_openArchives > 0; }
    void archiveOpened()
    {
        ++m_openArchives;
        clear();
    }
    void archiveClosed()
    {
        if (m_openArchives > 0) {
            --m_openArchives;
        }
        clear();
    }

    // The folder at the absolute path `folderPath` (changed in place). `owned`
    // tells the caller to close it; otherwise the cache keeps it.
    int open(char* folderPath, bool& owned)
    {
        owned = false;
        if (m_depth == 0) {
            const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (root < 0) {
                return -1;
            }
            m_levels[0] = { root, 0 };
            m_depth = 1;
        }
        // Keep the levels whose components match.
        size_t matched = 0;
        char* cursor = folderPath;
        size_t length = 0;
        while (nextComponent(cursor, length) && matched + 1 < m_depth && matchesLevel(matched + 1, cursor, length)) {
            ++matched;
            cursor += length;
        }
        truncate(matched + 1);
        // Open the rest, keeping what fits.
        int folder = m_levels[matched].fd;
        while (nextComponent(cursor, length)) {
            if (m_depth == cachedLevels) {
                // Past the chain: the remaining folders are the caller's to close.
                const int last = walkFolders(folder, cursor, folder);
                owned = true;
                return last;
            }
            const bool isLast = cursor[length] == '\0';
            cursor[length] = '\0';
            const int next = ::openat(folder, cursor, folderFlags);
            if (next < 0) {
                return -1;
            }
            const size_t keyEnd = m_levels[m_depth - 1].end;
            m_key[keyEnd] = '/';
            std::memcpy(m_key + keyEnd + 1, cursor, length);
            m_levels[m_depth] = { next, keyEnd + 1 + length };
            ++m_depth;
            folder = next;
            cursor += isLast ? length : length + 1;
        }
        return folder;
    }

    void clear() { truncate(0); }

private:
    static constexpr size_t cachedLevels = 32;

    struct Level {
        int fd = -1;
        size_t end = 0; // where this folder's component ends in m_key
    };

    // Moves `cursor` past slashes to the next component and gives its length; false at the end.
    static bool nextComponent(char*& cursor, size_t& length)
    {
        while (*cursor == '/') {
            ++cursor;
        }
        if (*cursor == '\0') {
            return false;
        }
        const char* const end = std::strchr(cursor, '/');
        length = end ? static_cast<size_t>(end - cursor) : std::strlen(cursor);
        return true;
    }

    bool matchesLevel(size_t level, const char* component, size_t length) const
    {
        const size_t start = m_levels[level - 1].end + 1;
        return m_levels[level].end - start == length && std::memcmp(m_key + start, component, length) == 0;
    }

    void truncate(size_t depth)
    {
        while (m_depth > depth) {
            ::close(m_levels[--m_depth].fd);
        }
    }

    Level m_levels[cachedLevels];
    size_t m_depth = 0;
    char m_key[tarPathBufferSize] = {}; // "/a/b/c": the components of the chain
    int m_openArchives = 0;
};

thread_local FolderCache folderCache;

// The folder that holds a path's last component, looked up once for every
// operation on that path. `leaf` points into `m_scratch`.
class ParentFolder {
public:
    explicit ParentFolder(const char* path)
    {
        const size_t length = std::strlen(path);
        if (length == 0 || length >= sizeof m_scratch) {
            return;
        }
        std::memcpy(m_scratch, path, length + 1);
        size_t end = length;
        while (end > 1 && m_scratch[end - 1] == '/') {
            m_scratch[--end] = '\0';
        }
        char* const slash = std::strrchr(m_scratch, '/');
        char* const leaf = slash ? slash + 1 : m_scratch;
        if (*leaf == '\0') {
            return;
        }
        if (!slash) {
            m_fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
            m_owned = true;
        } else if (m_scratch[0] == '/' && folderCache.isActive()) {
            *slash = '\0';
            m_fd = folderCache.open(m_scratch, m_owned);
        } else {
            *slash = '\0';
            const bool absolute = m_scratch[0] == '/';
            const int start = absolute ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
            m_fd = start == -1 ? -1 : walkFolders(start, m_scratch);
            m_owned = true;
        }
        if (m_fd >= 0) {
            m_leaf = leaf;
        }
    }
    ~ParentFolder()
    {
        if (m_owned && m_fd >= 0) {
            ::close(m_fd);
        }
    }
    ParentFolder(const ParentFolder&) = delete;
    ParentFolder& operator=(const ParentFolder&) = delete;

    bool isOpen() const { return m_leaf != nullptr; }
    int fd() const { return m_fd; }
    const char* leaf() const { return m_leaf; }

private:
    char m_scratch[tarPathBufferSize];
    int m_fd = -1;
    bool m_owned = false;
    const char* m_leaf = nullptr;
};

// Every handle the operations give out: the archive, or an output file that
// remembers its path so that a failed write can take the partial file away.
struct Stream {
    int fd = -1;
    bool isOutput = false;
    bool writeFailed = false;
    char path[tarPathBufferSize] = {};
};

// Removes the regular file at `path` when it is still the one open as `fd`.
void removePartialFile(const char* path, int fd)
{
    struct stat opened { };
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        return;
    }
    const ParentFolder parent(path);
    struct stat named { };
    if (parent.isOpen() && ::fstatat(parent.fd(), parent.leaf(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
        ::unlinkat(parent.fd(), parent.leaf(), 0);
    }
}

void* allocateMemory(size_t byteCount)
{
    return std::malloc(byteCount);
}

void releaseMemory(void* pointer)
{
    std::free(pointer);
}

void* newStream(int fd, bool isOutput, const char* path)
{
    auto* stream = new (std::nothrow) Stream {};
    if (!stream) {
        ::close(fd);
        return nullptr;
    }
    stream->fd = fd;
    stream->isOutput = isOutput;
    if (path) {
        std::memcpy(stream->path, path, std::strlen(path) + 1);
    }
    return stream;
}

void* openReadable(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    void* stream = newStream(fd, false, nullptr);
    if (stream) {
        folderCache.archiveOpened();
    }
    return stream;
}

void* openWritable(const char* path)
{
    const ParentFolder parent(path); // bounds the path's length too
    if (!parent.isOpen()) {
        return nullptr;
    }
    const int fd = ::openat(parent.fd(), parent.leaf(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    return fd < 0 ? nullptr : newStream(fd, true, path);
}

size_t readData(void* handle, size_t byteCount, void* buffer)
{
    const auto* stream = static_cast<const Stream*>(handle);
    if (!stream) {
        return 0;
    }
    size_t done = 0;
    while (done < byteCount) {
        const ssize_t got = ::read(stream->fd, static_cast<char*>(buffer) + done, byteCount - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

// Unbuffered, so that a failing write shows in the count at once.
size_t writeData(void* handle, size_t byteCount, const void* buffer)
{
    auto* stream = static_cast<Stream*>(handle);
    if (!stream) {
        return 0;
    }
    size_t done = 0;
    while (done < byteCount) {
        const ssize_t put = ::write(stream->fd, static_cast<const char*>(buffer) + done, byteCount - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            stream->writeFailed = true;
            break;
        }
        done += static_cast<size_t>(put);
    }
    return done;
}

// A file whose write failed (a full disk, say) would look complete; it goes.
void closeStream(void* handle)
{
    auto* stream = static_cast<Stream*>(handle);
    if (!stream) {
        return;
    }
    if (stream->isOutput && stream->writeFailed) {
        removePartialFile(stream->path, stream->fd);
    }
    ::close(stream->fd);
    if (!stream->isOutput) {
        folderCache.archiveClosed();
    }
    delete stream;
}

int32_t createFolder(const char* path)
{
    const ParentFolder parent(path);
    return parent.isOpen() && ::mkdirat(parent.fd(), parent.leaf(), 0755) == 0 ? 0 : -1;
}

int32_t setTimestamp(const char* path, uint32_t time)
{
    const ParentFolder parent(path);
    if (parent.isOpen()) {
        const timespec times[2] = { { static_cast<time_t>(time), 0 }, { static_cast<time_t>(time), 0 } };
        ::utimensat(parent.fd(), parent.leaf(), times, AT_SYMLINK_NOFOLLOW);
    }
    return 0;
}

} // namespace

OperationSet standardOperationSet()
{
    return OperationSet { allocateMemory, releaseMemory, openReadable, openWritable, readData, writeData, closeStream,
        createFolder, setTimestamp };
}

} // namespace tessra::unarchiver
