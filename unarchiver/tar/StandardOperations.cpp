#include "tessra/unarchiver/StandardOperations.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::unarchiver {
namespace {

// Opens the folder that holds the path's last component, walking every component
// with O_NOFOLLOW so that no symbolic link redirects the output. On success
// `leaf` points at the last component inside `scratch` (trailing slashes removed).
int openParentFolder(const char* path, char (&scratch)[tarPathBufferSize], const char*& leaf)
{
    const size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof scratch) {
        return -1;
    }
    std::memcpy(scratch, path, length + 1);
    size_t end = length;
    while (end > 1 && scratch[end - 1] == '/') {
        scratch[--end] = '\0';
    }
    char* cursor = scratch;
    int folder = AT_FDCWD;
    if (*cursor == '/') {
        folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            return -1;
        }
        while (*cursor == '/') {
            ++cursor;
        }
    }
    while (true) {
        char* slash = std::strchr(cursor, '/');
        if (!slash) {
            break;
        }
        *slash = '\0';
        if (*cursor != '\0') {
            const int next = ::openat(folder, cursor, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (folder != AT_FDCWD) {
                ::close(folder);
            }
            folder = next;
            if (folder < 0) {
                return -1;
            }
        }
        cursor = slash + 1;
    }
    if (folder == AT_FDCWD) {
        folder = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            return -1;
        }
    }
    if (*cursor == '\0') {
        ::close(folder);
        return -1;
    }
    leaf = cursor;
    return folder;
}

// Every handle the operations give out: the archive, or an output file that
// remembers its path so that a failed write can take the partial file away.
struct Stream {
    FILE* file = nullptr;
    bool isOutput = false;
    bool writeFailed = false;
    char path[tarPathBufferSize] = {};
};

// Removes the regular file at `path` when it is still the one open as `file`.
void removePartialFile(const char* path, FILE* file)
{
    struct stat opened { };
    if (::fstat(::fileno(file), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        return;
    }
    char scratch[tarPathBufferSize];
    const char* leaf = nullptr;
    const int folder = openParentFolder(path, scratch, leaf);
    if (folder < 0) {
        return;
    }
    struct stat named { };
    if (::fstatat(folder, leaf, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev
        && named.st_ino == opened.st_ino) {
        ::unlinkat(folder, leaf, 0);
    }
    ::close(folder);
}

void* allocateMemory(size_t byteCount)
{
    return std::malloc(byteCount);
}

void releaseMemory(void* pointer)
{
    std::free(pointer);
}

void* openReadable(const char* path)
{
    FILE* file = std::fopen(path, "r");
    if (!file) {
        return nullptr;
    }
    auto* stream = new (std::nothrow) Stream {};
    if (!stream) {
        std::fclose(file);
        return nullptr;
    }
    stream->file = file;
    return stream;
}

void* openWritable(const char* path)
{
    const size_t length = std::strlen(path);
    char scratch[tarPathBufferSize];
    const char* leaf = nullptr;
    const int folder = openParentFolder(path, scratch, leaf);
    if (folder < 0) {
        return nullptr;
    }
    const int fd = ::openat(folder, leaf, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    ::close(folder);
    if (fd < 0) {
        return nullptr;
    }
    FILE* file = ::fdopen(fd, "w");
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    // Unbuffered, so that a failing write shows in writeData's count, not only at fclose.
    std::setvbuf(file, nullptr, _IONBF, 0);
    auto* stream = new (std::nothrow) Stream {};
    if (!stream) {
        std::fclose(file);
        return nullptr;
    }
    stream->file = file;
    stream->isOutput = true;
    std::memcpy(stream->path, path, length + 1);
    return stream;
}

size_t readData(void* handle, size_t byteCount, void* buffer)
{
    auto* stream = static_cast<Stream*>(handle);
    return stream ? std::fread(buffer, 1, byteCount, stream->file) : 0;
}

size_t writeData(void* handle, size_t byteCount, const void* buffer)
{
    auto* stream = static_cast<Stream*>(handle);
    if (!stream) {
        return 0;
    }
    const size_t written = std::fwrite(buffer, 1, byteCount, stream->file);
    if (written != byteCount) {
        stream->writeFailed = true;
    }
    return written;
}

// A file whose write failed (a full disk, say) would look complete; it goes.
void closeStream(void* handle)
{
    auto* stream = static_cast<Stream*>(handle);
    if (!stream) {
        return;
    }
    if (stream->isOutput && stream->writeFailed) {
        removePartialFile(stream->path, stream->file);
    }
    std::fclose(stream->file);
    delete stream;
}

int32_t createFolder(const char* path)
{
    char scratch[tarPathBufferSize];
    const char* leaf = nullptr;
    const int folder = openParentFolder(path, scratch, leaf);
    if (folder < 0) {
        return -1;
    }
    const int result = ::mkdirat(folder, leaf, 0755);
    ::close(folder);
    return result == 0 ? 0 : -1;
}

int32_t setTimestamp(const char* path, uint32_t time)
{
    char scratch[tarPathBufferSize];
    const char* leaf = nullptr;
    const int folder = openParentFolder(path, scratch, leaf);
    if (folder < 0) {
        return 0;
    }
    const timespec times[2] = { { static_cast<time_t>(time), 0 }, { static_cast<time_t>(time), 0 } };
    ::utimensat(folder, leaf, times, AT_SYMLINK_NOFOLLOW);
    ::close(folder);
    return 0;
}

} // namespace

OperationSet standardOperationSet()
{
    return OperationSet { allocateMemory, releaseMemory, openReadable, openWritable, readData, writeData, closeStream,
        createFolder, setTimestamp };
}

} // namespace tessra::unarchiver
