// An empty FUSE file system: mounting and unmounting it is all the mount
// monitor's tests need.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

static int getAttributes(const char* path, struct stat* status, struct fuse_file_info* info)
{
    (void)info;
    // Just the mode and the link count are set below, so the rest must be zeroed first.
    memset(status, 0, sizeof(*status));
    if (strcmp(path, "/") != 0) {
        return -ENOENT;
    }
    status->st_mode = S_IFDIR | 0755;
    // A folder without subfolders has two links: its entry in the parent and its own dot.
    status->st_nlink = 2;
    return 0;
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
    // Offset 0 tells libfuse that the whole listing comes in one call, with no position to resume
    // from.
    fill(buffer, ".", NULL, 0, 0);
    fill(buffer, "..", NULL, 0, 0);
    return 0;
}

static const struct fuse_operations operations = {
    .getattr = getAttributes,
    .readdir = readFolder,
};

int main(int argc, char* argv[])
{
    return fuse_main(argc, argv, &operations, NULL);
}
