#pragma once

#include "MountContext.h"

#include <fuse3/fuse_lowlevel.h>

#include <cstddef>
#include <vector>

#include <sys/types.h>

namespace tessra::fileprovider::fuse {

// One open folder. Its entries are read when the kernel first asks for them
// (and again at a rewind), never at open: the kernel caches what it reads,
// and a change after this reading invalidates it.
// The children are kept as read and made into entries only as the kernel
// asks for them (attributes only for readdirplus); they are let go with the
// listing, after the program has closed the folder.
struct DirectoryListing {
    fuse_ino_t inode = 0;
    bool read = false;
    fuse_entry_param self = {}; // "." and ".."
    std::vector<ReplicaItem> children;
    std::vector<fuse_ino_t> inodes;
    std::size_t size() const { return children.size() + 2; }
};

void opOpendir(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file);
void opReaddir(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info* file);
void opReaddirplus(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info* file);
void opReleasedir(fuse_req_t request, fuse_ino_t, fuse_file_info* file);

} // namespace tessra::fileprovider::fuse
