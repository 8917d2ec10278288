#include "tessra/unarchiver/StandardOperations.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
    return std::fopen(path, "r");
}

void* openWritable(const char* path)
{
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
    FILE* stream = ::fdopen(fd, "w");
    if (!stream) {
        ::close(fd);
        return nullptr;
    }
    // Unbuffered, so that a failing write shows in writeData's count, not only at fclose.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

size_t readData(void* file, size_t byteCount, void* buffer)
{
    return file ? std::fread(buffer, 1, byteCount, static_cast<FILE*>(file)) : 0;
}

size_t writeData(void* file, size_t byteCount, const void* buffer)
{
    return file ? std::fwrite(buffer, 1, byteCount, static_cast<FILE*>(file)) : 0;
}

void closeStream(void* file)
{
    if (file) {
        std::fclose(static_cast<FILE*>(file));
    }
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
