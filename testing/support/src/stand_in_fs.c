// A one-file FUSE file system standing in for a volume: the volume tests give
// it an "afp://..." file-system name, which the mount table shows as the
// mount's source, as it does for a remote volume; the mount monitor's tests
// only mount and unmount it.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

static const char content[] = "volume contents\n";

static int getAttributes(const char* path, struct stat* status, struct fuse_file_info* info)
{
    (void)info;
    memset(status, 0, sizeof(*status));
    if (strcmp(path, "/") == 0) {
        status->st_mode = S_IFDIR | 0755;
        status->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, "/file.txt") == 0) {
        status->st_mode = S_IFREG | 0644;
        status->st_nlink = 1;
        status->st_size = sizeof(content) - 1;
        return 0;
    }
    return -ENOENT;
}

static int readFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* info,
    enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)info;
    (void)flags;
    if (strcmp(path, "/") != 0) {
        return -ENOENT;
    }
    fill(buffer, ".", NULL, 0, 0);
    fill(buffer, "..", NULL, 0, 0);
    fill(buffer, "file.txt", NULL, 0, 0);
    return 0;
}

static int openFile(const char* path, struct fuse_file_info* info)
{
    (void)info;
    return strcmp(path, "/file.txt") == 0 ? 0 : -ENOENT;
}

static int readFile(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* info)
{
    (void)info;
    if (strcmp(path, "/file.txt") != 0) {
        return -ENOENT;
    }
    const size_t length = sizeof(content) - 1;
    if ((size_t)offset >= length) {
        return 0;
    }
    if (offset + size > length) {
        size = length - offset;
    }
    memcpy(buffer, content + offset, size);
    return (int)size;
}

static const struct fuse_operations operations = {
    .getattr = getAttributes,
    .open = openFile,
    .read = readFile,
    .readdir = readFolder,
};

int main(int argc, char* argv[])
{
    return fuse_main(argc, argv, &operations, NULL);
}
