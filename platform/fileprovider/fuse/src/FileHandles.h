#pragma once

#include "MountContext.h"

#include <fuse3/fuse_lowlevel.h>

#include <QString>

#include <cstdint>
#include <memory>

#include <sys/types.h>

namespace tessra::fileprovider {

// An open file: the descriptor of its local copy, kept until the kernel releases it.
// A file opened while its contents arrive reads them as they come: `arriving`
// is their fetch and `size` the size the file was opened with.
struct OpenFile {
    int fd = -1;
    bool writer = false;
    fuse_ino_t inode = 0;
    std::shared_ptr<fuse::ArrivingReads::Fetch> arriving;
    std::int64_t size = 0;
    QString identifier; // of `arriving`
};

namespace fuse {

// Registered with the mount, which closes what the kernel never released.
OpenFile* keep(Context& ctx, OpenFile open);
// The file's bytes were replaced by a newer version: the readers open on the
// older ones still read them (as a replaced local file's readers do), but
// the kernel keeps one set of pages per file, which later readers share.
// Each of their reads is followed by a notice that drops those pages.
void markOlderReaders(Context& ctx, fuse_ino_t inode);

void opOpen(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file);
void opRead(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info* file);
void opWrite(fuse_req_t request, fuse_ino_t, const char* data, size_t size, off_t offset, fuse_file_info* file);
void opFsync(fuse_req_t request, fuse_ino_t, int, fuse_file_info* file);
void opFlush(fuse_req_t request, fuse_ino_t, fuse_file_info* file);
void opRelease(fuse_req_t request, fuse_ino_t, fuse_file_info* file);

} // namespace fuse

} // namespace tessra::fileprovider
